// Firmware memory and vendor functions: the two memory state registers, flash
// erase and block writes, the restart requests and the two drive functions
// that only the vendor function code 0x64 reaches. No order is imposed between
// these calls and no result line is written; only the transport's error lines
// reach the port log.
#include <cstring>

#include "api/api_support.h"

using namespace zm::api;
using zm::transport::GetU16;
using zm::transport::GetU32;

namespace {

constexpr std::uint16_t kRomErased = 282;
constexpr std::uint16_t kRunRomExists = 283;
constexpr std::uint16_t kEraseFlash = 284;
constexpr std::uint16_t kWriteFlash = 285;
constexpr std::uint16_t kRebootBootRom = 286;
constexpr std::uint16_t kRebootRunRom = 287;
constexpr std::uint16_t kSetParam = 183;
constexpr std::uint16_t kDriveFunction = 184;

constexpr std::uint32_t kLongBudgetMs = 80000;  // erase and the two drive functions
constexpr std::uint32_t kFlashBlockBudgetMs = 1000;

// Flash block: address (4 bytes), 0, length, then a 64-byte data area.
constexpr unsigned kFlashData = 64;
constexpr unsigned kFlashHeader = 6;
constexpr std::uint16_t kFlashBlockRegisters = (kFlashHeader + kFlashData) / 2;

// One-register write of the value 1 whose one-register reply is dropped.
std::int32_t TriggerWithReply(CallContext& c, std::uint16_t reg, std::uint32_t budgetMs) {
    const std::uint16_t one = 1;
    std::uint16_t reply = 0;
    return c.port.VendorCommand(c.slave, reg, 1, &reply, 1, &one, budgetMs, kModeSwap16);
}

// Restart request: sent, nothing awaited (the drive is gone while it restarts).
std::int32_t RestartRequest(CallContext& c, std::uint16_t reg) {
    const std::uint16_t one = 1;
    return c.port.VendorCommand(c.slave, reg, 0, nullptr, 1, &one, 0, kModeSwap16);
}

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_IsROMErased(int32_t port, int32_t slave, uint32_t* value) {
    return DriveCall(port, slave, [&](CallContext& c) { return ReadWord(c, kRomErased, value); });
}

ZET_API int32_t ZET_CALL ZET_IsRunROMExist(int32_t port, int32_t slave, uint32_t* value) {
    return DriveCall(port, slave,
                     [&](CallContext& c) { return ReadWord(c, kRunRomExists, value); });
}

ZET_API int32_t ZET_CALL ZET_EraseFLASH(int32_t port, int32_t slave) {
    return DriveCall(port, slave, [&](CallContext& c) {
        return TriggerWithReply(c, kEraseFlash, kLongBudgetMs);
    });
}

// The block always carries 35 registers; a length the data area cannot hold,
// or data missing for a non-zero length, is refused before anything is sent.
ZET_API int32_t ZET_CALL ZET_WriteFLASH(int32_t port, int32_t slave, uint32_t address,
                                        const uint8_t* data, int32_t length) {
    return DriveCall(port, slave, [&](CallContext& c) {
        const uint8_t n = static_cast<uint8_t>(length);
        if (n > kFlashData || (n != 0 && data == nullptr)) return c.port.RefuseUnsent(c.slave);
        uint8_t block[kFlashHeader + kFlashData] = {};
        PutU32(block, address);
        block[5] = n;
        if (n != 0) std::memcpy(block + kFlashHeader, data, n);
        uint16_t reply = 0;
        return c.port.VendorCommand(c.slave, kWriteFlash, 1, &reply, kFlashBlockRegisters, block,
                                    kFlashBlockBudgetMs, kModeRaw);
    });
}

ZET_API int32_t ZET_CALL ZET_RebootBootROM(int32_t port, int32_t slave) {
    return DriveCall(port, slave,
                     [&](CallContext& c) { return RestartRequest(c, kRebootBootRom); });
}

ZET_API int32_t ZET_CALL ZET_RebootRunROM(int32_t port, int32_t slave) {
    return DriveCall(port, slave, [&](CallContext& c) { return RestartRequest(c, kRebootRunRom); });
}

ZET_API int32_t ZET_CALL ZET_Drive2SetParam(int32_t port, int32_t slave, int32_t parameter,
                                            int32_t value) {
    return DriveCall(port, slave, [&](CallContext& c) {
        uint8_t request[6];
        PutU16(request, static_cast<uint16_t>(parameter));
        PutU32(request + 2, static_cast<uint32_t>(value));
        uint8_t reply[2] = {};
        return c.port.VendorCommand(c.slave, kSetParam, 1, reply, 3, request, kLongBudgetMs,
                                    kModeRaw);
    });
}

ZET_API int32_t ZET_CALL ZET_Drive2Function(int32_t port, int32_t slave, int32_t function,
                                            int32_t arg16, int32_t arg32, uint16_t* result16,
                                            uint32_t* result32) {
    return DriveCall(port, slave, [&](CallContext& c) {
        uint8_t request[8];
        request[0] = 0;
        request[1] = static_cast<uint8_t>(function);
        PutU16(request + 2, static_cast<uint16_t>(arg16));
        PutU32(request + 4, static_cast<uint32_t>(arg32));
        uint8_t reply[6] = {};
        const int32_t r = c.port.VendorCommand(c.slave, kDriveFunction, 3, reply, 4, request,
                                               kLongBudgetMs, kModeRaw);
        if (r != RETURN_OK) return r;
        StoreIfSet(result16, GetU16(reply));
        StoreIfSet(result32, GetU32(reply + 2));
        return r;
    });
}

}  // extern "C"
