// Monotonic milliseconds for the deadlines of waits inside this directory (the
// seam's tick_ms is replaced by a fake clock in unit tests, so it is not used here).
#pragma once

#include <cstdint>
#include <time.h>

namespace zm {
namespace platform {
namespace posix {

inline std::int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace posix
}  // namespace platform
}  // namespace zm
