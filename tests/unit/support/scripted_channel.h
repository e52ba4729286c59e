// A scripted serial channel and a fake millisecond clock in place of the real
// platform channel, so the core's exchanges can be driven to the millisecond.
// TCP connections are scripted on the port number they are opened for, as a
// stream peer: the socket calls of the seam (resolve, connect, wait, send,
// receive, close) over the same script, with no purge - what arrived stays
// until it is received - and an end of file among the chunks.
//
// Every port number has a script: how its next openings end, what arrives on
// the line (chunks of bytes, each due some milliseconds after the previous one
// or after the write that armed it), how writes and purges end. Everything the
// core asks of the channel is recorded. serial_read follows the real contract:
// when the next chunk is due within the timeout the clock jumps to its arrival
// and up to n of its bytes are returned (the rest stays for the next read);
// otherwise the clock advances by the whole timeout and 0 is returned.
//
// Contract violations by the core (a read or write on a handle that is not
// open, a read of 0 bytes, a handle closed twice) are reported as test failures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zm {
namespace test {

using Bytes = std::vector<std::uint8_t>;

// One event on the incoming line.
struct Chunk {
    std::uint32_t delayMs = 0;    // after the previous chunk, or after the arming write
    Bytes bytes;                  // what arrives
    std::uint32_t readError = 0;  // nonzero: the read at that moment fails with this error
    bool ends = false;            // a stream's peer closes the connection here
};

inline Chunk At(std::uint32_t delayMs, Bytes bytes) {
    return Chunk{delayMs, std::move(bytes), 0, false};
}
inline Chunk ReadFails(std::uint32_t delayMs, std::uint32_t error) {
    return Chunk{delayMs, {}, error, false};
}
inline Chunk StreamEnds(std::uint32_t delayMs) { return Chunk{delayMs, {}, 0, true}; }
// Each byte of bytes as its own chunk, gapMs apart (the first gapMs after the write).
std::vector<Chunk> Trickle(const Bytes& bytes, std::uint32_t gapMs);

struct ReadCall {
    std::uint32_t asked;  // n
    std::uint32_t timeoutMs;
    int returned;             // count, 0 or -1
    std::uint32_t startedAt;  // fake time when called
};

struct WriteCall {
    Bytes frame;
    std::uint32_t error;  // 0: written
    std::uint32_t at;     // fake time
};

struct OpenCall {
    std::uint32_t baud;
    bool succeeded;
    std::string target;         // the device path, or the host of a TCP connection
    std::uint16_t tcpPort = 0;  // 0: a serial opening
    platform::LineSettings line;
};

// The fake clock behind tick_ms.
struct FakeClock {
    static void Set(std::uint32_t now);
    static std::uint32_t Now();
    static void Advance(std::uint32_t ms);
};

// Forgets every script and record; the clock starts at `now`.
void ResetChannel(std::uint32_t now = 1000);

// The script and the records of one port number. A light handle: every call
// locks the shared state, so scripts may be set up while other threads run.
class ScriptedPort {
public:
    explicit ScriptedPort(std::uint8_t port) : port_(port) {}

    // The next opening fails at this step with this error (one per call, in order).
    ScriptedPort& FailOpen(platform::OpenStep step, std::uint32_t error);
    // The reply to the next successful write that has no reply yet (in order).
    ScriptedPort& Reply(std::vector<Chunk> chunks);
    // The whole frame in one chunk, delayMs after the write.
    ScriptedPort& ReplyFrame(Bytes frame, std::uint32_t delayMs = 1);
    // Keeps the order of replies: the next write gets nothing.
    ScriptedPort& Silence();
    // Chunks due from the present moment on, without any write.
    ScriptedPort& Incoming(std::vector<Chunk> chunks);
    // The next write fails with this error (one per call, in order).
    ScriptedPort& FailWrite(std::uint32_t error);
    // The next purge fails with this error.
    ScriptedPort& FailPurge(std::uint32_t error);
    // Chunks due from the next successful opening on (a device server that
    // sends what it still held once a new connection comes); one per call,
    // in order of the openings.
    ScriptedPort& OnNextOpen(std::vector<Chunk> chunks);
    // A stream peer that takes no more bytes (its window is full) while set.
    ScriptedPort& StallWrites(bool stalled);

    std::vector<WriteCall> Writes() const;
    // The frames of the successful writes only.
    std::vector<Bytes> Sent() const;
    std::vector<ReadCall> Reads() const;
    std::vector<OpenCall> Opens() const;
    int Purges() const;
    int Closes() const;
    // Bytes that have arrived or are still due, not yet read or purged.
    std::size_t PendingBytes() const;
    // True while an opening of this port has a handle that is not closed.
    bool HandleOpen() const;

private:
    std::uint8_t port_;
};

inline ScriptedPort Port(std::uint8_t port) { return ScriptedPort(port); }

}  // namespace test
}  // namespace zm
