// The socket calls of a stream line (BSD sockets): non-blocking sockets whose
// every wait is a poll. The stream's rules are transport/stream.cpp's.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/resolved_addresses.h"

namespace zm {
namespace platform {

namespace {

// Keep-alive: probe after 5 s of silence, every 2 s, give up after 3 unanswered
// probes, so a half-open connection is found within about 11 s.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;
// Data the peer has not acknowledged for this long resets the connection
// (retransmissions would otherwise go on for about 15 minutes).
constexpr unsigned kUserTimeoutMs = 10000;

OpenResult failed(int error) {
    OpenResult r;
    r.failedStep = OpenStep::Connect;
    r.error = static_cast<std::uint32_t>(error);
    return r;
}

int poll_ms(std::uint32_t ms) {
    return ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void set_options(int fd) {
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
#ifdef TCP_KEEPIDLE
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
#endif
#ifdef TCP_KEEPINTVL
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
#endif
#ifdef TCP_KEEPCNT
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
#endif
#ifdef TCP_USER_TIMEOUT
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
#endif
#ifdef SO_NOSIGPIPE
    (void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

}  // namespace

std::uint32_t socket_resolve(std::uint8_t, const char* host, std::uint16_t tcpPort,
                             SocketAddress* out, std::uint32_t cap, std::uint32_t* error) {
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int g = getaddrinfo(host, service, &hints, &found);
    if (g != 0) {
        // Resolver failures have their own (negative) numbers; a system error carries errno.
        *error = static_cast<std::uint32_t>(g == EAI_SYSTEM ? errno : g);
        return 0;
    }
    const std::uint32_t n = copy_resolved(found, out, cap);
    freeaddrinfo(found);
    if (n == 0) *error = static_cast<std::uint32_t>(EAI_FAMILY);
    return n;
}

OpenResult socket_connect(std::uint8_t, const SocketAddress& address, std::uint32_t timeout_ms) {
    sockaddr_storage where{};
    std::memcpy(&where, address.bytes, address.length);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&where);
    const int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return failed(errno);
    int e = 0;
    while (connect(fd, sa, address.length) != 0) {
        if (errno == EINTR) continue;
        e = errno;
        break;
    }
    if (e == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, poll_ms(timeout_ms));
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            e = errno;
        } else if (r == 0) {
            e = ETIMEDOUT;
        } else {
            socklen_t len = sizeof e;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
        }
    }
    if (e != 0) {
        (void)close(fd);
        return failed(e);
    }
    set_options(fd);
    OpenResult r;
    r.handle.value = fd;
    return r;
}

int socket_wait(SerialHandle h, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error) {
    pollfd p{static_cast<int>(h.value),
             static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    const int r = poll(&p, 1, poll_ms(timeout_ms));
    if (r < 0) {
        // A signal: the caller waits again for the time left.
        if (errno == EINTR) return 0;
        *error = static_cast<std::uint32_t>(errno);
        return -1;
    }
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) {
        *error = EBADF;
        return -1;
    }
    // An error or hang-up is ready too: the send or receive tells which.
    return 1;
}

int socket_send(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    for (;;) {
        const ssize_t w = send(static_cast<int>(h.value), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) return static_cast<int>(w);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // A closed or reset connection reads the same, whichever side noticed.
        *error = static_cast<std::uint32_t>(errno == EPIPE ? ECONNRESET : errno);
        return -1;
    }
}

int socket_receive(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error) {
    const int fd = static_cast<int>(h.value);
    for (;;) {
        const ssize_t got =
            recv(fd, buf, n > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : n, MSG_DONTWAIT);
        if (got > 0) {
#ifdef TCP_QUICKACK
            // The kernel leaves quick-ACK mode on its own: asked again after each read.
            const int one = 1;
            (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
            return static_cast<int>(got);
        }
        if (got == 0) return kSocketEnded;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        *error = static_cast<std::uint32_t>(errno);
        return -1;
    }
}

void socket_close(SerialHandle h) {
    if (h.valid()) (void)close(static_cast<int>(h.value));
}

std::uint32_t socket_reset_error() { return ECONNRESET; }
std::uint32_t socket_timeout_error() { return ETIMEDOUT; }

void open_error_text(OpenStep step, std::uint32_t error, char* out, std::size_t cap) {
    if (cap == 0) return;
    const char* text = step == OpenStep::Resolve && static_cast<int>(error) < 0
                           ? gai_strerror(static_cast<int>(error))
                           : std::strerror(static_cast<int>(error));
    std::snprintf(out, cap, "%s", text);
}

}  // namespace platform
}  // namespace zm
