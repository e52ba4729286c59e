// Where a port's log goes: the folder given with --log-dir; else the library's
// default <application data>/KESTRAV/Pellarino/ when that folder exists; else
// zet's own state folder <state>/zet/ (created when needed), so that zet never
// leaves logs in the working directory. The file is <name>_Port<n>.txt, with the
// name from --log-name or Modbus_Logfile.
#pragma once

#include <string>

#include "session.h"

namespace zet {

struct LogLocation {
    std::string folder;  // ends in the separator; empty: the current directory
    std::string file;    // folder + name
    std::string why;     // how the folder was chosen, for "zet log where"
    bool own = false;    // zet's state folder: zet sets it with ZET_SetLogPath
    bool off = false;    // no folder at all: zet switches the log off
};

LogLocation FindLogLocation(const Globals& g);

// Creates zet's own folder when the location is that one; false when it cannot.
bool PrepareOwnLogFolder(const LogLocation& loc);

}  // namespace zet
