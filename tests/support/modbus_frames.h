// Test-side Modbus RTU frames, shared by the channel and integration tests: the
// CRC is computed here, independently of the library's own, and frames print as
// hex text for readable failure messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace zmframes {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Hi(unsigned v) { return static_cast<std::uint8_t>(v >> 8); }
constexpr std::uint8_t Lo(unsigned v) { return static_cast<std::uint8_t>(v); }

// The Modbus CRC of the bytes (polynomial 0xA001, start 0xFFFF).
inline std::uint16_t Crc(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A frame with its CRC appended, low byte first.
inline Bytes WithCrc(Bytes bytes) {
    const std::uint16_t crc = Crc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}
inline Bytes WithCrc(std::initializer_list<std::uint8_t> bytes) { return WithCrc(Bytes(bytes)); }

// Hex text of bytes: "01 03 00 00".
inline std::string Hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// Requests to slave 1.
// Function 0x03: count registers from reg.
inline Bytes ReadFrame(unsigned reg, unsigned count) {
    return WithCrc({0x01, 0x03, Hi(reg), Lo(reg), Hi(count), Lo(count)});
}
// Function 0x06: one register.
inline Bytes WriteSingle(unsigned reg, unsigned value) {
    return WithCrc({0x01, 0x06, Hi(reg), Lo(reg), Hi(value), Lo(value)});
}
// Function 0x10: register, quantity, byte count, data.
inline Bytes WriteMultiple(unsigned reg, const Bytes& data) {
    Bytes f = {0x01,
               0x10,
               Hi(reg),
               Lo(reg),
               0x00,
               static_cast<std::uint8_t>(data.size() / 2),
               static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    return WithCrc(f);
}

}  // namespace zmframes
