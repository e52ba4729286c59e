// Parameters, save to ROM, servo on/off and alarm reset through the public
// functions, against the simulated drive 1 on port 3.
#include <functional>
#include <string>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmframes::Hi;
using zmframes::Lo;
using zmframes::ReadFrame;
using zmframes::WriteMultiple;
using zmframes::WriteSingle;
using zmtest::Bytes;
using zmtest::DriveBusTest;
using zmtest::Hex;

// Splits the value into two registers, upper word first and the high byte first within each word:
// 0x12345678 goes out as the bytes 12 34 56 78. A negative parameter arrives here as its two's
// complement, so -2 is passed as 0xFFFFFFFE.
Bytes WritePair(unsigned reg, uint32_t v) {
    return WriteMultiple(reg, {Hi(v >> 16), Lo(v >> 16), Hi(v), Lo(v)});
}

// Start values that no test here expects from a drive. They differ from each other, so a write to
// the wrong member shows as well.
struct Outputs {
    int32_t working = -777;
    int32_t stored = -888;

    // Compares with a freshly built Outputs, so the start values are written down only once, in
    // the initialisers above.
    void ExpectUntouched() const {
        EXPECT_EQ(working, Outputs().working);
        EXPECT_EQ(stored, Outputs().stored);
    }
};

using Call = zmtest::FamilyCall<Outputs>;

// One call of each function under test, with valid arguments, shared by the failure, log level and
// refusal tests. The order matters: the log level test lists its expected lines in this order, and
// its stored read expects what the save at the top has put in ROM. A function added here also
// needs its line in that test.
const std::vector<Call>& AllFunctions() {
    static const std::vector<Call> calls = {
        {"ZET_SaveAllParameters",
         [](int32_t p, int32_t s, Outputs&) { return ZET_SaveAllParameters(p, s); }},
        {"ZET_SetParameter",
         [](int32_t p, int32_t s, Outputs&) { return ZET_SetParameter(p, s, 1, 2); }},
        {"ZET_GetParameter",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetParameter(p, s, 1, &o.working); }},
        {"ZET_GetROMParameter",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetROMParameter(p, s, 1, &o.stored); }},
        {"ZET_ServoEnable",
         [](int32_t p, int32_t s, Outputs&) { return ZET_ServoEnable(p, s, 1); }},
        {"ZET_ServoAlarmReset",
         [](int32_t p, int32_t s, Outputs&) { return ZET_ServoAlarmReset(p, s); }},
    };
    return calls;
}

class ParameterTest : public DriveBusTest {
protected:
    // Set in the constructor because gtest runs SetUp() after it. Tests that check log lines raise
    // the level themselves.
    ParameterTest() { logLevelOnSetUp_ = 0; }

    // Sends a status request of its own, so it does not belong between ClearRequests() and
    // OnlyRequest(). A failed read is reported here, since the 0 then returned would look like
    // "servo off" to the caller.
    uint32_t AxisStatus() {
        uint32_t s = 0;
        EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &s), RETURN_OK);
        return s;
    }
};

// Parameter n is written at register 5000 + 2n, so 99 goes to 5198. The parameter number is cut to
// its low byte before it is logged (256 shows as 0), whereas the servo flag is logged as the
// caller gave it, although the drive is sent only 0 or 1.
TEST_F(ParameterTest, EachCommandSendsItsRequestAndLogsItsArguments) {
    ZET_SetLogLevel(3);
    ExpectEachSendsItsFrameAndLine({
        {"negative value", [] { return ZET_SetParameter(kPort, 1, 0, -2); },
         WritePair(5000, 0xFFFFFFFEu), "ZET_SetParameter(P3, S1, 0, -2) return 0"},
        {"parameter 256 is 0", [] { return ZET_SetParameter(kPort, 1, 256, 7); },
         WritePair(5000, 7), "ZET_SetParameter(P3, S1, 0, 7) return 0"},
        {"upper half first", [] { return ZET_SetParameter(kPort, 1, 99, 0x12345678); },
         WritePair(5198, 0x12345678u), "ZET_SetParameter(P3, S1, 99, 305419896) return 0"},
        {"servo on by 5", [] { return ZET_ServoEnable(kPort, 1, 5); }, WriteSingle(2033, 1),
         "ZET_ServoEnable(P3, S1, 5) return 0"},
        {"servo off by 256: only the low byte counts",
         [] { return ZET_ServoEnable(kPort, 1, 256); }, WriteSingle(2033, 0),
         "ZET_ServoEnable(P3, S1, 256) return 0"},
        {"servo on by -1", [] { return ZET_ServoEnable(kPort, 1, -1); }, WriteSingle(2033, 1),
         "ZET_ServoEnable(P3, S1, -1) return 0"},
        {"servo off", [] { return ZET_ServoEnable(kPort, 1, 0); }, WriteSingle(2033, 0),
         "ZET_ServoEnable(P3, S1, 0) return 0"},
        {"alarm reset", [] { return ZET_ServoAlarmReset(kPort, 1); }, WriteSingle(2035, 1),
         "ZET_ServoAlarmReset(P3, S1) return 0"},
        {"save", [] { return ZET_SaveAllParameters(kPort, 1); }, WriteSingle(2036, ZET_STORE_WORD),
         "ZET_SaveAllParameters(P3, S1) return 0"},
    });
}

// The working value of parameter n is read at 5000 + 2n and the stored one at 5200 + 2n, with n
// the low byte of the argument: 257 becomes 1 and reads 5002, and stored 99 reads 5398. 0xFFFE0001
// is -131071 as a signed number, which is what the lines show.
TEST_F(ParameterTest, ReadsAddressTheWorkingOrStoredPairOfTheLowByte) {
    struct Case {
        const char* name;
        int32_t (*read)(int32_t, int32_t, int32_t, int32_t*);
        int32_t parameter;
        unsigned reg;
        const char* line;
    };
    const Case cases[] = {
        {"working 0", ZET_GetParameter, 0, 5000, "ZET_GetParameter(P3, S1, 0, [-131071]) return 0"},
        {"working 255", ZET_GetParameter, 255, 5510,
         "ZET_GetParameter(P3, S1, 255, [-131071]) return 0"},
        {"working 257 is 1", ZET_GetParameter, 257, 5002,
         "ZET_GetParameter(P3, S1, 1, [-131071]) return 0"},
        {"stored 0", ZET_GetROMParameter, 0, 5200,
         "ZET_GetROMParameter(P3, S1, 0, [-131071]) return 0"},
        {"stored 99", ZET_GetROMParameter, 99, 5398,
         "ZET_GetROMParameter(P3, S1, 99, [-131071]) return 0"},
        {"stored 255", ZET_GetROMParameter, 255, 5710,
         "ZET_GetROMParameter(P3, S1, 255, [-131071]) return 0"},
    };
    ZET_SetLogLevel(3);
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Halves that differ and a sign: a swapped pair reads 0x0001FFFE.
        drive().set_register32(static_cast<uint16_t>(c.reg), 0xFFFE0001u);
        // OnlyRequest() below is to see this case's read alone, not those of earlier cases.
        ClearRequests();
        int32_t v = 0;
        ASSERT_EQ(c.read(kPort, 1, c.parameter, &v), RETURN_OK);
        EXPECT_EQ(static_cast<uint32_t>(v), 0xFFFE0001u);
        EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(c.reg, 2)));
        // Cleared so that a later case reading this pair by mistake gets 0 and not the value it
        // expects.
        drive().set_register32(static_cast<uint16_t>(c.reg), 0);
        lines.push_back(c.line);
    }
    // Compared once for the whole loop, so a line too many or out of order fails too.
    EXPECT_EQ(ResultLines(), lines);
}

TEST_F(ParameterTest, ASetValueIsWorkingAtOnceAndStoredOnlyAfterTheSave) {
    // A stored value unlike the one set below, so that the read before the save can tell the two
    // apart.
    drive().set_rom_parameter(12, 5);
    ASSERT_EQ(ZET_SetParameter(kPort, 1, 12, -123456), RETURN_OK);
    EXPECT_EQ(drive().get_parameter(12), -123456);

    int32_t working = 0, stored = 0;
    ASSERT_EQ(ZET_GetParameter(kPort, 1, 12, &working), RETURN_OK);
    ASSERT_EQ(ZET_GetROMParameter(kPort, 1, 12, &stored), RETURN_OK);
    EXPECT_EQ(working, -123456);
    EXPECT_EQ(stored, 5);

    ASSERT_EQ(ZET_SaveAllParameters(kPort, 1), RETURN_OK);
    ASSERT_EQ(ZET_GetROMParameter(kPort, 1, 12, &stored), RETURN_OK);
    EXPECT_EQ(stored, -123456);
    EXPECT_EQ(drive().get_rom_parameter(12), -123456);
}

TEST_F(ParameterTest, ServoFollowsTheLowByteOfTheFlagAndAnAlarmNeedsAReset) {
    ASSERT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
    EXPECT_NE(AxisStatus() & zetsim::kServoOn, 0u);
    // 0x100 is not zero but its low byte is, so it switches off; 0x1FF has the low byte 0xFF and
    // switches on again.
    ASSERT_EQ(ZET_ServoEnable(kPort, 1, 0x100), RETURN_OK);
    EXPECT_EQ(AxisStatus() & zetsim::kServoOn, 0u);
    ASSERT_EQ(ZET_ServoEnable(kPort, 1, 0x1FF), RETURN_OK);
    EXPECT_NE(AxisStatus() & zetsim::kServoOn, 0u);

    // The alarm switches the servo off; the drive refuses it on until reset.
    drive().raise_alarm(0x31);
    EXPECT_EQ(AxisStatus() & zetsim::kServoOn, 0u);
    EXPECT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_COMMAND_ERROR);
    ASSERT_EQ(ZET_ServoAlarmReset(kPort, 1), RETURN_OK);
    EXPECT_EQ(AxisStatus() & zetsim::kAlarm, 0u);
    ASSERT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
    EXPECT_NE(AxisStatus() & zetsim::kServoOn, 0u);
}

TEST_F(ParameterTest, EachCommandWaitsItsOwnReplyBudget) {
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    // A reply late by the given time: the servo commands wait up to 500 ms, the
    // save up to 5 s, the parameter writes and reads 100 ms.
    struct Case {
        const char* name;
        int32_t (*call)();
        unsigned delayMs;
        int32_t result;
    };
    // Each delay lies between two budgets. 300 ms is too late for the 100 ms of the parameter
    // calls but within the 500 ms of the servo commands, and 1500 ms is within the save's 5 s but
    // beyond the servo budget.
    const Case cases[] = {
        {"save", [] { return ZET_SaveAllParameters(kPort, 1); }, 1500, RETURN_OK},
        {"servo on", [] { return ZET_ServoEnable(kPort, 1, 1); }, 300, RETURN_OK},
        {"alarm reset", [] { return ZET_ServoAlarmReset(kPort, 1); }, 300, RETURN_OK},
        {"set parameter", [] { return ZET_SetParameter(kPort, 1, 3, 4); }, 300,
         RETURN_R_NORESPONSE},
        {"get parameter",
         [] {
             // Only the return code is compared here; the value read is dropped.
             int32_t v = 0;
             return ZET_GetParameter(kPort, 1, 3, &v);
         },
         300, RETURN_R_NORESPONSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive().set_faults(zmfaults::Delayed(c.delayMs, 1));
        EXPECT_EQ(c.call(), c.result);
        // A reply that came too late must not meet the next command.
        ASSERT_TRUE(bus().wait_idle(5000));
    }
}

TEST_F(ParameterTest, FailuresPassThroughAndLeaveTheReadOutputs) {
    // 2033 and 5202 are the lowest and highest registers that the calls in AllFunctions() use:
    // servo 2033, alarm reset 2035, save 2036, and parameter 1 at 5002 working and 5202 stored.
    ForEachFault({{"bad CRC", zmfaults::BadCrc(), RETURN_A_CORRUPTRECVDATA},
                  {"exception reply", zmfaults::Refusing(2, 2033, 5202), RETURN_COMMAND_ERROR},
                  // The save waits its whole 5 s.
                  {"silent drive", zmfaults::Silent(), RETURN_R_NORESPONSE}},
                 [&](int32_t result) {
                     ExpectEachReturnsAfterOneRequest(AllFunctions(), kPort, 1, result);
                 });
}

// The read functions print the caller's variable even when they fail, so the line carries what it
// held before the call. The parameter number is still cut to its low byte: 263 is logged as 7.
TEST_F(ParameterTest, AfterAFailedReadTheLineShowsTheCallersVariable) {
    drive().set_faults(zmfaults::Silent());
    ZET_SetLogLevel(3);
    int32_t working = 41, stored = -42;
    EXPECT_EQ(ZET_GetParameter(kPort, 1, 7, &working), RETURN_R_NORESPONSE);
    EXPECT_EQ(ZET_GetROMParameter(kPort, 1, 263, &stored), RETURN_R_NORESPONSE);
    EXPECT_EQ(working, 41);
    EXPECT_EQ(stored, -42);
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{
                                 "ZET_GetParameter(P3, S1, 7, [41]) return 6",
                                 "ZET_GetROMParameter(P3, S1, 7, [-42]) return 6",
                             }));
}

TEST_F(ParameterTest, StoredChangesLogFromLevel1ActionsFrom2ReadsFrom3) {
    const std::vector<std::string> level1 = {
        "ZET_SaveAllParameters(P3, S1) return 0",
        "ZET_SetParameter(P3, S1, 1, 2) return 0",
    };
    // Level 2 can be built by appending because the servo calls come after the save and the set in
    // AllFunctions(). Level 3 is written out in full, as its reads fall between the set and the
    // servo calls.
    std::vector<std::string> level2 = level1;
    level2.push_back("ZET_ServoEnable(P3, S1, 1) return 0");
    level2.push_back("ZET_ServoAlarmReset(P3, S1) return 0");
    const std::vector<std::string> level3 = {
        "ZET_SaveAllParameters(P3, S1) return 0",    "ZET_SetParameter(P3, S1, 1, 2) return 0",
        "ZET_GetParameter(P3, S1, 1, [2]) return 0", "ZET_GetROMParameter(P3, S1, 1, [2]) return 0",
        "ZET_ServoEnable(P3, S1, 1) return 0",       "ZET_ServoAlarmReset(P3, S1) return 0",
    };
    ExpectResultLinesByLevel({{0, {}}, {1, level1}, {2, level2}, {3, level3}}, [&](int32_t level) {
        drive().set_parameter(1, 2);  // so the save stores 2 before it is read back
        ZET_SetLogLevel(level);
        for (const Call& c : AllFunctions()) {
            // Fresh for each call, so no value is carried over from the call before.
            Outputs o;
            EXPECT_EQ(c.run(kPort, 1, o), RETURN_OK) << c.name;
        }
    });
}

TEST_F(ParameterTest, TheFrameRefusesUnknownPortsAndSlavesWithoutTrafficOrLine) {
    // Each function in the table takes the port and slave first, so one list of bad pairs serves
    // them all, and all must give the same code for a pair.
    ExpectRefusedByTheFrame(FrameCases(), [&](int32_t port, int32_t slave, int32_t result) {
        ExpectEachReturns(AllFunctions(), port, slave, result);
    });
}

}  // namespace
