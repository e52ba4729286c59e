// Win32 locks: mutex objects, which are recursive for their owner and are
// released by the system when the owning thread ends (the wait then reports
// WAIT_ABANDONED, which still hands over ownership).
#include "platform/platform.h"

#include <windows.h>

namespace zm {
namespace platform {

namespace {

// A mutex object, or a critical section when no mutex object could be created
// (only when the system is out of resources). Both are recursive.
struct Lock {
    HANDLE mutex = nullptr;
    CRITICAL_SECTION section;

    explicit Lock(HANDLE m) : mutex(m) {
        if (!mutex) InitializeCriticalSection(&section);
    }
    ~Lock() {
        if (mutex)
            CloseHandle(mutex);
        else
            DeleteCriticalSection(&section);
    }
    void lock() {
        if (mutex)
            WaitForSingleObject(mutex, INFINITE);
        else
            EnterCriticalSection(&section);
    }
    void unlock() {
        if (mutex)
            ReleaseMutex(mutex);
        else
            LeaveCriticalSection(&section);
    }
    bool try_lock_for(std::uint32_t ms) {
        if (mutex) {
            const DWORD r = WaitForSingleObject(mutex, ms);
            return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
        const DWORD start = GetTickCount();
        for (;;) {
            if (TryEnterCriticalSection(&section)) return true;
            if (GetTickCount() - start >= ms) return false;
            Sleep(1);
        }
    }
};

HANDLE create_unnamed() { return CreateMutexW(nullptr, FALSE, nullptr); }

// An existing mutex of that name, also one of another process, is opened and
// shared. A name the system refuses (too long, a backslash in it, a different
// kind of object under it) leaves a lock local to this process.
HANDLE create_named(const std::wstring& name) {
    if (name.empty()) return create_unnamed();
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h) return h;
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
        if (h) return h;
    }
    return create_unnamed();
}

}  // namespace

struct Mutex::Impl : Lock {
    Impl() : Lock(create_unnamed()) {}
};

Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() { delete impl_; }
void Mutex::lock() { impl_->lock(); }
void Mutex::unlock() { impl_->unlock(); }
bool Mutex::try_lock_for(std::uint32_t ms) { return impl_->try_lock_for(ms); }

void yield_thread() { SwitchToThread(); }

struct NamedMutex::Impl : Lock {
    explicit Impl(const std::wstring& name) : Lock(create_named(name)) {}
};

NamedMutex::NamedMutex(const std::wstring& name) : impl_(new Impl(name)) {}
NamedMutex::~NamedMutex() { delete impl_; }
void NamedMutex::lock() { impl_->lock(); }
void NamedMutex::unlock() { impl_->unlock(); }
bool NamedMutex::try_lock_for(std::uint32_t ms) { return impl_->try_lock_for(ms); }

}  // namespace platform
}  // namespace zm
