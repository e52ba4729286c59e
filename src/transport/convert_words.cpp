#include "transport/convert_words.h"

#include <cstring>

namespace zm {
namespace transport {

void ConvertWords(const void* source, void* destination, std::uint32_t n, std::int32_t mode) {
    if (n > 512) n = 512;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(source);
    std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
    switch (mode) {
    case kModeRaw:
        std::memcpy(dst, src, n);
        return;
    case kModeSwap16: {
        std::uint32_t i = 0;
        for (; i + 1 < n; i += 2) {
            std::uint8_t hi = src[i], lo = src[i + 1];
            dst[i] = lo;
            dst[i + 1] = hi;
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
            std::uint8_t b0 = src[i], b1 = src[i + 1], b2 = src[i + 2], b3 = src[i + 3];
            dst[i] = b3;
            dst[i + 1] = b2;
            dst[i + 2] = b1;
            dst[i + 3] = b0;
        }
        for (; i < n; ++i) dst[i] = 0;
        return;
    }
    default:
        return;
    }
}

}  // namespace transport
}  // namespace zm
