// The socket calls of a stream line (Winsock): non-blocking sockets. The
// stream's rules are transport/stream.cpp's.
//
// Each Winsock call is costly under some hosts (Wine passes every one through
// its server, a select several times), so a transaction makes as few as it
// can:
//   - waiting for bytes is a wait on an event that Winsock signals when bytes
//     or the end of the stream arrive (WSAEventSelect), not a select;
//   - a receive takes everything that has arrived into the connection's own
//     buffer, and the next receives are served from it;
//   - after a receive that found the socket empty, the next receive is a
//     look at the event: until it is signalled, nothing has arrived since.
// The event is only a hint: what a receive finds is what counts, so a wait
// may wake with nothing to take (stream.cpp waits again for the time left).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/resolved_addresses.h"

namespace zm {
namespace platform {

namespace {

// Keep-alive: probe after 5 s of silence, every 2 s (Windows gives up after
// its own count of probes), so a half-open connection is found.
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 2000;

// Winsock's nearest to Linux's TCP_QUICKACK: acknowledge every segment at
// once, set once per connection (a bridge with Nagle on otherwise holds a
// reply's second segment for the delayed ACK). Hosts without it refuse it
// harmlessly.
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif

// Winsock is started on the first connection and stays for the process.
bool winsock_started(std::uint32_t* error) {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0 && error) *error = static_cast<std::uint32_t>(started);
    return started == 0;
}

// One connection: its socket, the event Winsock signals when bytes or the
// end of the stream arrive, and the bytes a receive took beyond what its
// caller asked for. A SerialHandle of a stream holds its address; it is made
// when the connection is, not per command.
struct Connection {
    static constexpr std::uint32_t kHeldCap = 1024;
    SOCKET socket = INVALID_SOCKET;
    HANDLE arrived = nullptr;  // auto-reset; none: waits are selects
    // The last receive found the socket empty (and so not at its end), and
    // the event has not been waited on since: whatever arrives after that
    // receive - bytes, the end, a reset - signals it (a receive enables the
    // signal again). False when unsure: then a receive tells.
    bool drained = false;
    std::uint32_t next = 0, end = 0;  // held[next, end) not yet taken
    std::uint8_t held[kHeldCap];
};

Connection* to_connection(SerialHandle h) { return reinterpret_cast<Connection*>(h.value); }

// select on one socket: 1 ready, 0 the time ran out, -1 failed (*error set).
int select_one(SOCKET s, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // A failed connection attempt shows in the exception set, not as writable.
    fd_set failure;
    FD_ZERO(&failure);
    FD_SET(s, &failure);
    timeval tv;
    tv.tv_sec = static_cast<long>(timeout_ms / 1000);
    tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
    const bool reading = what == SocketWait::Readable;
    const int r = select(0, reading ? &set : nullptr, reading ? nullptr : &set, &failure, &tv);
    if (r == SOCKET_ERROR) {
        *error = static_cast<std::uint32_t>(WSAGetLastError());
        return -1;
    }
    if (r == 0) return 0;
    if (FD_ISSET(s, &failure)) {
        int e = 0;
        int len = sizeof e;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        *error = static_cast<std::uint32_t>(e != 0 ? e : WSAECONNRESET);
        return -1;
    }
    return 1;
}

// Waits on the connection's event: 1 signalled, 0 the time ran out, -1 failed.
int wait_arrival(const Connection& c, std::uint32_t timeout_ms, std::uint32_t* error) {
    // INFINITE is a wait without end; the longest budget is not.
    const DWORD ms = timeout_ms == INFINITE ? INFINITE - 1 : timeout_ms;
    switch (WaitForSingleObject(c.arrived, ms)) {
    case WAIT_OBJECT_0: return 1;
    case WAIT_TIMEOUT: return 0;
    default: *error = static_cast<std::uint32_t>(GetLastError()); return -1;
    }
}

OpenResult failed(std::uint32_t error) {
    OpenResult r;
    r.failedStep = OpenStep::Connect;
    r.error = error;
    return r;
}

void set_options(SOCKET s) {
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive k;
    k.onoff = 1;
    k.keepalivetime = kKeepIdleMs;
    k.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &returned, nullptr, nullptr);
    int everySegment = 1;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
             &returned, nullptr, nullptr);
}

}  // namespace

std::uint32_t socket_resolve(std::uint8_t, const char* host, std::uint16_t tcpPort,
                             SocketAddress* out, std::uint32_t cap, std::uint32_t* error) {
    if (!winsock_started(error)) return 0;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(tcpPort));
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int g = getaddrinfo(host, service, &hints, &found);
    if (g != 0) {
        *error = static_cast<std::uint32_t>(g);
        return 0;
    }
    const std::uint32_t n = copy_resolved(found, out, cap);
    freeaddrinfo(found);
    if (n == 0) *error = WSAEAFNOSUPPORT;
    return n;
}

OpenResult socket_connect(std::uint8_t, const SocketAddress& address, std::uint32_t timeout_ms) {
    std::uint32_t error = 0;
    if (!winsock_started(&error)) return failed(error);
    sockaddr_storage where = {};
    std::memcpy(&where, address.bytes, address.length);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&where);
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr) return failed(ERROR_NOT_ENOUGH_MEMORY);
    SOCKET s = socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        delete c;
        return failed(static_cast<std::uint32_t>(WSAGetLastError()));
    }
    c->socket = s;
    SerialHandle h;
    h.value = reinterpret_cast<std::intptr_t>(c);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (connect(s, sa, static_cast<int>(address.length)) != 0) {
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            socket_close(h);
            return failed(static_cast<std::uint32_t>(e));
        }
        const int r = select_one(s, SocketWait::Writable, timeout_ms, &error);
        if (r <= 0) {
            socket_close(h);
            return failed(r == 0 ? WSAETIMEDOUT : error);
        }
    }
    set_options(s);
    // Without the event the waits are selects: slower, but the same.
    c->arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c->arrived != nullptr && WSAEventSelect(s, c->arrived, FD_READ | FD_CLOSE) != 0) {
        CloseHandle(c->arrived);
        c->arrived = nullptr;
    }
    OpenResult r;
    r.handle = h;
    return r;
}

int socket_wait(SerialHandle h, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error) {
    Connection* c = to_connection(h);
    if (what == SocketWait::Writable || c->arrived == nullptr)
        return select_one(c->socket, what, timeout_ms, error);
    if (c->next < c->end || !c->drained) return 1;  // a receive tells
    const int r = wait_arrival(*c, timeout_ms, error);
    if (r == 1) c->drained = false;  // the signal is taken: only a receive tells now
    return r;
}

int socket_send(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    const int w =
        send(to_connection(h)->socket, reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
    if (w >= 0) return w;
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return 0;
    *error = static_cast<std::uint32_t>(e);
    return -1;
}

int socket_receive(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error) {
    Connection* c = to_connection(h);
    if (c->next == c->end) {
        // Emptied by the last receive and not signalled since: nothing came.
        if (c->drained) {
            const int r = wait_arrival(*c, 0, error);
            if (r <= 0) return r;
        }
        const int got = recv(c->socket, reinterpret_cast<char*>(c->held),
                             static_cast<int>(Connection::kHeldCap), 0);
        // Only a receive that found nothing proves the socket empty and not
        // at its end: bytes received may have come with the end, in one
        // signal already taken.
        c->drained = false;
        if (got == 0) return kSocketEnded;
        if (got < 0) {
            const int e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK) {
                c->drained = c->arrived != nullptr;
                return 0;
            }
            *error = static_cast<std::uint32_t>(e);
            return -1;
        }
        c->next = 0;
        c->end = static_cast<std::uint32_t>(got);
    }
    const std::uint32_t left = c->end - c->next;
    const std::uint32_t k = n < left ? n : left;
    std::memcpy(buf, c->held + c->next, k);
    c->next += k;
    return static_cast<int>(k);
}

void socket_close(SerialHandle h) {
    if (!h.valid()) return;
    Connection* c = to_connection(h);
    closesocket(c->socket);
    if (c->arrived != nullptr) CloseHandle(c->arrived);
    delete c;
}

std::uint32_t socket_reset_error() { return WSAECONNRESET; }
std::uint32_t socket_timeout_error() { return WSAETIMEDOUT; }

void open_error_text(OpenStep, std::uint32_t error, char* out, std::size_t cap) {
    if (cap == 0) return;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, out, static_cast<DWORD>(cap), nullptr);
    if (n == 0) {
        std::snprintf(out, cap, "error %u", static_cast<unsigned>(error));
        return;
    }
    // The system's text ends in CR LF and a period: a log line must not.
    DWORD end = n;
    while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == '.' ||
                       out[end - 1] == ' '))
        --end;
    out[end] = '\0';
}

}  // namespace platform
}  // namespace zm
