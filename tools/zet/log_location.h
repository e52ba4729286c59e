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

bool FileExists(const std::string& path);

// The file name of port g.port's log in a folder that ends in the separator.
std::string LogFileIn(const std::string& folder, const Globals& g);

// Why the port's log cannot be written at that location, e.g. "/var/log/x/ cannot
// be written (Permission denied)"; "" when it can (as far as can be told
// before the library opens it).
std::string LogWriteProblem(const LogLocation& loc);

// A new folder that only this process uses (in the temporary folder), ending
// in the separator, for a log that zet reads for its diagnosis and removes at
// the end; "" when none can be made.
std::string MakePrivateLogFolder();
// Removes the file and then the folder made by MakePrivateLogFolder.
void RemovePrivateLog(const std::string& folder, const std::string& file);

}  // namespace zet
