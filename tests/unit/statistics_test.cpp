// The traffic statistics: what each outcome counts, per slave and in total, the
// saturation of every counter, and the lines ClosePort writes from them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/transport_fixture.h"
#include "transport/convert_words.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// Replies queued on line_ are used up in order, one per frame written, so each script must list
// them in the order of the commands below it. The counters are not read directly: the tests judge
// them by the closing lines in the log.
class Statistics : public TransportTest {
protected:
    // Reads one register at address 0, so a good reply carries exactly two data bytes, as in
    // ReadReply(1, {0, 1}).
    std::int32_t Read(std::uint8_t slave) {
        std::uint16_t v = 0;
        return cb_->ReadRegisters(slave, 0, 1, &v, transport::kModeSwap16);
    }
};

TEST_F(Statistics, CountsPerOutcomeAndSlave) {
    // The seven scripts match the seven reads below one for one. E adds up as one each from S1,
    // S2, S3 and S40, and F as S1, S2 twice and S40, which gives the totals E4 F4.
    line_.ReplyFrame(ReadReply(1, {0, 1}));                                   // S1 ok
    line_.Silence();                                                          // S1 time-out: E, F
    line_.ReplyFrame(WithCrc({0x02, 0x83, 0x02}));                            // S2 exception: E, F
    line_.ReplyFrame(WithBadCrc({0x02, 0x03, 0x02, 0x00, 0x01}));             // S2 CRC: F only
    // Delays add up: the frame from slave 5 arrives 1 ms after the write and the one from slave 3
    // at 6 ms. The read still returns RETURN_OK, so E grows while F does not.
    line_.Reply({At(1, ReadReply(5, {0, 1})), At(5, ReadReply(3, {0, 1}))});  // S3 stray: E
    line_.Silence();                          // S40 time-out: totals only
    line_.ReplyFrame(ReadReply(40, {0, 1}));  // S40 ok: totals only
    EXPECT_EQ(Read(1), RETURN_OK);
    EXPECT_EQ(Read(1), RETURN_R_NORESPONSE);
    EXPECT_EQ(Read(2), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Read(2), RETURN_A_CORRUPTRECVDATA);
    EXPECT_EQ(Read(3), RETURN_OK);
    EXPECT_EQ(Read(40), RETURN_R_NORESPONSE);
    EXPECT_EQ(Read(40), RETURN_OK);
    // Takes the lines logged by the failed reads out of the way, so that the comparison sees just
    // those of the closing.
    tail_.Next();
    // The per-slave lines add up to less than the totals: slave 40 has none.
    EXPECT_EQ(ClosingLines(), (Lines{"ClosePort(P1) Port closed", "Comm=7(E4 F4)",
                                     "S1 Comm=2(E1 F1)", "S2 Comm=2(E1 F2)", "S3 Comm=1(E1 F0)"}));
}

TEST_F(Statistics, IdentificationCountsDependOnTheQuietFlag) {
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    // No reply is scripted, so both commands time out. The last argument is the quiet flag: with 1
    // the command is counted, but neither E nor F moves and nothing is logged.
    EXPECT_EQ(cb_->ReportSlaveId(4, &word, &byte, 50, 1), RETURN_R_NORESPONSE);
    EXPECT_EQ(cb_->ReportSlaveId(5, &word, &byte, 50, 0), RETURN_R_NORESPONSE);
    // Both lines belong to slave 5, which shows that the quiet time-out of slave 4 left no trace
    // in the log.
    EXPECT_EQ(tail_.Next(),
              (Lines{"[Error]RecvPacket(P1, S5, C0x11) Recv Timeout [Nothing Received]",
                     "[Error]Command(P1, S5, C0x11) return RETURN_R_NORESPONSE"}));
    EXPECT_EQ(ClosingLines(), (Lines{"ClosePort(P1) Port closed", "Comm=2(E1 F1)",
                                     "S4 Comm=1(E0 F0)", "S5 Comm=1(E1 F1)"}));
}

TEST_F(Statistics, SendOnlyCommandIsCounted) {
    const std::uint16_t words[2] = {1, 2};
    // No reply is scripted here either, yet the result is RETURN_OK: with a receive count of 0 the
    // silence is no time-out and adds to neither E nor F.
    EXPECT_EQ(cb_->VendorCommand(6, 0x10, 0, nullptr, 2, words, 100, transport::kModeSwap16),
              RETURN_OK);
    EXPECT_EQ(ClosingLines(),
              (Lines{"ClosePort(P1) Port closed", "Comm=1(E0 F0)", "S6 Comm=1(E0 F0)"}));
}

TEST_F(Statistics, CountersKeepCountingOverAReopening) {
    line_.Silence();
    EXPECT_EQ(Read(1), RETURN_R_NORESPONSE);
    // Closes the port after one failed command. The returned lines are dropped because the second
    // closing is the one that matters.
    ClosingLines();
    ASSERT_EQ(cb_->OpenChannel(), 1);
    line_.ReplyFrame(ReadReply(1, {0, 1}));
    EXPECT_EQ(Read(1), RETURN_OK);
    // Drops the line logged by the reopening. The totals below then cover both openings: one
    // time-out before and one good read after give Comm=2(E1 F1).
    tail_.Next();
    EXPECT_EQ(ClosingLines(),
              (Lines{"ClosePort(P1) Port closed", "Comm=2(E1 F1)", "S1 Comm=2(E1 F1)"}));
}

TEST_F(Statistics, OpeningAnOpenChannelClosesItFirstWithItsLines) {
    line_.ReplyFrame(ReadReply(1, {0, 1}));
    EXPECT_EQ(Read(1), RETURN_OK);
    // The scripted port refuses a second opening while its handle is live, so this succeeds only
    // if the old handle is closed first. The order of the log lines shows the same.
    ASSERT_EQ(cb_->OpenChannel(), 1);
    EXPECT_EQ(tail_.Next(), (Lines{"ClosePort(P1) Port closed", "Comm=1(E0 F0)", "S1 Comm=1(E0 F0)",
                                   "OpenPort(P1) Port opened"}));
    EXPECT_EQ(line_.Closes(), 1);
    EXPECT_TRUE(line_.HandleOpen());
}

// ---------------------------------------------------------------- saturation

struct SaturationCase {
    const char* name;
    // Sets the values the counters have before the one command is made. Counters it leaves alone
    // start at zero, hence "S1 Comm=1" where only the total is preset.
    std::function<void(transport::CModBusCB::Statistics&)> preset;
    bool timeOut;   // the one command made times out (else it succeeds)
    Lines closing;  // after "ClosePort(P1) Port closed"
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const SaturationCase& c, std::ostream* os) { *os << c.name; }

class Saturation : public TransportTest, public ::testing::WithParamInterface<SaturationCase> {};

// Presets the counters, makes one read from slave 1 and compares the closing lines. A counter
// below its limit must grow by one, and one at its limit must stay there.
TEST_P(Saturation, MarksAndLimits) {
    const SaturationCase& c = GetParam();
    {
        // The counters are written under the object's command lock, and the block releases it
        // before the read is made.
        platform::LockGuard<platform::QueuedMutex> g(cb_->CommandLock());
        c.preset(transport::TransportPeer::Stats(*cb_));
    }
    if (c.timeOut) {
        line_.Silence();
    } else {
        line_.ReplyFrame(ReadReply(1, {0, 1}));
    }
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16),
              c.timeOut ? RETURN_R_NORESPONSE : RETURN_OK);
    // A time-out logs lines of its own, which must not mix with the closing ones.
    tail_.Next();
    Lines expected{"ClosePort(P1) Port closed"};
    expected.insert(expected.end(), c.closing.begin(), c.closing.end());
    EXPECT_EQ(ClosingLines(), expected);
}

using St = transport::CModBusCB::Statistics;
// The first three cases start the total at 4294967294, 4294967295 and 4294967293. One command
// later it reads 4294967295+, again 4294967295+ and 4294967294, so the mark means "at the limit"
// and the count never wraps to 0. The last argument turns each name into part of the test name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statistics, Saturation,
    ::testing::Values(SaturationCase{"total_commands_reach_the_maximum",
                                     [](St& s) { s.commands = 0xFFFFFFFE; },
                                     false,
                                     {"Comm=4294967295+(E0 F0)", "S1 Comm=1(E0 F0)"}},
                      SaturationCase{"total_commands_stay_at_the_maximum",
                                     [](St& s) { s.commands = 0xFFFFFFFF; },
                                     false,
                                     {"Comm=4294967295+(E0 F0)", "S1 Comm=1(E0 F0)"}},
                      SaturationCase{"total_commands_below_the_maximum_have_no_mark",
                                     [](St& s) { s.commands = 0xFFFFFFFD; },
                                     false,
                                     {"Comm=4294967294(E0 F0)", "S1 Comm=1(E0 F0)"}},
                      SaturationCase{"slave_commands_stay_at_the_maximum",
                                     [](St& s) { s.slaveCommands[1] = 0xFFFFFFFF; },
                                     false,
                                     {"Comm=1(E0 F0)", "S1 Comm=4294967295+(E0 F0)"}},
                      SaturationCase{"errors_stay_at_the_maximum",
                                     [](St& s) {
                                         s.errors = 0xFFFF;
                                         s.slaveErrors[1] = 0xFFFF;
                                     },
                                     true,
                                     {"Comm=1(E65535+ F1)", "S1 Comm=1(E65535+ F1)"}},
                      SaturationCase{"errors_reach_the_maximum",
                                     [](St& s) {
                                         // 65534 + 1 reaches the limit and gets the mark, while
                                         // the slave's 65533 + 1 = 65534 does not.
                                         s.errors = 0xFFFE;
                                         s.slaveErrors[1] = 0xFFFD;
                                     },
                                     true,
                                     {"Comm=1(E65535+ F1)", "S1 Comm=1(E65534 F1)"}},
                      SaturationCase{"failures_stay_at_the_maximum",
                                     [](St& s) {
                                         // The total is already at the limit and the slave one
                                         // below it. Both print F65535+, so the line does not tell
                                         // a counter that has just arrived from one that was held.
                                         s.failures = 0xFFFF;
                                         s.slaveFailures[1] = 0xFFFE;
                                     },
                                     true,
                                     {"Comm=1(E1 F65535+)", "S1 Comm=1(E1 F65535+)"}},
                      SaturationCase{"every_counter_at_its_maximum",
                                     [](St& s) {
                                         s.commands = 0xFFFFFFFF;
                                         s.errors = 0xFFFF;
                                         s.failures = 0xFFFF;
                                         s.slaveCommands[1] = 0xFFFFFFFF;
                                         s.slaveErrors[1] = 0xFFFF;
                                         s.slaveFailures[1] = 0xFFFF;
                                     },
                                     true,
                                     {"Comm=4294967295+(E65535+ F65535+)",
                                      "S1 Comm=4294967295+(E65535+ F65535+)"}},
                      SaturationCase{"other_slaves_keep_their_own_marks",
                                     [](St& s) {
                                         // No command goes to slave 30, so its marks come from the
                                         // preset alone and must not spread to the totals or to
                                         // slave 1. Slave 0 gets a line like the others.
                                         s.slaveCommands[30] = 0xFFFFFFFF;
                                         s.slaveErrors[30] = 0xFFFF;
                                         s.slaveCommands[0] = 3;
                                     },
                                     false,
                                     {"Comm=1(E0 F0)", "S0 Comm=3(E0 F0)", "S1 Comm=1(E0 F0)",
                                      "S30 Comm=4294967295+(E65535+ F0)"}}),
    [](const ::testing::TestParamInfo<SaturationCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test
}  // namespace zm
