// A TCP stream as a line: the rules that every stream follows whatever the
// system, written once over the socket operations of the platform seam (as
// fifo_lock.h writes the lock once over its policies). Every wait has a
// deadline: a connection that is not made, a peer that takes no more bytes or
// sends none, each ends within the time given. The end of the stream is a
// failure with the system's connection-reset error, as a reset is.
//
// Nothing here allocates; the clock is the platform's tick, so the unit tests
// drive it with their fake clock and a scripted peer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zm {
namespace transport {
namespace stream {

// Resolves the host and connects to the first of its addresses that answers,
// all within timeoutMs. Fails at Resolve or at Connect (the time-out error
// when the time ran out).
platform::OpenResult Connect(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                             std::uint32_t timeoutMs);

// Sends all n bytes within timeoutMs. false: failed, *error set; a peer that
// did not take them in time fails with the system's time-out error.
bool Write(platform::SerialHandle h, const std::uint8_t* data, std::uint32_t n,
           std::uint32_t timeoutMs, std::uint32_t* error);

// Reads up to n bytes (n >= 1), waiting at most timeoutMs for the first:
// the count, 0 when the wait ran out, -1 on failure (*error set).
int Read(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs,
         std::uint32_t* error);

// Takes what has arrived, without waiting: the count, 0 when nothing has,
// -1 on failure (the end of the stream included).
int Take(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error);

// Drops what has arrived, without waiting. false: failed (*error set).
bool DropArrived(platform::SerialHandle h, std::uint32_t* error);

}  // namespace stream
}  // namespace transport
}  // namespace zm
