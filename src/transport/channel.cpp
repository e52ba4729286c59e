// The channel's operations, by kind of line.
#include "transport/channel.h"

namespace zm {
namespace transport {

// The handle reaches handle_ only when every step has succeeded. After a failure handle_ is left
// as it was, and the outcome tells which part failed: result for the open itself, negotiation for
// the Telnet exchange.
Channel::OpenOutcome Channel::Open(std::uint8_t port, const PortAddress& address,
                                   std::uint32_t baud) {
    OpenOutcome out;
    kind_ = address.kind;
    latencyMs_ = address.latencyMs;
    if (address.kind == LineKind::Serial) {
        out.result = platform::serial_open(port, address.target, baud, address.line);
    } else {
        out.result = platform::tcp_open(port, address.target, address.tcpPort, kConnectTimeoutMs);
    }
    if (out.result.failedStep != platform::OpenStep::None || !out.result.handle.valid()) return out;
    if (address.kind == LineKind::Rfc2217) {
        out.negotiation = telnet_.Start(out.result.handle, baud, address.line, kConnectTimeoutMs);
        // A non-null negotiation means failure. The socket is not in handle_ yet, so Close could
        // not find it. It is closed here, and the outcome's handle is reset so that the caller
        // does not get a closed one.
        if (out.negotiation != nullptr) {
            platform::tcp_close(out.result.handle);
            out.result.handle = platform::SerialHandle();
            return out;
        }
    }
    handle_.store(out.result.handle.value, std::memory_order_release);
    return out;
}

bool Channel::Close() {
    platform::SerialHandle h;
    // Taking the handle and leaving kNone is one atomic step, so of two closing threads just one
    // gets the handle and closes it; the other returns false.
    h.value = handle_.exchange(kNone, std::memory_order_acq_rel);
    if (!h.valid()) return false;
    if (kind_ == LineKind::Serial)
        platform::serial_close(h);
    else
        platform::tcp_close(h);
    return true;
}

namespace {

// A stream has no queue to flush: what has arrived is read and dropped,
// without waiting. Apart from Purge, so that the serial purge, the common
// case, goes on without setting up the drain's buffer.
[[gnu::noinline]] bool DrainStream(platform::SerialHandle h, std::uint32_t* error) {
    for (;;) {
        std::uint8_t scratch[256];
        const int got = platform::tcp_read(h, scratch, sizeof scratch, 0, error);
        // A full buffer means another round: with 600 bytes waiting, reads of 256, 256 and 88 may
        // be followed by 0, which ends in true. A negative result ends in false.
        if (got <= 0) return got == 0;
    }
}

}  // namespace

bool Channel::Purge(std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Tcp: return DrainStream(Handle(), error);
    // In a Telnet stream byte 255 starts a command, so this kind goes through telnet_ and not
    // straight to the socket.
    case LineKind::Rfc2217: return telnet_.Purge(Handle(), error);
    case LineKind::Serial: break;
    }
    return platform::serial_purge(Handle(), error);
}

bool Channel::Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Tcp: return platform::tcp_write(Handle(), data, n, error);
    case LineKind::Rfc2217: return telnet_.Write(Handle(), data, n, error);
    case LineKind::Serial: break;
    }
    return platform::serial_write(Handle(), data, n, error);
}

int Channel::Read(std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs,
                  std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Tcp: return platform::tcp_read(Handle(), buf, n, timeoutMs, error);
    case LineKind::Rfc2217: return telnet_.Read(Handle(), buf, n, timeoutMs, error);
    case LineKind::Serial: break;
    }
    return platform::serial_read(Handle(), buf, n, timeoutMs, error);
}

}  // namespace transport
}  // namespace zm
