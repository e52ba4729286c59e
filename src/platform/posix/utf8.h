// UTF-8 conversions for system calls. wchar_t holds UTF-32 here.
//
// File names are bytes, not necessarily valid UTF-8. Decoding keeps every byte
// that is not part of valid UTF-8 as a lone surrogate 0xDC00+byte, and path
// encoding turns those back into the same byte, so a name read from the system
// (the executable's path) reaches the system again unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zm {
namespace platform {
namespace posix {

// Encodes one code point into out (4 bytes room); returns the byte count.
// Code points that are not Unicode scalar values become '?'.
std::size_t encode_utf8(std::uint32_t cp, char* out);

// Wide path to the bytes handed to the system (see above).
std::string path_to_system(const std::wstring& path);

// System bytes to wide text (see above).
std::wstring system_to_wide(const char* text, std::size_t len);

}  // namespace posix
}  // namespace platform
}  // namespace zm
