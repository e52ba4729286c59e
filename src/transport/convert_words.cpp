#include "transport/convert_words.h"

#include <cstring>

namespace zm {
namespace transport {

// Each word is loaded whole, reversed and stored whole: a few instructions per
// word, and safe when source and destination are the same buffer.
void ConvertWords(const void* source, void* destination, std::uint32_t n, std::int32_t mode) {
    if (n > 512) n = 512;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(source);
    std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
    switch (mode) {
    case kModeRaw: std::memcpy(dst, src, n); return;
    case kModeSwap16: {
        const std::uint8_t* const end = src + (n & ~1u);
        for (; src != end; src += 2, dst += 2) {
            std::uint16_t w;
            std::memcpy(&w, src, 2);
            w = __builtin_bswap16(w);
            std::memcpy(dst, &w, 2);
        }
        if ((n & 1u) != 0) *dst = 0;
        return;
    }
    case kModeSwap32: {
        if (n == 2) {
            std::uint8_t a = src[0], b = src[1];
            dst[0] = b;
            dst[1] = a;
            return;
        }
        // Whole words by pointer, the tail zeroed apart: no index arithmetic
        // to redo after the loop, which for the usual one or two words costs
        // more than the words themselves.
        const std::uint8_t* const end = src + (n & ~3u);
        for (; src != end; src += 4, dst += 4) {
            std::uint32_t w;
            std::memcpy(&w, src, 4);
            w = __builtin_bswap32(w);
            std::memcpy(dst, &w, 4);
        }
        for (std::uint32_t tail = n & 3u; tail != 0; --tail) *dst++ = 0;
        return;
    }
    default: return;
    }
}

}  // namespace transport
}  // namespace zm
