// The algorithm behind QueuedMutex, written once for both platforms: a
// recursive lock that hands itself over to its waiters in the order they
// arrived. A plain mutex lets the thread that just released it take it again at
// once, so a thread polling in a loop can keep a port for seconds while a stop
// waits; here the releasing thread gives ownership directly to the oldest
// waiter, and whoever comes later queues behind it.
//
// Os supplies the native pieces:
//   Os::Guard    a plain mutex: lock(), unlock()
//   Os::Signal   one waiter's wake-up, used under the guard: wait(guard),
//                wait_for(guard, ms) -> false when the time ran out, notify()
//   Os::Thread   a thread identity; Os::current(), Os::same(a, b)
//   Os::now_ms() a monotonic millisecond count (64-bit)
//   Os::gone(t)  true when thread t has ended (Win32 ends the other threads of
//                a process before its unload; their locks then count as free)
// Waiter records live on the waiting thread's stack: nothing is allocated.
#pragma once

#include <cstdint>

namespace zm {
namespace platform {

template <class Os>
class FifoLock {
public:
    FifoLock() = default;
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

    void lock() { acquire(false, 0); }

    // Threads waiting now (for tests and diagnostics).
    std::uint32_t waiting() {
        guard_.lock();
        std::uint32_t n = 0;
        for (const Waiter* w = head_; w != nullptr; w = w->next) ++n;
        guard_.unlock();
        return n;
    }
    bool try_lock_for(std::uint32_t ms) { return acquire(true, ms); }

    void unlock() {
        guard_.lock();
        if (owned_ && Os::same(owner_, Os::current()) && --depth_ == 0) HandOver();
        guard_.unlock();
    }

private:
    struct Waiter {
        typename Os::Thread thread{};
        typename Os::Signal signal;
        bool granted = false;
        Waiter* next = nullptr;
    };

    bool acquire(bool timed, std::uint32_t ms) {
        const typename Os::Thread self = Os::current();
        guard_.lock();
        if (owned_ && Os::same(owner_, self)) {
            ++depth_;
            guard_.unlock();
            return true;
        }
        if (!owned_ && head_ == nullptr) {
            Take(self);
            guard_.unlock();
            return true;
        }
        Waiter me;
        me.thread = self;
        Enqueue(&me);
        const std::int64_t deadline = Os::now_ms() + ms;
        while (!me.granted) {
            if (!timed) {
                me.signal.wait(guard_);
                continue;
            }
            if (owned_ && Os::gone(owner_)) {
                // The holder was ended without releasing: pass the lock on as
                // if it had, so the queue keeps moving.
                HandOver();
                continue;
            }
            const std::int64_t left = deadline - Os::now_ms();
            if (left <= 0) {
                Remove(&me);
                guard_.unlock();
                return false;
            }
            // Short slices, so a holder that has ended is noticed.
            me.signal.wait_for(guard_, static_cast<std::uint32_t>(left < 50 ? left : 50));
        }
        guard_.unlock();
        return true;
    }

    void Take(typename Os::Thread t) {
        owned_ = true;
        owner_ = t;
        depth_ = 1;
    }

    // Gives the lock to the oldest waiter, or frees it. Under the guard.
    void HandOver() {
        Waiter* w = head_;
        if (w == nullptr) {
            owned_ = false;
            depth_ = 0;
            return;
        }
        head_ = w->next;
        if (head_ == nullptr) tail_ = nullptr;
        Take(w->thread);
        w->granted = true;
        w->signal.notify();
    }

    void Enqueue(Waiter* w) {
        if (tail_ != nullptr) tail_->next = w;
        else head_ = w;
        tail_ = w;
    }

    void Remove(Waiter* w) {
        Waiter* prev = nullptr;
        for (Waiter* p = head_; p != nullptr; prev = p, p = p->next) {
            if (p != w) continue;
            if (prev != nullptr) prev->next = p->next;
            else head_ = p->next;
            if (tail_ == p) tail_ = prev;
            return;
        }
    }

    typename Os::Guard guard_;  // guards every field below; held only briefly
    bool owned_ = false;
    typename Os::Thread owner_{};
    std::uint32_t depth_ = 0;
    Waiter* head_ = nullptr;  // oldest waiter
    Waiter* tail_ = nullptr;
};

}  // namespace platform
}  // namespace zm
