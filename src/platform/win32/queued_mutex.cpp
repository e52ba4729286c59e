// QueuedMutex on Win32: the hand-over queue over a critical section, with one
// condition variable per waiter. Win32 mutex objects promise no order among
// their waiters, hence the queue of our own.
#include "platform/fifo_lock.h"
#include "platform/platform.h"

#include <windows.h>

namespace zm {
namespace platform {

namespace {

struct Win32Os {
    struct Guard {
        CRITICAL_SECTION section;
        Guard() { InitializeCriticalSection(&section); }
        ~Guard() { DeleteCriticalSection(&section); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        void lock() { EnterCriticalSection(&section); }
        void unlock() { LeaveCriticalSection(&section); }
    };

    struct Signal {
        CONDITION_VARIABLE cv;
        Signal() { InitializeConditionVariable(&cv); }
        void wait(Guard& g) { SleepConditionVariableCS(&cv, &g.section, INFINITE); }
        bool wait_for(Guard& g, std::uint32_t ms) {
            return SleepConditionVariableCS(&cv, &g.section, ms) != 0;
        }
        void notify() { WakeConditionVariable(&cv); }
    };

    using Thread = DWORD;
    static Thread current() { return GetCurrentThreadId(); }
    static bool same(Thread a, Thread b) { return a == b; }
    static std::int64_t now_ms() { return static_cast<std::int64_t>(GetTickCount64()); }
    // A thread that no longer exists, or whose object is signalled, has ended.
    static bool gone(Thread t) {
        HANDLE h = OpenThread(SYNCHRONIZE, FALSE, t);
        if (h == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
        const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        CloseHandle(h);
        return ended;
    }
};

}  // namespace

struct QueuedMutex::Impl : FifoLock<Win32Os> {};

QueuedMutex::QueuedMutex() : impl_(new Impl) {}
QueuedMutex::~QueuedMutex() { delete impl_; }
void QueuedMutex::lock() { impl_->lock(); }
void QueuedMutex::unlock() { impl_->unlock(); }
bool QueuedMutex::try_lock_for(std::uint32_t ms) { return impl_->try_lock_for(ms); }
std::uint32_t QueuedMutex::waiting() { return impl_->waiting(); }

}  // namespace platform
}  // namespace zm
