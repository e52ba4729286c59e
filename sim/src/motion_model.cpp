#include "motion_model.h"

#include <algorithm>
#include <cmath>

namespace zetsim::detail {

namespace {
constexpr double kDt = kStepSeconds;
const auto kStep =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStepSeconds));
constexpr double kRest = 1e-3;  // closer than this, the axis is at rest exactly
// The target of a motion that runs until a switch or a stop: beyond any switch.
constexpr double kFar = 1e10;
}  // namespace

MotionModel::MotionModel() { set_profile(MotionProfile::stiff()); }

// ------------------------------------------------------------------ settings

void MotionModel::set_profile(const MotionProfile& p) {
    auto nonneg = [](double v) { return v > 0 ? v : 0; };
    gen_.set_rates(nonneg(p.acceleration), nonneg(p.deceleration));
    gen_.set_smoothing(static_cast<size_t>(std::clamp(p.s_curve_ms, 0, 1000) / (1000 * kDt)), kDt);
    decel_ = nonneg(p.deceleration);
    quick_ = nonneg(p.quick_stop);
    kp_ = std::clamp<double>(p.position_gain, 1, 5000);
    ki_ = std::clamp<double>(p.integral_gain, 0, 1e7);
    ff_ = std::clamp(p.feed_forward, 0, 100) / 100.0;
    following_limit_ = nonneg(p.following_limit);
    window_ = nonneg(p.in_position_window);
    bandwidth_ = nonneg(p.velocity_bandwidth);
    friction_ = nonneg(p.friction);
    decay_ = std::exp(-(bandwidth_ + friction_) * kDt);
    brake_ = nonneg(p.servo_off_brake);
    limit_alarms_ = p.limit_alarm != 0;
}

// ------------------------------------------------------------------ commands

bool MotionModel::allowed() {
    // A motion command with the servo off is refused and leaves a ServoOff alarm. An alarm already
    // present is kept, so the first cause stays visible.
    if (servo_) return true;
    if (alarm_ == 0) alarm_ = static_cast<uint16_t>(AlarmType::ServoOff);
    return false;
}

bool MotionModel::move(double position, bool incremental, uint32_t velocity) {
    if (!allowed()) return false;
    // The mode is set before begin_segment(), which reads it for the limit alarm and may finish a
    // segment of no length at once.
    mode_ = Mode::Move;
    // Increments add to the target, not to the present position: 500 more during a move to 1000
    // ends at 1500.
    begin_segment(incremental ? gen_.target() + position : position, velocity);
    return true;
}

bool MotionModel::velocity_move(bool positive, uint32_t velocity) {
    if (!allowed()) return false;
    mode_ = Mode::Velocity;
    begin_segment(positive ? kFar : -kFar, velocity);
    return true;
}

// To first_target at first_velocity, then towards end at push_velocity, stopping
// at the contact if it lies on the way.
bool MotionModel::push(double first_target, uint32_t first_velocity, double end,
                       uint32_t push_velocity) {
    if (!allowed()) return false;
    push_end_ = end;
    push_speed2_ = push_velocity;
    contact_hit_ = false;
    push_status_ = static_cast<uint16_t>(PushStatus::Running);
    mode_ = Mode::Push1;
    begin_segment(first_target, first_velocity);
    return true;
}

// Towards the home switch; step() sees the actual position pass it.
bool MotionModel::origin_search() {
    if (!allowed()) return false;
    origin_found_ = false;
    mode_ = Mode::Origin;
    const double home = std::clamp(home_, limit_neg_, limit_pos_);
    if (std::fabs(x_ - home) < 0.5) {
        homing_ = Homing::Creep;
        begin_segment(home, origin_velocity_ / 10.0);
    } else {
        homing_ = Homing::Search;
        begin_segment(home > x_ ? kFar : -kFar, origin_velocity_);
    }
    return true;
}

bool MotionModel::run_table(int item, int mode, const PositionTable& table) {
    if (!allowed()) return false;
    table_mode_ = mode;
    start_table_item(item, table);
    // An item of no length has already ended inside start_table_item(), so the table must be
    // carried on here.
    settle(table);
    return true;
}

void MotionModel::stop() {
    if (push_status_ == static_cast<uint16_t>(PushStatus::Running)) push_status_ = 0;
    if (!gen_.active()) {
        mode_ = Mode::Idle;
        return;
    }
    const double decel = mode_ == Mode::Stopping ? quick_ : decel_;
    mode_ = Mode::Stopping;
    if (decel == 0) {  // stands at once
        gen_.reset(gen_.position());
        if (bandwidth_ == 0) x_ = gen_.position(), v_ = 0;
        mode_ = Mode::Idle;
        return;
    }
    gen_.stop(decel);
}

bool MotionModel::servo(bool on) {
    if (on && alarm_ != 0) return false;
    // Only a change of state holds the axis, so a repeated servo-on does not break off a move.
    if (on != servo_) hold();
    servo_ = on;
    return true;
}

void MotionModel::hold() {
    mode_ = Mode::Idle;
    integral_ = 0;
    // No plant, nothing carries on; a coast shorter than half a count is over at once.
    const double rate = friction_ + brake_;
    if (bandwidth_ == 0) {
        v_ = 0;
    } else if (rate > 0 && std::fabs(v_) / rate < 0.5) {
        x_ += v_ / rate;
        v_ = 0;
    }
    gen_.reset(x_);
    resting_ = v_ == 0;
    limit_alarm_ = false;
    if (push_status_ == static_cast<uint16_t>(PushStatus::Running)) push_status_ = 0;
}

void MotionModel::clear_position() {
    v_ = 0;
    hold();
    x_ = 0;
    gen_.reset(0);
}

void MotionModel::raise_alarm(uint16_t type) {
    alarm_ = type;
    // Type 0 only clears the alarm; the servo stays as it is.
    if (type != 0) {
        hold();
        servo_ = false;
    }
}

void MotionModel::arm_trigger(bool armed, double start, double interval, unsigned count) {
    trig_armed_ = armed;
    trig_start_ = start;
    trig_interval_ = interval;
    trig_count_ = count;
    trig_fired_ = 0;
}

void MotionModel::restart() {
    servo_ = false;
    alarm_ = 0;
    origin_found_ = false;
    x_ = v_ = 0;
    hold();
    push_status_ = 0;
    trig_armed_ = false;
    trig_fired_ = 0;
}

// ------------------------------------------------------------------ time

bool MotionModel::advance_to(Clock::time_point now, const PositionTable& table) {
    if (!started_) start_ = now, started_ = true;
    // Counted from the fixed start each time, so fractions of a step do not add up to drift. The
    // first call sets the start and runs nothing.
    const long due = static_cast<long>((now - start_) / kStep);
    if (due <= steps_) return false;
    // Judged before the steps run, so the call in which a motion ends still reports true.
    const bool moved = !resting_ || mode_ != Mode::Idle;
    run_steps(due - steps_, table);
    return moved;
}

void MotionModel::run_steps(long n, const PositionTable& table) {
    for (; n > 0; --n) {
        if (resting_ && mode_ == Mode::Idle) {  // nothing changes until a command
            // The skipped steps are still counted; otherwise the next command would have to catch
            // up on the idle time.
            steps_ += n;
            return;
        }
        step(table);
    }
}

void MotionModel::begin_segment(double target, double speed) {
    limit_alarm_ = switch_taken_ = false;
    speed_ = speed > 0 ? speed : default_velocity_;
    resting_ = false;
    if (target == gen_.position() && !gen_.active()) {
        gen_.reset(target);
        segment_done();
        return;
    }
    gen_.go_to(target, speed_);
}

void MotionModel::step(const PositionTable& table) {
    ++steps_;
    if (mode_ == Mode::Dwell) {
        dwell_left_ -= kDt;
        if (dwell_left_ <= 0) {
            start_table_item(table_item_ + 1, table);
            settle(table);
        }
    }
    const double before = gen_.position(), x_before = x_;
    gen_.step(kDt);
    fire_trigger(before, gen_.position());
    follow();
    if (meets_switch()) take_switch();

    if (servo_ && following_limit_ > 0 && std::fabs(gen_.position() - x_) > following_limit_) {
        raise_alarm(static_cast<uint16_t>(AlarmType::FollowingError));
        return;
    }
    if (mode_ == Mode::Origin && homing_ == Homing::Search &&
        (x_before - home_) * (x_ - home_) <= 0) {
        homing_ = Homing::Braking;  // the switch is passed
        gen_.stop(decel_);
    }
    if (segment() && !gen_.active()) {
        segment_done();
        settle(table);
    }
    if (!gen_.active() && std::fabs(gen_.position() - x_) < kRest && std::fabs(v_) < kRest) {
        x_ = gen_.position();
        v_ = integral_ = 0;
        resting_ = true;
    }
    if (limit_alarm_ && mode_ == Mode::Idle && standing())
        raise_alarm(static_cast<uint16_t>(AlarmType::LimitSwitch));
}

// The position loop and its plant over one step. The velocity loop is a first
// order lag of bandwidth w against friction f: v' = w (u - v) - f v, integrated
// exactly for a command u held over the step, the position with it:
// x' = x + A u + B v. The loop's following error is the one at the step's end,
// e = command - x', so u = ff V + kp e + ki (integral + e dt) is solved with x'
// at once: the loop answers a command within the step it comes in, and a
// cruising axis lags by what the continuous model gives, e = V (w + f - w ff) /
// (w kp), with no step's travel of bias.
void MotionModel::follow() {
    if (!servo_) return coast();
    if (bandwidth_ == 0) {
        x_ = gen_.position();
        v_ = gen_.velocity();
        return;
    }
    const double rate = bandwidth_ + friction_, gain = bandwidth_ / rate;
    const double b = (1 - decay_) / rate, a = gain * (kDt - b);
    const double k = kp_ + ki_ * kDt, c = ff_ * gen_.velocity() + ki_ * integral_;
    const double target = gen_.position();
    const double x = (x_ + a * (c + k * target) + b * v_) / (1 + a * k);
    const double e = target - x;
    integral_ += e * kDt;
    const double v_end = gain * (c + k * e);
    v_ = v_end + (v_ - v_end) * decay_;
    x_ = x;
}

// Servo off: nothing drives the axis; it runs down against its friction and the
// dynamic brake, and the command position follows it.
void MotionModel::coast() {
    if (v_ != 0) {
        const double rate = friction_ + brake_;
        const double decay = std::exp(-rate * kDt);
        x_ += rate > 0 ? v_ * (1 - decay) / rate : v_ * kDt;
        v_ *= decay;
    }
    gen_.reset(x_);
}

// The axis is on a switch, or past it, and its command still heads outwards.
bool MotionModel::meets_switch() const {
    if (!servo_ || !segment() || switch_taken_) return false;
    const double heading = gen_.velocity();
    return (heading > 0 && x_ >= limit_pos_) || (heading < 0 && x_ <= limit_neg_);
}

// The drive learns of a switch when the axis reaches it: it gives up the motion's
// profile and stops the axis from where it is with the quick-stop deceleration, so
// it stands past the switch by the overtravel v^2 / 2d (on the switch when the
// quick stop is immediate; an S-curve first runs out the acceleration the command
// had, at its jerk). The velocity block and origin search end there as
// meant; any other motion raises AlarmType::LimitSwitch once standing.
void MotionModel::take_switch() {
    switch_taken_ = true;
    const double at = x_ >= limit_pos_ ? limit_pos_ : limit_neg_;
    // A stop already under way takes the quick stop too, without an alarm.
    if (mode_ != Mode::Origin && mode_ != Mode::Stopping) {
        limit_alarm_ = limit_alarms_ && mode_ != Mode::Velocity;
        if (push_status_ == static_cast<uint16_t>(PushStatus::Running)) push_status_ = 0;
        mode_ = Mode::Stopping;
    }
    if (quick_ == 0) {
        gen_.reset(at);
        if (bandwidth_ == 0) x_ = at, v_ = 0;
    } else {
        gen_.take_over(x_, v_, gen_.acceleration());
        gen_.stop(quick_);
    }
}

// Pulses where the command position passes start + k * interval.
void MotionModel::fire_trigger(double from, double to) {
    if (!trig_armed_ || trig_fired_ >= trig_count_ || from == to) return;
    const double lo = std::min(from, to), hi = std::max(from, to);
    while (trig_fired_ < trig_count_) {
        const double p = trig_start_ + trig_interval_ * trig_fired_;
        // The end of the step counts and its beginning does not, so a pulse position where two
        // steps meet fires once: 10 to 20 fires at 20, 20 to 30 does not.
        const bool crossed = to > from ? (p > lo && p <= hi) : (p >= lo && p < hi);
        if (!crossed) break;
        ++trig_fired_;
    }
}

void MotionModel::segment_done() {
    if (limit_alarm_) {  // stands at the switch; the alarm follows once standing
        mode_ = Mode::Idle;
        return;
    }
    switch (mode_) {
    case Mode::Origin:
        if (homing_ == Homing::Creep) {
            origin_found_ = true;
            mode_ = Mode::Idle;
        } else {  // stood after passing the switch (or at a limit): back to it slowly
            homing_ = Homing::Creep;
            begin_segment(std::clamp(home_, limit_neg_, limit_pos_),
                          std::max(1.0, origin_velocity_ / 10.0));
        }
        break;
    case Mode::Push1: {
        mode_ = Mode::Push2;
        const double at = gen_.position();
        // The contact counts only between here and the push end, in either direction. From 100
        // towards 500, a contact at 300 stops the push there, while one at 50 is ignored.
        if (contact_present_ && ((contact_pos_ >= at && contact_pos_ <= push_end_) ||
                                 (contact_pos_ <= at && contact_pos_ >= push_end_))) {
            contact_hit_ = true;
            begin_segment(contact_pos_, push_speed2_);
        } else {
            begin_segment(push_end_, push_speed2_);
        }
        break;
    }
    case Mode::Push2:
        push_status_ =
            static_cast<uint16_t>(contact_hit_ ? PushStatus::Contact : PushStatus::NoContact);
        mode_ = Mode::Idle;
        break;
    // Only marks the end, since the table is not at hand here; the caller goes on with settle().
    case Mode::Table: mode_ = Mode::TableEnd; break;
    default: mode_ = Mode::Idle; break;
    }
}

void MotionModel::start_table_item(int item, const PositionTable& table) {
    TableItem it = table.item(item);
    table_item_ = item;
    mode_ = Mode::Table;
    begin_segment(it.incremental ? gen_.target() + it.position : it.position, it.velocity);
}

// After an item's segment: mode 1 goes on with the next item when this one is
// chained, after its dwell. Items of no length end at once, one after another.
void MotionModel::settle(const PositionTable& table) {
    while (mode_ == Mode::TableEnd) {
        TableItem it = table.item(table_item_);
        // The last item ends the run even when it is chained. A dwell above 0 leaves this loop in
        // Mode::Dwell, and step() counts it down.
        if (table_mode_ == 1 && it.chained && table_item_ + 1 < kTableItems) {
            dwell_left_ = it.dwell_ms / 1000.0;
            mode_ = Mode::Dwell;
            if (dwell_left_ <= 0) start_table_item(table_item_ + 1, table);
        } else {
            mode_ = Mode::Idle;
        }
    }
}

// ------------------------------------------------------------------ what it shows

bool MotionModel::standing() const {
    return !gen_.active() && std::fabs(gen_.position() - x_) < 0.5 && std::fabs(v_) < 0.5;
}

uint32_t MotionModel::axis_status() const {
    // The axis still counts as moving after the generator has finished, until the actual position
    // has caught up.
    const bool in_motion = segment() || !standing();
    uint32_t s = 0;
    if (servo_) s |= kServoOn;
    if (alarm_ != 0) s |= kAlarm;
    if (in_motion) s |= kMoving;
    // Compares the rounded positions that a reader sees: with a window of 10, command 1000 and
    // actual 991 are in position.
    if (!gen_.active() &&
        std::llabs(command_position() - actual_position()) <= std::llround(window_))
        s |= kInPosition;
    if (origin_found_) s |= kOriginFound;
    if (actual_position() >= limit_pos_) s |= kPlusLimit;
    if (actual_position() <= limit_neg_) s |= kMinusLimit;
    if (mode_ == Mode::Origin) s |= kOriginSearch;
    if (mode_ == Mode::Table || mode_ == Mode::TableEnd || mode_ == Mode::Dwell) s |= kTableRunning;
    if (mode_ == Mode::Push1 || mode_ == Mode::Push2) s |= kPushing;
    if (mode_ == Mode::Velocity) s |= kVelocityMove;
    return s;
}

namespace {
int32_t Counts(double v) {
    return static_cast<int32_t>(std::llround(std::clamp(v, -2147483648.0, 2147483647.0)));
}
}  // namespace

int32_t MotionModel::command_position() const { return Counts(gen_.position()); }
int32_t MotionModel::actual_position() const { return Counts(x_); }
int32_t MotionModel::actual_velocity() const { return Counts(v_); }

uint16_t MotionModel::trigger_status() const {
    // 0 is not armed, 1 has pulses left and 2 has fired them all; arming with a count of 0 shows 2
    // at once.
    return !trig_armed_ ? 0 : (trig_fired_ < trig_count_ ? 1 : 2);
}

}  // namespace zetsim::detail
