// Commands that change a running simulator from outside, one per line, so a test
// in another process (the Python package's SimulatedBus) can inject faults while
// the master stays connected:
//
//   fault S WORDS               adds a fault (words as zetsim/options.h reads them:
//                               silent, delay MS, exception FIRST LAST [CODE], ...)
//   clear S                     drive S answers normally again
//   limits S A B                drive S's limit switches at A and B (A < B)
//   home S H                    drive S's home switch at H
//   profile S servo|ideal       drive S's motion profile (parameters and plant)
//   alarm S TYPE                drive S raises alarm TYPE
//   serial S TEXT               drive S's serial number (registers 35-39, at most
//                               10 characters; the slave information record
//                               carries 37-39), so two buses' drives differ
//   inputs S VALUE              drive S's input status (registers 1010-1011)
//   idle MS                     waits up to MS ms until every request on the line
//                               is answered (delayed replies included)
//
// Every command answers one line: "ok", or "error: <reason>".
#pragma once

#include <string>

#include "zetsim/simulator.h"

namespace zetsim {

std::string RunControlCommand(Bus& bus, const std::string& line);

}  // namespace zetsim
