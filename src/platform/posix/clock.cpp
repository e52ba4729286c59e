// The millisecond tick: CLOCK_MONOTONIC, so it never jumps with the wall clock.
#include <time.h>

#include "platform/platform.h"

namespace zm {
namespace platform {

std::uint32_t tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);  // wraps at 2^32 like GetTickCount
}

}  // namespace platform
}  // namespace zm
