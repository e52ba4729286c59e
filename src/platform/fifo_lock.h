// The algorithm behind QueuedMutex, written once for both platforms: a
// recursive lock that hands itself over to its waiters in the order they
// arrived. A plain mutex lets the thread that just released it take it again at
// once, so a thread polling in a loop can keep a port for seconds while a stop
// waits; here the releasing thread gives ownership directly to the oldest
// waiter, and whoever comes later queues behind it.
//
// A lock nobody waits for is taken and released with one atomic exchange each,
// without the guard: every command takes its port's lock, and most find it free.
// Once a thread has to wait, the lock's state says so, and from then on every
// newcomer and the release go through the guard and the queue until the queue
// is empty again.
//
// Os supplies the native pieces:
//   Os::Guard    a plain mutex: lock(), unlock()
//   Os::Signal   one waiter's wake-up, used under the guard: wait(guard),
//                wait_for(guard, ms) -> false when the time ran out, notify()
//   Os::Thread   a thread identity, Thread{} being no thread; Os::current(),
//                Os::same(a, b)
//   Os::now_ms() a monotonic millisecond count (64-bit)
//   Os::gone(t)  true when thread t has ended (Win32 ends the other threads of
//                a process before its unload; their locks then count as free)
// Waiter records live on the waiting thread's stack: nothing is allocated.
#pragma once

#include <atomic>
#include <cstdint>

namespace zm {
namespace platform {

template <class Os>
class FifoLock {
public:
    FifoLock() = default;
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

    void lock() {
        const typename Os::Thread self = Os::current();
        if (Again(self) || TakeFree(self)) return;
        acquire(self, false, 0);
    }

    // Threads waiting now (for tests and diagnostics).
    std::uint32_t waiting() {
        guard_.lock();
        std::uint32_t n = 0;
        for (const Waiter* w = head_; w != nullptr; w = w->next) ++n;
        guard_.unlock();
        return n;
    }

    bool try_lock_for(std::uint32_t ms) {
        const typename Os::Thread self = Os::current();
        if (Again(self) || TakeFree(self)) return true;
        return acquire(self, true, ms);
    }

    void unlock() {
        if (!Os::same(owner_.load(std::memory_order_relaxed), Os::current())) return;
        if (--depth_ > 0) return;
        owner_.store(typename Os::Thread{}, std::memory_order_relaxed);
        int held = kHeld;
        if (state_.compare_exchange_strong(held, kFree, std::memory_order_release,
                                           std::memory_order_relaxed)) {
            return;
        }
        guard_.lock();  // kQueued: the oldest waiter gets it
        HandOver();
        guard_.unlock();
    }

private:
    // state_: free; held with nobody queued; held, and the release must look at
    // the queue (set, under the guard, by a thread before it queues).
    enum : int { kFree = 0, kHeld = 1, kQueued = 2 };

    struct Waiter {
        typename Os::Thread thread{};
        typename Os::Signal signal;
        bool granted = false;
        Waiter* next = nullptr;
    };

    // Another level for the thread that holds the lock already.
    bool Again(typename Os::Thread self) {
        if (!Os::same(owner_.load(std::memory_order_relaxed), self)) return false;
        ++depth_;
        return true;
    }

    // Takes the lock when it is free; a free lock has nobody queued.
    bool TakeFree(typename Os::Thread self) {
        int expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            return false;
        }
        Take(self);
        return true;
    }

    bool acquire(typename Os::Thread self, bool timed, std::uint32_t ms) {
        guard_.lock();
        // Under the guard the queue cannot change: either the lock is free and
        // taken here, or it is marked as queued on before this thread joins.
        for (;;) {
            int s = state_.load(std::memory_order_relaxed);
            if (s == kFree) {
                if (TakeFree(self)) {
                    guard_.unlock();
                    return true;
                }
                continue;
            }
            if (s == kHeld &&
                !state_.compare_exchange_strong(s, kQueued, std::memory_order_relaxed)) {
                continue;
            }
            break;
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
            const typename Os::Thread holder = owner_.load(std::memory_order_relaxed);
            if (!Os::same(holder, typename Os::Thread{}) && Os::gone(holder)) {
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
        owner_.store(t, std::memory_order_relaxed);
        depth_ = 1;
    }

    // Gives the lock to the oldest waiter, or frees it. Under the guard, with
    // the state at kQueued.
    void HandOver() {
        Waiter* w = head_;
        if (w == nullptr) {
            owner_.store(typename Os::Thread{}, std::memory_order_relaxed);
            depth_ = 0;
            state_.store(kFree, std::memory_order_release);
            return;
        }
        head_ = w->next;
        if (head_ == nullptr) tail_ = nullptr;
        Take(w->thread);
        // The new holder's release may take the quick way once nobody waits.
        state_.store(head_ != nullptr ? kQueued : kHeld, std::memory_order_release);
        w->granted = true;
        w->signal.notify();
    }

    void Enqueue(Waiter* w) {
        if (tail_ != nullptr)
            tail_->next = w;
        else
            head_ = w;
        tail_ = w;
    }

    void Remove(Waiter* w) {
        Waiter* prev = nullptr;
        for (Waiter* p = head_; p != nullptr; prev = p, p = p->next) {
            if (p != w) continue;
            if (prev != nullptr)
                prev->next = p->next;
            else
                head_ = p->next;
            if (tail_ == p) tail_ = prev;
            return;
        }
    }

    std::atomic<int> state_{kFree};
    // The holder, or no thread; written only by the thread taking the lock or,
    // under the guard, by the hand-over on its behalf.
    std::atomic<typename Os::Thread> owner_{typename Os::Thread{}};
    std::uint32_t depth_ = 0;   // the holder's levels; the holder's own business
    typename Os::Guard guard_;  // guards the queue below; held only briefly
    Waiter* head_ = nullptr;    // oldest waiter
    Waiter* tail_ = nullptr;
};

}  // namespace platform
}  // namespace zm
