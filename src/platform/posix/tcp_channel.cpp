// A TCP stream as a port's line (BSD sockets): a non-blocking socket whose
// every wait is a poll, as the serial channel's.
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
#include "platform/posix/monotonic.h"

namespace zm {
namespace platform {

namespace {

// Keep-alive: probe after 5 s of silence, every 2 s, give up after 3 unanswered
// probes, so a half-open connection is found within about 11 s.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;

OpenResult failed(OpenStep step, int error) {
    OpenResult r;
    r.failedStep = step;
    r.error = static_cast<std::uint32_t>(error);
    return r;
}

int ms_left(std::int64_t deadline) {
    std::int64_t left = deadline - posix::monotonic_ms();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Connects fd to the address within the deadline; 0 or the errno.
int connect_until(int fd, const addrinfo* a, std::int64_t deadline) {
    while (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno == EINTR) continue;
        if (errno != EINPROGRESS) return errno;
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, ms_left(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return errno;
            if (r == 0) return ETIMEDOUT;
            int e = 0;
            socklen_t len = sizeof e;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
            return e;
        }
    }
    return 0;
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
#ifdef SO_NOSIGPIPE
    (void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

}  // namespace

OpenResult tcp_open(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                    std::uint32_t timeout_ms) {
    (void)port;
    const std::int64_t deadline = posix::monotonic_ms() + timeout_ms;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int g = getaddrinfo(host, service, &hints, &found);
    if (g != 0) {
        // Resolver failures have their own numbers; a system error carries errno.
        return failed(OpenStep::Resolve, g == EAI_SYSTEM ? errno : g);
    }
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = connect_until(fd, a, deadline);
        if (error == 0) {
            freeaddrinfo(found);
            set_options(fd);
            OpenResult r;
            r.handle.value = fd;
            return r;
        }
        (void)close(fd);
    }
    freeaddrinfo(found);
    return failed(OpenStep::Connect, error);
}

bool tcp_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    const int fd = static_cast<int>(h.value);
    auto fail = [error](int e) {
        // A closed or reset connection reads the same, whichever side noticed.
        if (error) *error = static_cast<std::uint32_t>(e == EPIPE ? ECONNRESET : e);
        return false;
    };
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t w = send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::uint32_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (p.revents & POLLNVAL) return fail(EBADF);
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) return fail(ECONNRESET);
    }
    return true;
}

int tcp_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
             std::uint32_t* error) {
    const int fd = static_cast<int>(h.value);
    auto fail = [error](int e) {
        if (error) *error = static_cast<std::uint32_t>(e);
        return -1;
    };
    if (n == 0) return 0;
    const std::int64_t deadline = posix::monotonic_ms() + timeout_ms;
    int wait =
        timeout_ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
    // Waiting first: a reply is seldom there before the wait, so a read
    // first would mostly cost one more system call.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return fail(errno);
        if (r == 0) return 0;
        if (r > 0 && (p.revents & POLLNVAL)) return fail(EBADF);
        if (r > 0) {
            const ssize_t got =
                recv(fd, buf, n > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : n, MSG_DONTWAIT);
            if (got > 0) return static_cast<int>(got);
            if (got == 0) return fail(ECONNRESET);  // the far end closed the connection
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
        }
        // A signal, or an empty wake-up: wait for the time left.
        wait = ms_left(deadline);
    }
}

void tcp_close(SerialHandle h) {
    if (!h.valid()) return;
    (void)close(static_cast<int>(h.value));
}

void open_error_text(OpenStep step, std::uint32_t error, char* out, std::size_t cap) {
    if (cap == 0) return;
    const char* text = step == OpenStep::Resolve && static_cast<int>(error) < 0
                           ? gai_strerror(static_cast<int>(error))
                           : std::strerror(static_cast<int>(error));
    std::snprintf(out, cap, "%s", text);
}

}  // namespace platform
}  // namespace zm
