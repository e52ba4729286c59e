// A drive's memory: its 65536 holding registers, the ROM copy of the position
// table, the firmware flash and the identity bytes of function 0x11. Knows which
// registers the master may not write and the copies between working and ROM
// values; what writing a command register does is the slave's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "position_table.h"
#include "zetsim/simulator.h"

namespace zetsim::detail {

// Addresses of the registers with a meaning (see simulator.h).
namespace reg {
constexpr uint16_t kSetParamVendor = 183, kFunctionVendor = 184;
constexpr uint16_t kRomErased = 282, kRunRomPresent = 283, kErase = 284, kWriteFlash = 285,
                   kRebootBoot = 286, kRebootRun = 287;
constexpr uint16_t kAxisStatus = 1000, kActualPos = 1002, kCommandPos = 1004, kActualVel = 1006,
                   kPosError = 1008, kInputs = 1010, kOutputs = 1012, kPushStatus = 1016,
                   kAlarmType = 1017;
constexpr uint16_t kIdUnlock = 1020, kIdNumber = 1021;
constexpr uint16_t kOutputFirst = 1041, kOutputLast = 1049;
constexpr uint16_t kMoveVel = 2004, kMovePos = 2006, kMoveKind = 2008;
constexpr uint16_t kVelVel = 2012, kVelDir = 2014, kVelStart = 2015;
constexpr uint16_t kPushA = 2016, kPushB = 2018, kPushC = 2026, kPushH = 2028, kPushStart = 2029;
constexpr uint16_t kOrigin = 2031, kStop = 2032, kServo = 2033, kClearPos = 2034,
                   kAlarmReset = 2035, kSaveParams = 2036, kSaveTable = 2037, kRunItem = 2038,
                   kRunMode = 2039;
constexpr uint16_t kTrigStart = 2040, kTrigInterval = 2042, kTrigCount = 2044, kTrigRun = 2045,
                   kTrigStatus = 2046;
constexpr uint16_t kReloadMaps = 2090, kReloadTable = 2091;
constexpr uint16_t kParams = 5000, kMapsFirst = 5082, kRom = 5200;
constexpr uint32_t kParamRegs = 2 * kParameterCount;  // 5000-5199, ROM 5200-5399
constexpr uint16_t kTable = 10000, kItemRegs = 32;
constexpr uint32_t kTableRegs = kTableItems * kItemRegs;
}  // namespace reg

// Modbus exception codes.
constexpr uint8_t kErrFunction = 0x01, kErrAddress = 0x02, kErrValue = 0x03, kErrState = 0x04;

class RegisterMap : public PositionTable {
public:
    RegisterMap();

    uint16_t get(uint16_t a) const { return regs_[a]; }
    void set(uint16_t a, uint16_t v) { regs_[a] = v; }
    uint32_t get32(uint16_t a) const {  // a holds the upper half
        return (static_cast<uint32_t>(regs_[a]) << 16) | regs_[a + 1];
    }
    int32_t get32s(uint16_t a) const { return static_cast<int32_t>(get32(a)); }
    void set32(uint16_t a, uint32_t v) {
        regs_[a] = static_cast<uint16_t>(v >> 16);
        regs_[a + 1] = static_cast<uint16_t>(v);
    }

    static bool read_only(uint32_t a);  // for the master; tests may write anything
    // Registers [start, start + count) high byte first, or an exception code.
    uint8_t read(uint32_t start, uint32_t count, std::vector<uint8_t>& data) const;

    // Working values and their ROM copies.
    void save_parameters();                    // 5000-5199 -> ROM window 5200-5399
    void save_table();                         // the position table -> its ROM copy
    void reload_maps();                        // the assignment maps 5082-5199 <- ROM
    void reload_table();                       // the position table <- its ROM copy
    void load_rom();                           // parameters and table from ROM, as at power-up
    TableItem item(int index) const override;  // working table item 0-255
    std::vector<uint16_t> rom_item(int item) const;
    void set_rom_item(int item, const std::vector<uint16_t>& regs);

    // Firmware memory; the flags 282 and 283 follow what was done to it.
    void erase_flash();
    uint8_t write_flash(uint32_t address, const uint8_t* bytes, uint8_t length);
    std::vector<uint8_t> read_flash(uint32_t address, size_t count) const;

    const uint8_t* identity() const { return id_; }
    void set_identity(uint8_t d0, uint8_t d1, uint8_t d2) { id_[0] = d0, id_[1] = d1, id_[2] = d2; }

private:
    std::vector<uint16_t> regs_;
    std::vector<uint16_t> rom_table_;
    std::vector<uint8_t> flash_;
    uint8_t id_[3] = {kIdentityD0, kIdentityD1, kIdentityD2};
};

}  // namespace zetsim::detail
