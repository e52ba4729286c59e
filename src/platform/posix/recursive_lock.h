// Helpers on a recursive pthread mutex, shared by Mutex and NamedMutex.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace zm {
namespace platform {
namespace posix {

void init_recursive(pthread_mutex_t* m);

// Takes m, waiting at most ms milliseconds.
bool timed_lock(pthread_mutex_t* m, std::uint32_t ms);

}  // namespace posix
}  // namespace platform
}  // namespace zm
