// Fault injection: how each fault changes the reply on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "one_drive_fixture.h"
#include "zetsim/simulator.h"

using namespace simtest;

namespace {

// Sets fault options on a simulated drive, sends it real request frames through a pseudo-terminal
// and checks the bytes that come back, how long they take and what the bus recorded. Tables of
// cases cover faults that alter one reply and stray frames put before it; single tests cover
// endless babble, request counts, delays and whether a write is carried out. Most cases read
// registers 4-5 of slave 1, so kGood is the shared yardstick. Faults are set before the request is
// sent, and bus records are read only after a wait, because the bus works beside the test.
class FaultTest : public OneDriveTest {};

// Read of registers 4-5 (default 0x0102, 0x0304), answered normally as:
const Bytes kGood = with_crc({1, 3, 4, 0x01, 0x02, 0x03, 0x04});

// One row of the reply table: set changes a fresh Faults, and expected is both what the master
// receives and what the bus records. The name becomes part of the test name, so it must be unique
// and hold only letters, digits and underscores.
struct ReplyCase {
    const char* name;
    std::function<void(zetsim::Faults&)> set;
    Bytes expected;
};

// Flips all bits of the last two bytes, so both CRC bytes are sure to differ from the right ones
// while length and content stay intact. The frame must have at least two bytes; an empty one would
// index out of range.
Bytes bad_crc(Bytes b) {
    b[b.size() - 1] ^= 0xFF;
    b[b.size() - 2] ^= 0xFF;
    return b;
}

// The request touches registers 4 and 5, and an exception range counts as soon as it overlaps
// them: 5-9 meets register 5, 0-4 meets register 4, 6-100 meets neither and leaves the normal
// reply. kGood has 9 bytes, so cutting 3 leaves the first 6, and cutting 100 leaves nothing
// instead of underflowing. The table must stay below kGood, since objects in one source file are
// initialised in order of definition.
const ReplyCase kReplyCases[] = {
    {"none", [](zetsim::Faults&) {}, kGood},
    {"silent", [](zetsim::Faults& f) { f.silent = true; }, {}},
    {"bad_crc", [](zetsim::Faults& f) { f.bad_crc = true; }, bad_crc(kGood)},
    {"other_slave", [](zetsim::Faults& f) { f.other_slave = 2; }, with_crc({2, 3, 4, 1, 2, 3, 4})},
    {"other_function", [](zetsim::Faults& f) { f.other_function = 4; },
     with_crc({1, 4, 4, 1, 2, 3, 4})},
    {"other_both", [](zetsim::Faults& f) { f.other_slave = 5, f.other_function = 6; },
     with_crc({5, 6, 4, 1, 2, 3, 4})},
    {"extra",
     [](zetsim::Faults& f) {
         f.extra = {0xAA, 0xBB};
     },
     plus(kGood, {0xAA, 0xBB})},
    {"cut", [](zetsim::Faults& f) { f.cut_bytes = 3; }, Bytes(kGood.begin(), kGood.begin() + 6)},
    {"cut_all", [](zetsim::Faults& f) { f.cut_bytes = 100; }, {}},
    {"exception_touching_last",
     [](zetsim::Faults& f) { f.exception_code = 2, f.exception_first = 5, f.exception_last = 9; },
     exception(1, 3, 2)},
    {"exception_touching_first",
     [](zetsim::Faults& f) { f.exception_code = 4, f.exception_first = 0, f.exception_last = 4; },
     exception(1, 3, 4)},
    {"exception_elsewhere",
     [](zetsim::Faults& f) { f.exception_code = 2, f.exception_first = 6, f.exception_last = 100; },
     kGood},
    {"exception_with_bad_crc",
     [](zetsim::Faults& f) {
         // Faults combine: the exception replaces the reply first, and the CRC of that exception
         // frame is then spoiled.
         f.exception_code = 3, f.exception_first = 4, f.exception_last = 4, f.bad_crc = true;
     },
     bad_crc(exception(1, 3, 3))},
};

class ReplyFault : public FaultTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFault, ChangesTheReplyAsSet) {
    zetsim::Faults f;
    GetParam().set(f);
    drive->set_faults(f);
    Bytes got = answer(read_req(1, 4, 2));
    EXPECT_EQ(got, GetParam().expected);
    // The request is recorded whatever the fault, with the reply as planned.
    ASSERT_TRUE(bus.wait_for_requests(1, 1000));
    // The recorded reply is the one after the fault was applied, not the good one: cut, extended
    // or empty just as on the line.
    EXPECT_EQ(bus.requests()[0].reply, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyFault, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Babbling: stray frames for another slave on the line before the reply.
Bytes times(int n, const Bytes& frame) {
    // Zero or a negative n gives an empty result.
    Bytes out;
    for (int i = 0; i < n; ++i) out = plus(out, frame);
    return out;
}
const Bytes kStray7 = with_crc({7, 3, 4, 1, 2, 3, 4});  // the reply under slave 7

// One row of the babble table. The line and the record are kept apart because stray frames reach
// the master but are not part of the request's recorded reply.
struct BabbleCase {
    const char* name;
    std::function<void(zetsim::Faults&)> set;
    Bytes on_line;      // everything the master receives
    Bytes recorded;     // the request's recorded reply
    int min_ms;         // the least time the whole takes
    unsigned baud = 0;  // the line's rate; 0: unpaced
};

// The lower time bounds are worked out from the fault. Four strays with a 30 ms gap must take 120
// ms, which shows that a gap also follows the last stray before the reply; 5 ms are taken off as
// tolerance. In the paced case the gap is 0, so the time comes from the baud rate alone: 36 bytes
// at 1.04 ms make about 37 ms, checked as 36.
const BabbleCase kBabbleCases[] = {
    {"three_strays_then_the_reply", [](zetsim::Faults& f) { f.babble = 3, f.babble_slave = 7; },
     plus(times(3, kStray7), kGood), kGood, 0},
    {"default_number_is_the_next_one", [](zetsim::Faults& f) { f.babble = 1; },
     plus(with_crc({2, 3, 4, 1, 2, 3, 4}), kGood), kGood, 0},
    {"strays_are_spaced_by_the_gap",
     [](zetsim::Faults& f) { f.babble = 4, f.babble_slave = 7, f.babble_gap_ms = 30; },
     plus(times(4, kStray7), kGood), kGood, 4 * 30 - 5},
    {"strays_stay_well_formed_when_the_reply_is_spoiled",
     [](zetsim::Faults& f) {
         // The strays still carry function 3 and a right CRC here: other_function and bad_crc act
         // on the drive's own reply only.
         f.babble = 2, f.babble_slave = 7, f.bad_crc = true, f.other_function = 4;
     },
     plus(times(2, kStray7), bad_crc(with_crc({1, 4, 4, 1, 2, 3, 4}))),
     bad_crc(with_crc({1, 4, 4, 1, 2, 3, 4})), 0},
    {"strays_of_an_exception_reply",
     [](zetsim::Faults& f) {
         // A stray copies the kind of reply the drive is about to give, so before an exception it
         // is the same exception under slave 9.
         f.babble = 1, f.babble_slave = 9, f.exception_code = 2, f.exception_first = 4,
         f.exception_last = 4;
     },
     plus(exception(9, 3, 2), exception(1, 3, 2)), exception(1, 3, 2), 0},
    {"strays_instead_of_a_reply_cut_away",
     [](zetsim::Faults& f) { f.babble = 2, f.babble_slave = 7, f.cut_bytes = 100; },
     times(2, kStray7),
     {},
     0},
    {"none_for_a_silent_drive",
     [](zetsim::Faults& f) { f.babble = 3, f.silent = true; },
     {},
     {},
     0},
    {"delay_comes_first",
     [](zetsim::Faults& f) { f.babble = 1, f.babble_slave = 7, f.delay_ms = 100; },
     plus(kStray7, kGood), kGood, 95},
    // 4 frames of 9 bytes at 1.04 ms a byte.
    {"paced_like_the_reply",
     [](zetsim::Faults& f) { f.babble = 3, f.babble_slave = 7, f.babble_gap_ms = 0; },
     plus(times(3, kStray7), kGood), kGood, 36, 9600},
};

class BabbleFault : public FaultTest, public ::testing::WithParamInterface<BabbleCase> {};

TEST_P(BabbleFault, PutsStrayFramesBeforeTheReply) {
    zetsim::Faults f;
    GetParam().set(f);
    drive->set_faults(f);
    bus.set_baud(GetParam().baud);
    auto t0 = Clock::now();
    const Bytes& expected = GetParam().on_line;
    // With nothing expected, a wanted length of zero would prove nothing, so the call asks for
    // more than can come and listens for the whole 400 ms. Otherwise it stops once the expected
    // number of bytes is in.
    Bytes got = line->transact(read_req(1, 4, 2), expected.empty() ? SIZE_MAX : expected.size(),
                               expected.empty() ? 400 : kReplyWaitMs);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(got, GetParam().on_line);
    EXPECT_GE(ms, GetParam().min_ms);
    EXPECT_TRUE(line->drain(50).empty()) << "nothing after the reply";
    ASSERT_TRUE(bus.wait_idle(2000));
    ASSERT_EQ(bus.requests().size(), 1u);
    EXPECT_EQ(bus.requests()[0].reply, GetParam().recorded);
    // The counter covers stray frames alone, not the reply. A silent drive sends none, whatever
    // babble says.
    EXPECT_EQ(bus.stray_frames(), static_cast<size_t>(f.silent ? 0 : f.babble));
}

INSTANTIATE_TEST_SUITE_P(Cases, BabbleFault, ::testing::ValuesIn(kBabbleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Splits what the master received into stray frames of slave 7 and whatever follows.
size_t leading_strays(const Bytes& got, Bytes& rest) {
    // Compares whole 9-byte frames from the start and stops at the first that differs or is
    // incomplete. With 20 bytes that begin with two strays, n ends at 2, since a third would need
    // 27 bytes, and rest gets the last 2. An empty rest therefore proves that no stray was cut or
    // mixed with anything else.
    size_t n = 0;
    while ((n + 1) * kStray7.size() <= got.size() &&
           std::equal(kStray7.begin(), kStray7.end(), got.begin() + n * kStray7.size()))
        ++n;
    rest.assign(got.begin() + n * kStray7.size(), got.end());
    return n;
}

// A babble without a frame count, under slave 7 so that leading_strays recognises it. With for_ms
// at 0 it runs until the next request; otherwise it ends after that many milliseconds.
zetsim::Faults endless_babble(unsigned gap_ms, unsigned for_ms = 0) {
    zetsim::Faults f;
    f.babble = zetsim::kBabbleForever;
    f.babble_slave = 7;
    f.babble_gap_ms = gap_ms;
    f.babble_ms = for_ms;
    return f;
}

// What comes until the line is quiet for ms, at most 4 KiB: a stream that never
// ends cannot hold the test.
Bytes until_quiet(Line& line, int ms) { return line.receive(4096, ms, ms); }

TEST_F(FaultTest, EndlessBabbleLastsUntilTheNextRequest) {
    bus.add_drive(2);
    zetsim::Faults f = endless_babble(5);
    f.count = 1;
    drive->set_faults(f);
    ASSERT_TRUE(line->send(read_req(1, 4, 2)));
    // Stray frames keep coming, and no reply among them.
    Bytes rest;
    // Twenty frames are 180 bytes. The reply would show up as a non-empty rest, as it starts with
    // slave 1 instead of 7.
    EXPECT_GE(leading_strays(line->receive(20 * kStray7.size(), kReplyWaitMs, 500), rest), 20u);
    EXPECT_TRUE(rest.empty());
    ASSERT_TRUE(bus.wait_for_requests(1, kReplyWaitMs));
    EXPECT_TRUE(bus.requests()[0].reply.empty());

    // The next request ends the stream; a frame already on its way may come first.
    // Read once the bus has answered it: all of it is on the line by then.
    ASSERT_TRUE(line->send(read_req(2, 4, 2)));
    ASSERT_TRUE(bus.wait_for_requests(2, kReplyWaitMs));
    ASSERT_TRUE(bus.wait_idle(kReplyWaitMs));
    // The number of strays is ignored on purpose, because it depends on timing; only what follows
    // them is fixed.
    leading_strays(until_quiet(*line, 150), rest);
    EXPECT_EQ(rest, with_crc({2, 3, 4, 1, 2, 3, 4}));
    size_t sent = bus.stray_frames();
    EXPECT_TRUE(until_quiet(*line, 60).empty());
    // Sixty quiet milliseconds would have held about twelve more strays at a 5 ms gap, so an
    // unchanged counter shows that the stream has really ended and is not just unread.
    EXPECT_EQ(bus.stray_frames(), sent);
}

TEST_F(FaultTest, EndlessBabbleForADurationEndsByItself) {
    drive->set_faults(endless_babble(5, 100));
    ASSERT_TRUE(line->send(read_req(1, 4, 2)));
    ASSERT_TRUE(bus.wait_for_requests(1, kReplyWaitMs));
    ASSERT_TRUE(bus.wait_idle(kReplyWaitMs));  // the babble is over: all of it is on the line
    Bytes rest;
    size_t n = leading_strays(until_quiet(*line, 300), rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_GE(n, 3u);
    // Frames at 0, 5, ... 100 ms make at most 100 / 5 + 1 = 21. The lower bound is only 3, so that
    // a slow machine that sends fewer still passes.
    EXPECT_LE(n, 100u / 5 + 1);
    EXPECT_EQ(bus.stray_frames(), n);
}

TEST_F(FaultTest, EndlessBabbleNobodyReadsDoesNotHoldUpTheNextRequest) {
    bus.add_drive(2);
    drive->set_faults(endless_babble(0));
    ASSERT_TRUE(line->send(read_req(1, 4, 2)));
    // The terminal's queue fills up while nobody reads.
    ASSERT_TRUE(eventually([&] {
        // A count above zero that does not move for 30 ms means that the babble has started and is
        // now stalled on a full queue. Without the first condition the check could succeed before
        // the first frame.
        size_t before = bus.stray_frames();
        usleep(30000);
        return before > 0 && bus.stray_frames() == before;
    }));
    // Without flushing what has queued up: the bus must not be stuck waiting for room.
    bus.clear_requests();
    ASSERT_TRUE(line->send(read_req(2, 4, 2)));
    EXPECT_TRUE(bus.wait_for_requests(1, kReplyWaitMs));
    Bytes got = line->receive(1 << 16, kReplyWaitMs, 200);
    ASSERT_GE(got.size(), 9u);
    // Only the last 9 bytes are compared, since the amount of babble queued before them is not
    // fixed. The size check above must come first, or end() - 9 would point before the buffer.
    EXPECT_EQ(Bytes(got.end() - 9, got.end()), with_crc({2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(FaultTest, SilentAndExceptionDoNotCarryOutTheRequest) {
    drive->set_faults([] {
        zetsim::Faults f;
        f.silent = true;
        return f;
    }());
    EXPECT_TRUE(line->transact(write1(1, 3000, 7), 8, 100).empty());
    EXPECT_EQ(drive->get_register(3000), 0);

    drive->set_faults([] {
        zetsim::Faults f;
        f.exception_code = 2, f.exception_first = 2999, f.exception_last = 3001;
        return f;
    }());
    // The write covers registers 2990 to 3001 and overlaps the faulty range only at its end. It is
    // refused as a whole: register 2990, outside the range, must stay 0 too.
    EXPECT_EQ(line->transact(write_n(1, 2990, std::vector<uint16_t>(12, 9)), 5),
              exception(1, 0x10, 2));
    EXPECT_EQ(drive->get_register(2990), 0);
    EXPECT_EQ(drive->get_register(3000), 0);

    // Other faults only spoil the reply: the write is done.
    drive->set_faults([] {
        zetsim::Faults f;
        f.bad_crc = true;
        return f;
    }());
    line->transact(write1(1, 3000, 7), 8);
    EXPECT_EQ(drive->get_register(3000), 7);
}

TEST_F(FaultTest, SendOnlyVendorRequestInExceptionRangeStaysUnanswered) {
    zetsim::Faults f;
    f.exception_code = 4, f.exception_first = 0, f.exception_last = 65535;
    drive->set_faults(f);
    // The third argument of vendor is 0 for a send-only request and 1 for one that wants a reply.
    // The range spans all registers, so the flag alone decides whether exception 4 is sent.
    EXPECT_TRUE(line->transact(vendor(1, 3000, 0, {0, 1}), SIZE_MAX, 150).empty());
    EXPECT_EQ(line->transact(vendor(1, 3000, 1, {0, 1}), 5), exception(1, 0x64, 4));
}

TEST_F(FaultTest, CountLimitsTheFaultsToTheNextRequests) {
    zetsim::Faults f;
    f.silent = true;
    f.count = 2;
    drive->set_faults(f);
    EXPECT_TRUE(line->transact(read_req(1, 4, 2), 9, 100).empty());
    EXPECT_TRUE(line->transact(read_req(1, 4, 2), 9, 100).empty());
    EXPECT_EQ(line->transact(read_req(1, 4, 2), 9), kGood);
    // Once the count is used up, the drive's faults read back as cleared, with count at -1, rather
    // than as the old settings with a count of 0.
    EXPECT_FALSE(drive->faults().silent);
    EXPECT_EQ(drive->faults().count, -1);
}

TEST_F(FaultTest, CountOnlyCountsRequestsToThatDrive) {
    bus.add_drive(2);
    zetsim::Faults f;
    f.bad_crc = true;
    f.count = 1;
    drive->set_faults(f);
    // This request goes to drive 2 first: were it counted, the single fault would be used up and
    // the next reply from drive 1 would be good.
    EXPECT_EQ(line->transact(read_req(2, 4, 2), 9).size(), 9u);
    EXPECT_EQ(line->transact(read_req(1, 4, 2), 9), bad_crc(kGood));
    EXPECT_EQ(line->transact(read_req(1, 4, 2), 9), kGood);
}

TEST_F(FaultTest, DelayBeforeTheReply) {
    zetsim::Faults f;
    f.delay_ms = 150;
    drive->set_faults(f);
    auto t0 = Clock::now();
    Bytes got = line->transact(read_req(1, 4, 2), 9, 3000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(got, kGood);
    EXPECT_GE(ms, 145);
}

// The reply comes 1.5 s after the master's 100 ms budget: a master thread that a
// loaded machine holds back between its request and its wait still gives up first.
TEST_F(FaultTest, LateReplyIsStillWrittenAfterTheMasterGaveUp) {
    zetsim::Faults f;
    f.delay_ms = 1600;
    drive->set_faults(f);
    EXPECT_TRUE(line->transact(read_req(1, 4, 2), 9, 100).empty());  // master's budget ran out
    // The wait for the record comes before wait_idle, so that the bus is known to have taken the
    // request; idle then means that the delayed reply has been written.
    ASSERT_TRUE(bus.wait_for_requests(1, kReplyWaitMs));
    EXPECT_TRUE(bus.wait_idle(kReplyWaitMs));
    EXPECT_EQ(line->receive(kGood.size()), kGood);
    EXPECT_TRUE(line->drain(50).empty());
}

TEST_F(FaultTest, DelayBetweenReplyBytes) {
    zetsim::Faults f;
    f.byte_delay_ms = 10;
    drive->set_faults(f);
    auto t0 = Clock::now();
    Bytes got = line->transact(read_req(1, 4, 2), 9, 1000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(got, kGood);
    // Nine bytes have eight pauses between them, so 80 ms less 5 ms of tolerance.
    EXPECT_GE(ms, 8 * 10 - 5);
}

// Long work on the line: a pending delay, an endless babble, a long one.
struct PendingCase {
    const char* name;
    std::function<void(zetsim::Faults&)> set;
};
// These outlast the tests' 2 s limit by far: 20 s for the delay, 100000 x 5 ms = 500 s for the
// long babble, and no end for the others. The 20 s gap checks that a wait between strays can be
// broken off as well.
const PendingCase kPendingCases[] = {
    {"delay", [](zetsim::Faults& f) { f.delay_ms = 20000; }},
    {"endless_babble", [](zetsim::Faults& f) { f.babble = zetsim::kBabbleForever; }},
    {"long_babble", [](zetsim::Faults& f) { f.babble = 100000, f.babble_gap_ms = 5; }},
    {"slow_endless_babble",
     [](zetsim::Faults& f) { f.babble = zetsim::kBabbleForever, f.babble_gap_ms = 20000; }},
};

class PendingWork : public FaultTest, public ::testing::WithParamInterface<PendingCase> {
protected:
    // The base SetUp must run first, as it provides the drive, bus and line used here. Waiting for
    // the recorded request makes sure that the bus has taken up the work before the test body
    // stops it; otherwise the test could pass with nothing pending.
    void SetUp() override {
        FaultTest::SetUp();
        zetsim::Faults f;
        GetParam().set(f);
        drive->set_faults(f);
        ASSERT_TRUE(line->send(read_req(1, 4, 2)));
        ASSERT_TRUE(bus.wait_for_requests(1, 1000));
    }
};

TEST_P(PendingWork, StopDoesNotWaitForIt) {
    auto t0 = Clock::now();
    bus.stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

// Same limit as for stop, but through hang_up, which must also leave the bus marked as hung up.
TEST_P(PendingWork, HangUpDoesNotWaitForIt) {
    auto t0 = Clock::now();
    bus.hang_up();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(bus.hung_up());
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingWork, ::testing::ValuesIn(kPendingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
