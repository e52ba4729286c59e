// Wide text to UTF-8 and back.
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/utf8.h"

namespace zm {
namespace platform {
namespace posix {

namespace {

// Both directions share this test: the decoder refuses surrogates through it, and the encoder
// turns them into '?'.
bool is_scalar_value(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Length of a valid UTF-8 sequence at s (n bytes available), its code point in
// *cp; 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates
// and values above 0x10FFFF included).
std::size_t decode_utf8(const unsigned char* s, std::size_t n, std::uint32_t* cp) {
    // Reads s[0] before looking at n, so the caller must have at least one byte; the loop in
    // system_to_wide guarantees that.
    unsigned char b = s[0];
    std::size_t len;
    std::uint32_t v;
    std::uint32_t min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of values
        // below 0x80.
        len = 2;
        v = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        v = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        v = b & 0x07;
        // A lead byte of 0xF4 can still exceed the limit: F4 90 80 80 gives 0x110000, which the
        // check after the loop refuses.
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        v = (v << 6) | (s[i] & 0x3F);
    }
    // E0 80 80 gives 0, below min for three bytes, and ED A0 80 gives the surrogate 0xD800; both
    // are refused.
    if (v < min || !is_scalar_value(v)) return 0;
    *cp = v;
    return len;
}

}  // namespace

std::size_t encode_utf8(std::uint32_t cp, char* out) {
    if (!is_scalar_value(cp)) {
        out[0] = '?';
        return 1;
    }
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::string path_to_system(const std::wstring& path) {
    std::string out;
    out.reserve(path.size());
    char buf[4];
    for (wchar_t wc : path) {
        std::uint32_t cp = static_cast<std::uint32_t>(wc);
        // Has to come before encode_utf8, which would turn these values into '?'. The range starts
        // at 0xDC80 because bytes below 0x80 always decode, so they are never escaped.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));  // a byte kept by system_to_wide
        } else {
            out.append(buf, encode_utf8(cp, buf));
        }
    }
    return out;
}

std::wstring system_to_wide(const char* text, std::size_t len) {
    std::wstring out;
    out.reserve(len);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < len) {
        std::uint32_t cp;
        std::size_t n = decode_utf8(s + i, len - i, &cp);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the next: C3 28 becomes 0xDCC3
            // followed by a normal '('.
            out.push_back(static_cast<wchar_t>(0xDC00 + s[i]));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += n;
        }
    }
    return out;
}

}  // namespace posix

std::uint32_t wide_to_narrow(const wchar_t* src, char* dst, std::uint32_t cap) {
    if (src == nullptr) return 0;
    const bool writing = dst != nullptr && cap > 0;
    // 64 bits wide, so the sum can pass the 32-bit limit and be caught below instead of wrapping.
    std::uint64_t needed = 1;  // the terminator
    std::uint32_t written = 0;
    bool full = false;  // once a character does not fit, nothing after it is written
    char buf[4];
    for (const wchar_t* p = src; *p != L'\0'; ++p) {
        std::size_t n = posix::encode_utf8(static_cast<std::uint32_t>(*p), buf);
        needed += n;
        if (needed > 0xFFFFFFFFu) return 0;
        if (writing && !full) {
            // One byte of cap is kept for the terminator. With cap 4, "a" and a three-byte
            // character store only "a", and the result is 5.
            if (written + n <= cap - 1) {
                std::memcpy(dst + written, buf, n);
                written += static_cast<std::uint32_t>(n);
            } else {
                full = true;
            }
        }
    }
    if (writing) dst[written] = '\0';
    // Counts the whole text and the terminator even when the output was cut, so a result above cap
    // tells the caller how much room is needed.
    return static_cast<std::uint32_t>(needed);
}

}  // namespace platform
}  // namespace zm
