#include "transport/crc16.h"

#include <array>

namespace zm {
namespace transport {

namespace {

// kAfter[k][i]: the CRC register after shifting the byte i and then k zero
// bytes through it. With them four bytes go through the 16-bit register in
// one step: the register meets the first two, the other two enter on their own.
using Table = std::array<std::uint16_t, 256>;
using Tables = std::array<Table, 4>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
        t[0][i] = crc;
    }
    for (unsigned k = 1; k < 4; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
        }
    }
    return t;
}

constexpr Tables kAfter = MakeTables();

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFF;
    const std::uint8_t* const end = data + n;
    for (; end - data >= 4; data += 4) {
        crc ^= static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8);
        crc = static_cast<std::uint32_t>(kAfter[3][crc & 0xFFu]) ^ kAfter[2][crc >> 8] ^
              kAfter[1][data[2]] ^ kAfter[0][data[3]];
    }
    if (end - data >= 2) {
        crc ^= static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8);
        crc = static_cast<std::uint32_t>(kAfter[1][crc & 0xFFu]) ^ kAfter[0][crc >> 8];
        data += 2;
    }
    if (data != end) crc = (crc >> 8) ^ kAfter[0][(crc ^ *data) & 0xFFu];
    return static_cast<std::uint16_t>(crc);
}

}  // namespace transport
}  // namespace zm
