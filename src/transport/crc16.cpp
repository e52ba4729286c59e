#include "transport/crc16.h"

#include <array>

namespace zm {
namespace transport {

namespace {

using Table = std::array<std::uint16_t, 256>;

// kByte[i]: the CRC register after shifting the byte i through it.
constexpr Table MakeByteTable() {
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr Table kByte = MakeByteTable();

// kPair[i]: the same for the byte i followed by a zero byte, so that two bytes
// go through the register in one step (the register is 16 bits wide).
constexpr Table MakePairTable() {
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = static_cast<std::uint16_t>((kByte[i] >> 8) ^ kByte[kByte[i] & 0xFFu]);
    }
    return table;
}

constexpr Table kPair = MakePairTable();

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFF;
    const std::uint8_t* end = data + (n & ~static_cast<std::size_t>(1));
    for (; data != end; data += 2) {
        crc ^= static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8);
        crc = static_cast<std::uint32_t>(kPair[crc & 0xFFu]) ^ kByte[crc >> 8];
    }
    if (n & 1u) crc = (crc >> 8) ^ kByte[(crc ^ *data) & 0xFFu];
    return static_cast<std::uint16_t>(crc);
}

}  // namespace transport
}  // namespace zm
