// The receive loop and the checks of a reply, through a register read on the
// scripted channel: the per-byte reply budget, completion by count, exception
// replies, stray replies, overflow, and failures of the purge, the write and the
// read with their lines and the state of the channel afterwards.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/transport_fixture.h"
#include "transport/convert_words.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// The frame that a read of one register at address 0 from slave 1 must put on the line; ReplyTable
// compares it byte for byte with what was sent, CRC included.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
// Slave, function, byte count, two data bytes and two CRC bytes make the 7. The tests cut this
// reply at chosen places to move single bytes around the budget.
const Bytes kGood = ReadReply(1, {0x12, 0x34});  // 7 bytes
// Function 0x03 with the top bit set gives 0x83. With its code and CRC the frame is five bytes
// long, shorter than the normal reply, so it needs its own completion rule.
const Bytes kException = WithCrc({0x01, 0x83, 0x02});

// With the same n, Head and Tail split a frame into two parts that together give it back
// unchanged. n must not exceed the frame's length, because neither checks it.
Bytes Head(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}
Bytes Tail(const Bytes& b, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(n), b.end());
}

// Each delay counts from the chunk before it, so the first chunk of b is timed from the last chunk
// of a. The parameter a is a copy, which leaves the caller's list as it was.
std::vector<Chunk> Then(std::vector<Chunk> a, const std::vector<Chunk>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kTimeoutNothing =
    "[Error]RecvPacket(P1, S1, C0x03) Recv Timeout [Nothing Received]";
// n counts the bytes of the reply being collected when the wait ends. Bytes of a stray reply that
// was already dropped are not in it: a time-out after a stray reads "Nothing Received".
std::string TimeoutRead(int n) {
    return "[Error]RecvPacket(P1, S1, C0x03) Recv Timeout [Read:" + std::to_string(n) + "]";
}

// One scripted reply to the same one-register read, with everything that must be visible
// afterwards: return value, log lines and counters.
struct ReplyCase {
    const char* name;
    std::vector<Chunk> reply;
    std::int32_t result;
    std::vector<std::string> lines;  // after the request, the summary line included
    // Separate from the command's failure. A damaged CRC fails the command with 0 here, while two
    // stray replies before a good one give 2 and the command still succeeds.
    std::uint16_t errors;            // reception errors counted
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReplyCase> ReplyCases() {
    // The three stray frames carry a valid CRC and have the length of the expected reply, so they
    // complete by count and reach the slave and function checks. Their data differs from 0x1234,
    // so a stray taken for the answer would show in the value.
    const Bytes fromSlave2 = ReadReply(2, {0x55, 0x66});
    const Bytes otherFunction = WithCrc({0x01, 0x04, 0x02, 0x55, 0x66});
    const Bytes bothDiffer = WithCrc({0x02, 0x04, 0x02, 0x55, 0x66});
    // The limits are tried on both sides. With three bytes at 5 ms, the rest at 105 ms is 100 ms
    // after the last byte and still counts; at 106 ms the gap is 101 ms and the attempt has ended
    // with three bytes read. A stray reply restarts the budget in the same way.
    return {
        {"whole_reply_at_once", {At(1, kGood)}, RETURN_OK, {}, 0},
        {"first_byte_exactly_at_the_budget", {At(100, kGood)}, RETURN_OK, {}, 0},
        {"first_byte_one_ms_late_is_dropped",
         {At(101, kGood)},
         RETURN_R_NORESPONSE,
         {kTimeoutNothing, CommandLine(3, "RETURN_R_NORESPONSE")},
         1},
        {"every_gap_equal_to_the_budget", Trickle(kGood, 100), RETURN_OK, {}, 0},
        {"stops_after_three_bytes",
         {At(5, Head(kGood, 3))},
         RETURN_R_NORESPONSE,
         {TimeoutRead(3), Dump(Head(kGood, 3)), CommandLine(3, "RETURN_R_NORESPONSE")},
         1},
        {"rest_arrives_one_ms_after_the_budget",
         {At(5, Head(kGood, 3)), At(101, Tail(kGood, 3))},
         RETURN_R_NORESPONSE,
         {TimeoutRead(3), Dump(Head(kGood, 3)), CommandLine(3, "RETURN_R_NORESPONSE")},
         1},
        {"rest_arrives_exactly_at_the_budget",
         {At(5, Head(kGood, 3)), At(100, Tail(kGood, 3))},
         RETURN_OK,
         {},
         0},
        {"last_byte_late",
         Then(Trickle(Head(kGood, 6), 50), {At(101, Tail(kGood, 6))}),
         RETURN_R_NORESPONSE,
         {TimeoutRead(6), Dump(Head(kGood, 6)), CommandLine(3, "RETURN_R_NORESPONSE")},
         1},
        {"nothing_at_all",
         {},
         RETURN_R_NORESPONSE,
         {kTimeoutNothing, CommandLine(3, "RETURN_R_NORESPONSE")},
         1},
        {"damaged_crc",
         {At(1, WithBadCrc({0x01, 0x03, 0x02, 0x12, 0x34}))},
         RETURN_A_CORRUPTRECVDATA,
         {CommandLine(3, "RETURN_A_CORRUPTRECVDATA")},
         0},
        {"exception_reply",
         {At(1, kException)},
         RETURN_COMMAND_ERROR,
         {"[Error]RecvPacket(P1, S1, C0x03) Packet Command Error.", Dump(kException),
          CommandLine(3, "RETURN_COMMAND_ERROR")},
         1},
        {"exception_reply_with_damaged_crc",
         {At(1, WithBadCrc({0x01, 0x83, 0x02}))},
         RETURN_A_CORRUPTRECVDATA,
         {CommandLine(3, "RETURN_A_CORRUPTRECVDATA")},
         0},
        // The slave number of an exception reply is not compared.
        {"exception_reply_from_another_slave",
         {At(1, WithCrc({0x07, 0x83, 0x02}))},
         RETURN_COMMAND_ERROR,
         {"[Error]RecvPacket(P1, S1, C0x03) Packet Command Error.",
          Dump(WithCrc({0x07, 0x83, 0x02})), CommandLine(3, "RETURN_COMMAND_ERROR")},
         1},
        {"other_slave_then_the_right_reply_within_a_fresh_budget",
         {At(1, fromSlave2), At(100, kGood)},
         RETURN_OK,
         {"[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)"},
         1},
        {"other_slave_then_the_right_reply_one_ms_too_late",
         {At(1, fromSlave2), At(101, kGood)},
         RETURN_R_NORESPONSE,
         {"[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)",
          kTimeoutNothing, CommandLine(3, "RETURN_R_NORESPONSE")},
         2},
        {"other_function_then_the_right_reply",
         {At(1, otherFunction), At(10, kGood)},
         RETURN_OK,
         {"[Error]RecvPacket(P1, S1, C0x03) Different Command. (Recv_Cmd 0x04)"},
         1},
        {"slave_and_function_differ_two_lines_one_error",
         {At(1, bothDiffer), At(10, kGood)},
         RETURN_OK,
         {"[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)",
          "[Error]RecvPacket(P1, S1, C0x03) Different Command. (Recv_Cmd 0x04)"},
         1},
        {"two_stray_replies_then_the_right_one",
         {At(1, fromSlave2), At(20, fromSlave2), At(20, kGood)},
         RETURN_OK,
         {"[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)",
          "[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)"},
         2},
        // A stray reply with a damaged CRC ends the command: the CRC comes first.
        {"stray_reply_with_damaged_crc",
         {At(1, WithBadCrc({0x02, 0x03, 0x02, 0x55, 0x66}))},
         RETURN_A_CORRUPTRECVDATA,
         {CommandLine(3, "RETURN_A_CORRUPTRECVDATA")},
         0},
    };
}

// The same table with the clock far from and right at the 32-bit wrap-around.
class ReplyTable : public TransportTest,
                   public ::testing::WithParamInterface<std::tuple<ReplyCase, std::uint32_t>> {
protected:
    // The second start value, 0xFFFFFFA0, lies 96 ms before the wrap. A reply due after 100 ms
    // then arrives at clock value 4, so a deadline compared as a plain number instead of by
    // unsigned difference would give a wrong result.
    std::uint32_t StartClock() const override { return std::get<1>(GetParam()); }
};

TEST_P(ReplyTable, ResultLinesAndCounts) {
    const ReplyCase& c = std::get<0>(GetParam());
    line_.Reply(c.reply);
    // Starts with a value that no scripted reply contains, so a success that stored nothing would
    // fail the check for 0x1234 below.
    std::uint16_t value = 0xAAAA;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &value, transport::kModeSwap16), c.result);

    EXPECT_EQ(HexFrames(line_.Sent()), Lines{Hex(kReadRequest)}) << "one send, whatever the reply";
    EXPECT_EQ(tail_.Next(), c.lines);
    const auto st = cb_->StatisticsSnapshot();
    EXPECT_EQ(st.commands, 1u);
    EXPECT_EQ(st.slaveCommands[1], 1u);
    // Errors are charged to the slave that was asked, not to the one that answered: a stray reply
    // from slave 2 raises the count of slave 1.
    EXPECT_EQ(st.errors, c.errors);
    EXPECT_EQ(st.slaveErrors[1], c.errors);
    // A command fails at most once, however many reception errors it met. The late reply after a
    // stray has 2 errors but 1 failure.
    EXPECT_EQ(st.failures, c.result == RETURN_OK ? 0 : 1);
    EXPECT_EQ(st.slaveFailures[1], c.result == RETURN_OK ? 0 : 1);
    if (c.result == RETURN_OK) {
        // The wire carries 0x12 before 0x34, so this also checks that the swapping mode puts the
        // first byte into the high half.
        EXPECT_EQ(value, 0x1234);
    }
    // Bad, foreign or absent replies leave the channel open; it is closed by failures of the
    // device calls, as the channel tests below show.
    EXPECT_TRUE(cb_->IsChannelOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Recv, ReplyTable,
    ::testing::Combine(::testing::ValuesIn(ReplyCases()), ::testing::Values(1000u, 0xFFFFFFA0u)),
    [](const ::testing::TestParamInfo<std::tuple<ReplyCase, std::uint32_t>>& i) {
        // The test framework needs a unique name for each parameter pair, so the second clock
        // value adds a suffix; without it both runs of a case would have the same name.
        return std::string(std::get<0>(i.param).name) +
               (std::get<1>(i.param) == 1000u ? "" : "_across_the_wrap");
    });

// ---------------------------------------------------------------- a babbling line

// A line that keeps delivering replies for another slave: the attempt waits
// past them within the stray limit, then ends in RETURN_A_INCORRECTTARGET
// after its one send.
struct BabbleCase {
    const char* name;
    // Must stay within the 100 ms budget, or the attempt would end as a time-out before any stray
    // limit is reached.
    std::uint32_t gapMs;  // between two stray replies, the first after the write
    std::size_t strays;   // stray replies until the attempt gives up
};

void PrintTo(const BabbleCase& c, std::ostream* os) { *os << c.name; }

class Babble : public TransportTest, public ::testing::WithParamInterface<BabbleCase> {};

// Two limits can end the attempt, a number of strays and a total time since the send. Without
// them, each stray would grant a fresh budget and a babbling line could hold the caller for as
// long as it went on.
TEST_P(Babble, TheAttemptGivesUpWithinTheStrayLimit) {
    const BabbleCase& c = GetParam();
    std::vector<Chunk> babble;
    // Sixty replies are more than either case uses up, so the script cannot run dry and turn the
    // expected result into a time-out.
    for (int i = 0; i < 60; ++i) babble.push_back(At(c.gapMs, ReadReply(2, {0x55, 0x66})));
    line_.Reply(babble);
    std::uint16_t value = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &value, transport::kModeSwap16),
              RETURN_A_INCORRECTTARGET);
    EXPECT_EQ(line_.Sent().size(), 1u);
    // Every stray is logged on its own, then the give-up line states their number, and the summary
    // of the command comes last.
    Lines expected(c.strays,
                   "[Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 2)");
    expected.push_back("[Error]RecvPacket(P1, S1, C0x03) Gave up after " +
                       std::to_string(c.strays) + " stray replies.");
    expected.push_back(CommandLine(3, "RETURN_A_INCORRECTTARGET"));
    EXPECT_EQ(tail_.Next(), expected);
    const auto st = cb_->StatisticsSnapshot();
    // The give-up adds no error of its own: the count equals the number of strays.
    EXPECT_EQ(st.errors, c.strays);
    EXPECT_EQ(st.failures, 1);
    EXPECT_TRUE(cb_->IsChannelOpen());
}

// At 2 ms apart, the 31st stray arrives after 62 ms, far from the time limit. At 90 ms apart, the
// fourth arrives at 360 ms and the wait goes on; the fifth arrives at 450 ms, past the 400 ms, and
// ends it.
INSTANTIATE_TEST_SUITE_P(Recv, Babble,
                         ::testing::Values(
                             // Fast babble: the count ends the attempt.
                             BabbleCase{"thirty_one_stray_replies", 2, 31},
                             // Slow babble, each stray reply within the budget of the one before:
                             // four budgets (400 ms) after the send the attempt ends.
                             BabbleCase{"four_budgets_after_the_send", 90, 5}),
                         [](const ::testing::TestParamInfo<BabbleCase>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------- timing

class RecvTiming : public TransportTest {};

// The largest budget: every read waits (the wait once wrapped to 0, and the
// loop spun without waiting).
TEST_F(RecvTiming, TheLargestBudgetWaitsInsteadOfSpinning) {
    // Address 0 and count 1, high byte first. The request is built by hand because the call to
    // ReadRegisters takes no budget, and this test needs to set one.
    const std::uint8_t data[4] = {0x00, 0x00, 0x00, 0x01};
    transport::ModbusRequest rq;
    rq.slave = 1;
    rq.function = 0x03;
    rq.data = data;
    rq.dataLength = 4;
    // Counts the byte count and the two data bytes only. Slave, function and CRC come on top and
    // give the 7 bytes of the scripted reply.
    rq.expectedReplyLength = 3;
    // The highest 32-bit value: adding even 1 ms to it gives 0, so a wait computed as budget plus
    // a margin has to be guarded against the overflow.
    rq.replyBudgetMs = 0xFFFFFFFFu;
    // The second part arrives 12 seconds after the send, far beyond the usual 100 ms, so success
    // shows that the given budget is really in force.
    line_.Reply({At(5000, Head(kGood, 3)), At(7000, Tail(kGood, 3))});
    EXPECT_EQ(transport::TransportPeer::Transact(*cb_, rq), RETURN_OK);
    for (const ReadCall& r : line_.Reads()) EXPECT_GT(r.timeoutMs, 0u);
}

TEST_F(RecvTiming, TimeOutComesJustAfterTheBudgetFromTheLastByte) {
    const std::uint32_t t0 = FakeClock::Now();
    line_.Reply({At(30, Head(kGood, 2)), At(40, Bytes{kGood[2]})});
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_R_NORESPONSE);
    // Two bytes arrive at 30 ms and the third 40 ms later, at 70 ms. The wait must be measured
    // from there; measured from the send, it would end about 70 ms too early.
    const std::uint32_t lastByte = t0 + 70;
    const std::uint32_t waited = FakeClock::Now() - lastByte;
    // Strictly more than 100, because a byte that comes exactly at the budget is still accepted,
    // so the loop may not give up at that moment.
    EXPECT_GT(waited, 100u);
    EXPECT_LE(waited, 102u) << "the loop waits no longer than the poll granularity";
}

// Ten registers would take 3 + 20 + 2 = 25 bytes. Once the function byte shows an exception, the
// loop must stop at five, or each exception would cost a full budget of waiting.
TEST_F(RecvTiming, ExceptionReplyIsCompleteAtItsFifthByteWithoutWaiting) {
    const std::uint32_t t0 = FakeClock::Now();
    // The exception trickles in; more bytes would follow later.
    line_.Reply(Then(Trickle(kException, 10), {At(50, Bytes{0xEE, 0xEE})}));
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 10, &v, transport::kModeSwap16), RETURN_COMMAND_ERROR);
    // Five bytes at 10 ms each make the 50 ms. The fake clock moves with the waiting, so one extra
    // wait would show here.
    EXPECT_EQ(FakeClock::Now(), t0 + 50) << "returned at the arrival of the fifth byte";
    const auto reads = line_.Reads();
    ASSERT_FALSE(reads.empty());
    EXPECT_GT(reads.back().returned, 0) << "no read after the fifth byte";
    // The two 0xEE bytes are due 50 ms after the exception; they are still to come and must not
    // have been consumed.
    EXPECT_EQ(line_.PendingBytes(), 2u);
}

// Completion is decided by count alone. Reading on to see whether the line falls silent would
// delay each good reply by a budget and mix foreign bytes into the buffer.
TEST_F(RecvTiming, CompleteReplyEndsAtItsLastByteAndLeavesExtraBytesUnread) {
    const std::uint32_t t0 = FakeClock::Now();
    Bytes longer = kGood;
    longer.push_back(0x99);
    longer.push_back(0x98);
    line_.Reply({At(3, longer), At(10, Bytes{0x97})});
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(FakeClock::Now(), t0 + 3);
    // Two surplus bytes arrived together with the reply, and the third is due 10 ms later; pending
    // bytes include those not yet arrived.
    EXPECT_EQ(line_.PendingBytes(), 3u) << "bytes after a complete reply are not read";

    // The next request purges what has arrived meanwhile and reads its own reply.
    FakeClock::Advance(20);
    // The clock was advanced by 20 ms so that the third surplus byte has arrived as well. The
    // purge before the second request then drops all three, which otherwise would be read as the
    // start of this reply.
    line_.ReplyFrame(ReadReply(1, {0x56, 0x78}));
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(v, 0x5678);
    EXPECT_TRUE((tail_.Next()).empty());
}

// Keeps the rule that one reply's bytes never enter the buffer of another: asking for more than is
// missing could swallow the start of the reply that follows a stray.
TEST_F(RecvTiming, ReadsNeverAskForMoreThanTheBytesStillMissing) {
    // A reply in irregular pieces, with a stray reply before it.
    const Bytes stray = ReadReply(2, {0, 0, 0, 0});
    const Bytes good = ReadReply(1, {1, 2, 3, 4});  // 9 bytes
    line_.Reply({At(1, Head(stray, 4)), At(2, Tail(stray, 4)), At(3, Head(good, 1)),
                 At(4, Bytes(good.begin() + 1, good.begin() + 6)), At(5, Tail(good, 6))});
    std::uint32_t v = 0;
    ASSERT_EQ(cb_->ReadRegisters(1, 0, 2, &v, transport::kModeSwap32), RETURN_OK);
    EXPECT_EQ(v, 0x01020304u);
    // Replays the reads to follow how full the buffer was. After the first 4 bytes of the stray, a
    // read may ask for at most 5; after 1 and then 5 bytes of the good reply, for at most 3.
    std::uint32_t have = 0;
    for (const ReadCall& r : line_.Reads()) {
        EXPECT_LE(r.asked, 9u - have) << "after " << have << " bytes";
        // A read that ends without data returns nothing to add, so the limit for the next one
        // stays the same.
        if (r.returned > 0) have += static_cast<std::uint32_t>(r.returned);
        if (have == 9) have = 0;  // the stray reply is complete: the next one starts
    }
}

// With 75 bytes 99 ms apart, the reply takes 7425 ms. A budget for the whole reply would cut it
// off after the first byte, whereas each gap taken alone is within 100 ms.
TEST_F(RecvTiming, BudgetRestartsWithEveryByteOverALongReply) {
    // 35 registers, one byte every 99 ms: 75 bytes over more than seven seconds.
    Bytes data(70);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    line_.Reply(Trickle(ReadReply(1, data), 99));
    Bytes dst(70, 0);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 35, dst.data(), transport::kModeRaw), RETURN_OK);
    EXPECT_EQ(Hex(dst), Hex(data));
}

// The last two arguments are a budget of 50 ms and the quiet flag. Probing for slaves that may not
// exist is expected to time out, so such a silence must fill neither the log nor the failure
// counters.
TEST_F(RecvTiming, QuietFlagLogsAndCountsNoTimeOut) {
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    const std::uint32_t t0 = FakeClock::Now();
    EXPECT_EQ(cb_->ReportSlaveId(1, &word, &byte, 50, 1), RETURN_R_NORESPONSE);
    EXPECT_GT(FakeClock::Now() - t0, 50u) << "the caller's budget is used";
    EXPECT_LE(FakeClock::Now() - t0, 52u);
    EXPECT_TRUE((tail_.Next()).empty());
    const auto st = cb_->StatisticsSnapshot();
    // The attempt still counts as a command, for the port and for the slave, even though its
    // time-out leaves no other trace.
    EXPECT_EQ(st.commands, 1u);
    EXPECT_EQ(st.slaveCommands[1], 1u);
    EXPECT_EQ(st.errors, 0);
    EXPECT_EQ(st.failures, 0);
    EXPECT_EQ(st.slaveFailures[1], 0);
}

TEST_F(RecvTiming, QuietFlagStillReportsOtherFailures) {
    // A damaged identification reply: logged, but not counted as a failure.
    line_.ReplyFrame(WithBadCrc({0x01, 0x11, 0x03, 0x10, 0x20, 0x30}));
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(cb_->ReportSlaveId(1, &word, &byte, 50, 1), RETURN_A_CORRUPTRECVDATA);
    EXPECT_EQ(tail_.Next(), Lines{"[Error]Command(P1, S1, C0x11) return RETURN_A_CORRUPTRECVDATA"});
    // With the quiet flag, the failure counter stays at 0 for a damaged reply too, although the
    // summary line is written.
    EXPECT_EQ(cb_->StatisticsSnapshot().failures, 0);

    // A stray reply is still written and counted as a reception error.
    line_.Reply({At(1, WithCrc({0x02, 0x11, 0x03, 0x10, 0x20, 0x30}))});
    EXPECT_EQ(cb_->ReportSlaveId(1, &word, &byte, 50, 1), RETURN_R_NORESPONSE);
    // The stray line stands alone: the silence that follows it ends in a time-out, and that is the
    // part the flag suppresses.
    EXPECT_EQ(tail_.Next(),
              Lines{"[Error]RecvPacket(P1, S1, C0x11) Different Slave Number. (Recv_Slave 2)"});
    // One in total, from the stray. The damaged CRC of the command before added no reception
    // error.
    EXPECT_EQ(cb_->StatisticsSnapshot().errors, 1);
}

// ---------------------------------------------------------------- overflow

class RecvOverflow : public TransportTest {};

// Makes a frame that looks like a normal reply from its first bytes on but has no CRC, for reads
// that cannot complete. The filler depends on the position (index 3 holds 39), so a dump with
// missing or shifted bytes differs from the expected one.
Bytes LongReply(std::size_t total) {
    Bytes f{0x01, 0x03, 0xFC};
    while (f.size() < total) f.push_back(static_cast<std::uint8_t>(f.size() * 13));
    return f;
}

TEST_F(RecvOverflow, A513thByteOverflowsTheBuffer) {
    // One byte too many, a few and many: the result and the dump must not depend on how far the
    // reply runs over.
    for (std::size_t total : {513u, 520u, 600u}) {
        SCOPED_TRACE(total);
        const Bytes reply = LongReply(total);
        line_.ReplyFrame(reply);
        Bytes dst(508, 0);
        // 254 registers need 3 + 508 + 2 = 513 bytes, one more than the 512 of the buffer, so it
        // fills before the reply can be complete. Each round also shows that leftovers of the last
        // one are gone, since its dump must start with the new frame.
        EXPECT_EQ(cb_->ReadRegisters(1, 0, 254, dst.data(), transport::kModeRaw),
                  RETURN_R_DATAOVERFLOW);
        // The dump ends at 512 bytes, the part that fitted.
        EXPECT_EQ(tail_.Next(),
                  (Lines{"[Error]RecvPacket(P1, S1, C0x03) Recv. queue was overflowed.",
                         Dump(Head(reply, 512)), CommandLine(3, "RETURN_R_DATAOVERFLOW")}));
    }
    const auto st = cb_->StatisticsSnapshot();
    EXPECT_EQ(st.errors, 3);
    EXPECT_EQ(st.failures, 3);
}

// A full buffer is not yet an overflow. The read still lacks its 513th byte, and only the arrival
// of a further byte would be reported as one; silence is an ordinary time-out.
TEST_F(RecvOverflow, ExactlyAFullBufferThenSilenceIsATimeOut) {
    const Bytes reply = LongReply(512);
    line_.ReplyFrame(reply);
    Bytes dst(508, 0);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 254, dst.data(), transport::kModeRaw), RETURN_R_NORESPONSE);
    EXPECT_EQ(tail_.Next(),
              (Lines{TimeoutRead(512), Dump(reply), CommandLine(3, "RETURN_R_NORESPONSE")}));
}

// 253 registers need 511 bytes. As each register adds two, the next size is already 513, so this
// is the limit for a read that can succeed.
TEST_F(RecvOverflow, LargestReadThatFitsCompletesAndIgnoresWhatFollows) {
    Bytes data(506);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
    Bytes reply = ReadReply(1, data);  // 511 bytes
    // 531 bytes arrive in all, more than the buffer holds. The count is complete at 511, so the
    // rest is never asked for and causes no overflow.
    reply.insert(reply.end(), 20, 0x77);
    line_.ReplyFrame(reply);
    Bytes dst(506, 0);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 253, dst.data(), transport::kModeRaw), RETURN_OK);
    EXPECT_EQ(Hex(dst), Hex(data));
    EXPECT_TRUE((tail_.Next()).empty());
}

// ---------------------------------------------------------------- channel failures

struct ChannelFault {
    const char* name;
    // The system error code that the failing call reports; it selects both the text of the line
    // and whether the channel is given up.
    std::uint32_t error;
    bool givesUp;  // the channel counts as closed at once, without closing lines
    // Stored without the "[Error]" prefix, which the tests add.
    const char* line;
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const ChannelFault& c, std::ostream* os) { *os << c.name; }

// What closing writes after a single failed command: one command, no reception error, one failure,
// first for the port and then for each slave that was addressed.
const std::vector<std::string> kClosingAfterOneFailure{"ClosePort(P1) Port closed", "Comm=1(E0 F1)",
                                                       "S1 Comm=1(E0 F1)"};

class ReadFault : public TransportTest, public ::testing::WithParamInterface<ChannelFault> {};

TEST_P(ReadFault, EndsInDisconnected) {
    const ChannelFault& f = GetParam();
    // The fault comes after two bytes of a good reply have arrived, so it meets a loop in the
    // middle of a frame. The partial data must neither be dumped nor reach the caller.
    line_.Reply({At(2, Head(kGood, 2)), ReadFails(3, f.error)});
    std::uint16_t v = 0xAAAA;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    std::vector<std::string> expected{std::string("[Error]") + f.line,
                                      CommandLine(3, "RETURN_DISCONNECTED")};
    // The summary of the command comes before the closing lines. For a fault that gives up the
    // channel, those lines are absent and the log ends with the summary.
    if (!f.givesUp) {
        expected.insert(expected.end(), kClosingAfterOneFailure.begin(),
                        kClosingAfterOneFailure.end());
    }
    EXPECT_EQ(tail_.Next(), expected);
    EXPECT_FALSE(cb_->IsChannelOpen());
    EXPECT_EQ(cb_->StatisticsSnapshot().errors, 0) << "a read failure is no reception error";
    EXPECT_EQ(v, 0xAAAA);

    // Every later command answers at once, silently, without touching the line.
    const std::size_t writes = line_.Writes().size();
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    EXPECT_EQ(line_.Writes().size(), writes);
    EXPECT_TRUE((tail_.Next()).empty());
    // Still the one command from before: a call refused because the channel is closed is not
    // counted.
    EXPECT_EQ(cb_->StatisticsSnapshot().commands, 1u);
    EXPECT_TRUE((ClosingLines()).empty()) << "a closed channel writes no closing lines";
}

INSTANTIATE_TEST_SUITE_P(
    Recv, ReadFault,
    ::testing::Values(
        ChannelFault{"access_denied", 5, true,
                     "(P1) ReadFile Error : (ERROR_ACCESS_DENIED : Access is denied.)"},
        ChannelFault{"invalid_handle", 6, true,
                     "(P1) ReadFile Error : (ERROR_INVALID_HANDLE : The handle is invalid.)"},
        ChannelFault{
            "gen_failure", 31, true,
            "(P1) ReadFile Error : (ERROR_GEN_FAILURE : A device attached to the system is "
            "not functioning.)"},
        ChannelFault{"other_error", 995, false, "(P1) ReadFile Error : (Last Error 995)"}),
    [](const ::testing::TestParamInfo<ChannelFault>& i) { return std::string(i.param.name); });

class WriteFault : public TransportTest, public ::testing::WithParamInterface<ChannelFault> {};

TEST_P(WriteFault, EndsInDisconnected) {
    const ChannelFault& f = GetParam();
    // A good reply is scripted although the write fails. If the code went on to read, it would
    // find data, so the empty list of reads below is a real check.
    line_.FailWrite(f.error).ReplyFrame(kGood);
    std::uint16_t v = 0xAAAA;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    std::vector<std::string> expected{std::string("[Error]") + f.line,
                                      CommandLine(3, "RETURN_DISCONNECTED")};
    if (!f.givesUp) {
        expected.insert(expected.end(), kClosingAfterOneFailure.begin(),
                        kClosingAfterOneFailure.end());
    }
    EXPECT_EQ(tail_.Next(), expected);
    EXPECT_FALSE(cb_->IsChannelOpen());
    EXPECT_TRUE((line_.Reads()).empty()) << "no reply is awaited after a failed write";
    EXPECT_EQ(v, 0xAAAA);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    EXPECT_TRUE((tail_.Next()).empty());
    // The failed write is recorded as well, so the count of 1 means that the second command did
    // not try again.
    EXPECT_EQ(line_.Writes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Send, WriteFault,
    ::testing::Values(
        ChannelFault{"access_denied", 5, true,
                     "SendPacket(P1) WriteFile error : (ERROR_ACCESS_DENIED : Access is denied.)"},
        ChannelFault{
            "invalid_handle", 6, true,
            "SendPacket(P1) WriteFile error : (ERROR_INVALID_HANDLE : The handle is invalid.)"},
        ChannelFault{
            "gen_failure", 31, true,
            "SendPacket(P1) WriteFile error : (ERROR_GEN_FAILURE : A device attached to the "
            "system is not functioning.)"},
        ChannelFault{"other_error", 1784, false,
                     "SendPacket(P1) WriteFile error : (Last Error 1784)"}),
    [](const ::testing::TestParamInfo<ChannelFault>& i) { return std::string(i.param.name); });

// The purge comes before the write in each command. If it fails, old bytes could be taken for the
// answer, so the request is not sent at all, yet the command is counted and ends as a failure.
TEST_F(RecvTiming, PurgeFailureSendsNothingAndClosesWithItsLines) {
    line_.FailPurge(1117).ReplyFrame(kGood);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    std::vector<std::string> expected{"[Error]OpenPort(P1) PurgeComm failed. (Last Error 1117)",
                                      CommandLine(3, "RETURN_DISCONNECTED")};
    expected.insert(expected.end(), kClosingAfterOneFailure.begin(), kClosingAfterOneFailure.end());
    EXPECT_EQ(tail_.Next(), expected);
    EXPECT_TRUE((line_.Writes()).empty());
    EXPECT_FALSE(cb_->IsChannelOpen());
    EXPECT_FALSE(line_.HandleOpen());
}

TEST_F(RecvTiming, BytesThatArrivedBeforeTheRequestArePurged) {
    // A complete reply with a valid CRC from the right slave: nothing in its content tells it from
    // the real answer. Without the purge, the read would succeed with 0xDEAD.
    line_.Incoming({At(0, ReadReply(1, {0xDE, 0xAD}))});
    FakeClock::Advance(5);
    line_.ReplyFrame(kGood, 4);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(line_.Purges(), 1);
}

}  // namespace
}  // namespace test
}  // namespace zm
