// The simulator's settings as text, read in one place for every face that takes
// them: zetmotion-sim's options and control commands, `zet sim`, and (through
// the control commands) the Python package's SimulatedBus.
//
// A fault in words (the control command "fault S <words>"):
//   silent | bad-crc | delay MS | byte-delay MS | wrong-slave N |
//   wrong-function F | cut N | exception FIRST LAST [CODE] | babble N|forever [AS]
// The same as a program option, slave first: --silent SLAVE, --delay SLAVE:MS,
// --exception SLAVE:FIRST-LAST[:CODE], --babble SLAVE:N[:AS] ... (FaultOptionsHelp).
// Limits "A:B" (A < B), a home position, a profile name ("servo", "stiff", "ideal").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zetsim/simulator.h"

namespace zetsim {

// Adds the fault in `words` to `f`; false with the reason in `error`.
bool ParseFault(const std::vector<std::string>& words, Faults& f, std::string& error);

// True when `option` (as "--delay") names a fault option.
bool IsFaultOption(const std::string& option);
// A fault option and its value ("--delay", "2:150"): the slave and the fault added to f.
bool ParseFaultOption(const std::string& option, const std::string& value, uint8_t& slave,
                      Faults& f, std::string& error);
std::vector<std::string> FaultOptionNames();  // "--silent", "--delay", ...
// The fault options' help lines, indented by `indent` spaces.
std::string FaultOptionsHelp(int indent);
// What the faults set in f on drive `slave` do, for a start message ("silent",
// "150 ms before each reply", ...).
std::vector<std::string> DescribeFaults(const Faults& f, uint8_t slave);

bool ParseLimits(const std::string& text, int32_t& negative, int32_t& positive, std::string& error);
bool ParsePosition(const std::string& text, int32_t& out, std::string& error);
bool ParseProfile(const std::string& name, MotionProfile& out, std::string& error);

}  // namespace zetsim
