// The motion model alone, stepped in simulated time (no line, no clock): the
// properties of the motion that users of the simulated drive rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion_model.h"

using zetsim::MotionProfile;
using zetsim::detail::MotionModel;
using zetsim::detail::PositionTable;
using zetsim::detail::TableItem;

namespace {

constexpr double kDt = zetsim::kStepSeconds;

// The model asks for a table whenever it is stepped or given limits. These tests run no table, so
// default items will do.
struct NoTable : PositionTable {
    TableItem item(int) const override { return {}; }
};

// One step of the model as a test sees it.
struct Sample {
    double cmd, act, cmd_vel, act_vel;
    uint32_t status;
    // The doubles are compared exactly on purpose: the same commands must give the same values,
    // not merely close ones.
    bool operator==(const Sample& o) const {
        return cmd == o.cmd && act == o.act && cmd_vel == o.cmd_vel && act_vel == o.act_vel &&
               status == o.status;
    }
};

// A model with the servo on, stepped and recorded.
class Axis {
public:
    explicit Axis(const MotionProfile& p = MotionProfile::stiff()) {
        m.set_profile(p);
        m.servo(true);
    }
    // Runs `steps` steps, recording each.
    void run(long steps) {
        for (long i = 0; i < steps; ++i) {
            m.run_steps(1, table);
            trace.push_back({m.command_exact(), m.actual_exact(), m.command_velocity(),
                             m.velocity_exact(), m.axis_status()});
        }
    }
    // Runs until the axis stands (moving clear) or `max_s` simulated seconds pass.
    bool run_until_standing(double max_s = 10) {
        for (long i = 0; i < static_cast<long>(max_s / kDt); ++i) {
            run(1);
            if ((trace.back().status & zetsim::kMoving) == 0) return true;
        }
        return false;
    }
    double peak_error() const {
        double peak = 0;
        for (const Sample& s : trace) peak = std::max(peak, std::fabs(s.cmd - s.act));
        return peak;
    }

    // Tests command the model directly between runs. Such a call adds no entry to the trace; its
    // effect is recorded with the next step.
    MotionModel m;
    NoTable table;
    std::vector<Sample> trace;
};

// The stiff servo with other ramps.
MotionProfile Ramps(int32_t accel, int32_t decel, int32_t s_curve_ms = 0) {
    MotionProfile p = MotionProfile::stiff();
    p.acceleration = accel;
    p.deceleration = decel;
    p.s_curve_ms = s_curve_ms;
    return p;
}

// ------------------------------------------------------------------ the profile

struct ProfileCase {
    const char* name;
    MotionProfile profile;
    // The distance carries the sign of the direction; the speed is a magnitude.
    double distance, speed;
};

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, AccelerationStaysWithinItsParametersAndTheAreaIsTheDistance) {
    const ProfileCase& c = GetParam();
    Axis a(c.profile);
    ASSERT_TRUE(a.m.move(c.distance, true, static_cast<uint32_t>(c.speed)));
    ASSERT_TRUE(a.run_until_standing());
    // Rebuilds acceleration and jerk from the differences between recorded velocities. Starting
    // from zero is right because the axis stood still before the first step.
    double area = 0, top = 0, prev_v = 0, prev_acc = 0, peak_jerk = 0;
    for (const Sample& s : a.trace) {
        const double acc = (s.cmd_vel - prev_v) / kDt;
        // Magnitudes are compared, so a backwards move that gains speed is held to the
        // acceleration and not to the deceleration.
        const bool speeding_up = std::fabs(s.cmd_vel) > std::fabs(prev_v);
        const double limit = speeding_up ? c.profile.acceleration : c.profile.deceleration;
        ASSERT_LE(std::fabs(acc), limit * (1 + 1e-6)) << "at " << s.cmd;
        peak_jerk = std::max(peak_jerk, std::fabs(acc - prev_acc) / kDt);
        area += s.cmd_vel * kDt;
        top = std::max(top, std::fabs(s.cmd_vel));
        prev_v = s.cmd_vel;
        prev_acc = acc;
    }
    // Velocity times step, summed up, must give the distance, so the reported velocity has to be
    // the one that moved the position. In the trapezoid case the ramps take 5000 and 2500 counts
    // and 42500 remain at full speed.
    EXPECT_NEAR(area, c.distance, 1e-6);
    // An upper bound, as a short move may not reach its speed: 2000 counts at 1000000 counts/s^2
    // peak near sqrt(2000 * 1000000), about 44700, not 100000.
    EXPECT_LE(top, c.speed * (1 + 1e-9));
    EXPECT_EQ(a.m.command_position(), static_cast<int32_t>(c.distance));
    EXPECT_EQ(a.m.actual_position(), static_cast<int32_t>(c.distance));
    // Without an S-curve the acceleration may jump within one step, and the division below would
    // be by zero. With 20 ms and 1000000 counts/s^2 the bound is 50000000 counts/s^3.
    if (c.profile.s_curve_ms > 0) {
        // Jerk bounded by acceleration over the jerk time (one step of rounding).
        const double jerk = std::max(c.profile.acceleration, c.profile.deceleration) /
                            (c.profile.s_curve_ms / 1000.0);
        EXPECT_LE(peak_jerk, jerk * 1.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ProfileTest,
    ::testing::Values(ProfileCase{"Trapezoid", Ramps(1000000, 2000000), 50000, 100000},
                      ProfileCase{"TriangleTooShortForTopSpeed", Ramps(1000000, 1000000), 2000,
                                  100000},
                      ProfileCase{"Backwards", Ramps(500000, 3000000), -30000, 60000},
                      ProfileCase{"SCurve", Ramps(1000000, 1000000, 20), 40000, 80000},
                      // Too short for its speed: the plateau keeps the jerk within bounds.
                      ProfileCase{"SCurveTriangle", Ramps(1000000, 1000000, 20), 2000, 100000},
                      ProfileCase{"SCurveTriangleUneven", Ramps(2000000, 500000, 5), -3000, 90000},
                      ProfileCase{"Stiff", MotionProfile::stiff(), 3000, 20000},
                      ProfileCase{"Servo", MotionProfile::servo(), 3000, 20000}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ stops

struct StopCase {
    const char* name;
    int32_t decel;
    double speed;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, AStopStandsWithinTheDistanceItsDecelerationGives) {
    const StopCase& c = GetParam();
    // The steep acceleration takes even 200000 counts/s to full speed in 2 ms, so the deceleration
    // is the one ramp that matters here.
    Axis a(Ramps(100000000, c.decel));
    ASSERT_TRUE(a.m.velocity_move(true, static_cast<uint32_t>(c.speed)));
    a.run(2000);  // at speed
    ASSERT_NEAR(a.m.command_velocity(), c.speed, 1e-6);
    const double from = a.m.command_exact();
    a.m.stop();
    EXPECT_NE(a.m.axis_status() & zetsim::kMoving, 0u);        // it decelerates
    EXPECT_EQ(a.m.axis_status() & zetsim::kVelocityMove, 0u);  // the stop is taken
    ASSERT_TRUE(a.run_until_standing());
    // v^2 / (2a): 5000 counts for Gentle, 1000 for Hard and 250 for Slow. The margin on both sides
    // is the way covered in one step at full speed, because the motion advances in whole steps.
    const double ideal = c.speed * c.speed / (2.0 * c.decel);
    const double travelled = a.m.command_exact() - from;
    EXPECT_LE(travelled, ideal + c.speed * kDt);
    EXPECT_GE(travelled, ideal - c.speed * kDt);
    a.run(500);
    EXPECT_EQ(a.trace.back().cmd, a.m.command_exact());  // and stays
    EXPECT_EQ(a.m.velocity_exact(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         ::testing::Values(StopCase{"Gentle", 1000000, 100000},
                                           StopCase{"Hard", 20000000, 200000},
                                           StopCase{"Slow", 50000, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuickStop, ASecondStopWhileDeceleratingStopsWithTheQuickStopDeceleration) {
    MotionProfile p = Ramps(100000000, 1000000);
    p.quick_stop = 50000000;
    Axis a(p);
    a.m.velocity_move(false, 200000);
    a.run(1000);
    const double from = a.m.command_exact();
    a.m.stop();
    // One step in between makes the second stop find the axis decelerating, which is what selects
    // the quick stop. The direction is negative, so the distance below is start minus end.
    a.run(1);
    a.m.stop();
    ASSERT_TRUE(a.run_until_standing());
    // 200000^2 / (2 * 5e7) = 400 counts, against 20000 with the ordinary deceleration.
    EXPECT_LT(from - a.m.command_exact(), 400 + 2 * 200000 * kDt);
}

// ------------------------------------------------------------------ stops on an S-curve

// Where a command smoothed over the jerk time T (the moving average of a trapezoid
// of `accel` and `d`) stands after a stop that comes at speed v and acceleration a.
// In the first ramp (a rising: the trapezoid has sped up at accel from standing
// for tau = a T / accel, to u = accel tau) the command stands where the trapezoid
// does, less the average's lag accel tau^3 / 6T. The trapezoid brakes at once for
// T - tau, while its window drops only standing; if it still moves, it holds its
// speed for tau while the steps that sped up leave, then brakes to standing.
// Later an acceleration runs out at the jerk limit accel / T (over t = a T /
// accel, covering v t + a t^2 / 3 and gaining a t / 2), then the deceleration d
// ramps in and out over T each: v (v / d + T) / 2. A deceleration already at d goes
// on: v^2 / 2d + d T^2 / 24. With T = 0: v^2 / 2d.
double StopDistance(double v, double a, bool rising, double accel, double d, double T) {
    if (a < 0) return v * v / (2 * d) + d * T * T / 24;
    if (rising && T > 0) {
        const double tau = a * T / accel, u = accel * tau, u1 = u - d * (T - tau);
        const double brake =
            u1 <= 0 ? u * u / (2 * d) : (u + u1) * (T - tau) / 2 + u1 * tau + u1 * u1 / (2 * d);
        return accel * tau * tau / 2 - accel * tau * tau * tau / (6 * T) + brake;
    }
    const double t = T > 0 ? a * T / accel : 0;
    const double s = v * t + a * t * t / 3;
    v += a * t / 2;
    return s + v * (v / d + T) / 2;
}

struct ScurveStopCase {
    const char* name;
    int32_t accel, decel, s_curve_ms;
    bool velocity_block;  // a velocity move, else 40000 counts at the speed
    double speed;
    double at;  // seconds after the command
    // A stop, one repeated at once (the quick stop's deceleration), or a limit
    // switch met there (the quick stop too).
    enum How { Stop, QuickStop, Switch } how = Stop;
};

class ScurveStopTest : public ::testing::TestWithParam<ScurveStopCase> {};

// A stop while the command speeds up, cruises or slows down keeps the jerk within
// the S-curve's, the acceleration within its parameter, stands, and stands where
// the closed form says.
TEST_P(ScurveStopTest, AStopKeepsTheJerkAndStandsWhereTheClosedFormSays) {
    const ScurveStopCase& c = GetParam();
    MotionProfile p = Ramps(c.accel, c.decel, c.s_curve_ms);
    p.quick_stop = 4 * c.decel;
    // At a switch the command takes the axis's place: with the axis on the command
    // (no velocity loop) that is seamless, and what follows is the stop alone.
    if (c.how == ScurveStopCase::Switch) p.velocity_bandwidth = 0;
    Axis a(p);
    if (c.velocity_block)
        ASSERT_TRUE(a.m.velocity_move(true, static_cast<uint32_t>(c.speed)));
    else
        ASSERT_TRUE(a.m.move(40000, false, static_cast<uint32_t>(c.speed)));
    a.run(std::lround(c.at / kDt));
    if (c.how == ScurveStopCase::Switch) {  // met within the next step
        a.m.set_limits(-1e9, a.m.actual_exact() + 1e-9);
        a.run(1);
        ASSERT_EQ(a.m.axis_status() & zetsim::kVelocityMove, 0u);
    }
    ASSERT_GE(a.trace.size(), 3u);
    const size_t n = a.trace.size();
    const double v = a.trace[n - 1].cmd_vel, from = a.trace[n - 1].cmd;
    const double acc = (v - a.trace[n - 2].cmd_vel) / kDt;
    const bool rising = acc > (a.trace[n - 2].cmd_vel - a.trace[n - 3].cmd_vel) / kDt + 1e-6;
    if (c.how != ScurveStopCase::Switch) a.m.stop();
    if (c.how == ScurveStopCase::QuickStop) a.m.stop();
    const double d = c.how == ScurveStopCase::Stop ? c.decel : p.quick_stop;
    ASSERT_TRUE(a.run_until_standing());

    const double T = c.s_curve_ms / 1000.0;
    const double jerk_limit = T > 0 ? std::max<double>(c.accel, d) / T : 0;
    double prev_v = 0, prev_acc = 0, peak_jerk = 0;
    for (const Sample& s : a.trace) {
        const double sa = (s.cmd_vel - prev_v) / kDt;
        const bool speeding_up = std::fabs(s.cmd_vel) > std::fabs(prev_v);
        ASSERT_LE(std::fabs(sa), (speeding_up ? c.accel : d) * (1 + 1e-6)) << "at " << s.cmd;
        peak_jerk = std::max(peak_jerk, std::fabs(sa - prev_acc) / kDt);
        prev_v = s.cmd_vel;
        prev_acc = sa;
    }
    if (T > 0) {
        // One step of rounding where a ramp starts or ends.
        EXPECT_LE(peak_jerk, jerk_limit * 1.01) << peak_jerk / jerk_limit << " times the limit";
    }
    const double expected = StopDistance(v, acc, rising, c.accel, d, T);
    EXPECT_NEAR(a.m.command_exact() - from, expected, 2 * c.speed * kDt + 1)
        << "from " << v << " counts/s at " << acc << " counts/s^2";
    a.run(500);
    EXPECT_EQ(a.trace.back().cmd, a.m.command_exact());  // and stays
    EXPECT_EQ(a.m.velocity_exact(), 0);
    EXPECT_EQ(a.m.command_position(), a.m.actual_position());
}

// The move: 80000 counts/s at 1000000 counts/s^2 with 20 ms of jerk time speeds up
// over 0.1 s (the acceleration ramping up for the first 20 ms and down for the
// last), cruises to 0.5 s and slows down to 0.6 s.
INSTANTIATE_TEST_SUITE_P(
    Stops, ScurveStopTest,
    ::testing::Values(
        ScurveStopCase{"EarlyInTheAccelerationsRamp", 1000000, 1000000, 20, false, 80000, 0.008},
        ScurveStopCase{"LateInTheAccelerationsRamp", 1000000, 1000000, 20, false, 80000, 0.015},
        ScurveStopCase{"Accelerating", 1000000, 1000000, 20, false, 80000, 0.05},
        ScurveStopCase{"WhileTheAccelerationRunsOut", 1000000, 1000000, 20, false, 80000, 0.09},
        ScurveStopCase{"Cruising", 1000000, 1000000, 20, false, 80000, 0.3},
        ScurveStopCase{"Decelerating", 1000000, 1000000, 20, false, 80000, 0.55},
        ScurveStopCase{"QuickStopAccelerating", 1000000, 1000000, 20, false, 80000, 0.05,
                       ScurveStopCase::QuickStop},
        ScurveStopCase{"SwitchMetAccelerating", 1000000, 1000000, 20, true, 80000, 0.05,
                       ScurveStopCase::Switch},
        ScurveStopCase{"SwitchMetCruising", 1000000, 1000000, 20, true, 80000, 0.3,
                       ScurveStopCase::Switch},
        ScurveStopCase{"UnevenRampsAccelerating", 2000000, 500000, 10, true, 100000, 0.03},
        ScurveStopCase{"UnevenRampsCruising", 2000000, 500000, 10, true, 100000, 0.2},
        ScurveStopCase{"TrapezoidAccelerating", 1000000, 1000000, 0, true, 80000, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ the loop

TEST(PositionLoop, RaisingTheGainLowersTheFollowingErrorAndPastAPointOvershoots) {
    struct Result {
        int32_t gain;
        double peak, overshoot;
    };
    std::vector<Result> results;
    for (int32_t gain : {50, 200, 1000, 4000}) {
        // Velocity steps: the loop meets the move's start and end as steps, where a
        // gain past the velocity loop's damping rings.
        MotionProfile p = Ramps(0, 0);
        p.position_gain = gain;
        Axis a(p);
        a.m.move(20000, false, 100000);
        ASSERT_TRUE(a.run_until_standing(20)) << gain;
        double overshoot = 0;
        for (const Sample& s : a.trace) overshoot = std::max(overshoot, s.act - 20000);
        results.push_back({gain, a.peak_error(), overshoot});
    }
    for (size_t k = 1; k < results.size(); ++k)
        EXPECT_LT(results[k].peak, results[k - 1].peak) << "gain " << results[k].gain;
    EXPECT_LT(results[0].overshoot, 0.5);  // low gains lag in, without overshoot
    EXPECT_LT(results[2].overshoot, 0.5);
    EXPECT_GT(results[3].overshoot, 1.0);  // the high gain rings past the target
    // A low gain lags by speed over gain: 100000 / 50 = 2000 counts.
    EXPECT_NEAR(results[0].peak, 2000, 100);
}

TEST(PositionLoop, FollowingErrorGrowsWithSpeedAndAccelerationAndFallsWhenStanding) {
    // With full feed-forward the error comes from the acceleration alone; without,
    // from the speed.
    auto peak = [](int32_t accel, double speed, int32_t feed_forward = 0) {
        MotionProfile p = Ramps(accel, accel);
        p.feed_forward = feed_forward;
        Axis a(p);
        a.m.move(50000, false, static_cast<uint32_t>(speed));
        a.run_until_standing();
        return a.peak_error();
    };
    // Each comparison changes one thing: first the speed, then the acceleration under full
    // feed-forward, then the feed-forward itself.
    EXPECT_LT(peak(1000000, 20000), peak(1000000, 80000));
    EXPECT_LT(peak(1000000, 80000, 100), peak(50000000, 80000, 100));
    EXPECT_LT(peak(50000000, 80000, 100), peak(50000000, 80000, 0));
    Axis a;
    a.m.move(5000, false, 50000);
    a.run_until_standing();
    EXPECT_GT(a.peak_error(), 40);  // 50 counts at 50000 counts/s with gain 1000
    EXPECT_EQ(a.m.actual_position(), 5000);
    EXPECT_LT(std::fabs(a.trace.back().cmd - a.trace.back().act), 0.5);
}

TEST(PositionLoop, AnIntegralGainTakesTheCruisingErrorAway) {
    auto error_after_cruising = [](int32_t integral) {
        MotionProfile p = Ramps(10000000, 10000000);
        p.position_gain = 100;
        p.integral_gain = integral;
        Axis a(p);
        a.m.velocity_move(true, 10000);
        a.run(10000);  // a second at 10000 counts/s
        // Signed, command minus actual, so a lag in the positive direction is positive. The run is
        // long against 1 / gain = 10 ms, so the ramp no longer matters.
        return a.m.command_exact() - a.m.actual_exact();
    };
    EXPECT_NEAR(error_after_cruising(0), 100, 2);  // P: speed / gain
    EXPECT_LT(std::fabs(error_after_cruising(2000)), 1);
}

TEST(PositionLoop, InPositionComesWithinItsWindowWhileTheAxisStillSettles) {
    MotionProfile p = MotionProfile::stiff();
    p.position_gain = 50;
    p.in_position_window = 40;
    Axis a(p);
    a.m.move(3000, false, 20000);  // lags by 400 counts while cruising
    bool in_window_while_moving = false;
    do {
        a.run(1);
        const Sample& s = a.trace.back();
        if ((s.status & zetsim::kInPosition) && (s.status & zetsim::kMoving)) {
            ASSERT_LE(std::fabs(s.cmd - s.act), 40.5);
            in_window_while_moving = true;
        }
        ASSERT_LT(a.trace.size(), 100000u);
    } while (a.trace.back().status & zetsim::kMoving);
    EXPECT_TRUE(in_window_while_moving);
    EXPECT_NE(a.m.axis_status() & zetsim::kInPosition, 0u);
}

TEST(PositionLoop, AFollowingErrorBeyondItsLimitRaisesItsAlarm) {
    MotionProfile p = MotionProfile::stiff();
    p.position_gain = 50;
    p.following_limit = 100;
    Axis a(p);
    a.m.move(100000, false, 20000);  // lags by 400 counts at speed
    a.run(5000);
    EXPECT_EQ(a.m.alarm(), static_cast<uint16_t>(zetsim::AlarmType::FollowingError));
    EXPECT_EQ(a.m.axis_status() & (zetsim::kServoOn | zetsim::kMoving), 0u);
    EXPECT_EQ(a.m.command_position(), a.m.actual_position());  // stands where it was
}

TEST(PositionLoop, TheIdealProfileFollowsTheCommandExactly) {
    Axis a(MotionProfile::ideal());
    a.m.move(3000, false, 20000);
    a.run(1);
    EXPECT_EQ(a.m.velocity_exact(), 20000);
    ASSERT_TRUE(a.run_until_standing());
    for (const Sample& s : a.trace) ASSERT_EQ(s.cmd, s.act);
    a.m.velocity_move(true, 10000);
    a.run(10);
    a.m.stop();
    // No step is run after the stop: the bit must be cleared within stop() itself.
    EXPECT_EQ(a.m.axis_status() & zetsim::kMoving, 0u);  // at once
}

// ------------------------------------------------------------------ switches

struct LimitCase {
    const char* name;
    bool velocity_block;  // the velocity block: the switch is its end
    double target_or_dir;
    int32_t quick_stop;  // counts/s^2; 0: stands at once, on the switch
    int32_t at;          // the switch met
    uint32_t bit;
    uint16_t alarm;
};

class LimitTest : public ::testing::TestWithParam<LimitCase> {};

// A switch is a place on the axis: the drive learns of it when the axis gets there
// and stops it from there with the quick stop, so the axis stands past it by the
// overtravel v^2 / 2d (on it with an immediate quick stop).
TEST_P(LimitTest, TheAxisMeetsTheSwitchAndStopsPastItByTheQuickStopsOvertravel) {
    const LimitCase& c = GetParam();
    constexpr double kSpeed = 200000;
    MotionProfile p = Ramps(100000000, 100000000);
    p.quick_stop = c.quick_stop;
    Axis a(p);
    a.m.set_limits(-50000, 50000);
    if (c.velocity_block)
        a.m.velocity_move(c.target_or_dir > 0, static_cast<uint32_t>(kSpeed));
    else
        a.m.move(c.target_or_dir, false, static_cast<uint32_t>(kSpeed));
    ASSERT_TRUE(a.run_until_standing(2.0)) << "within two seconds";
    a.run(10);
    const double dir = c.at > 0 ? 1 : -1;
    // Full speed up to the switch: nothing braked before it.
    double speed_at_switch = 0;
    for (const Sample& s : a.trace)
        if ((s.act - c.at) * dir < 0) speed_at_switch = std::fabs(s.act_vel);
    EXPECT_GT(speed_at_switch, kSpeed * 0.99);
    const double overtravel = (a.m.actual_exact() - c.at) * dir;
    if (c.quick_stop == 0) {
        EXPECT_EQ(a.m.actual_position(), c.at);
        EXPECT_EQ(a.m.command_position(), c.at);
    } else {
        const double expected = kSpeed * kSpeed / (2.0 * c.quick_stop);
        EXPECT_GE(overtravel, expected - kSpeed * kDt);
        EXPECT_LE(overtravel, expected + 2 * kSpeed * kDt);
        EXPECT_EQ(a.m.command_position(), a.m.actual_position());
    }
    EXPECT_NE(a.m.axis_status() & c.bit, 0u);  // standing on or past the switch
    EXPECT_EQ(a.m.alarm(), c.alarm);
    EXPECT_EQ((a.m.axis_status() & zetsim::kServoOn) != 0, c.alarm == 0);
    EXPECT_EQ(a.m.axis_status() & (zetsim::kMoving | zetsim::kVelocityMove), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LimitTest,
    ::testing::Values(
        LimitCase{"PositionMovePastPlus", false, 80000, 20000000, 50000, zetsim::kPlusLimit, 3},
        LimitCase{"PositionMovePastMinus", false, -70000, 20000000, -50000, zetsim::kMinusLimit, 3},
        LimitCase{"MoveToPlusLimit", true, 1, 10000000, 50000, zetsim::kPlusLimit, 0},
        LimitCase{"MoveToMinusLimit", true, -1, 40000000, -50000, zetsim::kMinusLimit, 0},
        LimitCase{"ImmediateQuickStopStandsOnTheSwitch", true, 1, 0, 50000, zetsim::kPlusLimit, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Limits, AMoveThatStartsOnASwitchHeadingOutStopsAtOnceAndOneHeadingBackRuns) {
    MotionProfile p = Ramps(100000000, 100000000);
    p.quick_stop = 0;
    p.limit_alarm = 0;
    Axis a(p);
    a.m.set_limits(-1000, 1000);
    a.m.velocity_move(true, 50000);
    ASSERT_TRUE(a.run_until_standing());
    ASSERT_EQ(a.m.actual_position(), 1000);
    a.m.move(5000, false, 50000);  // further out: the switch is still pressed
    ASSERT_TRUE(a.run_until_standing());
    EXPECT_EQ(a.m.actual_position(), 1000);
    a.m.move(-500, false, 50000);  // back in: free to go
    ASSERT_TRUE(a.run_until_standing());
    EXPECT_EQ(a.m.actual_position(), -500);
    EXPECT_EQ(a.m.axis_status() & (zetsim::kPlusLimit | zetsim::kMinusLimit), 0u);
    // A switch moved under a standing axis sets its bit; it stops what heads past it.
    a.m.set_limits(-400, 1000);
    a.run(1);
    EXPECT_NE(a.m.axis_status() & zetsim::kMinusLimit, 0u);
}

TEST(Limits, AStopUnderWayThatMeetsASwitchTakesTheQuickStopThere) {
    MotionProfile p = Ramps(100000000, 1000000);  // an ordinary stop from 200000: 20000 counts
    p.quick_stop = 20000000;
    Axis a(p);
    a.m.set_limits(-100000, 50000);
    a.m.velocity_move(true, 200000);
    while (a.m.actual_exact() < 45000) a.run(1);
    a.m.stop();
    ASSERT_TRUE(a.run_until_standing());
    // It meets the switch at sqrt(v^2 - 2 d 5000) and stands v^2 / 2q past it.
    const double v = std::sqrt(200000.0 * 200000.0 - 2 * 1000000.0 * (50000 - 45000));
    EXPECT_NEAR(a.m.actual_exact() - 50000, v * v / (2 * 20000000.0), 2 * v * kDt);
    EXPECT_EQ(a.m.alarm(), 0);  // a stop that was asked for raises no alarm
}

// ------------------------------------------------------------------ servo off at speed

TEST(ServoOff, AnAlarmAtSpeedLetsTheAxisCoastOrBrakeDynamically) {
    struct Case {
        int32_t brake;  // 1/s on top of the friction of 20/s
        double travel;  // v / (friction + brake)
    };
    constexpr double kSpeed = 100000;
    for (const Case c : {Case{0, kSpeed / 20}, Case{180, kSpeed / 200}, Case{10000000, 0}}) {
        MotionProfile p = MotionProfile::stiff();
        p.feed_forward = 100;
        p.servo_off_brake = c.brake;
        Axis a(p);
        a.m.velocity_move(true, static_cast<uint32_t>(kSpeed));
        a.run(3000);
        const double from = a.m.actual_exact(), v = a.m.velocity_exact();
        ASSERT_NEAR(v, kSpeed, 1);
        a.m.raise_alarm(static_cast<uint16_t>(zetsim::AlarmType::FollowingError));
        a.trace.clear();
        if (c.travel > 1) {
            EXPECT_NE(a.m.axis_status() & zetsim::kMoving, 0u) << "it runs on";
        }
        ASSERT_TRUE(a.run_until_standing(5)) << c.brake;
        EXPECT_NEAR(a.m.actual_exact() - from, c.travel * v / kSpeed, 0.01 * c.travel + 1)
            << c.brake;
        for (const Sample& s : a.trace) ASSERT_EQ(s.cmd, s.act);  // the command follows it
        EXPECT_EQ(a.m.axis_status() & (zetsim::kServoOn | zetsim::kMoving), 0u);
    }
}

// ------------------------------------------------------------------ following error

// Cruising at V, the loop's error is what the continuous model gives:
// e = V (w + f - w ff) / (w kp), for velocity bandwidth w, friction f, gain kp and
// feed-forward ff; the step adds no bias of its own.
TEST(PositionLoop, TheCruisingFollowingErrorIsTheContinuousModels) {
    constexpr double kSpeed = 1000000;
    for (int32_t ff : {100, 50, 0}) {
        MotionProfile p = Ramps(100000000, 100000000);
        p.feed_forward = ff;
        p.following_limit = 0;
        Axis a(p);
        a.m.velocity_move(true, static_cast<uint32_t>(kSpeed));
        a.run(3000);
        const double w = p.velocity_bandwidth, f = p.friction, kp = p.position_gain;
        const double model = kSpeed * (w + f - w * ff / 100.0) / (w * kp);
        EXPECT_NEAR(a.m.command_exact() - a.m.actual_exact(), model, 0.5) << "feed-forward " << ff;
    }
}

TEST(Homing, SearchesPastTheHomeSwitchComesBackAndStandsOnIt) {
    // Starts short of the switch at 1200, beyond it and right on it.
    for (double from : {0.0, 8000.0, 1200.0}) {
        Axis a;
        a.m.set_home(1200);
        if (from != 0) {
            a.m.move(from, false, 100000);
            a.run_until_standing();
            // Drops the approach from the trace, so that the check for passing the switch sees the
            // search alone.
            a.trace.clear();
        }
        ASSERT_TRUE(a.m.origin_search());
        // Started on the switch, the search may have nothing left to do, so its bit is not
        // demanded.
        if (from != 1200) {
            EXPECT_NE(a.m.axis_status() & zetsim::kOriginSearch, 0u);
        }
        ASSERT_TRUE(a.run_until_standing()) << from;
        EXPECT_EQ(a.m.actual_position(), 1200) << from;
        EXPECT_EQ(a.m.command_position(), 1200) << from;
        EXPECT_EQ(a.m.axis_status() & (zetsim::kOriginFound | zetsim::kOriginSearch),
                  zetsim::kOriginFound);
        // Found by passing it: the command went beyond the switch on the far side.
        double past = 0;
        // The far side depends on the start: from 0 it lies above 1200, from 8000 below. The
        // difference is turned round so that passing the switch is positive in both cases.
        for (const Sample& s : a.trace)
            past = std::max(past, from < 1200 ? s.cmd - 1200 : 1200 - s.cmd);
        if (from != 1200) {
            EXPECT_GT(past, 0) << "from " << from;
        }
    }
}

// ------------------------------------------------------------------ reproducible

TEST(Reproducible, TheSameCommandsAtTheSameStepsGiveTheSameTrace) {
    // A new axis for each run, with S-curve, integral gain, a target changed in motion and stops,
    // so that state carried from step to step has many chances to differ.
    auto run = [] {
        MotionProfile p = Ramps(3000000, 2000000, 5);
        p.position_gain = 2500;
        p.integral_gain = 20000;
        Axis a(p);
        a.m.move(12000, false, 90000);
        a.run(700);
        a.m.move(-3000, true, 40000);  // a new target while moving
        a.run(900);
        a.m.stop();
        a.run(300);
        a.m.velocity_move(false, 70000);
        a.run(600);
        a.m.stop();
        a.run_until_standing();
        return a.trace;
    };
    const std::vector<Sample> first = run(), second = run();
    // Equal lengths have to be asserted first, as the loop indexes the second trace by the length
    // of the first.
    ASSERT_EQ(first.size(), second.size());
    for (size_t k = 0; k < first.size(); ++k) ASSERT_TRUE(first[k] == second[k]) << "step " << k;
}

}  // namespace
