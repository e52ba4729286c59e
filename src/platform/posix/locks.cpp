// Mutex: a recursive pthread mutex.
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "platform/platform.h"
#include "platform/posix/monotonic.h"
#include "platform/posix/recursive_lock.h"

namespace zm {
namespace platform {

namespace posix {

void init_recursive(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// pthread_mutex_timedlock takes a CLOCK_REALTIME deadline. The wait is cut into
// short slices measured on the monotonic clock, so a change of the wall clock
// cannot stretch it.
bool timed_lock(pthread_mutex_t* m, std::uint32_t ms) {
    if (pthread_mutex_trylock(m) == 0) return true;
    const std::int64_t deadline = monotonic_ms() + ms;
    for (;;) {
        std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) return false;
        if (left > 100) left = 100;
        const timespec abs = deadline_in(CLOCK_REALTIME, left);
        int rc = pthread_mutex_timedlock(m, &abs);
        if (rc == 0) return true;
        if (rc != ETIMEDOUT && rc != EINTR) return false;
    }
}

}  // namespace posix

struct Mutex::Impl {
    pthread_mutex_t m;
};

Mutex::Mutex() : impl_(new Impl) { posix::init_recursive(&impl_->m); }

Mutex::~Mutex() {
    pthread_mutex_destroy(&impl_->m);
    delete impl_;
}

void Mutex::lock() { pthread_mutex_lock(&impl_->m); }

void Mutex::unlock() { pthread_mutex_unlock(&impl_->m); }

bool Mutex::try_lock_for(std::uint32_t ms) { return posix::timed_lock(&impl_->m, ms); }

void yield_thread() { sched_yield(); }

}  // namespace platform
}  // namespace zm
