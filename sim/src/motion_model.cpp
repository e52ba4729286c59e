#include "motion_model.h"

#include <algorithm>
#include <cmath>

namespace zetsim::detail {

MotionModel::MotionModel() : last_(Clock::now()) {}

// ------------------------------------------------------------------ commands

bool MotionModel::allowed() {
  if (servo_) return true;
  if (alarm_ == 0) alarm_ = static_cast<uint16_t>(AlarmType::ServoOff);
  return false;
}

bool MotionModel::move(double position, bool incremental, uint32_t velocity) {
  if (!allowed()) return false;
  mode_ = Mode::Move;
  begin_segment(incremental ? cmd_ + position : position, velocity);
  return true;
}

bool MotionModel::velocity_move(bool positive, uint32_t velocity) {
  if (!allowed()) return false;
  mode_ = Mode::Velocity;
  begin_segment(positive ? limit_pos_ : limit_neg_, velocity);
  return true;
}

// To first_target at first_velocity, then towards end at push_velocity, stopping
// at the contact if it lies on the way.
bool MotionModel::push(double first_target, uint32_t first_velocity, double end, uint32_t push_velocity) {
  if (!allowed()) return false;
  push_end_ = end;
  push_speed2_ = push_velocity;
  contact_hit_ = false;
  push_status_ = static_cast<uint16_t>(PushStatus::Running);
  mode_ = Mode::Push1;
  begin_segment(first_target, first_velocity);
  return true;
}

bool MotionModel::origin_search() {
  if (!allowed()) return false;
  origin_found_ = false;
  mode_ = Mode::Origin;
  begin_segment(0, origin_velocity_);
  return true;
}

bool MotionModel::run_table(int item, int mode, const PositionTable& table) {
  if (!allowed()) return false;
  table_mode_ = mode;
  start_table_item(item, table);
  settle(table);
  return true;
}

void MotionModel::stop() {
  mode_ = Mode::Idle;
  act_ = cmd_;
  travelled_ = 0;
  if (push_status_ == static_cast<uint16_t>(PushStatus::Running)) push_status_ = 0;
}

bool MotionModel::servo(bool on) {
  if (on && alarm_ != 0) return false;
  if (!on) stop();
  servo_ = on;
  return true;
}

void MotionModel::clear_position() {
  stop();
  cmd_ = act_ = 0;
}

void MotionModel::raise_alarm(uint16_t type) {
  alarm_ = type;
  if (type != 0) {
    stop();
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
  mode_ = Mode::Idle;
  servo_ = false;
  alarm_ = 0;
  origin_found_ = false;
  cmd_ = act_ = 0;
  push_status_ = 0;
  trig_armed_ = false;
  trig_fired_ = 0;
}

void MotionModel::set_limits(double negative, double positive, const PositionTable& table) {
  limit_neg_ = negative;
  limit_pos_ = positive;
  if (moving()) {
    // A running move now ends at the new limit, or at once when already past it.
    target_ = std::clamp(target_, limit_neg_, limit_pos_);
    if ((target_ - cmd_) * dir_ <= 0) {
      move_to(std::clamp(cmd_, limit_neg_, limit_pos_));
      segment_done();
      settle(table);
    }
  }
}

// ------------------------------------------------------------------ time

bool MotionModel::advance_to(Clock::time_point now, const PositionTable& table) {
  if (now <= last_) return false;
  double dt = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  if (mode_ == Mode::Idle) return false;
  advance(dt, table);
  return true;
}

void MotionModel::begin_segment(double target, double speed) {
  target = std::clamp(target, limit_neg_, limit_pos_);
  target_ = target;
  speed_ = speed > 0 ? speed : default_velocity_;
  travelled_ = 0;
  dir_ = target > cmd_ ? 1 : (target < cmd_ ? -1 : 0);
  if (dir_ == 0) segment_done();
}

void MotionModel::advance(double dt, const PositionTable& table) {
  // Chained segments (push phases, table sequences) may all end within one step.
  for (int guard = 0; dt > 0 && mode_ != Mode::Idle && guard < 1000; ++guard) {
    if (mode_ == Mode::Dwell) {
      if (dwell_left_ > dt) {
        dwell_left_ -= dt;
        return;
      }
      dt -= dwell_left_;
      dwell_left_ = 0;
      start_table_item(table_item_ + 1, table);
      settle(table);
      continue;
    }
    double need = std::fabs(target_ - cmd_) / speed_;
    if (need > dt) {
      move_to(cmd_ + dir_ * speed_ * dt);
      return;
    }
    dt -= need;
    move_to(target_);
    segment_done();
    settle(table);
  }
}

// Moves the command position, firing the trigger pulses it passes; the actual
// position lags by lag_ms of travel.
void MotionModel::move_to(double pos) {
  if (trig_armed_ && trig_fired_ < trig_count_) {
    double lo = std::min(cmd_, pos), hi = std::max(cmd_, pos);
    while (trig_fired_ < trig_count_) {
      double p = trig_start_ + trig_interval_ * trig_fired_;
      bool crossed = dir_ > 0 ? (p > lo && p <= hi) : (p >= lo && p < hi);
      if (!crossed) break;
      ++trig_fired_;
    }
  }
  travelled_ += std::fabs(pos - cmd_);
  cmd_ = pos;
  double lag = std::min(speed_ * lag_ms_ / 1000.0, travelled_);
  act_ = cmd_ - dir_ * lag;
}

void MotionModel::segment_done() {
  act_ = cmd_;
  travelled_ = 0;
  switch (mode_) {
    case Mode::Origin:
      origin_found_ = true;
      mode_ = Mode::Idle;
      break;
    case Mode::Push1:
      mode_ = Mode::Push2;
      if (contact_present_ && ((contact_pos_ >= cmd_ && contact_pos_ <= push_end_) ||
                               (contact_pos_ <= cmd_ && contact_pos_ >= push_end_))) {
        contact_hit_ = true;
        begin_segment(contact_pos_, push_speed2_);
      } else {
        begin_segment(push_end_, push_speed2_);
      }
      break;
    case Mode::Push2:
      push_status_ = static_cast<uint16_t>(contact_hit_ ? PushStatus::Contact : PushStatus::NoContact);
      mode_ = Mode::Idle;
      break;
    case Mode::Table:
      mode_ = Mode::TableEnd;
      break;
    default:
      mode_ = Mode::Idle;
      break;
  }
}

void MotionModel::start_table_item(int item, const PositionTable& table) {
  TableItem it = table.item(item);
  table_item_ = item;
  mode_ = Mode::Table;
  begin_segment(it.incremental ? cmd_ + it.position : it.position, it.velocity);
}

// After an item's segment: mode 1 goes on with the next item when this one is
// chained, after its dwell. Items of no length end at once, one after another.
void MotionModel::settle(const PositionTable& table) {
  while (mode_ == Mode::TableEnd) {
    TableItem it = table.item(table_item_);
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

uint32_t MotionModel::axis_status() const {
  bool in_motion = moving();
  uint32_t s = 0;
  if (servo_) s |= kServoOn;
  if (alarm_ != 0) s |= kAlarm;
  if (in_motion) s |= kMoving;
  if (!in_motion && std::llround(act_) == std::llround(cmd_)) s |= kInPosition;
  if (origin_found_) s |= kOriginFound;
  if (cmd_ >= limit_pos_) s |= kPlusLimit;
  if (cmd_ <= limit_neg_) s |= kMinusLimit;
  if (mode_ == Mode::Origin) s |= kOriginSearch;
  if (mode_ == Mode::Table || mode_ == Mode::TableEnd || mode_ == Mode::Dwell) s |= kTableRunning;
  if (mode_ == Mode::Push1 || mode_ == Mode::Push2) s |= kPushing;
  if (mode_ == Mode::Velocity) s |= kVelocityMove;
  return s;
}

int32_t MotionModel::command_position() const { return static_cast<int32_t>(std::llround(cmd_)); }
int32_t MotionModel::actual_position() const { return static_cast<int32_t>(std::llround(act_)); }
int32_t MotionModel::actual_velocity() const {
  return moving() ? static_cast<int32_t>(std::llround(dir_ * speed_)) : 0;
}

uint16_t MotionModel::trigger_status() const {
  return !trig_armed_ ? 0 : (trig_fired_ < trig_count_ ? 1 : 2);
}

}  // namespace zetsim::detail
