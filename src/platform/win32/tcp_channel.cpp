// A TCP stream as a port's line (Winsock): a non-blocking socket whose every
// wait is a select, as the POSIX channel's is a poll.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace zm {
namespace platform {

namespace {

// Keep-alive: probe after 5 s of silence, every 2 s (Windows gives up after
// its own count of probes), so a half-open connection is found.
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 2000;

// Winsock is started on the first connection and stays for the process.
bool winsock_started(std::uint32_t* error) {
    // A function-local static is initialised once even when several threads connect together. A
    // failed start is remembered too and reported again at each later opening.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0 && error) *error = static_cast<std::uint32_t>(started);
    return started == 0;
}

SOCKET to_socket(SerialHandle h) { return static_cast<SOCKET>(h.value); }

OpenResult failed(OpenStep step, std::uint32_t error) {
    OpenResult r;
    r.failedStep = step;
    r.error = error;
    return r;
}

// Waits up to ms for the socket to be readable (or writable); 1 ready, 0 not
// yet, -1 failed.
int wait_socket(SOCKET s, bool write, std::uint32_t ms, std::uint32_t* error) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in the exception set, not the write set.
    // Without this set, a refused connection would look like a time-out.
    fd_set failure;
    FD_ZERO(&failure);
    FD_SET(s, &failure);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    // Winsock ignores the first argument, hence the 0.
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &failure, &tv);
    if (r == SOCKET_ERROR) {
        if (error) *error = static_cast<std::uint32_t>(WSAGetLastError());
        return -1;
    }
    if (r == 0) return 0;
    // Tested before readiness is reported, so a socket that is both ready and failed counts as
    // failed.
    if (FD_ISSET(s, &failure)) {
        int e = 0;
        int len = sizeof e;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        // When the socket holds no pending error, a reset is reported, so a failure does not come
        // with error 0.
        if (error) *error = static_cast<std::uint32_t>(e != 0 ? e : WSAECONNRESET);
        return -1;
    }
    return 1;
}

void set_options(SOCKET s) {
    const BOOL one = TRUE;
    // Sends small writes at once instead of holding them back to be joined with later ones.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive k;
    k.onoff = 1;
    k.keepalivetime = kKeepIdleMs;
    k.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    // Sets both times for this socket alone. The results of all these options are ignored: a
    // refused one leaves the connection usable.
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

OpenResult tcp_open(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                    std::uint32_t timeout_ms) {
    (void)port;
    std::uint32_t error = 0;
    if (!winsock_started(&error)) return failed(OpenStep::Connect, error);
    // Taken before the name is resolved, so the resolver's time counts: of 3000 ms, a lookup of
    // 1200 leaves 1800 for all the addresses together.
    const DWORD start = GetTickCount();
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int g = getaddrinfo(host, service, &hints, &found);
    if (g != 0) return failed(OpenStep::Resolve, static_cast<std::uint32_t>(g));
    // Each address tried overwrites this, so the caller gets the error of the last one.
    error = WSAECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = static_cast<std::uint32_t>(WSAGetLastError());
            continue;
        }
        u_long nonblocking = 1;
        // Must come before connect, which would otherwise block for the system's own time-out
        // instead of ours.
        ioctlsocket(s, FIONBIO, &nonblocking);
        // A child process that inherited the socket would keep the connection open after
        // tcp_close.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            error = 0;
        } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
            error = static_cast<std::uint32_t>(WSAGetLastError());
        } else {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32 ms.
            const DWORD spent = GetTickCount() - start;
            const std::uint32_t left = spent >= timeout_ms ? 0 : timeout_ms - spent;
            // With no time left this still checks once without waiting. On -1, error already holds
            // the reason.
            const int r = wait_socket(s, true, left, &error);
            if (r == 1)
                error = 0;
            else if (r == 0)
                error = WSAETIMEDOUT;
        }
        if (error == 0) {
            // The list is released here as well because this return skips the release after the
            // loop; a must not be used from here on.
            freeaddrinfo(found);
            set_options(s);
            OpenResult r;
            r.handle.value = static_cast<std::intptr_t>(s);
            return r;
        }
        closesocket(s);
    }
    freeaddrinfo(found);
    return failed(OpenStep::Connect, error);
}

bool tcp_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    std::uint32_t done = 0;
    while (done < n) {
        // May accept only part: if 100 of 260 bytes go, the next round sends 160 from data + 100.
        const int w = send(to_socket(h), reinterpret_cast<const char*>(data + done),
                           static_cast<int>(n - done), 0);
        if (w > 0) {
            done += static_cast<std::uint32_t>(w);
            continue;
        }
        const int e = WSAGetLastError();
        if (w == SOCKET_ERROR && e != WSAEWOULDBLOCK) {
            if (error) *error = static_cast<std::uint32_t>(e);
            return false;
        }
        // About 24 days, in effect no time-out. A result of 0 just tries the send again, so the
        // call ends only when all bytes are accepted or an error comes.
        if (wait_socket(to_socket(h), true, INFINITE / 2, error) < 0) return false;
    }
    return true;
}

int tcp_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
             std::uint32_t* error) {
    if (n == 0) return 0;
    const DWORD start = GetTickCount();
    for (;;) {
        // Reads before waiting, so bytes already received are returned even with a time-out of 0.
        // The result may be fewer than n.
        const int got = recv(to_socket(h), reinterpret_cast<char*>(buf), static_cast<int>(n), 0);
        if (got > 0) return got;
        if (got == 0) {  // the far end closed the connection
            // Reported as an error because a return of 0 from this function means that nothing
            // came in time.
            if (error) *error = WSAECONNRESET;
            return -1;
        }
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            if (error) *error = static_cast<std::uint32_t>(e);
            return -1;
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeout_ms) return 0;
        // After a wake-up the loop reads again; if nothing is there after all, it waits only for
        // the time left.
        const int r = wait_socket(to_socket(h), false, timeout_ms - spent, error);
        if (r < 0) return -1;
        if (r == 0) return 0;
    }
}

void tcp_close(SerialHandle h) {
    if (h.valid()) closesocket(to_socket(h));
}

// The step is not needed: Winsock's resolver failures are system error numbers too, so one lookup
// serves both kinds.
void open_error_text(OpenStep, std::uint32_t error, char* out, std::size_t cap) {
    if (cap == 0) return;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, out, static_cast<DWORD>(cap), nullptr);
    // Also the case when the text does not fit in cap; the number is written instead.
    if (n == 0) {
        std::snprintf(out, cap, "error %u", static_cast<unsigned>(error));
        return;
    }
    // The system's text ends in CR LF and a period: a log line must not.
    DWORD end = n;
    // Strips from the end until another character is met, so "Refused.\r\n" becomes "Refused" and
    // periods inside the text stay.
    while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == '.' ||
                       out[end - 1] == ' '))
        --end;
    out[end] = '\0';
}

}  // namespace platform
}  // namespace zm
