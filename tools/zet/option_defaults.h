// Defaults of the shared options from outside the command line, so that a
// machine's bus needs no typing: an optional config file in the user's config
// folder, then the environment (ZET_DEVICE, ZET_PORT, ZET_BAUD, ZET_SLAVE), then
// the command line, each overriding the one before.
//
// Config file: $XDG_CONFIG_HOME/zet/config (else ~/.config/zet/config; Windows
// %APPDATA%\zet\config), lines "key = value" with the keys device, port, baud
// and slave; blank lines and lines starting with # are skipped, a '#' after a
// blank starts a comment, and quotes around a value are dropped.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zet {

struct Globals;

// Where the config file is looked for (it need not exist).
std::string ConfigFilePath();

// A default with a bad value, by its key ("baud"), with the message naming where
// it came from ("ZET_BAUD: 'fast' is not a number").
using DefaultProblems = std::map<std::string, std::string>;

// Fills g from the config file and the environment. A bad value goes into
// problems (the command line may override it); a line that is no setting at all
// is a usage error.
void ApplyOptionDefaults(Globals& g, DefaultProblems& problems);

}  // namespace zet
