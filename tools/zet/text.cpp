/*
 * Converts between the byte strings used in the program and wide, printable or hexadecimal text.
 * ToWide follows the platform's encoding, with a decoder of its own outside Windows. Format is the
 * base of the byte dumps here: it measures the result before writing it, so callers need not size
 * a buffer.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zet {

std::wstring ToWide(const std::string& text) {
#if defined(_WIN32)
    if (text.empty()) return std::wstring();
    // The first call only measures. Because the length is passed explicitly, n counts no
    // terminating NUL.
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
#else
    // UTF-8 decoder; a malformed byte becomes U+FFFD.
    std::wstring out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as
        // a stray continuation byte.
        unsigned len = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
        if (len == 0 || i + len > n) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        bool ok = true;
        for (unsigned k = 1; k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes (3 << 6)
            // | 0x29 = 0xE9.
            cp = (cp << 6) | (byte(i + k) & 0x3Fu);
        }
        if (!ok) {
            out += L'\xFFFD';
            // Skips only the lead byte, so the one that broke the sequence is decoded afresh: C3
            // 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
#endif
}

std::string PrintableText(const uint8_t* bytes, std::size_t count) {
    // The NUL is looked for first, so blanks just before it count as trailing: "AB", two blanks,
    // NUL and anything after it gives "AB".
    std::size_t end = 0;
    while (end < count && bytes[end] != 0) ++end;
    while (end > 0 && bytes[end - 1] == ' ') --end;
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            out += Format("\\x%02X", b);
        }
    }
    return out;
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += Format("%02X", bytes[i]);
    }
    return out;
}

std::string Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves ap for the real output.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One byte more than n, for the NUL that vsnprintf writes and the assign leaves out. An
        // empty result or a formatting error (n negative) returns an empty string.
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace zet
