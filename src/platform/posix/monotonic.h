// Monotonic milliseconds for the deadlines of waits inside this directory (the
// seam's tick_ms is replaced by a fake clock in unit tests, so it is not used here).
#pragma once

#include <cstdint>
#include <time.h>

namespace zm {
namespace platform {
namespace posix {

// A reading of the monotonic clock in milliseconds.
inline std::int64_t ms_of(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline std::int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ms_of(ts);
}

// The moment ms milliseconds from now on the given clock, as the timed waits
// of pthreads take it.
inline timespec deadline_in(clockid_t clock, std::int64_t ms) {
    timespec abs{};
    clock_gettime(clock, &abs);
    abs.tv_sec += static_cast<time_t>(ms / 1000);
    abs.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (abs.tv_nsec >= 1000000000L) {
        abs.tv_sec += 1;
        abs.tv_nsec -= 1000000000L;
    }
    return abs;
}

}  // namespace posix
}  // namespace platform
}  // namespace zm
