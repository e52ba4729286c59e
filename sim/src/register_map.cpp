/*
 * Holds the drive's registers in one flat array indexed by address, with the ROM copy of the
 * position table and the flash in separate buffers. Parameters have their ROM copy inside the
 * register array, so the master can read it like other registers. The save and load methods copy
 * whole blocks between working and ROM values; a change to a working value reaches ROM only
 * through a save.
 */
#include "register_map.h"

#include <algorithm>
#include <cstring>

#include "wire.h"

namespace zetsim::detail {

namespace {

// Text registers: two characters each, the first in the high byte, zero-padded.
void set_text(std::vector<uint16_t>& regs, uint16_t first, uint16_t last, const char* text) {
    size_t len = std::strlen(text);
    for (uint16_t a = first; a <= last; ++a) {
        size_t i = 2u * (a - first);
        // Text that ends early leaves zeros, and text longer than the range is cut. "SIM0000001"
        // fills registers 35 to 39 exactly, with no zero after it.
        uint8_t hi = i < len ? static_cast<uint8_t>(text[i]) : 0;
        uint8_t lo = i + 1 < len ? static_cast<uint8_t>(text[i + 1]) : 0;
        regs[a] = static_cast<uint16_t>((hi << 8) | lo);
    }
}

}  // namespace

RegisterMap::RegisterMap()
    : regs_(65536, 0), rom_table_(reg::kTableRegs, 0), flash_(kFlashSize, 0xFF) {
    // Information block: fixed defaults, settable from tests.
    regs_[4] = 0x0102;
    regs_[5] = 0x0304;
    regs_[6] = 0x0100;
    regs_[8] = 400;
    regs_[9] = 10000;
    regs_[10] = 3000;
    regs_[11] = 0x0001;
    set_text(regs_, 20, 34, "ZETSIM SERVO DRIVE");
    set_text(regs_, 35, 39, "SIM0000001");
    regs_[reg::kRomErased] = 0;
    regs_[reg::kRunRomPresent] = 1;
}

// set() and set32() do not ask this, so a caller acting for the master must check first. The ROM
// window is included: it changes through save_parameters().
bool RegisterMap::read_only(uint32_t a) {
    using namespace reg;
    return (a >= 4 && a <= 11) || (a >= 20 && a <= 39) || a == kRomErased || a == kRunRomPresent ||
           (a >= kAxisStatus && a <= kAlarmType) || a == kTrigStatus ||
           (a >= kRom && a < kRom + kParamRegs);
}

uint8_t RegisterMap::read(uint32_t start, uint32_t count, std::vector<uint8_t>& data) const {
    if (count == 0) return kErrValue;
    if (start + count > 65536) return kErrAddress;
    data.reserve(2 * count);
    // The 32-bit counter can reach 65536, so a read that includes register 65535 ends; a 16-bit
    // one would wrap to 0.
    for (uint32_t a = start; a < start + count; ++a) wire::put16(data, regs_[a]);
    return 0;
}

void RegisterMap::save_parameters() {
    std::copy_n(regs_.begin() + reg::kParams, reg::kParamRegs, regs_.begin() + reg::kRom);
}

void RegisterMap::save_table() {
    std::copy_n(regs_.begin() + reg::kTable, reg::kTableRegs, rom_table_.begin());
}

void RegisterMap::reload_maps() {
    using namespace reg;
    // Copies 118 registers from 5282 on to 5082 on; the working parameters below 5082 keep their
    // values.
    std::copy_n(regs_.begin() + kRom + (kMapsFirst - kParams), kParams + kParamRegs - kMapsFirst,
                regs_.begin() + kMapsFirst);
}

void RegisterMap::reload_table() {
    std::copy(rom_table_.begin(), rom_table_.end(), regs_.begin() + reg::kTable);
}

void RegisterMap::load_rom() {
    std::copy_n(regs_.begin() + reg::kRom, reg::kParamRegs, regs_.begin() + reg::kParams);
    reload_table();
}

// Item i at 10000 + 32i: target position (registers 0-1), velocity (2-3), kind
// (6, 1 incremental), chained (7, non-zero), dwell in ms (8).
TableItem RegisterMap::item(int index) const {
    // The index is not checked here and must be 0 to 255. Item 3 starts at 10096, so its chained
    // flag is register 10103 and its dwell 10104.
    const uint16_t base = static_cast<uint16_t>(reg::kTable + reg::kItemRegs * index);
    TableItem it;
    it.position = get32s(base);
    it.velocity = get32(static_cast<uint16_t>(base + 2));
    it.incremental = regs_[base + 6] == 1;
    it.chained = regs_[base + 7] != 0;
    it.dwell_ms = regs_[base + 8];
    return it;
}

std::vector<uint16_t> RegisterMap::rom_item(int item) const {
    if (item < 0 || item >= kTableItems) return {};
    auto first = rom_table_.begin() + reg::kItemRegs * item;
    return std::vector<uint16_t>(first, first + reg::kItemRegs);
}

// A short list replaces just the first registers of the item, and anything past 32 is ignored. The
// working table sees the change after reload_table() or load_rom().
void RegisterMap::set_rom_item(int item, const std::vector<uint16_t>& regs) {
    if (item < 0 || item >= kTableItems) return;
    std::copy_n(regs.begin(), std::min<size_t>(regs.size(), reg::kItemRegs),
                rom_table_.begin() + reg::kItemRegs * item);
}

void RegisterMap::erase_flash() {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    regs_[reg::kRomErased] = 1;
    regs_[reg::kRunRomPresent] = 0;
}

uint8_t RegisterMap::write_flash(uint32_t address, const uint8_t* bytes, uint8_t length) {
    // Subtracting avoids the wrap that address + length could have near the top of 32 bits.
    if (address > kFlashSize || kFlashSize - address < length) return kErrAddress;
    std::copy_n(bytes, length, flash_.begin() + address);
    regs_[reg::kRomErased] = 0;
    regs_[reg::kRunRomPresent] = 1;
    return 0;
}

std::vector<uint8_t> RegisterMap::read_flash(uint32_t address, size_t count) const {
    if (address >= kFlashSize) return {};
    // A read across the end is shortened, whereas write_flash refuses such a range whole.
    count = std::min<size_t>(count, kFlashSize - address);
    return std::vector<uint8_t>(flash_.begin() + address, flash_.begin() + address + count);
}

}  // namespace zetsim::detail
