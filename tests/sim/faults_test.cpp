// Fault injection: how each fault changes the reply on the line.
#include <gtest/gtest.h>

#include <functional>

#include "one_drive_fixture.h"
#include "zetsim/simulator.h"

using namespace simtest;

namespace {

class FaultTest : public OneDriveTest {};

// Read of registers 4-5 (default 0x0102, 0x0304), answered normally as:
const Bytes kGood = with_crc({1, 3, 4, 0x01, 0x02, 0x03, 0x04});

struct ReplyCase {
  const char* name;
  std::function<void(zetsim::Faults&)> set;
  Bytes expected;
};

Bytes bad_crc(Bytes b) {
  b[b.size() - 1] ^= 0xFF;
  b[b.size() - 2] ^= 0xFF;
  return b;
}
Bytes plus(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

const ReplyCase kReplyCases[] = {
    {"none", [](zetsim::Faults&) {}, kGood},
    {"silent", [](zetsim::Faults& f) { f.silent = true; }, {}},
    {"bad_crc", [](zetsim::Faults& f) { f.bad_crc = true; }, bad_crc(kGood)},
    {"other_slave", [](zetsim::Faults& f) { f.other_slave = 2; }, with_crc({2, 3, 4, 1, 2, 3, 4})},
    {"other_function", [](zetsim::Faults& f) { f.other_function = 4; }, with_crc({1, 4, 4, 1, 2, 3, 4})},
    {"other_both", [](zetsim::Faults& f) { f.other_slave = 5, f.other_function = 6; },
     with_crc({5, 6, 4, 1, 2, 3, 4})},
    {"extra", [](zetsim::Faults& f) { f.extra = {0xAA, 0xBB}; }, plus(kGood, {0xAA, 0xBB})},
    {"cut", [](zetsim::Faults& f) { f.cut_bytes = 3; }, Bytes(kGood.begin(), kGood.begin() + 6)},
    {"cut_all", [](zetsim::Faults& f) { f.cut_bytes = 100; }, {}},
    {"exception_touching_last",
     [](zetsim::Faults& f) { f.exception_code = 2, f.exception_first = 5, f.exception_last = 9; },
     exception(1, 3, 2)},
    {"exception_touching_first",
     [](zetsim::Faults& f) { f.exception_code = 4, f.exception_first = 0, f.exception_last = 4; },
     exception(1, 3, 4)},
    {"exception_elsewhere",
     [](zetsim::Faults& f) { f.exception_code = 2, f.exception_first = 6, f.exception_last = 100; }, kGood},
    {"exception_with_bad_crc",
     [](zetsim::Faults& f) { f.exception_code = 3, f.exception_first = 4, f.exception_last = 4, f.bad_crc = true; },
     bad_crc(exception(1, 3, 3))},
};

class ReplyFault : public FaultTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFault, ChangesTheReplyAsSet) {
  zetsim::Faults f;
  GetParam().set(f);
  drive->set_faults(f);
  Bytes got = line->transact(read_req(1, 4, 2), SIZE_MAX, 300);
  EXPECT_EQ(got, GetParam().expected);
  // The request is recorded whatever the fault, with the reply as planned.
  ASSERT_TRUE(bus.wait_for_requests(1, 1000));
  EXPECT_EQ(bus.requests()[0].reply, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyFault, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, SilentAndExceptionDoNotCarryOutTheRequest) {
  drive->set_faults([] { zetsim::Faults f; f.silent = true; return f; }());
  EXPECT_TRUE(line->transact(write1(1, 3000, 7), 8, 100).empty());
  EXPECT_EQ(drive->get_register(3000), 0);

  drive->set_faults([] {
    zetsim::Faults f;
    f.exception_code = 2, f.exception_first = 2999, f.exception_last = 3001;
    return f;
  }());
  EXPECT_EQ(line->transact(write_n(1, 2990, std::vector<uint16_t>(12, 9)), 5), exception(1, 0x10, 2));
  EXPECT_EQ(drive->get_register(2990), 0);
  EXPECT_EQ(drive->get_register(3000), 0);

  // Other faults only spoil the reply: the write is done.
  drive->set_faults([] { zetsim::Faults f; f.bad_crc = true; return f; }());
  line->transact(write1(1, 3000, 7), 8);
  EXPECT_EQ(drive->get_register(3000), 7);
}

TEST_F(FaultTest, SendOnlyVendorRequestInExceptionRangeStaysUnanswered) {
  zetsim::Faults f;
  f.exception_code = 4, f.exception_first = 0, f.exception_last = 65535;
  drive->set_faults(f);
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
  EXPECT_FALSE(drive->faults().silent);
  EXPECT_EQ(drive->faults().count, -1);
}

TEST_F(FaultTest, CountOnlyCountsRequestsToThatDrive) {
  bus.add_drive(2);
  zetsim::Faults f;
  f.bad_crc = true;
  f.count = 1;
  drive->set_faults(f);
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

TEST_F(FaultTest, LateReplyIsStillWrittenAfterTheMasterGaveUp) {
  zetsim::Faults f;
  f.delay_ms = 300;
  drive->set_faults(f);
  EXPECT_TRUE(line->transact(read_req(1, 4, 2), 9, 100).empty());  // master's budget ran out
  ASSERT_TRUE(bus.wait_for_requests(1, 1000));
  EXPECT_TRUE(bus.wait_idle(3000));
  EXPECT_EQ(line->drain(100), kGood);
}

TEST_F(FaultTest, DelayBetweenReplyBytes) {
  zetsim::Faults f;
  f.byte_delay_ms = 10;
  drive->set_faults(f);
  auto t0 = Clock::now();
  Bytes got = line->transact(read_req(1, 4, 2), 9, 1000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(got, kGood);
  EXPECT_GE(ms, 8 * 10 - 5);
}

TEST_F(FaultTest, StopDoesNotWaitForAPendingDelay) {
  zetsim::Faults f;
  f.delay_ms = 20000;
  drive->set_faults(f);
  ASSERT_TRUE(line->send(read_req(1, 4, 2)));
  ASSERT_TRUE(bus.wait_for_requests(1, 1000));
  auto t0 = Clock::now();
  bus.stop();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(FaultTest, HangUpDuringAPendingDelay) {
  zetsim::Faults f;
  f.delay_ms = 20000;
  drive->set_faults(f);
  ASSERT_TRUE(line->send(read_req(1, 4, 2)));
  ASSERT_TRUE(bus.wait_for_requests(1, 1000));
  auto t0 = Clock::now();
  bus.hang_up();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(bus.hung_up());
}

}  // namespace
