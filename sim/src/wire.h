// Byte handling of the simulator's frames: CRC-16 and big-endian fields. Written
// apart from the library's own, so that a fault in one cannot hide in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zetsim::wire {

// Modbus CRC-16 (reflected 0xA001, start 0xFFFF), computed bit by bit.
inline uint16_t crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// True when the last two bytes are the CRC of the others, low byte first.
inline bool crc_ok(const uint8_t* frame, size_t n) {
    if (n < 4) return false;
    uint16_t c = crc16(frame, n - 2);
    return frame[n - 2] == (c & 0xFF) && frame[n - 1] == (c >> 8);
}

inline void append_crc(std::vector<uint8_t>& frame) {
    uint16_t c = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(c & 0xFF));
    frame.push_back(static_cast<uint8_t>(c >> 8));
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(be16(p)) << 16) | be16(p + 2);
}
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

}  // namespace zetsim::wire
