/*
 * Connects to a network device server, listens briefly without sending, and turns what arrived
 * into words for an error message. ProbeServer splits the address, tries each resolved address in
 * turn and collects bytes; ServerWords then judges those bytes together with whether the server
 * closed the connection. ServerWords does no I/O, so it can be run on any byte sequence. Every
 * failure on the way to a connection gives nullopt rather than an error, as the caller already has
 * a failure to report.
 */
#include "server_probe.h"

#include <chrono>
#include <cstdio>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zet {

namespace {

constexpr unsigned char kIac = 0xFF;
constexpr unsigned char kSb = 0xFA, kSe = 0xF0;
constexpr std::size_t kTextCap = 80;

const char kTcp[] = "tcp://";
const char kRfc2217[] = "rfc2217://";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A Telnet server opens with IAC WILL/WONT/DO/DONT or a subnegotiation.
bool OpensWithTelnet(const unsigned char* b, std::size_t n) {
    // FF FA to FF FE count as a Telnet opening. FF FF does not, since it is an escaped data byte.
    return n >= 2 && b[0] == kIac && b[1] >= kSb && b[1] != 0xFF;
}

// The printable text among the bytes once Telnet commands are taken out, with
// line ends and outer blanks dropped, cut to a line's length.
std::string PrintableText(const unsigned char* b, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] == kIac && i + 1 < n) {
            const unsigned char c = b[i + 1];
            if (c == kIac) {
                ++i;  // an escaped 0xFF data byte: not printable anyway
            } else if (c == kSb) {
                while (i + 1 < n && !(b[i] == kIac && b[i + 1] == kSe)) ++i;
                // The scan stops on the closing IAC; this step goes to SE and the loop's own ++i
                // goes past it. Without a closing pair the rest of the bytes is skipped.
                ++i;
            } else {
                // For FF FB 01 48, i goes from 0 to 2, the loop makes it 3, and the text starts
                // with the H (48).
                i += c >= 0xFB ? 2 : 1;  // WILL/WONT/DO/DONT carry an option byte
            }
            continue;
        }
        if (b[i] >= 0x20 && b[i] < 0x7F) {
            text += static_cast<char>(b[i]);
        } else if (!text.empty() && text.back() != ' ') {
            // A run of unprintable bytes becomes one space, so CR LF between two lines does not
            // join their words.
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > kTextCap) text = text.substr(0, kTextCap) + "...";
    return text;
}

std::string FirstBytes(const unsigned char* b, std::size_t n) {
    std::string hex;
    for (std::size_t i = 0; i < n && i < 6; ++i) {
        // Four bytes hold the longest piece exactly: a space, two hex digits and the terminating
        // zero.
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", b[i]);
        hex += two;
    }
    return n > 6 ? hex + " ..." : hex;
}

#if !defined(_WIN32)
// HOST and PORT of tcp://HOST:PORT?... or rfc2217://HOST:PORT?... ([::1] for IPv6).
bool SplitAddress(const std::string& address, std::string& host, std::string& port) {
    std::string rest;
    if (StartsWith(address, kTcp)) {
        rest = address.substr(sizeof kTcp - 1);
    } else if (StartsWith(address, kRfc2217)) {
        rest = address.substr(sizeof kRfc2217 - 1);
    } else {
        return false;
    }
    // The options go first, so that a colon in them cannot be taken for the one before the port.
    rest = rest.substr(0, rest.find('?'));
    // The last colon is the separator because an IPv6 host has its own: [::1]:4001 gives host ::1
    // and port 4001.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 >= rest.size()) return false;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !host.empty();
}

// Returns a connected, still non-blocking socket that the caller must close, or -1.
int ConnectWithin(const addrinfo* a, int ms) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    // errno still belongs to connect here, so it is tested before poll can change it. Writable
    // only means that the attempt is over; SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS || poll(&p, 1, ms) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
#endif

}  // namespace

std::optional<std::string> ServerWords(const std::string& address, const unsigned char* bytes,
                                       std::size_t count, bool closed) {
    const bool telnet = OpensWithTelnet(bytes, count);
    const std::string text = PrintableText(bytes, count);
    std::string words;
    if (closed && !text.empty())
        words = "the device server is held by another client (it sent \"" + text + "\")";
    if (telnet && StartsWith(address, kTcp)) {
        words += words.empty() ? "the device server speaks Telnet" : "; it speaks Telnet";
        words += " (it began with " + FirstBytes(bytes, count) +
                 "): for a Telnet COM-port-control server use rfc2217://" +
                 address.substr(sizeof kTcp - 1) + ", not tcp://";
    }
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<std::string> ProbeServer(const std::string& address) {
#if defined(_WIN32)
    (void)address;
    return std::nullopt;
#else
    std::string host, port;
    if (!SplitAddress(address, host, port)) return std::nullopt;
    addrinfo hints{};
    // Without a socket type, getaddrinfo could list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
    int fd = -1;
    // The limit is per address, so a name with three unreachable addresses can take about three
    // seconds.
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next)
        fd = ConnectWithin(a, 1000);
    freeaddrinfo(found);
    if (fd < 0) return std::nullopt;
    // What comes unasked comes at once: a short quiet ends the look, a second
    // bounds it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(1000);
    std::vector<unsigned char> got;
    bool closed = false;
    // The size is tested before each read of up to 256 bytes, so got can end somewhat above 512.
    while (got.size() < 512) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left < 300 ? left : 300)) != 1) break;
        unsigned char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive error such as a connection reset counts as closed, just like an orderly end.
        if (n <= 0) {
            closed = true;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    close(fd);
    return ServerWords(address, got.data(), got.size(), closed);
#endif
}

}  // namespace zet
