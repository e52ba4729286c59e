// Where the library writes a port's log, worked out from the same rules it uses:
// the folder given with --log-dir; else <application data>/KESTRAV/Pellarino/
// when that folder exists; else the current directory. The file is
// <name>_Port<n>.txt, with the name from --log-name or Modbus_Logfile.
#pragma once

#include <string>

#include "session.h"

namespace zet {

struct LogLocation {
    std::string folder;  // ends in the separator; empty: the current directory
    std::string file;    // folder + name
    std::string why;     // how the folder was chosen, for "zet log where"
};

LogLocation FindLogLocation(const Globals& g);

}  // namespace zet
