// The channel of one port: the line its frames travel on, of one of three
// kinds - a serial device, a raw TCP stream, or RFC 2217 over TCP - behind one
// set of operations with the serial channel's contracts, so the frame exchange
// above does not know which it talks to.
//
// The handle and whether the channel is open are one atomic value (no handle
// means closed). A close takes the handle away in one step, so of two threads
// closing at once exactly one closes it, and a closer can never close a handle
// that an opener has just stored. The kind and the latency are set before the
// handle is stored and read after it. Everything else is used under the
// port's command lock.
//
// A stream has no purge: a reply that did not come in time may still be on
// its way, and a device server that was held up answers every request it
// queued meanwhile, one after another, after the next request has gone out -
// to whichever connection is there by then. So a stream keeps what the last
// reception left it (NoteReception), and the next request waits for a line it
// can trust (CModBusCB::ReadyStream; the rule is in docs/network.md):
//   Known     the reply came and matched: drop what has arrived, no wait;
//   Unsure    a scan's probe got no answer, or replies for others came: drop
//             until the line has been quiet for kStreamQuietMs;
//   Unknown   anything else that ended a reception without its reply: the
//             connection is made again, and is then
//   Unproven  until an identification request has been answered on it: a
//             fresh connection after a fault, drained, then asked, and what
//             came before that answer dropped, then drained again.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "transport/port_address.h"
#include "transport/rfc2217.h"

namespace zm {
namespace transport {

// Longest wait for a TCP connection, and for an RFC 2217 server to confirm
// the line settings, when a port opens.
constexpr std::uint32_t kConnectTimeoutMs = 3000;
// The same, for a connection made again inside a command (it holds the
// command lock meanwhile).
constexpr std::uint32_t kReconnectTimeoutMs = 1000;
// A stream is quiet once this long has passed without a byte (plus the
// address's latency), and a drain gives up when the line is not quiet after
// kStreamDrainLimitMs.
constexpr std::uint32_t kStreamQuietMs = 10;
constexpr std::uint32_t kStreamDrainLimitMs = 1000;
// After the answer that proves a new connection, the line must be quiet this
// long: replies still queued for earlier requests come out one after another,
// but a loaded device server may leave gaps between them.
constexpr std::uint32_t kStreamSettleMs = 100;
// A stream's write may take the command's reply budget, and at least this
// long (a send-only command has a budget of 0).
constexpr std::uint32_t kMinWriteBudgetMs = 100;
// The identification request that proves a new connection waits this long
// for its first byte and between bytes (plus the address's latency).
constexpr std::uint32_t kStreamProbeBudgetMs = 100;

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

    // What a reception left a stream in (serial lines ignore it). A state
    // only ever gets worse here; the stream's recovery makes it better.
    enum class LineState : std::uint8_t { Known, Unsure, Unknown, Unproven };
    void NoteReception(LineState state) {
        if (kind_ == LineKind::Serial) return;
        if (state == LineState::Unknown) faulted_ = true;
        if (state_ == LineState::Unproven && state != LineState::Unknown) return;
        if (state > state_) state_ = state;
    }
    LineState State() const { return state_; }
    // The stream answered in order again: it is known, and a later opening
    // of it needs no proof.
    void MarkKnown() {
        state_ = LineState::Known;
        faulted_ = false;
    }
    void MarkUnknown() {
        if (kind_ != LineKind::Serial) state_ = LineState::Unknown;
    }
    // Closes the stream's connection and makes it again (within
    // kReconnectTimeoutMs for each of connecting and negotiating), then
    // Unproven. The channel counts as open meanwhile, so other threads queue
    // on the command lock instead of failing; when it fails, it is closed.
    OpenOutcome Reconnect(std::uint8_t port, const PortAddress& address, std::uint32_t baud);
    // RFC 2217: a connection made again whose server has not yet confirmed
    // the line settings (a server held up accepts, then answers nothing).
    // It is kept rather than dropped and made again and again - a server
    // that goes on must not find a pile of dead connections in its queue.
    bool Negotiating() const { return negotiating_; }
    // Waits up to timeoutMs more for the confirmations: nullptr when the line
    // is set, Rfc2217::kNotConfirmed when still waiting, else the cause.
    const char* FinishNegotiation(std::uint32_t timeoutMs);

    enum class PurgeResult { Done, Failed, NeverQuiet };
    // Serial: the driver's purge. Stream: what has arrived is dropped.
    PurgeResult Purge(std::uint32_t* error);
    // A stream: drops what arrives until quietMs (plus the latency) passed
    // without a byte; NeverQuiet when bytes still come after
    // kStreamDrainLimitMs.
    PurgeResult DrainUntilQuiet(std::uint32_t quietMs, std::uint32_t* error);
    // timeoutMs bounds a stream's write (a serial write ends when the driver
    // has sent the bytes).
    bool Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs,
               std::uint32_t* error);
    int Read(std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs, std::uint32_t* error);

private:
    platform::SerialHandle Handle() const {
        platform::SerialHandle h;
        h.value = handle_.load(std::memory_order_acquire);
        return h;
    }
    // Connects (and negotiates) without storing the handle.
    // keepUnconfirmed: an RFC 2217 server that has not confirmed in time
    // keeps its connection (Negotiating).
    OpenOutcome Connect(std::uint8_t port, const PortAddress& address, std::uint32_t baud,
                        std::uint32_t timeoutMs, bool keepUnconfirmed);

    static constexpr std::intptr_t kNone = -1;
    std::atomic<std::intptr_t> handle_{kNone};
    LineKind kind_ = LineKind::Serial;
    LineState state_ = LineState::Known;
    bool faulted_ = false;  // a reception failed since the stream last proved itself
    bool negotiating_ = false;
    std::uint32_t latencyMs_ = 0;
    Rfc2217 telnet_;
};

}  // namespace transport
}  // namespace zm
