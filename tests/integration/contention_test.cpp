// Threads sharing one port: a close or an emergency stop sent while other
// threads poll the same port waits only for the commands already in progress,
// because the port's command lock serves its callers in arrival order; and a
// line that keeps delivering frames for another slave holds the port only
// within the stray limit.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/drive_bus.h"

namespace zmtest {
namespace {

using Clock = std::chrono::steady_clock;

class ContentionTest : public DriveBusTest {
protected:
    // Threads that read the actual position in a loop until a read fails.
    void StartPollers(int n) {
        for (int i = 0; i < n; ++i) {
            pollers_.emplace_back([this] {
                int32_t pos = 0;
                while (!stop_ && ZET_GetActualPos(kPort, 1, &pos) == RETURN_OK) ++reads_;
            });
        }
        while (reads_ < 2 * n) std::this_thread::yield();
    }
    void JoinPollers() {
        stop_ = true;
        for (std::thread& t : pollers_) t.join();
        pollers_.clear();
    }
    void TearDown() override {
        JoinPollers();
        DriveBusTest::TearDown();
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::vector<std::thread> pollers_;
};

// Measured with a plain mutex: 10 s and more in 14 of 30 trials; in arrival
// order about four round trips (80 ms). The bound is generous on purpose.
TEST_F(ContentionTest, CloseBehindThreePollersWaitsOnlyForTheirCommandsInProgress) {
    drive().set_faults(zmfaults::Delayed(20));
    StartPollers(3);
    const Clock::time_point start = Clock::now();
    ZET_Close(kPort);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    for (std::thread& t : pollers_) t.join();  // each ends with the port gone
    pollers_.clear();
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_NO_PORT_OPEN);
}

// Between the moment a stop is called and its frame on the line, the poller's
// frames number at most its command in progress (one more is allowed for a
// thread descheduled between its call and its place in the queue); with a
// plain mutex a polling thread kept the port for dozens of round trips.
TEST_F(ContentionTest, EmergencyStopWhileAnotherThreadPollsGoesOutAfterThePollersCommand) {
    drive().set_faults(zmfaults::Delayed(3));
    StartPollers(1);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ClearRequests();
        const zetsim::Clock::time_point called = zetsim::Clock::now();
        ASSERT_EQ(ZET_EmergencyStop(kPort, 1), RETURN_OK);
        std::size_t pollsBefore = 0;
        bool stopSeen = false;
        for (const zetsim::Request& r : Requests()) {
            if (r.function == 0x06 || r.function == 0x10) {
                stopSeen = true;
                break;
            }
            if (r.time >= called) ++pollsBefore;
        }
        EXPECT_TRUE(stopSeen);
        EXPECT_LE(pollsBefore, 2u);
    }
}

// A drive that babbles without end (a stream of frames under another slave
// number, no reply of its own): each command ends in RETURN_A_INCORRECTTARGET
// after its one request instead of holding the port for ever, and a second
// thread's call on the same port gets its turn in between.
TEST_F(ContentionTest, ABabblingLineHoldsThePortOnlyWithinTheStrayLimit) {
    drive().set_faults(zmfaults::Babbling(zetsim::kBabbleForever));
    std::atomic<int32_t> other{-1};
    std::thread second([&] {
        int32_t pos = 0;
        other = ZET_GetCommandPos(kPort, 1, &pos);
    });
    int32_t pos = 12345;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_A_INCORRECTTARGET);
    EXPECT_EQ(pos, 12345);
    second.join();
    EXPECT_EQ(other.load(), RETURN_A_INCORRECTTARGET);
    EXPECT_EQ(Requests().size(), 2u) << "one request each, never repeated";

    drive().clear_faults();
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_OK);
    const std::vector<std::string> log = Texts(CloseAndReadLog());
    EXPECT_TRUE(HasLineOf(log, "[Error]RecvPacket(P3, S1, C0x03) Gave up after 31 stray replies."));
    EXPECT_TRUE(HasLineOf(log, "[Error]Command(P3, S1, C0x03) return RETURN_A_INCORRECTTARGET"));
}

// A few stray frames before the reply are waited past, as before.
TEST_F(ContentionTest, AFewStrayFramesBeforeTheReplyAreWaitedPast) {
    drive().set_faults(zmfaults::Babbling(5));
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_OK);
    EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace zmtest
