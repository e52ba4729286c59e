// Text helpers: command-line text to the library's wide strings, bytes to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zet {

// Command-line text (UTF-8 on POSIX, the ANSI code page on Windows) to wide text.
std::wstring ToWide(const std::string& text);

// Bytes as readable text: up to the first NUL, trailing blanks dropped, bytes
// outside printable ASCII as \xNN.
std::string PrintableText(const uint8_t* bytes, std::size_t count);

// "0A 0B 0C"
std::string HexBytes(const uint8_t* bytes, std::size_t count);

// printf into a std::string.
std::string Format(const char* format, ...)
#if defined(__MINGW32__)
    // zet is built with mingw's C99 printf, which knows %zu.
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace zet
