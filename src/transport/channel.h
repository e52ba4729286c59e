// The serial channel of one port: its handle and whether it is open, kept as
// one atomic value (no handle means closed). A close takes the handle away in
// one step, so of two threads closing at once exactly one closes the device,
// and a closer can never close a handle that an opener has just stored.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace zm {
namespace transport {

class Channel {
public:
    Channel() = default;
    ~Channel() { Close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool IsOpen() const { return handle_.load(std::memory_order_acquire) != kNone; }

    platform::SerialHandle Handle() const {
        platform::SerialHandle h;
        h.value = handle_.load(std::memory_order_acquire);
        return h;
    }

    // Opens the device for the port; on success the channel holds the handle.
    // On failure nothing stays open (the seam closes what it opened).
    platform::OpenResult Open(std::uint8_t port, std::uint32_t baud) {
        platform::OpenResult r = platform::serial_open(port, baud);
        if (r.failedStep == platform::OpenStep::None && r.handle.valid()) {
            handle_.store(r.handle.value, std::memory_order_release);
        }
        return r;
    }

    // Closes the device and forgets the handle; true when it was open.
    bool Close() {
        platform::SerialHandle h;
        h.value = handle_.exchange(kNone, std::memory_order_acq_rel);
        if (!h.valid()) return false;
        platform::serial_close(h);
        return true;
    }

private:
    static constexpr std::intptr_t kNone = -1;
    std::atomic<std::intptr_t> handle_{kNone};
};

}  // namespace transport
}  // namespace zm
