// Building reply frames for scripts. The CRC here is computed bit by bit, apart
// from the library's table, so a fault in one cannot hide in the other.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zm {
namespace test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// The bytes followed by their CRC, low byte first.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = BitwiseCrc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// The same frame with its last CRC byte damaged.
inline std::vector<std::uint8_t> WithBadCrc(std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> f = WithCrc(std::move(bytes));
    f.back() ^= 0x5A;
    return f;
}

// A register read reply: slave, 0x03, byte count, the register bytes, CRC.
inline std::vector<std::uint8_t> ReadReply(std::uint8_t slave,
                                           const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f{slave, 0x03, static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    return WithCrc(f);
}

// "01 03 00" style text of bytes, for readable failure messages.
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

inline std::vector<std::string> HexFrames(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(Hex(f));
    return out;
}

}  // namespace test
}  // namespace zm
