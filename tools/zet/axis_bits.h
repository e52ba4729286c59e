// The axis status bits and alarm types in words, for display. The bits and the
// names themselves are the drive profile's (zetmotion_drive.h); a drive with
// another assignment still shows the raw words.
#pragma once

#include <cstdint>
#include <string>

#include "zetmotion_drive.h"

namespace zet {

// "servo-on in-position" for the set bits with a name, plus "bit12" for others;
// "none" for 0.
std::string AxisBitNames(uint32_t status);

// "servo off (motion refused)" for 1; "alarm 7" for a type without a name;
// "none" for 0.
std::string AlarmName(unsigned type);

// "0, 3, 17" for the set bits of an I/O word; "none" for 0.
std::string SetBitList(uint32_t word);

}  // namespace zet
