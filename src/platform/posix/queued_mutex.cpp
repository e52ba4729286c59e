// QueuedMutex on POSIX: the hand-over queue over a pthread mutex, with one
// condition variable per waiter on the monotonic clock.
#include <pthread.h>
#include <time.h>

#include "platform/fifo_lock.h"
#include "platform/platform.h"
#include "platform/posix/monotonic.h"

namespace zm {
namespace platform {

namespace {

struct PosixOs {
    struct Guard {
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        ~Guard() { pthread_mutex_destroy(&m); }
        void lock() { pthread_mutex_lock(&m); }
        void unlock() { pthread_mutex_unlock(&m); }
    };

    struct Signal {
        pthread_cond_t c;
        Signal() {
            pthread_condattr_t attr;
            pthread_condattr_init(&attr);
            pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            pthread_cond_init(&c, &attr);
            pthread_condattr_destroy(&attr);
        }
        ~Signal() { pthread_cond_destroy(&c); }
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        void wait(Guard& g) { pthread_cond_wait(&c, &g.m); }
        bool wait_for(Guard& g, std::uint32_t ms) {
            const timespec abs = posix::deadline_in(CLOCK_MONOTONIC, ms);
            return pthread_cond_timedwait(&c, &g.m, &abs) == 0;
        }
        void notify() { pthread_cond_signal(&c); }
    };

    using Thread = pthread_t;
    static Thread current() { return pthread_self(); }
    static bool same(Thread a, Thread b) { return pthread_equal(a, b) != 0; }
    static std::int64_t now_ms() { return posix::monotonic_ms(); }
    // POSIX threads keep running until the process is gone; none ends holding
    // the lock while others still wait for it.
    static bool gone(Thread) { return false; }
};

}  // namespace

struct QueuedMutex::Impl : FifoLock<PosixOs> {};

QueuedMutex::QueuedMutex() : impl_(new Impl) {}
QueuedMutex::~QueuedMutex() { delete impl_; }
void QueuedMutex::lock() { impl_->lock(); }
void QueuedMutex::unlock() { impl_->unlock(); }
bool QueuedMutex::try_lock_for(std::uint32_t ms) { return impl_->try_lock_for(ms); }
std::uint32_t QueuedMutex::waiting() { return impl_->waiting(); }

}  // namespace platform
}  // namespace zm
