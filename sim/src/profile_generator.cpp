#include "profile_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zetsim::detail {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
double sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// The fastest speed for this step from which steps that each lose decel * dt
// still stand exactly at a distance `rem` ahead. From speed v the distance is
// dt (v (K + 1) - dd K (K + 1) / 2), K = floor(v / dd), dd = decel * dt.
double StoppingSpeed(double rem, double decel, double dt) {
    if (decel <= 0) return kInf;
    const double dd = decel * dt, r = rem / dt;
    const double estimate = decel * (-dt / 2 + std::sqrt(dt * dt / 4 + 2 * rem / decel));
    double k = std::floor(estimate / dd), v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (r + dd * k * (k + 1) / 2) / (k + 1);
        if (v >= (k + 1) * dd) {
            ++k;
        } else if (v < k * dd && k > 0) {
            --k;
        } else {
            break;
        }
    }
    return v;
}
}  // namespace

void ProfileGenerator::reset(double pos) {
    p_ = target_ = out_pos_ = pos;
    v_ = out_vel_ = out_acc_ = 0;
    moving_ = stopping_ = false;
    ring_.assign(wanted_ > 1 ? wanted_ : 0, pos);
    change_.assign(ring_.size(), 0);
    sum_ = pos * static_cast<double>(ring_.size());
    head_ = flush_ = 0;
}

void ProfileGenerator::set_smoothing(size_t steps, double dt) {
    wanted_ = steps;
    dt_ = dt;
    if (!active() && ring_.size() != (steps > 1 ? steps : 0)) reset(p_);
}

void ProfileGenerator::go_to(double target, double speed) {
    if (!active() && ring_.size() != (wanted_ > 1 ? wanted_ : 0)) reset(p_);
    target_ = target;
    speed_ = speed;
    moving_ = true;
    stopping_ = false;
    if (ring_.empty() || v_ != 0) return;
    // A move too short for its speed would go from accelerating straight to
    // decelerating, which the moving average turns into twice the jerk. Its top
    // speed v leaves a plateau of the jerk time (and two steps of rounding):
    // v^2 / 2a + v^2 / 2d + v T = distance.
    const double t = static_cast<double>(ring_.size() + 2) * dt_;
    const double q = (accel_ > 0 ? 0.5 / accel_ : 0) + (decel_ > 0 ? 0.5 / decel_ : 0);
    const double d = std::fabs(target - p_);
    const double top = q > 0 ? (std::sqrt(t * t + 4 * q * d) - t) / (2 * q) : d / t;
    speed_ = std::min(speed_, top);
}

void ProfileGenerator::take_over(double pos, double vel, double acc) {
    const size_t n = ring_.size();
    if (std::fabs(acc) * dt_ < 1e-6) acc = 0;  // cruising, but for rounding
    // The smoothing's history as if the command had come at vel, speeding up by acc
    // all along: a parabola whose mean is pos, and whose first and last positions,
    // a window apart, give vel as the output's velocity does. Its trapezoid's last
    // speed is what the last two positions give.
    const double mid = (static_cast<double>(n) - 1) / 2,
                 spread = (static_cast<double>(n * n) - 1) / 12;
    for (size_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(k) - mid;
        ring_[k] = pos + (vel + acc * dt_ / 2) * dt_ * i + acc * dt_ * dt_ * (i * i - spread) / 2;
    }
    head_ = 0;
    sum_ = pos * static_cast<double>(n);
    change_.assign(n, static_cast<signed char>(sign(acc)));
    p_ = n ? ring_[n - 1] : pos;
    v_ = n > 1 ? (ring_[n - 1] - ring_[n - 2]) / dt_ : vel;
    out_vel_ = vel;
    out_acc_ = n ? acc : 0;
    out_pos_ = pos;
    target_ = p_;
    moving_ = true;
    stopping_ = false;
    flush_ = n;
}

void ProfileGenerator::stop(double decel) {
    if (!moving_) return;
    if (stopping_ && decel != 0 && (stop_decel_ == 0 || stop_decel_ >= decel)) return;
    stopping_ = true;
    stop_decel_ = decel;
}

void ProfileGenerator::step(double dt) {
    const double v_before = v_;
    if (stopping_) {
        // The moving average's jerk is the trapezoid's change of acceleration over
        // the window: slowing down while the step leaving it sped up would add the
        // two. Such a step holds the speed.
        const bool hold =
            !ring_.empty() && stop_decel_ > 0 && v_ != 0 && change_[head_] == sign(v_);
        const double dv = stop_decel_ > 0 ? stop_decel_ * dt : kInf;
        if (!hold) v_ = sign(v_) * std::max(0.0, std::fabs(v_) - dv);
        p_ += v_ * dt;
        if (v_ == 0) {
            moving_ = stopping_ = false;
            target_ = p_;
        }
    } else if (moving_) {
        const double rem = target_ - p_;
        const double dir = sign(rem);
        const double vstop = StoppingSpeed(std::fabs(rem), decel_, dt);
        const double vdes = dir * std::min(speed_, vstop);
        const bool speeding_up = v_ * vdes >= 0 && std::fabs(vdes) >= std::fabs(v_);
        const double rate = speeding_up ? accel_ : decel_;
        const double lim = rate > 0 ? rate * dt : kInf;
        double vn = std::clamp(vdes, v_ - lim, v_ + lim);
        if (dir == 0 || (vn * dir > 0 && std::fabs(vn) * dt >= std::fabs(rem))) {
            // Arrives within this step: the last bit at the speed that lands exactly.
            v_ = rem / dt;
            p_ = target_;
            push_out(dt, v_before);
            v_ = 0;
            moving_ = false;
            return;
        }
        v_ = vn;
        p_ += v_ * dt;
    }
    push_out(dt, v_before);
}

// The smoothed output: the mean of the last positions of the trapezoid.
void ProfileGenerator::push_out(double dt, double v_before) {
    const double vel_before = out_vel_;
    if (ring_.empty()) {
        out_vel_ = (p_ - out_pos_) / dt;
        out_pos_ = p_;
        out_acc_ = (out_vel_ - vel_before) / dt;
        return;
    }
    const double n = static_cast<double>(ring_.size());
    const double dropped = ring_[head_];
    ring_[head_] = p_;
    change_[head_] = static_cast<signed char>(sign(v_ - v_before));
    head_ = (head_ + 1) % ring_.size();
    sum_ += p_ - dropped;
    const double before = out_pos_;
    out_pos_ = sum_ / n;
    out_vel_ = (out_pos_ - before) / dt;
    out_acc_ = (out_vel_ - vel_before) / dt;
    // Once the trapezoid has stood for a ring's length, the mean is its position.
    if (moving_)
        flush_ = ring_.size();
    else if (flush_ > 0 && --flush_ == 0)
        out_pos_ = p_, out_vel_ = out_acc_ = 0, sum_ = p_ * n;
}

}  // namespace zetsim::detail
