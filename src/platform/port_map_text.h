// The text of a port map file: one "n = address" a line (n from 0 to 255),
// blank lines and lines starting with '#' ignored. A file with a line that
// cannot be read, or with a port listed twice, is refused whole: no port is
// opened from a map whose author meant something else than it says.
//
// Pure text work, header only: the Windows port map uses it, the unit tests
// check it on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace zm {
namespace platform {

// Largest map file read; a bigger one is refused.
constexpr std::size_t kPortMapMaxBytes = 64 * 1024;

enum class PortMapVerdict { NotListed, Found, Refused };

// Looks port up in text[0, length). Found: the address is in out (cap bytes,
// terminated). Refused: reason says which line and why.
inline PortMapVerdict FindInPortMap(const char* text, std::size_t length, unsigned port, char* out,
                                    std::size_t cap, char* reason, std::size_t reasonCap) {
    auto refuse = [&](unsigned line, const char* why) {
        std::snprintf(reason, reasonCap, "line %u: %s", line, why);
        return PortMapVerdict::Refused;
    };
    if (length > kPortMapMaxBytes) {
        std::snprintf(reason, reasonCap, "larger than %u bytes",
                      static_cast<unsigned>(kPortMapMaxBytes));
        return PortMapVerdict::Refused;
    }
    bool listed[256] = {};
    PortMapVerdict verdict = PortMapVerdict::NotListed;
    unsigned lineNo = 0;
    std::size_t pos = 0;
    // A UTF-8 byte-order mark, as editors write them, is not part of line 1.
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        pos = 3;
    while (pos < length) {
        ++lineNo;
        std::size_t end = pos;
        while (end < length && text[end] != '\n') ++end;
        std::size_t b = pos, e = end;
        pos = end + 1;
        while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
        if (b == e || text[b] == '#') continue;
        for (std::size_t i = b; i < e; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 && c != '\t') return refuse(lineNo, "control character");
        }
        unsigned n = 0;
        std::size_t i = b;
        if (i == e || text[i] < '0' || text[i] > '9')
            return refuse(lineNo, "expected \"n = address\"");
        while (i < e && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
            if (n > 255) return refuse(lineNo, "port number above 255");
            ++i;
        }
        while (i < e && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == e || text[i] != '=') return refuse(lineNo, "expected \"n = address\"");
        ++i;
        while (i < e && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == e) return refuse(lineNo, "address missing");
        if (listed[n]) return refuse(lineNo, "port listed twice");
        listed[n] = true;
        if (n == port) {
            const std::size_t len = e - i;
            if (len >= cap) return refuse(lineNo, "address too long");
            std::memcpy(out, text + i, len);
            out[len] = '\0';
            verdict = PortMapVerdict::Found;
        }
    }
    return verdict;
}

}  // namespace platform
}  // namespace zm
