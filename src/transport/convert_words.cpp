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
        std::uint32_t i = 0;
        for (; i + 1 < n; i += 2) {
            std::uint16_t w;
            std::memcpy(&w, src + i, 2);
            w = __builtin_bswap16(w);
            std::memcpy(dst + i, &w, 2);
        }
        if (i < n) dst[i] = 0;
        return;
    }
    case kModeSwap32: {
        if (n == 2) {
            std::uint8_t a = src[0], b = src[1];
            dst[0] = b;
            dst[1] = a;
            return;
        }
        std::uint32_t i = 0;
        for (; i + 3 < n; i += 4) {
            std::uint32_t w;
            std::memcpy(&w, src + i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(dst + i, &w, 4);
        }
        for (; i < n; ++i) dst[i] = 0;
        return;
    }
    default: return;
    }
}

}  // namespace transport
}  // namespace zm
