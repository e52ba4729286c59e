// Conversion of register data between the wire (each register high byte first)
// and host memory; the same conversion serves both directions.
#pragma once

#include <cstdint>

namespace zm {
namespace transport {

enum ConversionMode : std::int32_t {
    kModeRaw = 0,     // bytes copied as they stand
    kModeSwap16 = 1,  // one host 16-bit value per register
    kModeSwap32 = 2,  // one host 32-bit value per register pair, upper half first
};

// Converts n bytes (at most 512) from source to destination by mode. Trailing
// bytes that do not make a whole word become 0; an unknown mode leaves the
// destination unchanged. Source and destination may be the same buffer.
void ConvertWords(const void* source, void* destination, std::uint32_t n, std::int32_t mode);

}  // namespace transport
}  // namespace zm
