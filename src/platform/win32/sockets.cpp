// The socket calls of a stream line (Winsock): non-blocking sockets whose
// every wait is a select. The stream's rules are transport/stream.cpp's.
//
// Each Winsock call is costly under some hosts (Wine passes it through its
// server), so every operation is one call where the system allows it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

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

SOCKET to_socket(SerialHandle h) { return static_cast<SOCKET>(h.value); }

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
    SOCKET s = socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return failed(static_cast<std::uint32_t>(WSAGetLastError()));
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (connect(s, sa, static_cast<int>(address.length)) != 0) {
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            closesocket(s);
            return failed(static_cast<std::uint32_t>(e));
        }
        const int r = socket_wait(SerialHandle{static_cast<std::intptr_t>(s)}, SocketWait::Writable,
                                  timeout_ms, &error);
        if (r <= 0) {
            closesocket(s);
            return failed(r == 0 ? WSAETIMEDOUT : error);
        }
    }
    set_options(s);
    OpenResult r;
    r.handle.value = static_cast<std::intptr_t>(s);
    return r;
}

int socket_wait(SerialHandle h, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error) {
    const SOCKET s = to_socket(h);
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

int socket_send(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    const int w = send(to_socket(h), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
    if (w >= 0) return w;
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return 0;
    *error = static_cast<std::uint32_t>(e);
    return -1;
}

int socket_receive(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error) {
    const int got = recv(to_socket(h), reinterpret_cast<char*>(buf), static_cast<int>(n), 0);
    if (got > 0) return got;
    if (got == 0) return kSocketEnded;
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return 0;
    *error = static_cast<std::uint32_t>(e);
    return -1;
}

void socket_close(SerialHandle h) {
    if (h.valid()) closesocket(to_socket(h));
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
