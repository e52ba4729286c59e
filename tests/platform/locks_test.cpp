// The lock kinds within one process: recursion, exclusion, timed waits; and the
// arrival order in which the queued mutex serves its waiters.
#include <atomic>
#include <memory>
#include <type_traits>
#include <thread>

#include "platform/platform.h"
#include "support.h"

namespace zp = zm::platform;
using zm_test::now_ms;

namespace {

// Each lock kind under the same cases; a named mutex gets a runtime folder and
// name of its own.
template <class M>
class Locks : public ::testing::Test {
protected:
    M& lock() { return *lock_; }
    void SetUp() override {
        if constexpr (std::is_same_v<M, zp::NamedMutex>) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            lock_.reset(new M(std::wstring(L"locks-test-") + widen(info->name())));
        } else {
            lock_.reset(new M);
        }
    }
    void TearDown() override { lock_.reset(); }

    // True when another thread gets the lock within ms.
    bool other_thread_gets_it(std::uint32_t ms) {
        bool got = false;
        std::thread t([&] {
            got = lock_->try_lock_for(ms);
            if (got) lock_->unlock();
        });
        t.join();
        return got;
    }

private:
    static std::wstring widen(const char* s) { return std::wstring(s, s + std::strlen(s)); }
    zm_test::RuntimeDirScope runtime_;
    std::unique_ptr<M> lock_;
};

using LockKinds = ::testing::Types<zp::Mutex, zp::QueuedMutex, zp::NamedMutex>;
TYPED_TEST_SUITE(Locks, LockKinds);

TYPED_TEST(Locks, IsRecursiveAndHeldUntilTheLastUnlock) {
    auto& m = this->lock();
    m.lock();
    m.lock();
    EXPECT_TRUE(m.try_lock_for(0));  // the owner gets it again at once
    EXPECT_FALSE(this->other_thread_gets_it(20));
    m.unlock();
    m.unlock();
    EXPECT_FALSE(this->other_thread_gets_it(20));
    m.unlock();
    EXPECT_TRUE(this->other_thread_gets_it(1000));
}

TYPED_TEST(Locks, TryLockForTimesOutWhileAnotherThreadHoldsIt) {
    auto& m = this->lock();
    m.lock();
    for (std::uint32_t ms : {0u, 30u, 150u}) {
        SCOPED_TRACE(ms);
        std::int64_t t0 = now_ms();
        EXPECT_FALSE(this->other_thread_gets_it(ms));
        std::int64_t took = now_ms() - t0;
        EXPECT_GE(took, static_cast<std::int64_t>(ms) - 1);
        EXPECT_LT(took, static_cast<std::int64_t>(ms) + 2000);
    }
    m.unlock();
}

TYPED_TEST(Locks, TryLockForSucceedsWhenTheHolderLetsGoInTime) {
    auto& m = this->lock();
    m.lock();
    std::atomic<bool> got{false};
    std::int64_t took = 0;
    std::thread waiter([&] {
        std::int64_t t0 = now_ms();
        got = m.try_lock_for(10000);
        took = now_ms() - t0;
        if (got) m.unlock();
    });
    usleep(50 * 1000);
    m.unlock();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_LT(took, 5000);
}

// Unsynchronised increments under the lock: a lock that lets two threads in
// loses counts (and the thread sanitizer reports the race).
TYPED_TEST(Locks, ExcludesOtherThreads) {
    auto& m = this->lock();
    long counter = 0;
    const int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                zp::LockGuard<TypeParam> guard(m);
                long seen = counter;
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// Waits until n threads wait for m.
void UntilWaiting(zp::QueuedMutex& m, std::uint32_t n) {
    while (m.waiting() < n) std::this_thread::yield();
}

// Threads that queue in a known order get the lock in that order, recursion
// inside included; a waiter whose time runs out leaves the queue without
// holding up those behind it.
TEST(QueuedMutex, ServesWaitersInTheOrderTheyArrived) {
    zp::QueuedMutex m;
    std::vector<int> served;
    std::vector<std::thread> threads;
    m.lock();
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            threads.emplace_back([&] { EXPECT_FALSE(m.try_lock_for(30)); });
            UntilWaiting(m, static_cast<std::uint32_t>(i + 1));
            while (m.waiting() > static_cast<std::uint32_t>(i)) std::this_thread::yield();
        }
        threads.emplace_back([&m, &served, i] {
            zp::LockGuard<zp::QueuedMutex> outer(m);
            zp::LockGuard<zp::QueuedMutex> inner(m);
            served.push_back(i);
        });
        UntilWaiting(m, static_cast<std::uint32_t>(i + 1));
    }
    m.unlock();
    for (auto& t : threads) t.join();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.waiting(), 0u);
}

// The thread that lets go and asks again at once queues behind the others: a
// poller that saw another thread waiting while it held the lock never gets it
// again before that thread has had its turn.
TEST(QueuedMutex, ALoopThatAsksAgainAtOnceDoesNotKeepIt) {
    zp::QueuedMutex m;
    std::atomic<bool> done{false};
    long otherTurns = 0;  // under m
    long sawWaiting = 0, wentAhead = 0;
    std::atomic<long> pollerTurns{0};
    std::thread poller([&] {
        bool otherWasWaiting = false;
        long turnsThen = 0;
        while (!done) {
            zp::LockGuard<zp::QueuedMutex> g(m);
            if (otherWasWaiting && otherTurns == turnsThen) ++wentAhead;
            otherWasWaiting = m.waiting() > 0;
            turnsThen = otherTurns;
            sawWaiting += otherWasWaiting ? 1 : 0;
            ++pollerTurns;
        }
    });
    for (int i = 0; i < 300; ++i) {
        const long seen = pollerTurns.load();
        while (pollerTurns.load() < seen + 2) std::this_thread::yield();
        zp::LockGuard<zp::QueuedMutex> g(m);
        ++otherTurns;
    }
    done = true;
    poller.join();
    EXPECT_EQ(wentAhead, 0);
    EXPECT_GT(sawWaiting, 0) << "the two threads never met at the lock";
}

TEST(Clock, TickFollowsElapsedTime) {
    std::uint32_t t0 = zp::tick_ms();
    usleep(60 * 1000);
    std::uint32_t elapsed = zp::tick_ms() - t0;  // wrap-safe difference
    EXPECT_GE(elapsed, 59u);
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
