// Commands that change a running simulator from outside, one per line, so a test
// in another process (the Python package's SimulatedBus) can inject faults while
// the master stays connected:
//
//   fault S silent | bad-crc | delay MS | byte-delay MS | wrong-slave N |
//           wrong-function F | cut N | exception FIRST LAST [CODE]
//   clear S                     drive S answers normally again
//   alarm S TYPE                drive S raises alarm TYPE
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
