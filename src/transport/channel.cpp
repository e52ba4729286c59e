// The channel's operations, by kind of line.
#include "transport/channel.h"

#include "transport/stream.h"

namespace zm {
namespace transport {

Channel::OpenOutcome Channel::Connect(std::uint8_t port, const PortAddress& address,
                                      std::uint32_t baud, std::uint32_t timeoutMs,
                                      bool keepUnconfirmed) {
    OpenOutcome out;
    negotiating_ = false;
    out.result = stream::Connect(port, address.target, address.tcpPort, timeoutMs);
    if (out.result.failedStep != platform::OpenStep::None || !out.result.handle.valid()) return out;
    if (address.kind == LineKind::Rfc2217) {
        out.negotiation = telnet_.Start(out.result.handle, baud, address.line, timeoutMs);
        if (out.negotiation == Rfc2217::kNotConfirmed && keepUnconfirmed) {
            negotiating_ = true;
            out.negotiation = nullptr;
        }
        if (out.negotiation != nullptr) {
            platform::socket_close(out.result.handle);
            out.result.handle = platform::SerialHandle();
        }
    }
    return out;
}

Channel::OpenOutcome Channel::Open(std::uint8_t port, const PortAddress& address,
                                   std::uint32_t baud) {
    OpenOutcome out;
    kind_ = address.kind;
    latencyMs_ = address.latencyMs;
    // A stream opened again after a fault (the reattach) must prove itself
    // first, as a reconnection does.
    state_ = faulted_ ? LineState::Unproven : LineState::Known;
    if (address.kind == LineKind::Serial) {
        out.result = platform::serial_open(port, address.target, baud, address.line);
    } else {
        out = Connect(port, address, baud, kConnectTimeoutMs, false);
    }
    if (out.result.failedStep != platform::OpenStep::None || !out.result.handle.valid()) return out;
    handle_.store(out.result.handle.value, std::memory_order_release);
    return out;
}

Channel::OpenOutcome Channel::Reconnect(std::uint8_t port, const PortAddress& address,
                                        std::uint32_t baud) {
    // The old connection goes first, so that the device server ends its
    // session (and what it still held for it) before the new one starts. The
    // stale value stays stored meanwhile: it is only ever used under the
    // command lock, which this thread holds.
    platform::socket_close(Handle());
    OpenOutcome out = Connect(port, address, baud, kReconnectTimeoutMs, true);
    const bool ok = out.result.failedStep == platform::OpenStep::None && out.result.handle.valid();
    handle_.store(ok ? out.result.handle.value : kNone, std::memory_order_release);
    state_ = LineState::Unproven;
    faulted_ = true;
    return out;
}

const char* Channel::FinishNegotiation(std::uint32_t timeoutMs) {
    const char* cause = telnet_.Await(Handle(), timeoutMs);
    if (cause != Rfc2217::kNotConfirmed) negotiating_ = false;
    return cause;
}

bool Channel::Close() {
    platform::SerialHandle h;
    h.value = handle_.exchange(kNone, std::memory_order_acq_rel);
    if (!h.valid()) return false;
    if (kind_ == LineKind::Serial)
        platform::serial_close(h);
    else
        platform::socket_close(h);
    return true;
}

Channel::PurgeResult Channel::DrainUntilQuiet(std::uint32_t quietMs, std::uint32_t* error) {
    const std::uint32_t quiet = quietMs + latencyMs_;
    const std::uint32_t limit = kStreamDrainLimitMs + latencyMs_;
    const std::uint32_t start = platform::tick_ms();
    for (;;) {
        const std::uint32_t spent = platform::tick_ms() - start;
        if (spent >= limit) return PurgeResult::NeverQuiet;
        const std::uint32_t wait = limit - spent < quiet ? limit - spent : quiet;
        std::uint8_t scratch[256];
        const int got = Read(scratch, sizeof scratch, wait, error);
        if (got < 0) return PurgeResult::Failed;
        if (got == 0) return wait == quiet ? PurgeResult::Done : PurgeResult::NeverQuiet;
    }
}

Channel::PurgeResult Channel::Purge(std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Serial: break;
    case LineKind::Tcp:
    case LineKind::Rfc2217: {
        const bool ok = kind_ == LineKind::Tcp ? stream::DropArrived(Handle(), error)
                                               : telnet_.Purge(Handle(), error);
        return ok ? PurgeResult::Done : PurgeResult::Failed;
    }
    }
    return platform::serial_purge(Handle(), error) ? PurgeResult::Done : PurgeResult::Failed;
}

bool Channel::Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs,
                    std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Tcp: return stream::Write(Handle(), data, n, timeoutMs, error);
    case LineKind::Rfc2217: return telnet_.Write(Handle(), data, n, timeoutMs, error);
    case LineKind::Serial: break;
    }
    return platform::serial_write(Handle(), data, n, error);
}

int Channel::Read(std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs,
                  std::uint32_t* error) {
    switch (kind_) {
    case LineKind::Tcp: return stream::Read(Handle(), buf, n, timeoutMs, error);
    case LineKind::Rfc2217: return telnet_.Read(Handle(), buf, n, timeoutMs, error);
    case LineKind::Serial: break;
    }
    return platform::serial_read(Handle(), buf, n, timeoutMs, error);
}

}  // namespace transport
}  // namespace zm
