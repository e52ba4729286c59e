// Motion commands through the public functions, against the simulated drive 1
// on port 3: the command blocks byte for byte, their effect on a drive that
// reads them independently, the push and trigger status reads, failures and
// result lines.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmframes::ReadFrame;
using zmframes::WriteMultiple;
using zmframes::WriteSingle;
using zmtest::Bytes;
using zmtest::DriveBusTest;
using zmtest::Hex;

// The caller's variables of the two status reads, with values no register
// below holds.
struct Outputs {
    // Both start values are non-zero and differ from each other, so a zero written into either
    // one, or one value landing in the other, shows up in ExpectUntouched.
    uint8_t pushStatus = 0xA5;
    uint8_t triggerStatus = 0x5A;

    // Compares with a freshly built Outputs, so the start values are written down once, in the
    // member initializers above, and can be changed there alone.
    void ExpectUntouched() const {
        EXPECT_EQ(pushStatus, Outputs().pushStatus);
        EXPECT_EQ(triggerStatus, Outputs().triggerStatus);
    }
};

using Call = zmtest::FamilyCall<Outputs>;

// One row for each motion function under a common signature: port and slave come from the caller,
// the other arguments are fixed. The failure test and the port and slave test both run this table,
// so a new motion function is covered by them once it has a row here.
const std::vector<Call>& AllFunctions() {
    static const std::vector<Call> calls = {
        {"ZET_MoveStop", [](int32_t p, int32_t s, Outputs&) { return ZET_MoveStop(p, s); }},
        {"ZET_EmergencyStop",
         [](int32_t p, int32_t s, Outputs&) { return ZET_EmergencyStop(p, s); }},
        {"ZET_MoveOriginSingleAxis",
         [](int32_t p, int32_t s, Outputs&) { return ZET_MoveOriginSingleAxis(p, s); }},
        {"ZET_MoveSingleAxisAbsPos",
         [](int32_t p, int32_t s, Outputs&) { return ZET_MoveSingleAxisAbsPos(p, s, 100, 1000); }},
        {"ZET_MoveSingleAxisIncPos",
         [](int32_t p, int32_t s, Outputs&) { return ZET_MoveSingleAxisIncPos(p, s, 100, 1000); }},
        {"ZET_MoveToLimit",
         [](int32_t p, int32_t s, Outputs&) { return ZET_MoveToLimit(p, s, 1000, 1); }},
        {"ZET_MoveVelocity",
         [](int32_t p, int32_t s, Outputs&) { return ZET_MoveVelocity(p, s, 1000, 1); }},
        {"ZET_TriggerOutput_RunA",
         [](int32_t p, int32_t s, Outputs&) { return ZET_TriggerOutput_RunA(p, s, 1, 0, 10, 1); }},
        {"ZET_TriggerOutput_Status",
         [](int32_t p, int32_t s, Outputs& o) {
             // The result goes into the Outputs handed in with the call, so whoever runs the table
             // can check afterwards whether the variable was written.
             return ZET_TriggerOutput_Status(p, s, &o.triggerStatus);
         }},
        {"ZET_MovePush",
         [](int32_t p, int32_t s, Outputs&) {
             // In the order A to I: A=1000, B=500, C=100, D to G are 0, H=200, I=0.
             return ZET_MovePush(p, s, 1000, 500, 100, 0, 0, 0, 0, 200, 0);
         }},
        {"ZET_GetPushStatus",
         [](int32_t p, int32_t s, Outputs& o) { return ZET_GetPushStatus(p, s, &o.pushStatus); }},
    };
    return calls;
}

class MotionTest : public DriveBusTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the value is in place by then.
    // Tests that compare result lines raise the level themselves with ZET_SetLogLevel.
    MotionTest() { logLevelOnSetUp_ = 0; }

    // Drops the recorded request of the enabling, so that a later look at the requests finds only
    // those of the test itself. A failing ASSERT leaves just this helper: the test is marked as
    // failed but carries on.
    void ServoOn() {
        ASSERT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
        ClearRequests();
    }

    // Waits until the axis status read through the library satisfies done.
    bool WaitStatus(const std::function<bool(uint32_t)>& done, unsigned timeoutMs = 5000) {
        // Counts only the sleeps, not the time the reads take: 5000 means up to 500 tries, and
        // slow replies stretch the real wait beyond five seconds. With a timeout of 0 the drive is
        // not asked at all and the result is false.
        for (unsigned t = 0; t < timeoutMs; t += 10) {
            uint32_t status = 0;
            // A failed read counts as "not yet" and is tried again, so it ends the wait only
            // through the timeout.
            if (ZET_GetAxisStatus(kPort, 1, &status) == RETURN_OK && done(status)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Returns at once when the moving bit is already clear. It therefore tells the end of a move
    // only if the drive has set the bit by the time the move command returns.
    bool WaitStill() {
        return WaitStatus([](uint32_t s) { return (s & zetsim::kMoving) == 0; });
    }

    // EXPECT and not ASSERT, because the ASSERT macros need a function returning void. After a
    // failed read the test is marked as failed and pos is still returned, 0 if nothing wrote to
    // it.
    int32_t CommandPos() {
        int32_t pos = 0;
        EXPECT_EQ(ZET_GetCommandPos(kPort, 1, &pos), RETURN_OK);
        return pos;
    }
};

TEST_F(MotionTest, EachCommandSendsItsBlockAndLogsItsArgumentsAsPassed) {
    // Level 2 is enough here, since all rows are commands; status reads need level 3.
    ZET_SetLogLevel(2);
    // Each row holds a name, the call, the expected request and the expected result line. 32-bit
    // values take two registers, high word first: speed 5000 is 00 00 13 88 and position -1000 is
    // FF FF FC 18. The last register of the position block tells absolute (2) from incremental
    // (1). A direction keeps only its low byte, without sign extension: 257 goes out as 00 01 and
    // -1 as 00 FF, while the line still shows 257 and -1.
    ExpectEachSendsItsFrameAndLine({
        {"absolute move", [] { return ZET_MoveSingleAxisAbsPos(kPort, 1, -1000, 5000); },
         WriteMultiple(2004, {0x00, 0x00, 0x13, 0x88, 0xFF, 0xFF, 0xFC, 0x18, 0x00, 0x02}),
         "ZET_MoveSingleAxisAbsPos(P3, S1, -1000, 5000) return 0"},
        {"incremental move", [] { return ZET_MoveSingleAxisIncPos(kPort, 1, -1000, 5000); },
         WriteMultiple(2004, {0x00, 0x00, 0x13, 0x88, 0xFF, 0xFF, 0xFC, 0x18, 0x00, 0x01}),
         "ZET_MoveSingleAxisIncPos(P3, S1, -1000, 5000) return 0"},
        {"velocity move", [] { return ZET_MoveVelocity(kPort, 1, 1000, 1); },
         WriteMultiple(2012, {0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0x00, 0x01}),
         "ZET_MoveVelocity(P3, S1, 1000, 1) return 0"},
        {"move to limit", [] { return ZET_MoveToLimit(kPort, 1, 1000, 1); },
         WriteMultiple(2012, {0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0x00, 0x01}),
         "ZET_MoveToLimit(P3, S1, 1000, 1) return 0"},
        {"direction cut to its low byte",
         [] { return ZET_MoveVelocity(kPort, 1, 4000000000u, 257); },
         WriteMultiple(2012, {0xEE, 0x6B, 0x28, 0x00, 0x00, 0x01, 0x00, 0x01}),
         "ZET_MoveVelocity(P3, S1, 4000000000, 257) return 0"},
        {"negative direction", [] { return ZET_MoveToLimit(kPort, 1, 7, -1); },
         WriteMultiple(2012, {0x00, 0x00, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x01}),
         "ZET_MoveToLimit(P3, S1, 7, -1) return 0"},
        {"trigger, run flag 2 and a count above 16 bits",
         [] { return ZET_TriggerOutput_RunA(kPort, 1, 2, 10, 20, 65536 + 5); },
         WriteMultiple(2040,
                       {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00, 0x01}),
         "ZET_TriggerOutput_RunA(P3, S1, 2, 10, 20, 65541) return 0"},
        {"trigger, run flag tested on all 32 bits",
         [] { return ZET_TriggerOutput_RunA(kPort, 1, 0x100, -5, 4294967295u, 3); },
         WriteMultiple(2040,
                       {0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x01}),
         "ZET_TriggerOutput_RunA(P3, S1, 256, -5, 4294967295, 3) return 0"},
        {"trigger off", [] { return ZET_TriggerOutput_RunA(kPort, 1, 0, 1, 2, 3); },
         WriteMultiple(2040,
                       {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00}),
         "ZET_TriggerOutput_RunA(P3, S1, 0, 1, 2, 3) return 0"},
        {"push, A to I = 1 to 9", [] { return ZET_MovePush(kPort, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9); },
         // Registers from 2016: 0, 1, 0, 2, 4, 5, 9, 6, 0, 7, 0, 3, 0, 8.
         WriteMultiple(2016, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04,
                              0x00, 0x05, 0x00, 0x09, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07,
                              0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x08}),
         "ZET_MovePush(P3, S1, 1, 2, 3, 4, 5, 6, 7, 8, 9) return 0"},
        {"push, 16-bit values cut and signed positions",
         [] {
             return ZET_MovePush(kPort, 1, 0xFFFFFFFFu, 0x00010002u, -3, 0x10004u, 0x20005u,
                                 0x30006u, 0x01020304u, -8, 0x40009u);
         },
         WriteMultiple(2016, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x02, 0x00, 0x04,
                              0x00, 0x05, 0x00, 0x09, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04,
                              0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xF8}),
         "ZET_MovePush(P3, S1, 4294967295, 65538, -3, 4, 5, 6, 16909060, -8, 9) return 0"},
        {"stop", [] { return ZET_MoveStop(kPort, 1); }, WriteSingle(2032, 1),
         "ZET_MoveStop(P3, S1) return 0"},
        {"emergency stop", [] { return ZET_EmergencyStop(kPort, 1); }, WriteSingle(2032, 1),
         "ZET_EmergencyStop(P3, S1) return 0"},
        {"origin search", [] { return ZET_MoveOriginSingleAxis(kPort, 1); }, WriteSingle(2031, 1),
         "ZET_MoveOriginSingleAxis(P3, S1) return 0"},
    });
}

// The targets keep the two kinds of move apart: -1000 from 3000 ends at 2000 as a distance but at
// -1000 as a position. The last move sends the same -1000 as a position and has to end there, not
// at 1000.
TEST_F(MotionTest, AbsoluteAndIncrementalMovesEndWhereTheDriveReadsThem) {
    ServoOn();
    ASSERT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, 3000, 60000), RETURN_OK);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(CommandPos(), 3000);
    ASSERT_EQ(ZET_MoveSingleAxisIncPos(kPort, 1, -1000, 60000), RETURN_OK);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(CommandPos(), 2000);
    ASSERT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, -1000, 60000), RETURN_OK);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(CommandPos(), -1000);
    int32_t actual = 0;
    ASSERT_EQ(ZET_GetActualPos(kPort, 1, &actual), RETURN_OK);
    EXPECT_EQ(actual, -1000);
}

TEST_F(MotionTest, VelocityMovesRunInTheirDirectionUntilStoppedOrAtTheLimit) {
    // The upper limit is the exact end expected of the last move. The lower one lies far away to
    // leave the two stopped runs room, so that the stop ends them.
    drive().set_limits(-100000, 2000);
    ServoOn();

    // Direction 0: towards the negative side, until a stop. Both stops end it.
    for (auto stop : {ZET_MoveStop, ZET_EmergencyStop}) {
        // Read anew in each pass, because the second run begins where the first one was stopped.
        const int32_t start = CommandPos();
        ASSERT_EQ(ZET_MoveVelocity(kPort, 1, 5000, 0), RETURN_OK);
        // Makes sure the drive has really begun the velocity move before it is stopped; otherwise
        // the stop could meet an axis at rest and prove nothing.
        ASSERT_TRUE(WaitStatus([](uint32_t s) { return (s & zetsim::kVelocityMove) != 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(stop(kPort, 1), RETURN_OK);
        ASSERT_TRUE(WaitStill());
        const int32_t stopped = CommandPos();
        // Only the direction is checked, since the distance covered depends on timing.
        EXPECT_LT(stopped, start);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(CommandPos(), stopped);  // it stays stopped
    }

    // Direction 257 is sent as 1: positive, up to the limit.
    ASSERT_EQ(ZET_MoveToLimit(kPort, 1, 100000, 257), RETURN_OK);
    // Waits for the limit bit first, so the standstill that follows is the one at the limit and
    // not one before the move got going.
    ASSERT_TRUE(WaitStatus([](uint32_t s) { return (s & zetsim::kPlusLimit) != 0; }));
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(CommandPos(), 2000);
}

TEST_F(MotionTest, OriginSearchEndsAtZeroWithTheOriginFound) {
    drive().set_origin_velocity(100000);
    ServoOn();
    // Moves away from zero first: a search started at 0 would pass the position check below
    // without any motion.
    ASSERT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, 1500, 100000), RETURN_OK);
    ASSERT_TRUE(WaitStill());
    ASSERT_EQ(ZET_MoveOriginSingleAxis(kPort, 1), RETURN_OK);
    // Waits for the origin bit instead of a standstill, which would also be seen if the search had
    // never started.
    ASSERT_TRUE(WaitStatus([](uint32_t s) { return (s & zetsim::kOriginFound) != 0; }));
    EXPECT_EQ(CommandPos(), 0);
}

TEST_F(MotionTest, PushMovesToItsStartThenTowardsItsEndAndReportsTheContact) {
    // The contact at 700 lies between the start of the push (200) and its end (1000), so the final
    // position tells a contact from a push that stopped after the approach or ran through to the
    // end.
    drive().set_push_contact(true, 700);
    ServoOn();
    // Approach to C=200 at A, then towards H=1000 at B; contact at 700.
    ASSERT_EQ(ZET_MovePush(kPort, 1, 40000, 5000, 200, 1, 2, 3, 4, 1000, 5), RETURN_OK);
    uint8_t status = 0;
    // This read has to reach the drive before the contact does, so it follows the command
    // directly, with no wait in between.
    ASSERT_EQ(ZET_GetPushStatus(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(status, static_cast<uint8_t>(zetsim::PushStatus::Running));
    ASSERT_TRUE(WaitStill());
    ASSERT_EQ(ZET_GetPushStatus(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(status, static_cast<uint8_t>(zetsim::PushStatus::Contact));
    EXPECT_EQ(CommandPos(), 700);
    // The stored-only values reached their registers.
    EXPECT_EQ(drive().get_registers(2020, 4), (std::vector<uint16_t>{1, 2, 5, 3}));
    EXPECT_EQ(drive().get_register32(2024), 4u);
}

TEST_F(MotionTest, TriggerOutputArmsFiresItsPulsesAndDisarms) {
    ServoOn();
    // Starts at 0xFF so that the 0 expected from the first read has to come from the drive.
    uint8_t status = 0xFF;
    ASSERT_EQ(ZET_TriggerOutput_Status(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(status, 0);

    // Pulses at 100, 300 and 500.
    ASSERT_EQ(ZET_TriggerOutput_RunA(kPort, 1, 1, 100, 200, 3), RETURN_OK);
    ASSERT_EQ(ZET_TriggerOutput_Status(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(status, 1);
    // Ends well past the last pulse at 500. If the count of 3 were ignored, further pulses at 700
    // and 900 would show in the total.
    ASSERT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, 1000, 50000), RETURN_OK);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(drive().trigger_pulses(), 3u);
    ASSERT_EQ(ZET_TriggerOutput_Status(kPort, 1, &status), RETURN_OK);
    // The status goes from 1 while armed to 2 once all pulses are out.
    EXPECT_EQ(status, 2);

    // Same positions and count as before, only the run flag is 0: the flag alone takes the status
    // from 2 back to 0.
    ASSERT_EQ(ZET_TriggerOutput_RunA(kPort, 1, 0, 100, 200, 3), RETURN_OK);
    ASSERT_EQ(ZET_TriggerOutput_Status(kPort, 1, &status), RETURN_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(MotionTest, StatusReadsReturnTheLowByteAndSkipANullPointer) {
    // Both registers get a non-zero high byte that differs from the low one: 0x0102 has to arrive
    // as 2 and 0x0301 as 1.
    drive().set_register(1016, 0x0102);
    drive().set_register(2046, 0x0301);
    ZET_SetLogLevel(3);
    uint8_t push = 0, trigger = 0;
    ASSERT_EQ(ZET_GetPushStatus(kPort, 1, &push), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(1016, 1)));
    ClearRequests();
    ASSERT_EQ(ZET_TriggerOutput_Status(kPort, 1, &trigger), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(ReadFrame(2046, 1)));
    EXPECT_EQ(push, 2);
    EXPECT_EQ(trigger, 1);

    // Without this the count below would include the trigger read above. Only requests are
    // cleared; the result lines stay, so all four calls appear in the list further down.
    ClearRequests();
    EXPECT_EQ(ZET_GetPushStatus(kPort, 1, nullptr), RETURN_OK);
    EXPECT_EQ(ZET_TriggerOutput_Status(kPort, 1, nullptr), RETURN_OK);
    EXPECT_EQ(Requests().size(), 2u);  // both still asked the drive
    // The last two lines belong to the calls with a null pointer: they show 0 in the brackets, not
    // the 2 and 1 the drive holds.
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{
                                 "ZET_GetPushStatus(P3, S1, [2]) return 0",
                                 "ZET_TriggerOutput_Status(P3, S1, [1]) return 0",
                                 "ZET_GetPushStatus(P3, S1, [0]) return 0",
                                 "ZET_TriggerOutput_Status(P3, S1, [0]) return 0",
                             }));
}

TEST_F(MotionTest, FailuresPassThroughAndLeaveTheStatusOutputs) {
    // Pairs each fault with the code that every function in the table has to return for it.
    ForEachFault({{"silent drive", zmfaults::Silent(), RETURN_R_NORESPONSE},
                  {"bad CRC", zmfaults::BadCrc(), RETURN_A_CORRUPTRECVDATA},
                  {"exception reply", zmfaults::Refusing(4, 1016, 2046), RETURN_COMMAND_ERROR}},
                 [&](int32_t result) {
                     // Checks for a single request per call, so a function that repeated its
                     // request after a failure would not pass.
                     ExpectEachReturnsAfterOneRequest(AllFunctions(), kPort, 1, result);
                 });
}

TEST_F(MotionTest, AfterAFailureTheLinesShowTheCallersVariables) {
    drive().set_faults(zmfaults::Silent());
    ZET_SetLogLevel(3);
    // Values other than 0, because 0 is what the line shows for a null pointer; 7 and 8 can only
    // come from these variables. The "return 6" in the lines is RETURN_R_NORESPONSE as a number.
    uint8_t push = 7, trigger = 8;
    EXPECT_EQ(ZET_GetPushStatus(kPort, 1, &push), RETURN_R_NORESPONSE);
    EXPECT_EQ(ZET_TriggerOutput_Status(kPort, 1, &trigger), RETURN_R_NORESPONSE);
    EXPECT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, -5, 6), RETURN_R_NORESPONSE);
    EXPECT_EQ(ResultLines(), (std::vector<std::string>{
                                 "ZET_GetPushStatus(P3, S1, [7]) return 6",
                                 "ZET_TriggerOutput_Status(P3, S1, [8]) return 6",
                                 "ZET_MoveSingleAxisAbsPos(P3, S1, -5, 6) return 6",
                             }));
}

TEST_F(MotionTest, CommandsLogFromLevel2AndStatusReadsFromLevel3) {
    // Each row gives a level and all the lines expected at it: none at 1, the command at 2, the
    // command and both reads at 3.
    ExpectResultLinesByLevel(
        {{1, {}},
         {2, {"ZET_MoveStop(P3, S1) return 0"}},
         {3,
          {"ZET_MoveStop(P3, S1) return 0", "ZET_GetPushStatus(P3, S1, [0]) return 0",
           "ZET_TriggerOutput_Status(P3, S1, [0]) return 0"}}},
        [](int32_t level) {
            ZET_SetLogLevel(level);
            // Starts at 0xEE while the lines at level 3 show [0], so they have to print the value
            // read and not the one passed in.
            uint8_t push = 0xEE, trigger = 0xEE;
            EXPECT_EQ(ZET_MoveStop(kPort, 1), RETURN_OK);
            EXPECT_EQ(ZET_GetPushStatus(kPort, 1, &push), RETURN_OK);
            EXPECT_EQ(ZET_TriggerOutput_Status(kPort, 1, &trigger), RETURN_OK);
        });
}

TEST_F(MotionTest, TheFrameRefusesUnknownPortsAndSlavesWithoutTrafficOrLine) {
    // Each case supplies a port, a slave and the code expected for them; the whole table is then
    // run with that pair, status reads included.
    ExpectRefusedByTheFrame(FrameCases(), [&](int32_t port, int32_t slave, int32_t result) {
        ExpectEachReturns(AllFunctions(), port, slave, result);
    });
}

}  // namespace
