// The line: framing, CRC, addressing, recording, hang-up, raw injection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "one_drive_fixture.h"
#include "zetsim/simulator.h"

using namespace simtest;

namespace {

class BusTest : public OneDriveTest {};

TEST(TestCrc, KnownVectors) {
    EXPECT_EQ(crc16({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
    EXPECT_EQ(with_crc({1, 3, 0, 0, 0, 10}), (Bytes{1, 3, 0, 0, 0, 10, 0xC5, 0xCD}));
    EXPECT_EQ(with_crc({1, 3, 0, 0, 0, 1}), (Bytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
}

TEST_F(BusTest, KnownFrameAnsweredByteForByte) {
    drive->set_register(0, 0x1234);
    Bytes reply = line->transact({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 7);
    EXPECT_EQ(reply, with_crc({0x01, 0x03, 0x02, 0x12, 0x34}));
}

TEST_F(BusTest, NoEchoOfTheRequest) {
    ASSERT_TRUE(line->send(read_req(9, 0, 1)));  // nobody answers slave 9
    EXPECT_TRUE(bus.wait_for_requests(1, 2000));
    EXPECT_TRUE(line->drain(50).empty());
}

TEST_F(BusTest, BadCrcIsRecordedButNotAnswered) {
    Bytes bad = read_req(1, 0, 1);
    bad.back() ^= 0x01;
    ASSERT_TRUE(line->send(bad));
    ASSERT_TRUE(bus.wait_for_requests(1, 2000));
    EXPECT_TRUE(line->drain(50).empty());
    auto reqs = bus.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].crc_ok);
    EXPECT_EQ(reqs[0].bytes, bad);
    EXPECT_TRUE(reqs[0].reply.empty());
    // The line is back in step for the next frame.
    EXPECT_EQ(line->transact(read_req(1, 4, 1), 7), with_crc({1, 3, 2, 0x01, 0x02}));
}

TEST_F(BusTest, UnknownSlaveGetsNoReplyKnownOneDoes) {
    bus.add_drive(7);
    EXPECT_TRUE(line->transact(read_req(2, 0, 1), 7, 100).empty());
    EXPECT_EQ(line->transact(read_req(7, 0, 1), 7).size(), 7u);
    EXPECT_EQ(line->transact(read_req(1, 0, 1), 7).size(), 7u);
}

TEST_F(BusTest, UnknownFunctionFramedBySilenceGetsException01) {
    Bytes req = with_crc({1, 0x2B, 0x0E, 0x01, 0x00});
    EXPECT_EQ(line->transact(req, 5), exception(1, 0x2B, 0x01));
}

TEST_F(BusTest, GarbageIsDroppedAfterSilence) {
    ASSERT_TRUE(line->send({0x01, 0x03, 0x00}));  // a frame that never completes
    EXPECT_TRUE(line->drain(60).empty());
    EXPECT_EQ(line->transact(read_req(1, 4, 1), 7), with_crc({1, 3, 2, 0x01, 0x02}));
}

// A frame gap far longer than the pause between the two writes, so that a slow
// machine (sanitizer builds) cannot turn the pause into the end of a frame.
TEST(BusFraming, FrameSplitAcrossWritesAndFramesBackToBack) {
    zetsim::BusOptions options;
    options.frame_gap_ms = 500;
    zetsim::Bus bus(options);
    bus.add_drive(1);
    bus.start();
    auto line = std::make_unique<Line>(bus.device_path());
    ASSERT_TRUE(line->is_open()) << line->why();
    Bytes req = read_req(1, 4, 2);
    ASSERT_TRUE(line->send(Bytes(req.begin(), req.begin() + 3)));
    usleep(1000);
    ASSERT_TRUE(line->send(Bytes(req.begin() + 3, req.end())));
    EXPECT_EQ(line->receive(9), with_crc({1, 3, 4, 0x01, 0x02, 0x03, 0x04}));

    Bytes two = read_req(1, 4, 1);
    Bytes second = read_req(1, 5, 1);
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(line->send(two));
    Bytes both = with_crc({1, 3, 2, 0x01, 0x02});
    Bytes b = with_crc({1, 3, 2, 0x03, 0x04});
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(line->receive(14), both);
}

TEST_F(BusTest, ReadOf254RegistersIsAnsweredInFull) {
    Bytes reply = line->transact(read_req(1, 5000, 254), 513);
    ASSERT_EQ(reply.size(), 2u * 254 + 5);
    EXPECT_EQ(reply[2], (2 * 254) & 0xFF);
    EXPECT_TRUE(crc_ok(reply));
    EXPECT_TRUE(line->drain(30).empty());
}

TEST_F(BusTest, RecordsEveryFrameInOrder) {
    bus.clear_requests();
    auto t0 = Clock::now();
    Bytes a = read_req(1, 0, 1), b = write1(1, 3000, 5), c = with_crc({4, 0x11});
    line->transact(a, 7);
    line->transact(b, 8);
    line->transact(c, 8, 50);
    ASSERT_TRUE(bus.wait_for_requests(3, 2000));
    auto reqs = bus.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].bytes, a);
    EXPECT_EQ(reqs[1].bytes, b);
    EXPECT_EQ(reqs[2].bytes, c);
    EXPECT_EQ(reqs[1].slave, 1);
    EXPECT_EQ(reqs[1].function, 0x06);
    EXPECT_EQ(reqs[2].slave, 4);
    EXPECT_TRUE(reqs[2].reply.empty());
    EXPECT_EQ(reqs[1].reply, b);  // 0x06 echoes
    EXPECT_GE(reqs[0].time, t0);
    EXPECT_LE(reqs[0].time, reqs[1].time);
    EXPECT_LE(reqs[1].time, reqs[2].time);

    bus.clear_requests();
    EXPECT_TRUE(bus.requests().empty());
    EXPECT_FALSE(bus.wait_for_requests(1, 30));
}

TEST_F(BusTest, WaitIdleSeesARequestJustWritten) {
    // A send-only request: the master writes and walks away, the test then asks at
    // once what the bus saw.
    for (int i = 0; i < 50; ++i) {
        bus.clear_requests();
        ASSERT_TRUE(line->send(vendor(1, 3000, 0, {0, static_cast<uint8_t>(i)})));
        ASSERT_TRUE(bus.wait_idle(2000));
        ASSERT_EQ(bus.requests().size(), 1u) << "round " << i;
    }
}

TEST_F(BusTest, InjectedBytesReachTheMaster) {
    Bytes stray{0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(bus.inject(stray));
    EXPECT_EQ(line->receive(4), stray);
}

TEST_F(BusTest, HangUpMakesTheDeviceFail) {
    std::string path = bus.device_path();
    bus.hang_up();
    EXPECT_TRUE(bus.hung_up());
    uint8_t b = 0;
    EXPECT_LT(write(line->fd(), &b, 1), 0);
    // A read sees end of file or an error, never data.
    pollfd pf{line->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 1000), 1);
    EXPECT_LE(read(line->fd(), &b, 1), 0);
    line.reset();
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);  // the device is gone
    EXPECT_FALSE(bus.inject({1}));
    bus.stop();  // still stops cleanly
}

TEST_F(BusTest, MasterMayCloseAndReopen) {
    line.reset();
    ASSERT_TRUE(bus.inject({1, 2, 3}));                // nobody listening: stays queued or dropped
    line = std::make_unique<Line>(bus.device_path());  // flushes on open
    ASSERT_TRUE(line->is_open()) << line->why();
    EXPECT_EQ(line->transact(read_req(1, 4, 1), 7), with_crc({1, 3, 2, 0x01, 0x02}));
}

TEST_F(BusTest, LinkPointsAtTheDeviceAndGoesWithTheBus) {
    std::string path = testing::TempDir() + "zetsim_link_" + std::to_string(getpid());
    {
        zetsim::Bus other;
        other.add_drive(3);
        ASSERT_TRUE(other.link(path));
        char target[256] = {0};
        ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), other.device_path());
        other.start();
        Line l(path);
        ASSERT_TRUE(l.is_open()) << l.why();
        EXPECT_EQ(l.transact(read_req(3, 4, 1), 7).size(), 7u);
    }
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

std::string LinkTarget(const std::string& path) {
    char target[256] = {0};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// One shared link path, as a README's example gives everyone: a second bus may
// not take it from a running one, and neither removes what is not its own.
TEST_F(BusTest, ALinkToARunningBusIsNotTakenOverNorRemovedByAnother) {
    const std::string path = testing::TempDir() + "zetsim_shared_" + std::to_string(getpid());
    unlink(path.c_str());
    ASSERT_TRUE(bus.link(path));
    {
        zetsim::Bus second;
        std::string why;
        EXPECT_FALSE(second.link(path, &why));
        EXPECT_NE(why.find("leads to " + bus.device_path() + ", a terminal in use"),
                  std::string::npos)
            << why;
        EXPECT_EQ(LinkTarget(path), bus.device_path());
    }
    EXPECT_EQ(LinkTarget(path), bus.device_path()) << "the second bus left it alone";
    line.reset();  // the terminal is taken by one master at a time: the fixture's gives it up
    Line l(path);
    ASSERT_TRUE(l.is_open()) << l.why();
    EXPECT_EQ(l.transact(read_req(1, 4, 1), 7).size(), 7u);
    unlink(path.c_str());
}

TEST_F(BusTest, ALinkLeftByABusThatIsGoneIsTakenAndOnlyOnesOwnIsRemoved) {
    const std::string path = testing::TempDir() + "zetsim_stale_" + std::to_string(getpid());
    const std::string gone = testing::TempDir() + "zetsim_no_such_terminal";
    unlink(path.c_str());
    ASSERT_EQ(symlink(gone.c_str(), path.c_str()), 0);
    {
        zetsim::Bus other;
        ASSERT_TRUE(other.link(path));  // dangling: its bus is gone
        EXPECT_EQ(LinkTarget(path), other.device_path());
        // Someone points the path elsewhere meanwhile: the bus's end leaves it.
        unlink(path.c_str());
        ASSERT_EQ(symlink(gone.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(LinkTarget(path), gone);
    unlink(path.c_str());

    // A path that is no link is never replaced.
    const std::string file = testing::TempDir() + "zetsim_file_" + std::to_string(getpid());
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::string why;
    EXPECT_FALSE(bus.link(file, &why));
    EXPECT_NE(why.find("not a link"), std::string::npos) << why;
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(file.c_str());
}

TEST_F(BusTest, StopAndStartAgain) {
    bus.stop();
    EXPECT_FALSE(bus.running());
    bus.start();
    EXPECT_EQ(line->transact(read_req(1, 4, 1), 7).size(), 7u);
}

TEST_F(BusTest, RoundTripIsFast) {
    // A pseudo-terminal round trip costs tens of microseconds. A simulator that
    // sleeps makes every round trip slow; a loaded machine (two cores, sanitizers,
    // other suites) makes many of them slow, but not nine in ten: the fastest
    // tenth is what is checked.
    Bytes req = read_req(1, 0, 1);
    const int n = 200;
    std::vector<long> us;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        ASSERT_EQ(line->transact(req, 7).size(), 7u);
        us.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
    }
    std::sort(us.begin(), us.end());
    EXPECT_LT(us[n / 10], 2000) << "fastest " << us[0] << " us, median " << us[n / 2] << " us";
}

TEST_F(BusTest, BaudPacingSpreadsTheReply) {
    bus.set_baud(9600);  // 1.04 ms per byte
    auto t0 = Clock::now();
    Bytes reply = line->transact(read_req(1, 5000, 20), 45);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(reply.size(), 45u);
    EXPECT_TRUE(crc_ok(reply));
    EXPECT_GE(ms, 40);
}

TEST_F(BusTest, ConcurrentTestAccessWhileServing) {
    // Registers, faults and recording are touched from this thread while the bus
    // thread serves requests (a data race shows under ThreadSanitizer).
    std::atomic<bool> done{false};
    std::thread poker([&] {
        uint16_t v = 0;
        while (!done) {
            drive->set_register(3000, ++v);
            drive->set_faults(drive->faults());
            (void)bus.requests();
            (void)drive->state();
        }
    });
    for (int i = 0; i < 100; ++i) ASSERT_EQ(line->transact(read_req(1, 3000, 1), 7).size(), 7u);
    done = true;
    poker.join();
}

}  // namespace
