// Raw registers and slave identity: any holding register read as a 16-bit or a
// 32-bit value, a new slave number behind the identity unlock word, and the
// drive's information record. These functions write no result line; only the
// transport's own error lines reach the port log.
#include "api/api_support.h"
#include "api/drive_layout_commands.h"

using namespace zm::api;

namespace {

constexpr std::uint16_t kIdUnlock = 1020;
constexpr std::uint16_t kIdValue = 1021;
constexpr std::uint32_t kWriteBudgetMs = 100;

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_ReadWordRegister(int32_t port, int32_t slave, int32_t reg,
                                              uint16_t* value) {
    return DriveCall(port, slave, [&](CallContext& c) {
        return ReadWord(c, static_cast<uint16_t>(reg), value);
    });
}

ZET_API int32_t ZET_CALL ZET_ReadDwordRegister(int32_t port, int32_t slave, int32_t reg,
                                               uint32_t* value) {
    return DriveCall(port, slave, [&](CallContext& c) {
        return ReadDword(c, static_cast<uint16_t>(reg), value);
    });
}

// The drive takes a new number only right after the unlock word. The library's
// slave table keeps the old number: the drive stays attached under it.
ZET_API int32_t ZET_CALL ZET_SetIDValue(int32_t port, int32_t slave, int32_t newSlave,
                                        int32_t /*unused*/) {
    return DriveCall(port, slave, [&](CallContext& c) {
        const int32_t r = WriteWord(c, kIdUnlock, ZET_ID_UNLOCK_WORD, kWriteBudgetMs);
        if (r != RETURN_OK) return r;
        return WriteWord(c, kIdValue, static_cast<uint8_t>(newSlave), kWriteBudgetMs);
    });
}

ZET_API int32_t ZET_CALL ZET_GetSlaveInfoEx(int32_t port, int32_t slave, ZET_SlaveInfo* info) {
    return DriveCall(port, slave,
                     [&](CallContext& c) { return ReadSlaveInfo(c.port, c.slave, info); });
}

}  // extern "C"
