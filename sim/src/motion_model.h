// The motion of one simulated axis in fixed steps of simulated time: servo and
// alarm, the command profile (profile_generator.h) and the position loop over its
// plant, moves, velocity moves, push, origin search on the home switch, position
// table runs with dwell, limit switches and the trigger output. It knows no
// registers: the slave turns command registers and parameters into the calls
// below and shows the results in the status block. A plain value: the calls that
// may run the position table are given the table to read.
#pragma once

#include <cstdint>

#include "position_table.h"
#include "profile_generator.h"
#include "zetsim/simulator.h"

namespace zetsim::detail {

class MotionModel {
public:
    MotionModel();

    // Commands that start motion answer false when the servo is off: the motion is
    // not carried out and AlarmType::ServoOff is raised unless an alarm is active.
    // A velocity of 0 is the default velocity.
    bool move(double position, bool incremental, uint32_t velocity);
    bool velocity_move(bool positive, uint32_t velocity);  // until a stop or a limit switch
    bool push(double first_target, uint32_t first_velocity, double end, uint32_t push_velocity);
    bool origin_search();
    bool run_table(int item, int mode, const PositionTable& table);  // mode 1 follows chained items
    void stop();          // with the deceleration; again while stopping: quick stop
    bool servo(bool on);  // false: on refused while an alarm is active
    void clear_position();
    void reset_alarm() { alarm_ = 0; }
    void raise_alarm(uint16_t type);  // non-zero: servo off, motion ends
    void arm_trigger(bool armed, double start, double interval, unsigned count);
    void restart();  // as after a reboot of the drive

    // Brings the motion up to `now` in whole steps; true when anything moved.
    bool advance_to(Clock::time_point now, const PositionTable& table);
    // Runs `steps` steps at once, whatever the clock says (tests of the model).
    void run_steps(long steps, const PositionTable& table);
    long steps() const { return steps_; }

    void set_profile(const MotionProfile& p);
    // The switches are where the axis meets them: a motion that is past a new
    // switch, heading out, takes it at the next step.
    void set_limits(double negative, double positive) {
        limit_neg_ = negative, limit_pos_ = positive;
    }
    void set_home(double position) { home_ = position; }
    void set_push_contact(bool present, double position) {
        contact_present_ = present, contact_pos_ = position;
    }
    void set_default_velocity(uint32_t v) { default_velocity_ = v ? v : 1; }
    void set_origin_velocity(uint32_t v) { origin_velocity_ = v ? v : 1; }

    // Values set from tests, as a drive's own fault would.
    void set_actual(double pos) { x_ = pos; }
    void set_command(double pos) { gen_.reset(pos); }
    void set_push_status(uint16_t s) { push_status_ = s; }
    void set_alarm(uint16_t type) { alarm_ = type; }

    uint32_t axis_status() const;
    int32_t command_position() const;
    int32_t actual_position() const;
    int32_t actual_velocity() const;
    double command_exact() const { return gen_.position(); }
    double actual_exact() const { return x_; }
    double velocity_exact() const { return v_; }
    double command_velocity() const { return gen_.velocity(); }
    uint16_t push_status() const { return push_status_; }
    uint16_t alarm() const { return alarm_; }
    uint16_t trigger_status() const;  // 0 off, 1 armed, 2 all pulses done
    unsigned trigger_pulses() const { return trig_fired_; }

private:
    // TableEnd: a table item's segment has ended and the table decides what comes
    // next; settle() resolves it before any public call returns.
    enum class Mode {
        Idle,
        Move,
        Velocity,
        Origin,
        Push1,
        Push2,
        Table,
        TableEnd,
        Dwell,
        Stopping
    };
    enum class Homing { Search, Braking, Creep };

    bool allowed();
    bool segment() const {
        return mode_ != Mode::Idle && mode_ != Mode::Dwell && mode_ != Mode::TableEnd;
    }
    bool standing() const;
    void begin_segment(double target, double speed);
    void step(const PositionTable& table);
    void follow();
    void coast();
    bool meets_switch() const;
    void take_switch();
    void fire_trigger(double from, double to);
    void segment_done();
    void hold();  // servo off or alarm: no motion is commanded; the axis coasts to rest
    void start_table_item(int item, const PositionTable& table);
    void settle(const PositionTable& table);

    Clock::time_point start_;  // of the clock advance_to() is given, at its first call
    bool started_ = false;
    long steps_ = 0;
    bool servo_ = false;
    uint16_t alarm_ = 0;
    bool origin_found_ = false;
    Mode mode_ = Mode::Idle;
    Homing homing_ = Homing::Search;

    ProfileGenerator gen_;
    double x_ = 0, v_ = 0, integral_ = 0;  // the plant: actual position and velocity
    bool resting_ = true;                  // standing exactly: no need to step

    // The profile, in the units of the model.
    double decel_ = 0, quick_ = 0, kp_ = 0, ki_ = 0, ff_ = 0, following_limit_ = 0, window_ = 0;
    double bandwidth_ = 0, friction_ = 0, decay_ = 0, brake_ = 0;
    bool limit_alarms_ = true;

    double limit_neg_ = -10000000.0, limit_pos_ = 10000000.0, home_ = 0;
    bool limit_alarm_ = false;   // standing after a switch raises AlarmType::LimitSwitch
    bool switch_taken_ = false;  // this segment has met a switch and is stopping for it
    double speed_ = 0;
    uint32_t default_velocity_ = 10000, origin_velocity_ = 20000;

    double push_end_ = 0, push_speed2_ = 0;
    bool contact_present_ = false, contact_hit_ = false;
    double contact_pos_ = 0;
    uint16_t push_status_ = 0;

    int table_item_ = 0, table_mode_ = 0;
    double dwell_left_ = 0;

    bool trig_armed_ = false;
    double trig_start_ = 0, trig_interval_ = 0;
    unsigned trig_count_ = 0, trig_fired_ = 0;
};

}  // namespace zetsim::detail
