// Names of the axis status bits and the alarm types, for display and for waiting
// on a move. The library passes these words through unchanged; the assignment
// here is the drive's (the one the zetmotion simulator models, see
// docs/reference.md). A drive with another assignment still shows the raw words.
#pragma once

#include <cstdint>
#include <string>

namespace zet {

enum AxisBits : uint32_t {
    kBitServoOn = 1u << 0,
    kBitAlarm = 1u << 1,
    kBitMoving = 1u << 2,
    kBitInPosition = 1u << 3,
    kBitOriginFound = 1u << 4,
    kBitPlusLimit = 1u << 5,
    kBitMinusLimit = 1u << 6,
    kBitOriginSearch = 1u << 7,
    kBitTableRunning = 1u << 8,
    kBitPushing = 1u << 9,
    kBitVelocityMove = 1u << 10,
};

// Bits that say a motion is still under way.
constexpr uint32_t kBusyBits =
    kBitMoving | kBitOriginSearch | kBitTableRunning | kBitPushing | kBitVelocityMove;

// "servo-on in-position" for the set bits with a name, plus "bit12" for others;
// "none" for 0.
std::string AxisBitNames(uint32_t status);

// "servo off" for 1; "alarm 7" for a type without a name; "none" for 0.
std::string AlarmName(unsigned type);

// "0, 3, 17" for the set bits of an I/O word; "none" for 0.
std::string SetBitList(uint32_t word);

}  // namespace zet
