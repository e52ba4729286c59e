// Commands that change a running simulator from outside, one per line, so a test
// in another process (the Python package's SimulatedBus) can inject faults while
// the master stays connected:
//
//   fault S WORDS               adds a fault (words as zetsim/options.h reads them:
//                               silent, delay MS, exception FIRST LAST [CODE], ...)
//   clear S                     drive S answers normally again
//   limits S A B                drive S's limit switches at A and B (A < B)
//   home S H                    drive S's home switch at H
//   profile S servo|stiff|ideal drive S's motion profile (parameters and plant)
//   alarm S TYPE                drive S raises alarm TYPE
//   serial S TEXT               drive S's serial number (registers 35-39, at most
//                               10 characters; the slave information record
//                               carries 37-39), so two buses' drives differ
//   inputs S VALUE              drive S's input status (registers 1010-1011)
//   idle MS                     waits up to MS ms until every request on the line
//                               is answered (delayed replies included)
//
// On simulated time (zetmotion-sim --sim-time) the drives' motion stands still
// until these move it on; each answers "ok NOW", NOW the simulated time in µs:
//   time                        the simulated time
//   advance US                  runs the motion US µs on
//   until S CONDITION MAX_US    runs it on, a motion step (100 µs) at a time, until
//                               drive S is standing (no motion bit), in-position
//                               (and not moving), moving or in alarm; an error
//                               after MAX_US µs without it
//
// Every command answers one line: "ok" (or "ok NOW"), or "error: <reason>".
#pragma once

#include <string>

#include "zetsim/simulator.h"

namespace zetsim {

// `clock`: the clock of a bus on simulated time, else null.
std::string RunControlCommand(Bus& bus, const std::string& line, SimClock* clock = nullptr);

}  // namespace zetsim
