// Status and position monitoring through the public functions, against the
// simulated drive 1 on port 3.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmframes::ReadFrame;
using zmtest::DriveBusTest;
using zmtest::Hex;
using zmtest::WithCrc;

// The caller's variables of every function of this family, with values that
// no drive register below holds, so an untouched variable is recognised.
struct Outputs {
    uint32_t inputs = 0x11111111;
    uint32_t outputs = 0x22222222;
    uint32_t axisStatus = 0x33333333;
    int32_t commandPos = 444;
    int32_t actualPos = 555;
    int32_t posError = 666;
    int32_t actualVel = 777;
    uint16_t statusWord = 888;
    uint8_t alarmType = 99;

    // A new output field must be added here as well, or ExpectUntouched would not notice a change
    // to it.
    bool operator==(const Outputs& o) const {
        return inputs == o.inputs && outputs == o.outputs && axisStatus == o.axisStatus &&
               commandPos == o.commandPos && actualPos == o.actualPos && posError == o.posError &&
               actualVel == o.actualVel && statusWord == o.statusWord && alarmType == o.alarmType;
    }
    // Compares with a freshly built Outputs, so the initialisers above are the reference values.
    void ExpectUntouched() const { EXPECT_TRUE(*this == Outputs()); }
};

using Call = zmtest::FamilyCall<Outputs>;

// The family as one table, built on the first call and shared by the tests that treat all
// functions alike. Its order matters: the silent-drive and log-level tests expect their result
// lines in this sequence. ZET_ClearPosition has no output and ignores the record.
const std::vector<Call>& AllFunctions() {
    static const std::vector<Call> calls = {
        {"ZET_GetAxisStatus",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetAxisStatus(p, s, &o.axisStatus); }},
        {"ZET_GetAllStatus",
         [](int32_t p, int32_t s, Outputs& o) {
             return ZET_GetAllStatus(p, s, &o.inputs, &o.outputs, &o.axisStatus, &o.commandPos,
                                     &o.actualPos, &o.posError, &o.actualVel, &o.statusWord);
         }},
        {"ZET_GetCommandPos",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetCommandPos(p, s, &o.commandPos); }},
        {"ZET_GetActualPos",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetActualPos(p, s, &o.actualPos); }},
        {"ZET_GetPosError",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetPosError(p, s, &o.posError); }},
        {"ZET_GetActualVel",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetActualVel(p, s, &o.actualVel); }},
        {"ZET_GetAlarmType",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetAlarmType(p, s, &o.alarmType); }},
        {"ZET_ClearPosition",
         [](int32_t p, int32_t s, Outputs&) { return ZET_ClearPosition(p, s); }},
    };
    return calls;
}

class StatusTest : public DriveBusTest {
protected:
    // The level is set in the constructor because googletest runs SetUp after it. Tests that check
    // result lines raise the level themselves.
    StatusTest() { logLevelOnSetUp_ = 0; }

    // Waits until the simulated axis is no longer moving.
    bool WaitStill(unsigned timeoutMs = 5000) {
        // t adds up the sleeps, not the real time: the default of 5000 gives at most 500 checks,
        // 10 ms apart, and can last somewhat longer than five seconds.
        for (unsigned t = 0; t < timeoutMs; t += 10) {
            if ((drive().state().status & zetsim::kMoving) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(StatusTest, AllStatusIsOneReadOfTheBlockDealtOutInArgumentOrder) {
    // Pair k of the block holds k + 1.
    drive().set_registers(1000, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8});
    // Raised before the call, since at level 0 no result line would be written for ResultLines to
    // find.
    ZET_SetLogLevel(3);
    Outputs o;
    ASSERT_EQ(ZET_GetAllStatus(kPort, 1, &o.inputs, &o.outputs, &o.axisStatus, &o.commandPos,
                               &o.actualPos, &o.posError, &o.actualVel, &o.statusWord),
              RETURN_OK);
    // One request covers registers 1000 to 1015, so the values come from a single reply and not
    // from eight separate reads.
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(1000, 16)));
    // The checks follow the order in the drive, where the actual position comes before the command
    // position and the velocity before the error. The arguments run differently, starting with
    // inputs and outputs. Since each pair holds its own number, two outputs exchanged by mistake
    // would show.
    EXPECT_EQ(o.axisStatus, 1u);
    EXPECT_EQ(o.actualPos, 2);
    EXPECT_EQ(o.commandPos, 3);
    EXPECT_EQ(o.actualVel, 4);
    EXPECT_EQ(o.posError, 5);
    EXPECT_EQ(o.inputs, 6u);
    EXPECT_EQ(o.outputs, 7u);
    EXPECT_EQ(o.statusWord, 0u);  // register 1014; 1015 (the 8) is dropped
    // The line follows the argument order, not the register order. Inputs, outputs and axis status
    // are printed as eight hex digits, the others in decimal.
    EXPECT_EQ(ResultLines(),
              std::vector<std::string>{"ZET_GetAllStatus(P3, S1, [0x00000006], [0x00000007], "
                                       "[0x00000001], [3], [2], [5], [4], [0]) return 0"});
}

TEST_F(StatusTest, AllStatusKeepsUpperHalvesSignsAndTheStatusRegister) {
    // Each pair is joined upper half first and then read as signed or unsigned. 0xFFFE and 0x0001
    // give 0xFFFE0001, which is -131071 as a signed value, while 0x8000 and 0x0001 stay 0x80000001
    // for the axis status. The 300 needs more than one byte, so a status word cut to its low byte
    // would read 44. The 7 in register 1015 must not appear in the result.
    drive().set_registers(1000, {0x8000, 0x0001,  // axis status
                                 0xFFFF, 0xFFFF,  // actual position -1
                                 0xFFFE, 0x0001,  // command position -131071
                                 0x0001, 0x86A0,  // actual velocity 100000
                                 0xFFFF, 0xFF9C,  // position error -100
                                 0x1234, 0x5678,  // inputs
                                 0xABCD, 0xEF01,  // outputs
                                 300, 7});
    ZET_SetLogLevel(3);
    Outputs o;
    ASSERT_EQ(ZET_GetAllStatus(kPort, 1, &o.inputs, &o.outputs, &o.axisStatus, &o.commandPos,
                               &o.actualPos, &o.posError, &o.actualVel, &o.statusWord),
              RETURN_OK);
    EXPECT_EQ(o.axisStatus, 0x80000001u);
    EXPECT_EQ(o.actualPos, -1);
    EXPECT_EQ(o.commandPos, -131071);
    EXPECT_EQ(o.actualVel, 100000);
    EXPECT_EQ(o.posError, -100);
    EXPECT_EQ(o.inputs, 0x12345678u);
    EXPECT_EQ(o.outputs, 0xABCDEF01u);
    EXPECT_EQ(o.statusWord, 300u);
    EXPECT_EQ(ResultLines(),
              std::vector<std::string>{"ZET_GetAllStatus(P3, S1, [0x12345678], [0xABCDEF01], "
                                       "[0x80000001], [-131071], [-1], [-100], [100000], [300]) "
                                       "return 0"});
}

TEST_F(StatusTest, EachSingleReadAsksForItsOwnPairAndLogsItsValue) {
    // One row per single read. The pointer type fits the functions with an int32_t output.
    // ZET_GetAxisStatus takes a uint32_t pointer, so its row wraps it in a lambda without
    // captures, which converts to the same pointer type.
    struct Case {
        const char* name;
        unsigned reg;
        int32_t (*read)(int32_t, int32_t, int32_t*);
        const char* line;
    };
    const Case cases[] = {
        {"axis status", 1000,
         [](int32_t p, int32_t s, int32_t* v) {
             return ZET_GetAxisStatus(p, s, reinterpret_cast<uint32_t*>(v));
         },
         "ZET_GetAxisStatus(P3, S1, [0xFFFE0001]) return 0"},
        {"actual position", 1002, ZET_GetActualPos, "ZET_GetActualPos(P3, S1, [-131071]) return 0"},
        {"command position", 1004, ZET_GetCommandPos,
         "ZET_GetCommandPos(P3, S1, [-131071]) return 0"},
        {"actual velocity", 1006, ZET_GetActualVel, "ZET_GetActualVel(P3, S1, [-131071]) return 0"},
        {"position error", 1008, ZET_GetPosError, "ZET_GetPosError(P3, S1, [-131071]) return 0"},
    };
    ZET_SetLogLevel(3);
    std::vector<std::string> expectedLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every other pair holds something else, so a wrong register shows.
        for (unsigned r = 1000; r < 1010; r += 2) drive().set_register32(r, 0x01020304);
        // Halves that differ and a sign: a swapped pair reads 0x0001FFFE.
        drive().set_register32(c.reg, 0xFFFE0001u);
        ClearRequests();
        int32_t v = 0;
        ASSERT_EQ(c.read(kPort, 1, &v), RETURN_OK);
        // Compared as unsigned, so the axis status and the signed values share one expected
        // pattern. The log lines show the difference: 0xFFFE0001 for the status, -131071 for the
        // rest.
        EXPECT_EQ(static_cast<uint32_t>(v), 0xFFFE0001u);
        EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(c.reg, 2)));
        expectedLines.push_back(c.line);
    }
    // Checked once after the loop, which also fixes the number and order of the lines: one per
    // read.
    EXPECT_EQ(ResultLines(), expectedLines);
}

TEST_F(StatusTest, AlarmTypeIsTheLowByteAndANullPointerIsOnlySkipped) {
    // 0x0105 is 261, too large for the uint8_t output. Only 0x05 is handed over, and the log shows
    // 5 too.
    drive().set_register(1017, 0x0105);
    ZET_SetLogLevel(3);
    uint8_t alarm = 0;
    ASSERT_EQ(ZET_GetAlarmType(kPort, 1, &alarm), RETURN_OK);
    EXPECT_EQ(alarm, 5);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(1017, 1)));

    ClearRequests();
    EXPECT_EQ(ZET_GetAlarmType(kPort, 1, nullptr), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(1017, 1)));  // the read is still made
    // With a null pointer the line shows 0 although the drive still holds 5, so the logged value
    // is not taken from the reply in that case.
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{"ZET_GetAlarmType(P3, S1, [5]) return 0",
                                                       "ZET_GetAlarmType(P3, S1, [0]) return 0"}));
}

TEST_F(StatusTest, AnAlarmRaisedInTheDriveShowsInTheStatusReads) {
    // One alarm has to be seen in two places: its code in register 1017, and the kAlarm bit in the
    // axis status read from register 1000.
    drive().raise_alarm(0x21);
    uint8_t alarm = 0;
    uint32_t status = 0;
    ASSERT_EQ(ZET_GetAlarmType(kPort, 1, &alarm), RETURN_OK);
    ASSERT_EQ(ZET_GetAxisStatus(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(alarm, 0x21);
    EXPECT_NE(status & zetsim::kAlarm, 0u);
}

TEST_F(StatusTest, PositionsFollowAMoveAndClearPositionZeroesThem) {
    ASSERT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
    ASSERT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, -2500, 50000), RETURN_OK);
    // The positions are only meaningful once the axis has stopped. A timeout ends the test here,
    // before a half-finished move is compared with -2500.
    ASSERT_TRUE(WaitStill());
    // The error starts at 1 because 0 is expected, so a read that stored nothing would be noticed.
    int32_t command = 0, actual = 0, error = 1;
    ASSERT_EQ(ZET_GetCommandPos(kPort, 1, &command), RETURN_OK);
    ASSERT_EQ(ZET_GetActualPos(kPort, 1, &actual), RETURN_OK);
    ASSERT_EQ(ZET_GetPosError(kPort, 1, &error), RETURN_OK);
    EXPECT_EQ(command, -2500);
    EXPECT_EQ(actual, -2500);
    EXPECT_EQ(error, 0);

    ClearRequests();
    ASSERT_EQ(ZET_ClearPosition(kPort, 1), RETURN_OK);
    // Clearing is a single-register write: 0x07F2 is register 2034 and the value is 1.
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x06, 0x07, 0xF2, 0x00, 0x01})));
    // Both variables still hold -2500 from the reads above, so the zeros expected below must come
    // from these new reads.
    ASSERT_EQ(ZET_GetCommandPos(kPort, 1, &command), RETURN_OK);
    ASSERT_EQ(ZET_GetActualPos(kPort, 1, &actual), RETURN_OK);
    EXPECT_EQ(command, 0);
    EXPECT_EQ(actual, 0);
}

TEST_F(StatusTest, ClearPositionWaitsLongerThanAReadForItsAnswer) {
    // Clearing the position may take the drive a while; a read's 100 ms would
    // give up on this answer.
    drive().set_faults(zmfaults::Delayed(700, 1));
    // Success with an answer 700 ms late shows that this write has a longer timeout than the
    // reads.
    EXPECT_EQ(ZET_ClearPosition(kPort, 1), RETURN_OK);

    // The same delay again, now for a read, which must give up and leave the 42 in place.
    drive().set_faults(zmfaults::Delayed(700, 1));
    int32_t pos = 42;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_R_NORESPONSE);
    EXPECT_EQ(pos, 42);
}

TEST_F(StatusTest, ASilentDriveLeavesEveryOutputAndTheLineShowsWhatItHeld) {
    drive().set_faults(zmfaults::Silent());
    ZET_SetLogLevel(3);
    ExpectEachReturns(AllFunctions(), kPort, 1, RETURN_R_NORESPONSE);
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    // The transport's own lines come right before the function's result line.
    std::vector<std::string> results;
    // Result lines are recognised by their ZET_ prefix. The two lines before each one must be the
    // transport's own: first the receive timeout, then the failed command.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].compare(0, 4, "ZET_") != 0) continue;
        results.push_back(texts[i]);
        // Guards the texts[i - 2] below. The index is unsigned, so with i below 2 it would wrap
        // round to a huge number.
        ASSERT_GE(i, 2u);
        // ZET_ClearPosition writes a register with function 06, while the other seven functions
        // read with function 03.
        const std::string fn = texts[i].find("ClearPosition") != std::string::npos ? "06" : "03";
        EXPECT_EQ(texts[i - 2],
                  "[Error]RecvPacket(P3, S1, C0x" + fn + ") Recv Timeout [Nothing Received]");
        EXPECT_EQ(texts[i - 1], "[Error]Command(P3, S1, C0x" + fn + ") return RETURN_R_NORESPONSE");
    }
    // 6 is the number behind RETURN_R_NORESPONSE. The bracketed values are the initialisers of
    // Outputs, so on failure a line shows what the caller's variables held and not zeros. The
    // alarm type appears as the number 99, not as a character.
    EXPECT_EQ(results, (std::vector<std::string>{
                           "ZET_GetAxisStatus(P3, S1, [0x33333333]) return 6",
                           "ZET_GetAllStatus(P3, S1, [0x11111111], [0x22222222], [0x33333333], "
                           "[444], [555], [666], [777], [888]) return 6",
                           "ZET_GetCommandPos(P3, S1, [444]) return 6",
                           "ZET_GetActualPos(P3, S1, [555]) return 6",
                           "ZET_GetPosError(P3, S1, [666]) return 6",
                           "ZET_GetActualVel(P3, S1, [777]) return 6",
                           "ZET_GetAlarmType(P3, S1, [99]) return 6",
                           "ZET_ClearPosition(P3, S1) return 6",
                       }));
}

TEST_F(StatusTest, TransportFailuresPassThroughAndLeaveTheOutputs) {
    // The refused range runs from 1000 to 2034, so it takes in the block read, the alarm register
    // 1017 and the write to 2034. One fault thus reaches the whole family. A reply cut short
    // counts as no response, unlike a bad CRC, which is reported as corrupt data.
    ForEachFault({{"bad CRC", zmfaults::BadCrc(), RETURN_A_CORRUPTRECVDATA},
                  {"exception reply", zmfaults::Refusing(2, 1000, 2034), RETURN_COMMAND_ERROR},
                  {"reply cut short", zmfaults::CutShort(1), RETURN_R_NORESPONSE}},
                 [&](int32_t result) { ExpectEachReturns(AllFunctions(), kPort, 1, result); });
}

// Level 0 writes no result lines, level 2 only the one of ZET_ClearPosition, the function that
// changes something in the drive, and level 3 adds the reads.
TEST_F(StatusTest, ResultLinesFollowTheLogLevel) {
    // Each level starts on a fresh log file.
    ExpectResultLinesByLevel(
        {{0, {}},
         {2, {"ZET_ClearPosition(P3, S1) return 0"}},
         {3,
          {"ZET_GetAxisStatus(P3, S1, [0x00000000]) return 0",
           "ZET_GetAllStatus(P3, S1, [0x00000000], [0x00000000], [0x00000000], [0], [0], [0], [0], "
           "[0]) return 0",
           "ZET_GetCommandPos(P3, S1, [0]) return 0", "ZET_GetActualPos(P3, S1, [0]) return 0",
           "ZET_GetPosError(P3, S1, [0]) return 0", "ZET_GetActualVel(P3, S1, [0]) return 0",
           "ZET_GetAlarmType(P3, S1, [0]) return 0", "ZET_ClearPosition(P3, S1) return 0"}}},
        [&](int32_t level) {
            // Zeroes registers 1000 to 1017, the block and the alarm register, so the logged
            // values are known. It is repeated for each level because the calls of the level
            // before may have changed the drive.
            drive().set_registers(1000, std::vector<uint16_t>(18, 0));
            ZET_SetLogLevel(level);
            for (const Call& c : AllFunctions()) {
                // A new record per call, so the values in a line cannot be left over from the
                // function before.
                Outputs o;
                EXPECT_EQ(c.run(kPort, 1, o), RETURN_OK) << c.name;
            }
        });
}

TEST_F(StatusTest, PortAndSlaveNumbersCountByTheirLowByte) {
    drive().set_register32(1002, 77);
    ZET_SetLogLevel(3);
    int32_t pos = 0;
    // 259 and 257 have the low bytes 3 and 1. The request goes to slave 1, and the log line shows
    // the reduced numbers P3 and S1, not the ones passed in.
    ASSERT_EQ(ZET_GetActualPos(kPort + 256, 1 + 256, &pos), RETURN_OK);
    EXPECT_EQ(pos, 77);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(1002, 2)));
    EXPECT_EQ(ResultLines(), std::vector<std::string>{"ZET_GetActualPos(P3, S1, [77]) return 0"});
}

TEST_F(StatusTest, TheFrameRefusesUnknownPortsAndSlavesWithoutTrafficOrLine) {
    std::vector<FrameCase> cases = FrameCases();
    // 31 + 256 is 287, whose low byte is 31, so the reduced number is the one that gets refused.
    // Inserting at begin() + 3 needs at least three entries in the list from FrameCases.
    cases.insert(cases.begin() + 3,
                 FrameCase{"slave 287 is 31", kPort, 31 + 256, false, RETURN_INVALID_SLAVE});
    // Each case runs the whole table with its port and slave, so a function that skipped the
    // common check would fail here.
    ExpectRefusedByTheFrame(cases, [&](int32_t port, int32_t slave, int32_t result) {
        ExpectEachReturns(AllFunctions(), port, slave, result);
    });
}

}  // namespace
