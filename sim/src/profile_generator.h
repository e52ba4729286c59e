// The command side of a motion: a trapezoidal velocity profile towards a target
// (acceleration, top speed, deceleration), computed one fixed step at a time so
// that a target or speed may change while it runs, optionally smoothed into an
// S-curve by a moving average over the jerk time (jerk = acceleration / time).
// Knows nothing of the plant or the registers.
#pragma once

#include <cstddef>
#include <vector>

namespace zetsim::detail {

class ProfileGenerator {
public:
    // Standing at `pos` (no motion, nothing left in the smoothing).
    void reset(double pos);
    // Rates in counts/s^2; 0 means unlimited (the velocity steps). `smoothing`
    // is a number of steps of dt seconds (0 or 1: none); a new value applies from
    // standing.
    void set_rates(double accel, double decel) { accel_ = accel, decel_ = decel; }
    void set_smoothing(size_t steps, double dt);

    // To `target` at up to `speed` counts/s, from the present position and velocity.
    // Smoothed, a move from standing keeps its top speed for at least the jerk
    // time, so that the end of the acceleration and the start of the deceleration
    // never meet in the moving average (the jerk stays acceleration / jerk time).
    void go_to(double target, double speed);
    // The command continues from `pos` at `vel` (a drive that drops its profile and
    // takes the axis where it is), its smoothing as if it had come at `vel` with
    // the acceleration `acc` (so a stop then runs that out at the jerk limit).
    void take_over(double pos, double vel, double acc);
    // Decelerates to standing at `decel` counts/s^2 (0: at once). A harder
    // deceleration given later while stopping takes over. Smoothed, the speed
    // holds while the jerk window still has a step that sped up, so the
    // acceleration runs out before the deceleration comes in (the jerk stays
    // acceleration / jerk time).
    void stop(double decel);
    void step(double dt);

    double position() const { return out_pos_; }  // smoothed: what the loop follows
    double velocity() const { return out_vel_; }
    double acceleration() const { return out_acc_; }
    double raw_velocity() const { return v_; }
    double target() const { return target_; }
    bool stopping() const { return stopping_; }
    // The raw profile has arrived (or stopped) and the smoothing has caught up.
    bool active() const { return moving_ || flush_ > 0; }

private:
    void push_out(double dt, double v_before);

    double p_ = 0, v_ = 0;  // the trapezoid
    double target_ = 0, speed_ = 0;
    double accel_ = 0, decel_ = 0, stop_decel_ = 0;
    double dt_ = 0;  // the step the smoothing counts in
    bool moving_ = false, stopping_ = false;

    std::vector<double> ring_;         // the last ring_.size() trapezoid positions
    std::vector<signed char> change_;  // the sign of each one's change of velocity
    size_t head_ = 0, flush_ = 0, wanted_ = 0;
    double sum_ = 0;
    double out_pos_ = 0, out_vel_ = 0, out_acc_ = 0;
};

}  // namespace zetsim::detail
