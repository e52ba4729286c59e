// Parsing port addresses.
#include "transport/port_address.h"

#include <cstring>

namespace zm {
namespace transport {

namespace {

// Writes *length only on a match, so the caller's skip stays 0 when no prefix fits.
bool StartsWith(const char* s, const char* prefix, std::size_t* length) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *length = n;
    return true;
}

// A decimal number of at most max in [begin, end); false for anything else.
bool ParseNumber(const char* begin, const char* end, std::uint32_t max, std::uint32_t* out) {
    // Without this check an empty value such as "stop=" would be read as 0.
    if (begin == end) return false;
    std::uint32_t v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(*p - '0');
        // Checked after each digit, so v never exceeds max before the next multiplication. With
        // the largest max used here, 65535, the product stays far below the 32-bit limit however
        // many digits follow.
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// The lengths must agree as well as the characters, so neither "par" nor "parityx" passes for
// "parity". The range needs no terminator of its own.
bool Is(const char* begin, const char* end, const char* word) {
    const std::size_t n = std::strlen(word);
    return static_cast<std::size_t>(end - begin) == n && std::strncmp(begin, word, n) == 0;
}

// Reads NAME=VALUE pairs separated by '&'. Returns null on success or a fixed message at the first
// fault, by which time earlier options may already be stored in *out.
const char* ParseOptions(const char* p, PortAddress* out) {
    bool seenParity = false, seenStop = false, seenLatency = false;
    while (*p != '\0') {
        const char* end = std::strchr(p, '&');
        if (end == nullptr) end = p + std::strlen(p);
        // The search stops at the end of this option: in "parity&stop=2" the '=' of stop must not
        // be taken for parity's.
        const char* eq =
            static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
        if (eq == nullptr) return "an option without '=' (parity=, stop= or latency=)";
        std::uint32_t v = 0;
        if (Is(p, eq, "parity")) {
            if (seenParity) return "option parity given twice";
            seenParity = true;
            if (Is(eq + 1, end, "none"))
                out->line.parity = platform::Parity::None;
            else if (Is(eq + 1, end, "even"))
                out->line.parity = platform::Parity::Even;
            else if (Is(eq + 1, end, "odd"))
                out->line.parity = platform::Parity::Odd;
            else
                return "parity must be none, even or odd";
        } else if (Is(p, eq, "stop")) {
            if (seenStop) return "option stop given twice";
            seenStop = true;
            // ParseNumber enforces only the upper bound, so 0 has to be refused separately.
            if (!ParseNumber(eq + 1, end, 2, &v) || v < 1) return "stop must be 1 or 2";
            out->line.stopBits = static_cast<std::uint8_t>(v);
        } else if (Is(p, eq, "latency")) {
            if (seenLatency) return "option latency given twice";
            seenLatency = true;
            if (!ParseNumber(eq + 1, end, kMaxLatencyMs, &v))
                return "latency must be milliseconds from 0 to 60000";
            out->latencyMs = v;
        } else {
            return "unknown option (known: parity, stop, latency)";
        }
        p = *end == '&' ? end + 1 : end;
        // After "parity=odd&" p already stands on the terminator and the loop would end as if all
        // were well, so the trailing '&' is caught here. An empty option in the middle fails the
        // '=' check instead.
        if (*end == '&' && *p == '\0') return "an empty option after '&'";
    }
    if (out->kind == LineKind::Tcp && (seenParity || seenStop))
        return "parity and stop are set on the device server for tcp:// (rfc2217:// sets them)";
    return nullptr;
}

}  // namespace

const char* LineKindName(LineKind kind) {
    switch (kind) {
    case LineKind::Tcp: return "tcp";
    case LineKind::Rfc2217: return "rfc2217";
    case LineKind::Serial: break;
    }
    return "serial";
}

// Returns null on success, otherwise a fixed message. *out is reset first and filled step by step,
// so its contents count only after a null return.
const char* ParsePortAddress(const char* text, PortAddress* out) {
    *out = PortAddress();
    if (text == nullptr || text[0] == '\0') return "empty address";
    const std::size_t length = std::strlen(text);
    // The copies into target below have no length check of their own. Each takes a part of text,
    // so this bounds them to kAddressCap bytes including the terminator.
    if (length >= kAddressCap) return "address too long";
    for (const char* p = text; *p != '\0'; ++p) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be refused; the
        // cast lets non-ASCII device paths through.
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return "control character in address";
    }

    std::size_t skip = 0;
    if (StartsWith(text, "tcp://", &skip)) {
        out->kind = LineKind::Tcp;
    } else if (StartsWith(text, "rfc2217://", &skip)) {
        out->kind = LineKind::Rfc2217;
    } else if (const char* scheme = std::strstr(text, "://")) {
        (void)scheme;
        // The search covers the whole text, so "://" anywhere in a device path, even after '?', is
        // refused.
        return "unknown kind of line (known: tcp://, rfc2217://, or a device path)";
    }
    const char* rest = text + skip;
    // The first '?' ends the target for every kind of line, so a device path cannot contain one.
    const char* query = std::strchr(rest, '?');
    const char* end = query != nullptr ? query : rest + std::strlen(rest);

    if (out->kind == LineKind::Serial) {
        if (end == rest) return "device path missing";
        std::memcpy(out->target, rest, static_cast<std::size_t>(end - rest));
        out->target[end - rest] = '\0';
    } else {
        // HOST:PORT, or [IPv6]:PORT.
        const char* hostBegin = rest;
        const char* hostEnd;
        const char* colon;
        if (*rest == '[') {
            hostBegin = rest + 1;
            hostEnd = static_cast<const char*>(
                std::memchr(hostBegin, ']', static_cast<std::size_t>(end - hostBegin)));
            // Only the part before '?' is searched, so a ']' among the options does not count.
            if (hostEnd == nullptr) return "']' missing after an IPv6 host";
            colon = hostEnd + 1;
            if (colon == end || *colon != ':') return "port number missing (HOST:PORT)";
        } else {
            colon = nullptr;
            for (const char* p = rest; p != end; ++p) {
                // Keeps the last colon. An IPv6 host without brackets therefore still has colons
                // in its host part, and the check below refuses it: "::1:4001" splits into "::1"
                // and "4001".
                if (*p == ':') colon = p;
            }
            if (colon == nullptr) return "port number missing (HOST:PORT)";
            hostEnd = colon;
        }
        if (hostEnd == hostBegin) return "host missing (HOST:PORT)";
        for (const char* p = hostBegin; p != hostEnd; ++p) {
            if (*p == '/' || *p == '@' || *p == ' ' || (*p == ':' && *rest != '['))
                return "bad character in host";
        }
        std::uint32_t tcpPort = 0;
        // ParseNumber accepts 0 and refuses an empty number, so only 0 needs its own test.
        if (!ParseNumber(colon + 1, end, 65535, &tcpPort) || tcpPort == 0)
            return "port number must be 1 to 65535";
        // The brackets are left out: "[::1]:4001" gives target "::1" and tcpPort 4001.
        std::memcpy(out->target, hostBegin, static_cast<std::size_t>(hostEnd - hostBegin));
        out->target[hostEnd - hostBegin] = '\0';
        out->tcpPort = static_cast<std::uint16_t>(tcpPort);
    }
    if (query != nullptr) {
        // ParseOptions would take an empty string as no options and succeed, so a bare '?' is
        // refused here.
        if (query[1] == '\0') return "nothing after '?'";
        return ParseOptions(query + 1, out);
    }
    return nullptr;
}

}  // namespace transport
}  // namespace zm
