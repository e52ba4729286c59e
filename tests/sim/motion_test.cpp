// The motion model as applications see it: commands on the line, status back.
#include <gtest/gtest.h>

#include "one_drive_fixture.h"
#include "zetsim/simulator.h"

using namespace simtest;
using zetsim::AxisState;

namespace {

// High word first, the order in which put16 sends registers and the drive's 32-bit pairs are read
// back: 100000 (0x186A0) becomes {1, 0x86A0}. Negative values are cast to uint32_t by the caller,
// so -2 gives {0xFFFF, 0xFFFE}.
std::vector<uint16_t> split(uint32_t v) {
    return {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
}

// The inherited constructors let a derived fixture hand its own BusOptions down to the bus.
// Helpers that assert are void, as gtest requires; a failed ASSERT leaves only the helper, and the
// test body carries on after it.
class MotionTest : public OneDriveTest {
protected:
    using OneDriveTest::OneDriveTest;

    // The reply to a block write echoes the start register and the register count, not the values:
    // 6 bytes and the CRC, hence 8. The count's high byte is expected as 0, so values must hold
    // fewer than 256 entries.
    void block(uint16_t reg, const std::vector<uint16_t>& values) {
        Bytes reply = line->transact(write_n(1, reg, values), 8);
        ASSERT_EQ(reply,
                  with_crc({1, 0x10, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0,
                            static_cast<uint8_t>(values.size())}))
            << "block at " << reg;
    }
    // Fills registers 2004 to 2008 in one frame, speed pair before position pair, the reverse of
    // the parameter order here. Kind 2 makes pos an absolute target, kind 1 a distance from the
    // present position.
    void move(int32_t pos, uint32_t vel, uint16_t kind) {
        std::vector<uint16_t> v = split(vel);
        for (uint16_t w : split(static_cast<uint32_t>(pos))) v.push_back(w);
        v.push_back(kind);
        block(2004, v);
    }
    // Registers 2012 to 2015. Direction 1 runs towards plus, 0 towards minus; vel itself carries
    // no sign.
    void velocity_move(uint32_t vel, uint16_t dir) {
        std::vector<uint16_t> v = split(vel);
        v.push_back(dir);
        v.push_back(1);
        block(2012, v);
    }
    // The status block as the master reads it.
    AxisState read_status() {
        // 18 registers are 36 data bytes; with slave, function and byte count in front and the CRC
        // behind, that makes 41.
        Bytes r = line->transact(read_req(1, 1000, 18), 41);
        AxisState s;
        if (r.size() != 41 || !crc_ok(r)) {
            // ASSERT cannot be used in a function that returns a value, so the failure is recorded
            // and the caller goes on with a default AxisState.
            ADD_FAILURE() << "status read failed";
            return s;
        }
        // Pair k covers registers 1000 + 2k and 1001 + 2k, sent high byte first after the 3 header
        // bytes. For k = 2 the data starts at byte 11, which is register 1004, the command
        // position.
        auto at = [&](int k) {
            const uint8_t* p = &r[3 + 4 * k];
            return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   p[2] << 8 | p[3];
        };
        s.status = at(0);
        s.actual_pos = static_cast<int32_t>(at(1));
        s.command_pos = static_cast<int32_t>(at(2));
        s.actual_vel = static_cast<int32_t>(at(3));
        s.pos_error = static_cast<int32_t>(at(4));
        // Registers 1016 and 1017 are single words, so they lie outside the pair scheme: offset 2
        // * 16 = 32 and 2 * 17 = 34 past the header.
        s.push_status = static_cast<uint16_t>(r[3 + 32] << 8 | r[4 + 32]);
        s.alarm_type = static_cast<uint16_t>(r[3 + 34] << 8 | r[4 + 34]);
        return s;
    }
    // Tells only that nothing runs now, not that a target was reached: it also holds after a
    // refused command or a stop. Tests therefore check the position or status bits afterwards.
    bool settled() {
        AxisState s = read_status();
        return (s.status & zetsim::kMoving) == 0 && (s.status & zetsim::kTableRunning) == 0;
    }
};

// The drives' motion on simulated time: it moves on only when the test advances
// the clock, so no pause of a loaded machine ends a move before it is read.
struct SimulatedTime {
    // The bus options carry a function taken from this clock, so the clock has to be constructed
    // before the bus and outlive it.
    zetsim::SimClock clock;
    zetsim::BusOptions options() const {
        zetsim::BusOptions o;
        o.motion_clock = clock.function();
        return o;
    }
};

// The order of the bases matters: SimulatedTime is constructed first and destroyed last, so
// options() can already use the clock when MotionTest is initialised, and the clock is still there
// while the bus shuts down.
class MotionOnSimulatedTime : protected SimulatedTime, public MotionTest {
protected:
    MotionOnSimulatedTime() : MotionTest(options()) {}
};

TEST_F(MotionOnSimulatedTime, AbsoluteMoveEndsAtItsTargetInPosition) {
    drive->set_profile(zetsim::MotionProfile::ideal());  // at full speed from the start
    command(2033, 1);
    move(5000, 2000, 2);  // 2.5 s of motion
    clock.advance(std::chrono::milliseconds(1000));
    AxisState s = read_status();
    EXPECT_TRUE(s.status & zetsim::kMoving);
    EXPECT_FALSE(s.status & zetsim::kInPosition);
    EXPECT_EQ(s.actual_vel, 2000);
    EXPECT_GE(s.command_pos, 0);
    EXPECT_LT(s.command_pos, 5000);
    EXPECT_EQ(s.pos_error, s.command_pos - s.actual_pos);
    EXPECT_GE(s.pos_error, 0);  // actual follows command, never leads
    EXPECT_LE(s.pos_error, 20);

    // Now at 2.4 s, about 200 counts short of the target at 2000 counts/s, so the move must still
    // be running.
    clock.advance(std::chrono::milliseconds(1400));
    EXPECT_FALSE(settled());
    clock.advance(std::chrono::milliseconds(1000));  // 3.4 s: past the end and the settling
    ASSERT_TRUE(settled());
    s = read_status();
    EXPECT_EQ(s.command_pos, 5000);
    EXPECT_EQ(s.actual_pos, 5000);
    EXPECT_EQ(s.pos_error, 0);
    EXPECT_EQ(s.actual_vel, 0);
    EXPECT_TRUE(s.status & zetsim::kInPosition);
    EXPECT_TRUE(s.status & zetsim::kServoOn);
    EXPECT_FALSE(s.status & zetsim::kAlarm);
}

TEST_F(MotionTest, IncrementalMovesAddUpAndGoNegative) {
    command(2033, 1);
    move(3000, 200000, 1);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    move(-5000, 200000, 1);
    AxisState s = read_status();
    // Zero is allowed: 5000 counts at 200000 counts/s need only about 25 ms, and the move may be
    // over before a slow machine reads the status.
    EXPECT_LE(s.actual_vel, 0);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    s = read_status();
    // 3000 - 5000: the second distance counts from where the first move ended.
    EXPECT_EQ(s.command_pos, -2000);
    EXPECT_EQ(s.actual_pos, -2000);
}

TEST_F(MotionTest, StopEndsAVelocityMoveAtOnceInTheIdealProfile) {
    drive->set_profile(zetsim::MotionProfile::ideal());
    command(2033, 1);
    velocity_move(20000, 1);
    // Waits for real travel, so that the stop below interrupts a move well under way rather than
    // one just accepted.
    ASSERT_TRUE(eventually([&] { return read_status().command_pos > 200; }));
    AxisState s = read_status();
    EXPECT_TRUE(s.status & zetsim::kVelocityMove);
    EXPECT_EQ(s.actual_vel, 20000);
    command(2032, 1);
    s = read_status();
    EXPECT_FALSE(s.status & zetsim::kMoving);
    EXPECT_TRUE(s.status & zetsim::kInPosition);
    // At 20000 counts/s, 30 ms would add 600 counts, so an unchanged position shows that the
    // motion truly ended and not just its status bit.
    usleep(30000);
    AxisState later = read_status();
    EXPECT_EQ(later.command_pos, s.command_pos);
    EXPECT_EQ(later.actual_pos, s.command_pos);
}

TEST_F(MotionTest, VelocityMoveRunsUntilItsLimit) {
    drive->set_limits(-1500, 2000);
    command(2033, 1);
    // A velocity move has no target of its own; only the limit at 2000 can settle it here.
    velocity_move(100000, 1);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    AxisState s = read_status();
    EXPECT_EQ(s.command_pos, 2000);
    EXPECT_TRUE(s.status & zetsim::kPlusLimit);
    EXPECT_FALSE(s.status & zetsim::kMinusLimit);

    // Starts while standing on the plus limit: moving away from it must be allowed, and must clear
    // its bit.
    velocity_move(100000, 0);  // direction 0: negative
    ASSERT_TRUE(eventually([&] { return settled(); }));
    s = read_status();
    EXPECT_EQ(s.command_pos, -1500);
    EXPECT_TRUE(s.status & zetsim::kMinusLimit);
    EXPECT_FALSE(s.status & zetsim::kPlusLimit);

    move(9000, 100000, 2);  // a position move stops at the limit too
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(read_status().command_pos, 2000);
}

TEST_F(MotionTest, ServoOffRefusesMotionWithAnAlarmUntilReset) {
    move(5000, 10000, 2);  // answered normally, not carried out
    // block() has already required a normal reply, so the refusal can be seen only in the status.
    AxisState s = read_status();
    EXPECT_FALSE(s.status & zetsim::kMoving);
    EXPECT_TRUE(s.status & zetsim::kAlarm);
    EXPECT_EQ(s.alarm_type, static_cast<uint16_t>(zetsim::AlarmType::ServoOff));
    // Long enough for 200 counts at 10000 counts/s, had the move been started after all.
    usleep(20000);
    EXPECT_EQ(read_status().command_pos, 0);

    // Servo on is refused while the alarm stands.
    EXPECT_EQ(line->transact(write1(1, 2033, 1), 5), exception(1, 6, 4));
    // Writing 2035 resets the alarm, and has to come before servo on, which is answered with an
    // exception until then.
    command(2035, 1);
    s = read_status();
    EXPECT_FALSE(s.status & zetsim::kAlarm);
    EXPECT_EQ(s.alarm_type, 0);
    command(2033, 1);
    move(500, 100000, 2);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(read_status().command_pos, 500);
}

// The servo is never switched on here. Each start must be answered normally, since command() and
// block() check the reply, and then show up as an alarm instead of motion.
TEST_F(MotionTest, EveryMotionCommandNeedsTheServo) {
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"origin", [&] { command(2031, 1); }},
        {"velocity", [&] { velocity_move(1000, 1); }},
        {"push", [&] { block(2016, std::vector<uint16_t>(14, 1)); }},
        {"table",
         [&] {
             block(2038, {0, 2});
         }},
    };
    for (const Case& c : cases) {
        c.start();
        AxisState s = read_status();
        EXPECT_FALSE(s.status & zetsim::kMoving) << c.name;
        EXPECT_EQ(s.alarm_type, 1) << c.name;
        // Clears the alarm, so that the next case passes only if it raises its own.
        command(2035, 1);
    }
}

TEST_F(MotionTest, AnAlarmEndsMotionAndSwitchesTheServoOff) {
    command(2033, 1);
    velocity_move(5000, 1);
    drive->raise_alarm(0x42);
    AxisState s = read_status();
    EXPECT_FALSE(s.status & zetsim::kMoving);
    EXPECT_FALSE(s.status & zetsim::kServoOn);
    EXPECT_EQ(s.alarm_type, 0x42);
    // The alarm type can also be read alone: one register gives 3 header bytes, 2 data bytes and
    // the CRC, 7 in all.
    EXPECT_EQ(line->transact(read_req(1, 1017, 1), 7), with_crc({1, 3, 2, 0, 0x42}));
}

TEST_F(MotionTest, ServoOffEndsMotion) {
    command(2033, 1);
    velocity_move(5000, 1);
    command(2033, 0);
    AxisState s = read_status();
    // The mask is false only if both bits are clear. Unlike an alarm, which also ends motion and
    // drops the servo, a commanded servo off leaves the alarm type at 0.
    EXPECT_FALSE(s.status & (zetsim::kMoving | zetsim::kServoOn));
    EXPECT_EQ(s.alarm_type, 0);
}

TEST_F(MotionTest, OriginSearchGoesToZeroAndSetsTheOriginBit) {
    command(2033, 1);
    // Moves away from zero first, so that the search has a way to go and its running state can be
    // read; the move alone must not set the origin bit.
    move(-3000, 300000, 2);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_FALSE(read_status().status & zetsim::kOriginFound);
    command(2031, 1);
    EXPECT_TRUE(read_status().status & zetsim::kOriginSearch);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    AxisState s = read_status();
    EXPECT_EQ(s.command_pos, 0);
    EXPECT_TRUE(s.status & zetsim::kOriginFound);
    EXPECT_FALSE(s.status & zetsim::kOriginSearch);
}

TEST_F(MotionTest, ClearPositionZeroesBothPositions) {
    command(2033, 1);
    move(4000, 400000, 2);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    command(2034, 1);
    AxisState s = read_status();
    EXPECT_EQ(s.command_pos, 0);
    EXPECT_EQ(s.actual_pos, 0);
}

TEST_F(MotionTest, PushStopsAtTheContactOrRunsToItsEnd) {
    // A approach 100000 c/s, B push 20000 c/s, C start 1000, H end 3000.
    auto push = [&] {
        // The 14 registers from 2016 on, in the order of the block and not of the letters: A 2016,
        // B 2018, D E I F 2020 to 2023, G 2024, C 2026, H 2028.
        std::vector<uint16_t> b = split(100000);         // A
        for (uint16_t w : split(20000)) b.push_back(w);  // B
        b.insert(b.end(), {4, 5, 9, 6});                 // D E I F
        for (uint16_t w : split(7)) b.push_back(w);      // G
        for (uint16_t w : split(1000)) b.push_back(w);   // C
        for (uint16_t w : split(3000)) b.push_back(w);   // H
        block(2016, b);
    };
    command(2033, 1);
    // The contact at 1500 lies between C and H, so the push meets it before its end.
    drive->set_push_contact(true, 1500);
    push();
    AxisState s = read_status();
    EXPECT_TRUE(s.status & zetsim::kPushing);
    EXPECT_EQ(s.push_status, static_cast<uint16_t>(zetsim::PushStatus::Running));
    ASSERT_TRUE(eventually([&] { return settled(); }));
    s = read_status();
    EXPECT_EQ(s.command_pos, 1500);
    EXPECT_EQ(s.push_status, static_cast<uint16_t>(zetsim::PushStatus::Contact));

    // The second push sets out from 1500, where the first one stopped, and with no contact must
    // reach H. As 3000 is the final position, H is a position and not a distance.
    drive->set_push_contact(false);
    push();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    s = read_status();
    EXPECT_EQ(s.command_pos, 3000);
    EXPECT_EQ(s.push_status, static_cast<uint16_t>(zetsim::PushStatus::NoContact));
    // Register 2022 is I, the seventh word of the block.
    EXPECT_EQ(drive->get_register(2022), 9);  // the stored values stay readable
}

TEST_F(MotionTest, PositionTableItemsRunAloneOrInSequence) {
    // An item takes 32 registers from 10000 + 32 * i, so item 3 starts at 10096; words left at 0
    // here are not used by the test. The kinds differ from those of move(): 0 is absolute, 1
    // incremental.
    auto item = [&](int i, int32_t pos, uint32_t vel, uint16_t kind, uint16_t next) {
        std::vector<uint16_t> r(32, 0);
        r[0] = static_cast<uint16_t>(static_cast<uint32_t>(pos) >> 16);
        r[1] = static_cast<uint16_t>(pos);
        r[2] = static_cast<uint16_t>(vel >> 16);
        r[3] = static_cast<uint16_t>(vel);
        r[6] = kind;
        r[7] = next;
        block(static_cast<uint16_t>(10000 + 32 * i), r);
    };
    item(3, 1000, 100000, 0, 1);  // absolute 1000, then go on
    item(4, 500, 100000, 1, 0);   // 500 further, then stop
    command(2033, 1);

    // The second word picks the mode: 2 runs just the named item, although its next field says to
    // go on; 1 follows the next fields.
    block(2038, {3, 2});  // item 3 alone
    EXPECT_TRUE(read_status().status & zetsim::kTableRunning);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(read_status().command_pos, 1000);

    // Zeroes the position, so that item 3 has its full 1000 counts to travel again before item 4
    // adds 500.
    command(2034, 1);
    block(2038, {3, 1});  // sequence from item 3
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(read_status().command_pos, 1500);
}

TEST_F(MotionTest, TriggerOutputCountsPulsesOnTheWay) {
    command(2033, 1);
    // Start 100, every 100 counts, 5 pulses, armed.
    std::vector<uint16_t> t = split(100);
    for (uint16_t w : split(100)) t.push_back(w);
    t.push_back(5);
    t.push_back(1);
    // Six registers, 2040 to 2045, the last being the arming word that is written alone further
    // down. Register 2046 then reports the state: 1 while armed, 2 once the pulses are used up.
    block(2040, t);
    EXPECT_EQ(line->transact(read_req(1, 2046, 1), 7), with_crc({1, 3, 2, 0, 1}));
    // Pulses are due at 100, 200, 300, 400 and 500. Stopping at 350 passes three of them; the move
    // to 2000 adds the last two and no more, though it runs far beyond 500.
    move(350, 100000, 2);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(drive->trigger_pulses(), 3u);
    EXPECT_EQ(drive->get_register(2046), 1);
    move(2000, 100000, 2);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(drive->trigger_pulses(), 5u);
    EXPECT_EQ(line->transact(read_req(1, 2046, 1), 7), with_crc({1, 3, 2, 0, 2}));
    command(2045, 0);
    EXPECT_EQ(drive->get_register(2046), 0);
}

TEST_F(MotionTest, StatusRegistersSetByATestHoldWhileIdle) {
    // The block a test writes is what the master reads, pair k holding k + 1.
    for (uint16_t k = 0; k < 8; ++k)
        drive->set_register32(static_cast<uint16_t>(1000 + 2 * k), k + 1u);
    Bytes r = line->transact(read_req(1, 1000, 16), 37);
    ASSERT_EQ(r.size(), 37u);
    for (int k = 0; k < 8; ++k) {
        // The low byte of pair k is the last of its four, as the values 1 to 8 fit in one byte.
        EXPECT_EQ(r[3 + 4 * k + 3], k + 1) << k;
    }
    // Positions, alarm type and push status set by a test are the model's own, so
    // they survive the next change of the model.
    drive->set_register32(1002, 0xFFFFFFFF);
    drive->set_register32(1004, 0xFFFFFFFF);
    drive->set_register(1017, 0x0105);
    drive->set_register(1016, 2);
    // A stop is the change of the model meant above. The values must come through it, and the
    // nonzero alarm type must show as the alarm bit.
    command(2032, 1);
    AxisState s = read_status();
    EXPECT_EQ(s.actual_pos, -1);
    EXPECT_EQ(s.command_pos, -1);
    EXPECT_EQ(s.alarm_type, 0x0105);
    EXPECT_EQ(s.push_status, 2);
    EXPECT_TRUE(s.status & zetsim::kAlarm);
}

}  // namespace

namespace {

// Through the line with simulated time: the motion advances only with the test's
// clock, so its status is the same every run and a second of motion takes no
// second to run.
TEST(SimulatedTime, TheSameRequestsAtTheSameSimulatedTimesGiveTheSameStatus) {
    // Each run builds its own clock, bus and drive, so nothing carries over from the first to the
    // second. The clock is declared before the bus and so outlives it.
    auto run = [] {
        zetsim::SimClock clock;
        zetsim::BusOptions options;
        options.motion_clock = clock.function();
        zetsim::Bus bus(options);
        bus.add_drive(1);
        bus.start();
        Line line(bus.device_path());
        std::vector<Bytes> seen;
        // Both kinds of write are answered with 8 bytes, a single write by its echo and a block
        // write by register and count.
        auto send = [&](const Bytes& req) { EXPECT_EQ(line.transact(req, 8).size(), 8u); };
        send(write1(1, 2033, 1));
        send(write_n(1, 5000 + 2 * zetsim::kParamAcceleration, {1, 0x86A0}));  // 100000 counts/s^2
        send(write_n(1, 2004, {0, 50000, 0, 20000, 2}));                       // to 20000 at 50000
        // Sample k is taken at k * 10 ms of simulated time; sample 0 comes before the clock has
        // moved at all.
        for (int k = 0; k <= 150; ++k) {
            if (k > 0) clock.advance(std::chrono::milliseconds(10));
            // 10 registers, pairs 0 to 4: 3 + 20 + 2 = 25 bytes.
            seen.push_back(line.transact(read_req(1, 1000, 10), 25));
        }
        return seen;
    };
    auto at = [](const Bytes& r, int pair) {
        return static_cast<int32_t>(static_cast<uint32_t>(r[3 + 4 * pair]) << 24 |
                                    static_cast<uint32_t>(r[4 + 4 * pair]) << 16 |
                                    r[5 + 4 * pair] << 8 | r[6 + 4 * pair]);
    };
    const std::vector<Bytes> first = run(), second = run();
    // Compares the raw frames, CRC included, so a difference in any of the five pairs at any
    // sample fails.
    ASSERT_EQ(first, second);
    EXPECT_EQ(at(first[0], 2), 0);          // no simulated time yet, however long the requests took
    // 100000 * 0.1^2 / 2 = 500. The speed is then 10000 counts/s, well below the 50000 asked for,
    // so the drive is still accelerating and the formula holds.
    EXPECT_NEAR(at(first[10], 2), 500, 1);  // 0.1 s in: a t^2 / 2
    EXPECT_NE(at(first[10], 0) & zetsim::kMoving, 0);
    EXPECT_EQ(at(first[150], 1), 20000);  // 1.5 s in: there, standing
    EXPECT_EQ(at(first[150], 0) & zetsim::kMoving, 0);
}

}  // namespace
