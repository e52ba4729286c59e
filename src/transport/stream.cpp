// The stream's rules over the seam's socket calls.
#include "transport/stream.h"

namespace zm {
namespace transport {
namespace stream {

namespace {

// Milliseconds left of budgetMs since start; 0 once it is spent.
std::uint32_t Left(std::uint32_t start, std::uint32_t budgetMs) {
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms,
    // which leaves 68 of a budget of 100.
    const std::uint32_t spent = platform::tick_ms() - start;
    return spent >= budgetMs ? 0 : budgetMs - spent;
}

platform::OpenResult Failed(platform::OpenStep step, std::uint32_t error) {
    platform::OpenResult r;
    r.failedStep = step;
    r.error = error;
    return r;
}

// Turns the end of the stream into an ordinary failure, so callers need to know only a count, 0
// for nothing there, and a negative result. Other values pass through with the error as the
// receive left it.
int Received(int got, std::uint32_t* error) {
    if (got == platform::kSocketEnded) {
        if (error) *error = platform::socket_reset_error();
        return -1;
    }
    return got;
}

}  // namespace

platform::OpenResult Connect(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                             std::uint32_t timeoutMs) {
    // The clock starts before the host is resolved, so that time comes off what is left for
    // connecting.
    const std::uint32_t start = platform::tick_ms();
    platform::SocketAddress found[platform::kMaxSocketAddresses];
    std::uint32_t error = 0;
    const std::uint32_t count =
        platform::socket_resolve(port, host, tcpPort, found, platform::kMaxSocketAddresses, &error);
    if (count == 0) return Failed(platform::OpenStep::Resolve, error);
    error = platform::socket_timeout_error();
    for (std::uint32_t k = 0; k < count; ++k) {
        // Each address may use all the time still left: of 3000 ms, a refusal after 1000 leaves
        // 2000 for the next one.
        const std::uint32_t left = Left(start, timeoutMs);
        if (left == 0) {
            error = platform::socket_timeout_error();
            break;
        }
        const platform::OpenResult r = platform::socket_connect(port, found[k], left);
        if (r.failedStep == platform::OpenStep::None) return r;
        // When all addresses fail, the error of the last one tried is reported.
        error = r.error;
    }
    return Failed(platform::OpenStep::Connect, error);
}

bool Write(platform::SerialHandle h, const std::uint8_t* data, std::uint32_t n,
           std::uint32_t timeoutMs, std::uint32_t* error) {
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t done = 0;
    while (done < n) {
        // Sending comes before waiting, so even a timeoutMs of 0 hands over what the peer has room
        // for. The deadline is looked at only when nothing was taken.
        const int sent = platform::socket_send(h, data + done, n - done, error);
        if (sent < 0) return false;
        if (sent > 0) {
            done += static_cast<std::uint32_t>(sent);
            continue;
        }
        // The peer takes nothing now: wait for room, within the deadline.
        const std::uint32_t left = Left(start, timeoutMs);
        const int ready =
            left == 0 ? 0 : platform::socket_wait(h, platform::SocketWait::Writable, left, error);
        if (ready < 0) return false;
        // A wait that ends without room while time remains is not a failure; the loop tries to
        // send again.
        if (ready == 0 && Left(start, timeoutMs) == 0) {
            if (error) *error = platform::socket_timeout_error();
            return false;
        }
    }
    return true;
}

int Read(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs,
         std::uint32_t* error) {
    if (n == 0) return 0;
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t wait = timeoutMs;
    // Waiting first: a reply is seldom there before the wait, so a receive
    // first would mostly cost one more system call.
    for (;;) {
        const int ready = platform::socket_wait(h, platform::SocketWait::Readable, wait, error);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        const int got = Received(platform::socket_receive(h, buf, n, error), error);
        // Data and failures both end the call here; only a 0, readiness without data, goes on.
        if (got != 0) return got;
        // An empty wake-up: wait for the time left.
        wait = Left(start, timeoutMs);
        // Without this a spent budget would go round again with waits of 0.
        if (wait == 0) return 0;
    }
}

int Take(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error) {
    return Received(platform::socket_receive(h, buf, n, error), error);
}

bool DropArrived(platform::SerialHandle h, std::uint32_t* error) {
    for (;;) {
        std::uint8_t scratch[256];
        // Repeats until a take finds nothing: 600 waiting bytes need at least three rounds of up
        // to 256, then one that answers 0. A failure ends the loop as well and gives false.
        const int got = Take(h, scratch, sizeof scratch, error);
        if (got <= 0) return got == 0;
    }
}

}  // namespace stream
}  // namespace transport
}  // namespace zm
