// Commands made of several primitives, laid out by the drive's register map:
// the slave information record and whole position-table items. They stop at
// the first failing command.
#include "api/drive_layout_commands.h"

#include <cstring>

#include "transport/byte_order.h"
#include "transport/convert_words.h"

namespace zm {
namespace api {

using transport::CModBusCB;
using transport::GetU16;
using transport::GetU32;
using transport::kModeRaw;
using transport::kModeSwap16;
using transport::PutU16;
using transport::PutU32;

namespace {

// Field widths of the 58-byte item record by byte offset: 32-bit fields take two
// registers (upper half first), the others one.
bool IsWideField(unsigned offset) {
    // Both converters start at 0 and step by the width found here: wide fields at 0, 4 and 8,
    // narrow ones from 12 to 38, wide 40, narrow 44 and 46, wide 48 and 52, narrow 56, which ends
    // exactly at 58. A changed offset must keep that walk unbroken.
    return offset == 0 || offset == 4 || offset == 8 || offset == 40 || offset == 48 ||
           offset == 52;
}

// The record fills 29 of an item's 32 registers; the last 6 wire bytes go out as zero and are
// ignored on reading.
constexpr unsigned kItemRecordBytes = 58;
constexpr std::uint16_t kItemRegisters = 32;

std::uint16_t ItemRegister(std::uint16_t item) {
    // Items lie 32 registers apart, so item 3 occupies 10096 to 10127.
    return static_cast<std::uint16_t>(10000u + 32u * item);
}

// Wire image (64 bytes, register order) from the record, and back.
void ItemToWire(const ZET_PosTableItem& record, std::uint8_t* wire) {
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(&record);
    for (unsigned off = 0; off < kItemRecordBytes;) {
        if (IsWideField(off)) {
            std::uint32_t v;
            // A field has the same offset in record and wire image; only its byte order changes.
            // Copying through a local avoids any alignment demand on the pointer.
            std::memcpy(&v, base + off, 4);
            PutU32(wire + off, v);
            off += 4;
        } else {
            std::uint16_t v;
            std::memcpy(&v, base + off, 2);
            PutU16(wire + off, v);
            off += 2;
        }
    }
}

void WireToItem(const std::uint8_t* wire, ZET_PosTableItem& record) {
    std::uint8_t* base = reinterpret_cast<std::uint8_t*>(&record);
    for (unsigned off = 0; off < kItemRecordBytes;) {
        if (IsWideField(off)) {
            const std::uint32_t v = GetU32(wire + off);
            std::memcpy(base + off, &v, 4);
            off += 4;
        } else {
            const std::uint16_t v = GetU16(wire + off);
            std::memcpy(base + off, &v, 2);
            off += 2;
        }
    }
}

void Put16At(std::uint8_t* record, unsigned offset, std::uint16_t v) {
    std::memcpy(record + offset, &v, sizeof v);
}

}  // namespace

// Everything is gathered in a zeroed local image and copied out after the last of eight commands.
// With a null record the commands are still sent and their result returned.
std::int32_t ReadSlaveInfo(CModBusCB& port, std::uint8_t slave, ZET_SlaveInfo* record) {
    std::uint8_t work[sizeof(ZET_SlaveInfo)] = {};

    std::uint16_t regs45[2] = {0, 0};
    std::int32_t r = port.ReadRegisters(slave, 4, 2, regs45, kModeSwap16);
    if (r != RETURN_OK) return r;
    // Each half of registers 4 and 5 becomes a 16-bit field of its own: 0x0102 in register 4
    // stores 2 at offset 0 and 1 at offset 2.
    Put16At(work, 0, static_cast<std::uint16_t>(regs45[0] & 0xFF));
    Put16At(work, 2, static_cast<std::uint16_t>(regs45[0] >> 8));
    Put16At(work, 4, static_cast<std::uint16_t>(regs45[1] & 0xFF));
    Put16At(work, 6, static_cast<std::uint16_t>(regs45[1] >> 8));

    // These 40 bytes cover offsets 8 to 47, so this read must come before the steps that overwrite
    // offsets 38 and 40.
    r = port.ReadRegisters(slave, 20, 20, work + 8, kModeRaw);
    if (r != RETURN_OK) return r;

    std::uint16_t identity = 0;
    std::uint8_t idByte = 0;
    r = port.ReportSlaveId(slave, &identity, &idByte, 100, 0);
    if (r != RETURN_OK) return r;
    Put16At(work, 38, identity);

    struct OneRegister {
        std::uint16_t reg;
        unsigned offset;
    };
    // Each entry pairs a register with its offset in the record. Offsets 48 to 61 are filled by no
    // step and stay zero.
    static const OneRegister kSingles[] = {{8, 40}, {9, 62}, {10, 64}, {11, 66}, {6, 68}};
    for (const OneRegister& one : kSingles) {
        std::uint16_t v = 0;
        r = port.ReadRegisters(slave, one.reg, 1, &v, kModeSwap16);
        if (r != RETURN_OK) return r;
        Put16At(work, one.offset, v);
    }
    if (record != nullptr) std::memcpy(record, work, sizeof work);
    return RETURN_OK;
}

std::int32_t ReadRegisterBlock(CModBusCB& port, std::uint8_t slave, std::uint16_t item,
                               ZET_PosTableItem* record) {
    std::uint8_t wire[2 * kItemRegisters] = {};
    const std::int32_t r =
        port.ReadRegisters(slave, ItemRegister(item), kItemRegisters, wire, kModeRaw);
    if (r != RETURN_OK || record == nullptr) return r;
    WireToItem(wire, *record);
    return RETURN_OK;
}

std::int32_t WriteRegisterBlock(CModBusCB& port, std::uint8_t slave, std::uint16_t item,
                                const ZET_PosTableItem* record) {
    std::uint8_t wire[2 * kItemRegisters] = {};
    // Without a record the zeroed buffer is sent as it stands, which writes zeros to all 32
    // registers of the item.
    if (record != nullptr) ItemToWire(*record, wire);
    return port.WriteRegisters(slave, ItemRegister(item), kItemRegisters, wire, 100, kModeRaw);
}

}  // namespace api
}  // namespace zm
