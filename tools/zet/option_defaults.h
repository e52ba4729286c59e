// Defaults of the shared options from outside the command line, so that a
// machine's bus needs no typing: an optional config file in the user's config
// folder, then the environment (ZET_DEVICE, ZET_PORT, ZET_BAUD, ZET_SLAVE), then
// the command line, each overriding the one before.
//
// Config file: $XDG_CONFIG_HOME/zet/config (else ~/.config/zet/config; Windows
// %APPDATA%\zet\config), lines "key = value" with the keys device, port, baud
// and slave; blank lines and lines starting with # are skipped.
#pragma once

#include <string>
#include <vector>

namespace zet {

struct Globals;

// Where the config file is looked for (it need not exist).
std::string ConfigFilePath();

// Fills g from the config file and the environment. A bad value is a usage
// error naming where it came from ("ZET_BAUD: 'fast' is not a number").
void ApplyOptionDefaults(Globals& g);

}  // namespace zet
