// Status and position monitoring: the drive's status block at 1000-1015, its
// alarm type at 1017 and the clear-position command at 2034. Every call asks
// the drive; nothing is cached.
#include "api/api_support.h"

using namespace zm::api;

namespace {

constexpr std::uint16_t kStatusBlock = 1000;  // 16 registers, eight 32-bit words
// These addresses lie inside the block that ZET_GetAllStatus reads; the element of its array is
// (address - 1000) / 2, so 1008 is b[4]. A change here must be matched by the indices there.
constexpr std::uint16_t kAxisStatus = 1000;
constexpr std::uint16_t kActualPos = 1002;
constexpr std::uint16_t kCommandPos = 1004;
constexpr std::uint16_t kActualVel = 1006;
constexpr std::uint16_t kPosError = 1008;
constexpr std::uint16_t kAlarmType = 1017;
constexpr std::uint16_t kClearPosition = 2034;
constexpr std::uint32_t kClearPositionBudgetMs = 1500;

}  // namespace

extern "C" {

// The bracketed conversion in the format has to fit the type behind the pointer: hexadecimal for
// this unsigned word, %d for the signed positions and velocity below.
ZET_API int32_t ZET_CALL ZET_GetAxisStatus(int32_t port, int32_t slave, uint32_t* axisStatus) {
    return ReadDwordCall(port, slave, kAxisStatus, axisStatus,
                         "ZET_GetAxisStatus(P%d, S%d, [0x%08X]) return %d");
}

ZET_API int32_t ZET_CALL ZET_GetAllStatus(int32_t port, int32_t slave, uint32_t* inputs,
                                          uint32_t* outputs, uint32_t* axisStatus,
                                          int32_t* commandPos, int32_t* actualPos,
                                          int32_t* posError, int32_t* actualVel,
                                          uint16_t* statusWord) {
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) {
            // One transaction, so the eight values are one snapshot.
            std::uint32_t b[8] = {};
            // Each element takes two registers: b[k] holds 1000 + 2k and the one after it, so the
            // 16 registers fill the array exactly.
            const std::int32_t r = c.port.ReadRegisters(c.slave, kStatusBlock, 16, b, kModeSwap32);
            // On a failed read the caller's variables are left as they were.
            if (r != RETURN_OK) return r;
            StoreIfSet(inputs, b[5]);
            StoreIfSet(outputs, b[6]);
            StoreIfSet(axisStatus, b[0]);
            // The parameters put the command position before the actual one, the registers the
            // other way round: b[2] is 1004, b[1] is 1002. Swapping the indices would compile and
            // exchange the two silently.
            StoreIfSet(commandPos, b[2]);
            StoreIfSet(actualPos, b[1]);
            StoreIfSet(posError, b[4]);
            StoreIfSet(actualVel, b[3]);
            // Register 1014 is the upper half of the last pair; 1015 is dropped.
            StoreIfSet(statusWord, static_cast<std::uint16_t>(b[7] >> 16));
            return r;
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            // The values follow the parameter order, not the register order.
            log.Line(
                "ZET_GetAllStatus(P%d, S%d, [0x%08X], [0x%08X], [0x%08X], [%d], [%d], "
                "[%d], [%d], [%u]) return %d",
                p, s, ShownValue(inputs), ShownValue(outputs), ShownValue(axisStatus),
                ShownValue(commandPos), ShownValue(actualPos), ShownValue(posError),
                ShownValue(actualVel), static_cast<unsigned>(ShownValue(statusWord)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_GetCommandPos(int32_t port, int32_t slave, int32_t* commandPos) {
    return ReadDwordCall(port, slave, kCommandPos, commandPos,
                         "ZET_GetCommandPos(P%d, S%d, [%d]) return %d");
}

ZET_API int32_t ZET_CALL ZET_GetActualPos(int32_t port, int32_t slave, int32_t* actualPos) {
    return ReadDwordCall(port, slave, kActualPos, actualPos,
                         "ZET_GetActualPos(P%d, S%d, [%d]) return %d");
}

// Reads the drive's own error word rather than subtracting two positions. Separate calls see
// separate moments; use ZET_GetAllStatus when the values must belong together.
ZET_API int32_t ZET_CALL ZET_GetPosError(int32_t port, int32_t slave, int32_t* posError) {
    return ReadDwordCall(port, slave, kPosError, posError,
                         "ZET_GetPosError(P%d, S%d, [%d]) return %d");
}

ZET_API int32_t ZET_CALL ZET_GetActualVel(int32_t port, int32_t slave, int32_t* actualVel) {
    return ReadDwordCall(port, slave, kActualVel, actualVel,
                         "ZET_GetActualVel(P%d, S%d, [%d]) return %d");
}

ZET_API int32_t ZET_CALL ZET_GetAlarmType(int32_t port, int32_t slave, uint8_t* alarmType) {
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadLowByte(c, kAlarmType, alarmType); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetAlarmType(P%d, S%d, [%u]) return %d", p, s,
                     static_cast<unsigned>(ShownValue(alarmType)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_ClearPosition(int32_t port, int32_t slave) {
    // Writes 1 to the command register and is logged as an action, with a budget of 1500 ms.
    return CommandCall(port, slave, kLogAction, kClearPosition, 1, kClearPositionBudgetMs,
                       "ZET_ClearPosition(P%d, S%d) return %d");
}

}  // extern "C"
