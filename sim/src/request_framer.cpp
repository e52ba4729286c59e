/*
 * Finds where request frames end in the buffered bytes, by function code or, for unknown codes, by
 * silence and CRC.
 */
#include "request_framer.h"

#include <cstdint>

#include "wire.h"

namespace zetsim::detail {

size_t frame_length(const std::vector<uint8_t>& b) {
    if (b.size() < 2) return 0;
    switch (b[1]) {
    case 0x03:
    case 0x06: return 8;
    // The register count in bytes 4 and 5 sets the length: 2 registers make 9 + 4 = 13 bytes.
    case 0x10: return b.size() < 7 ? 0 : 9 + 2 * static_cast<size_t>(wire::be16(&b[4]));
    case 0x11: return 4;
    case 0x64: return b.size() < 11 ? 0 : 13 + 2 * static_cast<size_t>(wire::be16(&b[8]));
    default: return SIZE_MAX;
    }
}

size_t RequestFramer::complete() const {
    size_t len = frame_length(buf_);
    // An unknown length, 0, also comes out as 0.
    return len == SIZE_MAX || buf_.size() < len ? 0 : len;
}

// Expects a non-zero len from complete().
void RequestFramer::drop(size_t len) {
    if (wire::crc_ok(buf_.data(), len)) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
    } else {
        buf_.clear();  // out of step: wait for the next frame after silence
    }
}

size_t RequestFramer::at_silence() const {
    return frame_length(buf_) == SIZE_MAX && wire::crc_ok(buf_.data(), buf_.size()) ? buf_.size()
                                                                                    : 0;
}

}  // namespace zetsim::detail
