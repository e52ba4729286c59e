// The channel of one port: the line its frames travel on, of one of three
// kinds - a serial device, a raw TCP stream, or RFC 2217 over TCP - behind one
// set of operations with the serial channel's contracts, so the frame exchange
// above does not know which it talks to.
//
// The handle and whether the channel is open are one atomic value (no handle
// means closed). A close takes the handle away in one step, so of two threads
// closing at once exactly one closes it, and a closer can never close a handle
// that an opener has just stored. The kind and the latency are set before the
// handle is stored and read after it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "transport/port_address.h"
#include "transport/rfc2217.h"

namespace zm {
namespace transport {

// Longest wait for a TCP connection, and for an RFC 2217 server to confirm
// the line settings.
constexpr std::uint32_t kConnectTimeoutMs = 3000;

class Channel {
public:
    Channel() = default;
    ~Channel() { Close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool IsOpen() const { return handle_.load(std::memory_order_acquire) != kNone; }
    LineKind Kind() const { return kind_; }
    // Milliseconds the address adds to every reply budget.
    std::uint32_t LatencyMs() const { return latencyMs_; }

    struct OpenOutcome {
        platform::OpenResult result;
        const char* negotiation = nullptr;  // RFC 2217: why the far side's line was not set
    };
    // Opens the line at the address; on success the channel holds the handle.
    // On failure nothing stays open.
    OpenOutcome Open(std::uint8_t port, const PortAddress& address, std::uint32_t baud);
    // Closes the line and forgets the handle; true when it was open.
    bool Close();

    bool Purge(std::uint32_t* error);
    bool Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* error);
    int Read(std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs, std::uint32_t* error);

private:
    platform::SerialHandle Handle() const {
        platform::SerialHandle h;
        h.value = handle_.load(std::memory_order_acquire);
        return h;
    }

    static constexpr std::intptr_t kNone = -1;
    std::atomic<std::intptr_t> handle_{kNone};
    LineKind kind_ = LineKind::Serial;
    std::uint32_t latencyMs_ = 0;
    Rfc2217 telnet_;
};

}  // namespace transport
}  // namespace zm
