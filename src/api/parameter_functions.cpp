// Parameters and servo: working parameters at 5000 + 2p (read and written),
// their stored ROM values at 5200 + 2p (read only), the save-to-ROM command and
// the servo on/off and alarm reset commands. The library keeps no parameter
// values; every call goes to the drive.
#include "api/api_support.h"

using namespace zm::api;

namespace {

constexpr std::uint16_t kServoEnable = 2033;
constexpr std::uint16_t kAlarmReset = 2035;
constexpr std::uint16_t kSaveAll = 2036;
constexpr std::uint32_t kParameterBudgetMs = 100;
constexpr std::uint32_t kServoBudgetMs = 500;
// Writing the drive's ROM takes seconds.
constexpr std::uint32_t kSaveBudgetMs = 5000;

// Parameter number p (0 to 255) occupies the register pair at 5000 + 2p in the
// working window and 5200 + 2p in the stored window; no bound beyond 8 bits,
// the drive judges the number.
std::uint16_t WorkingRegister(std::uint8_t p) {
    return static_cast<std::uint16_t>((p + 2500u) * 2u);
}
std::uint16_t StoredRegister(std::uint8_t p) {
    return static_cast<std::uint16_t>((p + 2600u) * 2u);
}

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_SaveAllParameters(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogStoredData, kSaveAll, ZET_STORE_WORD, kSaveBudgetMs,
                       "ZET_SaveAllParameters(P%d, S%d) return %d");
}

ZET_API int32_t ZET_CALL ZET_SetParameter(int32_t port, int32_t slave, int32_t parameter,
                                          int32_t value) {
    const std::uint8_t number = static_cast<std::uint8_t>(parameter);
    return DriveCall(
        port, slave, kLogStoredData,
        [&](CallContext& c) {
            return c.port.WriteRegisters(c.slave, WorkingRegister(number), 2, &value,
                                         kParameterBudgetMs, kModeSwap32);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_SetParameter(P%d, S%d, %u, %d) return %d", p, s,
                     static_cast<unsigned>(number), value, r);
        });
}

ZET_API int32_t ZET_CALL ZET_GetParameter(int32_t port, int32_t slave, int32_t parameter,
                                          int32_t* value) {
    const std::uint8_t number = static_cast<std::uint8_t>(parameter);
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadDword(c, WorkingRegister(number), value); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetParameter(P%d, S%d, %u, [%d]) return %d", p, s,
                     static_cast<unsigned>(number), ShownValue(value), r);
        });
}

ZET_API int32_t ZET_CALL ZET_GetROMParameter(int32_t port, int32_t slave, int32_t parameter,
                                             int32_t* value) {
    const std::uint8_t number = static_cast<std::uint8_t>(parameter);
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadDword(c, StoredRegister(number), value); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetROMParameter(P%d, S%d, %u, [%d]) return %d", p, s,
                     static_cast<unsigned>(number), ShownValue(value), r);
        });
}

ZET_API int32_t ZET_CALL ZET_ServoEnable(int32_t port, int32_t slave, int32_t on) {
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) {
            // Only the low 8 bits of the flag count: 256 switches the servo off.
            const std::uint16_t v = static_cast<std::uint8_t>(on) != 0 ? 1 : 0;
            return WriteWord(c, kServoEnable, v, kServoBudgetMs);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_ServoEnable(P%d, S%d, %d) return %d", p, s, on, r);
        });
}

ZET_API int32_t ZET_CALL ZET_ServoAlarmReset(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogAction, kAlarmReset, 1, kServoBudgetMs,
                       "ZET_ServoAlarmReset(P%d, S%d) return %d");
}

}  // extern "C"
