#include "drive_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "wire.h"
#include "zetmotion.h"  // the drive's command words only

namespace zetsim::detail {

namespace {

constexpr uint8_t kErrFunction = 0x01, kErrAddress = 0x02, kErrValue = 0x03, kErrState = 0x04;

// Register map.
constexpr uint16_t kSetParamVendor = 183, kFunctionVendor = 184;
constexpr uint16_t kRomErased = 282, kRunRomPresent = 283, kErase = 284, kWriteFlash = 285,
                   kRebootBoot = 286, kRebootRun = 287;
constexpr uint16_t kAxisStatus = 1000, kActualPos = 1002, kCommandPos = 1004, kActualVel = 1006,
                   kPosError = 1008, kInputs = 1010, kOutputs = 1012, kPushStatus = 1016,
                   kAlarmType = 1017;
constexpr uint16_t kIdUnlock = 1020, kIdNumber = 1021;
constexpr uint16_t kOutputFirst = 1041, kOutputLast = 1049;
constexpr uint16_t kMoveVel = 2004, kMovePos = 2006, kMoveKind = 2008;
constexpr uint16_t kVelVel = 2012, kVelDir = 2014, kVelStart = 2015;
constexpr uint16_t kPushA = 2016, kPushB = 2018, kPushC = 2026, kPushH = 2028, kPushStart = 2029;
constexpr uint16_t kOrigin = 2031, kStop = 2032, kServo = 2033, kClearPos = 2034,
                   kAlarmReset = 2035, kSaveParams = 2036, kSaveTable = 2037, kRunItem = 2038,
                   kRunMode = 2039;
constexpr uint16_t kTrigStart = 2040, kTrigInterval = 2042, kTrigCount = 2044, kTrigRun = 2045,
                   kTrigStatus = 2046;
constexpr uint16_t kReloadMaps = 2090, kReloadTable = 2091;
constexpr uint16_t kParams = 5000, kMapsFirst = 5082, kRom = 5200;
constexpr uint32_t kParamRegs = 2 * kParameterCount;  // 5000-5199, ROM 5200-5399
constexpr uint16_t kTable = 10000, kItemRegs = 32;
constexpr uint32_t kTableRegs = kTableItems * kItemRegs;

void set_text(std::vector<uint16_t>& regs, uint16_t first, uint16_t last, const char* text) {
  size_t len = std::strlen(text);
  for (uint16_t a = first; a <= last; ++a) {
    size_t i = 2u * (a - first);
    uint8_t hi = i < len ? static_cast<uint8_t>(text[i]) : 0;
    uint8_t lo = i + 1 < len ? static_cast<uint8_t>(text[i + 1]) : 0;
    regs[a] = static_cast<uint16_t>((hi << 8) | lo);
  }
}

}  // namespace

DriveModel::DriveModel(uint8_t address)
    : address_(address),
      regs_(65536, 0),
      rom_table_(kTableRegs, 0),
      flash_(kFlashSize, 0xFF),
      last_(Clock::now()) {
  // Information block: fixed defaults, settable from tests.
  regs_[4] = 0x0102;
  regs_[5] = 0x0304;
  regs_[6] = 0x0100;
  regs_[8] = 400;
  regs_[9] = 10000;
  regs_[10] = 3000;
  regs_[11] = 0x0001;
  set_text(regs_, 20, 34, "ZETSIM SERVO DRIVE");
  set_text(regs_, 35, 39, "SIM0000001");
  regs_[kRomErased] = 0;
  regs_[kRunRomPresent] = 1;
  regs_[kIdNumber] = address_;
  publish();
  publish_outputs();
}

bool DriveModel::read_only(uint32_t a) {
  return (a >= 4 && a <= 11) || (a >= 20 && a <= 39) || a == kRomErased || a == kRunRomPresent ||
         (a >= kAxisStatus && a <= kAlarmType) || a == kTrigStatus ||
         (a >= kRom && a < kRom + kParamRegs);
}

// ------------------------------------------------------------------ requests

Served DriveModel::serve(const uint8_t* f, size_t n, Clock::time_point now) {
  Served out;
  if (!listening(now)) return out;
  update(now);

  const Faults fault = faults_;
  if (faults_.count > 0 && --faults_.count == 0) faults_ = Faults{};
  if (fault.silent) return out;

  const uint8_t fn = f[1];
  std::vector<uint8_t> pdu;
  bool silent = false;
  uint8_t err = 0;

  // The exception range: requests touching it are refused, not carried out.
  bool touched = false;
  if (fault.exception_code != 0) {
    uint32_t first = 0, count = 0;
    bool ranged = false;
    if ((fn == 0x03 || fn == 0x06 || fn == 0x10) && n >= 6) {
      first = wire::be16(f + 2);
      count = fn == 0x06 ? 1 : wire::be16(f + 4);
      ranged = true;
    } else if (fn == 0x64 && n >= 10) {
      first = wire::be16(f + 2);
      count = std::max(wire::be16(f + 4), wire::be16(f + 8));
      silent = wire::be16(f + 4) == 0;  // send-only: never answered
      ranged = true;
    }
    if (ranged) {
      uint32_t last = first + std::max<uint32_t>(count, 1) - 1;
      touched = first <= fault.exception_last && last >= fault.exception_first;
    }
  }
  if (touched) {
    if (silent) return out;
    err = fault.exception_code;
  } else {
    silent = false;
    err = execute(f, n, pdu, silent);
  }
  if (silent) {
    apply_pending(now);
    return out;
  }
  if (err != 0) pdu = {static_cast<uint8_t>(fn | 0x80), err};

  std::vector<uint8_t> frame;
  frame.reserve(pdu.size() + 3 + fault.extra.size());
  frame.push_back(fault.other_slave >= 0 ? static_cast<uint8_t>(fault.other_slave) : address_);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  if (fault.other_function >= 0) frame[1] = static_cast<uint8_t>(fault.other_function);
  wire::append_crc(frame);
  if (fault.bad_crc) {
    frame[frame.size() - 2] ^= 0xFF;
    frame[frame.size() - 1] ^= 0xFF;
  }
  frame.insert(frame.end(), fault.extra.begin(), fault.extra.end());
  frame.resize(frame.size() - std::min<size_t>(fault.cut_bytes, frame.size()));

  if (fault.babble != 0) {
    out.stray.push_back(static_cast<uint8_t>(fault.babble_slave >= 0 ? fault.babble_slave : address_ + 1));
    out.stray.insert(out.stray.end(), pdu.begin(), pdu.end());
    wire::append_crc(out.stray);
    out.strays = fault.babble < 0 ? kBabbleForever : fault.babble;
    out.stray_gap_ms = fault.babble_gap_ms;
    out.babble_ms = fault.babble_ms;
  }
  out.reply = !frame.empty() && fault.babble >= 0;
  if (out.reply) out.bytes = std::move(frame);
  out.delay_ms = fault.delay_ms;
  out.byte_delay_ms = fault.byte_delay_ms;

  apply_pending(now);
  return out;
}

// A new slave number or a restart takes effect once the reply is composed.
void DriveModel::apply_pending(Clock::time_point now) {
  if (pending_address_ >= 0) {
    address_ = static_cast<uint8_t>(pending_address_);
    pending_address_ = -1;
    regs_[kIdNumber] = address_;
  }
  if (pending_reboot_) {
    reset_after_reboot();
    reboot_until_ = now + std::chrono::milliseconds(reboot_ms_);
  }
}

uint8_t DriveModel::execute(const uint8_t* f, size_t n, std::vector<uint8_t>& pdu, bool& silent) {
  const uint8_t fn = f[1];
  switch (fn) {
    case 0x03: {
      if (n != 8) return kErrValue;
      uint32_t start = wire::be16(f + 2), count = wire::be16(f + 4);
      std::vector<uint8_t> data;
      if (uint8_t e = read(start, count, data)) return e;
      pdu = {0x03, static_cast<uint8_t>((2 * count) & 0xFF)};
      pdu.insert(pdu.end(), data.begin(), data.end());
      return 0;
    }
    case 0x06: {
      if (n != 8) return kErrValue;
      if (uint8_t e = write(wire::be16(f + 2), f + 4, 1)) return e;
      pdu.assign(f + 1, f + 6);
      return 0;
    }
    case 0x10: {
      if (n < 9) return kErrValue;
      uint32_t start = wire::be16(f + 2), count = wire::be16(f + 4);
      if (count == 0 || f[6] != ((2 * count) & 0xFF) || n != 9 + 2 * count) return kErrValue;
      if (start + count > 65536) return kErrAddress;
      if (uint8_t e = write(start, f + 7, count)) return e;
      pdu.assign(f + 1, f + 6);
      return 0;
    }
    case 0x11:
      if (n != 4) return kErrValue;
      pdu = {0x11, 0x03, id_[0], id_[1], id_[2]};
      return 0;
    case 0x64: {
      if (n < 13) return kErrValue;
      uint16_t reg = wire::be16(f + 2), rc = wire::be16(f + 4), wreg = wire::be16(f + 6),
               wc = wire::be16(f + 8);
      silent = rc == 0;  // send-only request: the master waits for nothing
      if (f[10] != ((2u * wc) & 0xFF) || n != 13u + 2u * wc) return kErrValue;
      const uint8_t* data = f + 11;
      std::vector<uint16_t> result;
      uint8_t e = 0;
      if (reg == kSetParamVendor || reg == kFunctionVendor || (reg >= kErase && reg <= kRebootRun)) {
        e = vendor(reg, data, wc, result);
        if (e) return e;
        result.resize(rc, 0);
        pdu = {0x64, static_cast<uint8_t>((2u * rc) & 0xFF)};
        for (uint16_t v : result) wire::put16(pdu, v);
        return 0;
      }
      if (wc > 0) {
        if (static_cast<uint32_t>(wreg) + wc > 65536) return kErrAddress;
        if ((e = write(wreg, data, wc))) return e;
      }
      std::vector<uint8_t> out;
      if (rc > 0 && (e = read(reg, rc, out))) return e;
      pdu = {0x64, static_cast<uint8_t>((2u * rc) & 0xFF)};
      pdu.insert(pdu.end(), out.begin(), out.end());
      return 0;
    }
    default:
      return kErrFunction;
  }
}

uint8_t DriveModel::read(uint32_t start, uint32_t count, std::vector<uint8_t>& data) const {
  if (count == 0) return kErrValue;
  if (start + count > 65536) return kErrAddress;
  data.reserve(2 * count);
  for (uint32_t a = start; a < start + count; ++a) wire::put16(data, regs_[a]);
  return 0;
}

uint8_t DriveModel::write(uint32_t start, const uint8_t* be_values, uint32_t count) {
  for (uint32_t a = start; a < start + count; ++a)
    if (read_only(a)) return kErrAddress;
  for (uint32_t i = 0; i < count; ++i)
    if (uint8_t e = on_write(static_cast<uint16_t>(start + i), wire::be16(be_values + 2 * i)))
      return e;
  return 0;
}

// One register written by the master, in address order, so that the last register
// of a command block finds the earlier ones already stored.
uint8_t DriveModel::on_write(uint16_t a, uint16_t v) {
  auto word = [&](bool ok) { return ok ? (regs_[a] = v, true) : false; };
  switch (a) {
    case kIdUnlock:
      unlocked_ = v == ZET_ID_UNLOCK_WORD;
      return unlocked_ ? 0 : kErrValue;
    case kIdNumber:
      if (!unlocked_) return kErrState;
      unlocked_ = false;
      if (v > 247) return kErrValue;
      pending_address_ = v;
      return 0;
    case kMoveKind: {
      regs_[a] = v;
      if (v != 1 && v != 2) return kErrValue;
      if (!motion_allowed()) return 0;
      double pos = reg32s(kMovePos);
      mode_ = Mode::Move;
      begin_segment(v == 1 ? cmd_ + pos : pos,
                    (static_cast<uint32_t>(regs_[kMoveVel]) << 16) | regs_[kMoveVel + 1]);
      publish();
      return 0;
    }
    case kVelStart: {
      if (!word(v == 1)) return kErrValue;
      if (!motion_allowed()) return 0;
      bool positive = regs_[kVelDir] != 0;
      mode_ = Mode::Velocity;
      begin_segment(positive ? limit_pos_ : limit_neg_,
                    (static_cast<uint32_t>(regs_[kVelVel]) << 16) | regs_[kVelVel + 1]);
      publish();
      return 0;
    }
    case kPushStart: {
      regs_[a] = v;
      if (!motion_allowed()) return 0;
      push_end_ = reg32s(kPushH);
      push_speed2_ = (static_cast<uint32_t>(regs_[kPushB]) << 16) | regs_[kPushB + 1];
      contact_hit_ = false;
      push_status_ = static_cast<uint16_t>(PushStatus::Running);
      mode_ = Mode::Push1;
      begin_segment(reg32s(kPushC), (static_cast<uint32_t>(regs_[kPushA]) << 16) | regs_[kPushA + 1]);
      publish();
      return 0;
    }
    case kOrigin:
      if (!word(v == 1)) return kErrValue;
      if (!motion_allowed()) return 0;
      origin_found_ = false;
      mode_ = Mode::Origin;
      begin_segment(0, origin_velocity_);
      publish();
      return 0;
    case kStop:
      if (!word(v == 1)) return kErrValue;
      stop_motion();
      publish();
      return 0;
    case kServo:
      if (v > 1) return kErrValue;
      if (v == 1 && alarm_ != 0) return kErrState;
      regs_[a] = v;
      if (v == 0) stop_motion();
      servo_ = v == 1;
      publish();
      return 0;
    case kClearPos:
      if (!word(v == 1)) return kErrValue;
      stop_motion();
      cmd_ = act_ = 0;
      publish();
      return 0;
    case kAlarmReset:
      if (!word(v == 1)) return kErrValue;
      alarm_ = 0;
      publish();
      return 0;
    case kSaveParams:
      if (!word(v == ZET_STORE_WORD)) return kErrValue;
      std::copy_n(regs_.begin() + kParams, kParamRegs, regs_.begin() + kRom);
      return 0;
    case kSaveTable:
      if (!word(v == ZET_STORE_WORD)) return kErrValue;
      std::copy_n(regs_.begin() + kTable, kTableRegs, rom_table_.begin());
      return 0;
    case kRunMode: {
      if (v < 1 || v > 3 || regs_[kRunItem] >= kTableItems) return kErrValue;
      regs_[a] = v;
      if (!motion_allowed()) return 0;
      table_mode_ = v;
      start_table_item(regs_[kRunItem]);
      publish();
      return 0;
    }
    case kTrigRun:
      if (!word(v <= 1)) return kErrValue;
      trig_armed_ = v == 1;
      trig_start_ = reg32s(kTrigStart);
      trig_interval_ = (static_cast<uint32_t>(regs_[kTrigInterval]) << 16) | regs_[kTrigInterval + 1];
      trig_count_ = regs_[kTrigCount];
      trig_fired_ = 0;
      publish();
      return 0;
    case kReloadMaps:
      if (!word(v == ZET_LOAD_WORD)) return kErrValue;
      std::copy_n(regs_.begin() + kRom + (kMapsFirst - kParams), kParams + kParamRegs - kMapsFirst,
                  regs_.begin() + kMapsFirst);
      return 0;
    case kReloadTable:
      if (!word(v == ZET_LOAD_WORD)) return kErrValue;
      std::copy(rom_table_.begin(), rom_table_.end(), regs_.begin() + kTable);
      return 0;
    default:
      regs_[a] = v;
      if (a >= kOutputFirst && a <= kOutputLast) publish_outputs();
      return 0;
  }
}

uint8_t DriveModel::vendor(uint16_t reg, const uint8_t* data, uint16_t wc,
                           std::vector<uint16_t>& result) {
  switch (reg) {
    case kSetParamVendor: {
      if (wc != 3) return kErrValue;
      uint16_t p = wire::be16(data);
      if (p >= kParameterCount) return kErrValue;
      uint32_t v = wire::be32(data + 2);
      regs_[kParams + 2 * p] = static_cast<uint16_t>(v >> 16);
      regs_[kParams + 2 * p + 1] = static_cast<uint16_t>(v);
      result = {0};
      return 0;
    }
    case kFunctionVendor: {
      if (wc != 4) return kErrValue;
      uint8_t fn = data[1];
      uint16_t arg16 = wire::be16(data + 2);
      uint32_t r32 = wire::be32(data + 4) + 1;
      result = {static_cast<uint16_t>(fn * 0x100 + (arg16 & 0xFF)), static_cast<uint16_t>(r32 >> 16),
                static_cast<uint16_t>(r32)};
      return 0;
    }
    case kErase:
      if (wc != 1 || wire::be16(data) != 1) return kErrValue;
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      regs_[kRomErased] = 1;
      regs_[kRunRomPresent] = 0;
      result = {0};
      return 0;
    case kWriteFlash: {
      if (wc != 35) return kErrValue;
      uint32_t address = wire::be32(data);
      uint8_t len = data[5];
      if (len > 64) return kErrValue;
      if (address > kFlashSize || kFlashSize - address < len) return kErrAddress;
      std::copy_n(data + 6, len, flash_.begin() + address);
      regs_[kRomErased] = 0;
      regs_[kRunRomPresent] = 1;
      result = {0};
      return 0;
    }
    default:  // kRebootBoot, kRebootRun
      if (wc != 1 || wire::be16(data) != 1) return kErrValue;
      pending_reboot_ = reg == kRebootBoot ? 1 : 2;
      result = {0};
      return 0;
  }
}

void DriveModel::reset_after_reboot() {
  in_boot_rom_ = pending_reboot_ == 1 || regs_[kRunRomPresent] == 0;
  pending_reboot_ = 0;
  ++reboots_;
  mode_ = Mode::Idle;
  servo_ = false;
  alarm_ = 0;
  origin_found_ = false;
  cmd_ = act_ = 0;
  push_status_ = 0;
  trig_armed_ = false;
  trig_fired_ = 0;
  unlocked_ = false;
  std::copy_n(regs_.begin() + kRom, kParamRegs, regs_.begin() + kParams);
  std::copy(rom_table_.begin(), rom_table_.end(), regs_.begin() + kTable);
  std::fill(regs_.begin() + kOutputFirst, regs_.begin() + kOutputLast + 1, 0);
  regs_[kServo] = 0;
  publish();
  publish_outputs();
}

// ------------------------------------------------------------------ motion

bool DriveModel::motion_allowed() {
  if (servo_) return true;
  if (alarm_ == 0) alarm_ = static_cast<uint16_t>(AlarmType::ServoOff);
  publish();
  return false;
}

void DriveModel::begin_segment(double target, double speed) {
  target = std::clamp(target, limit_neg_, limit_pos_);
  target_ = target;
  speed_ = speed > 0 ? speed : default_velocity_;
  travelled_ = 0;
  dir_ = target > cmd_ ? 1 : (target < cmd_ ? -1 : 0);
  if (dir_ == 0) segment_done();
}

void DriveModel::update(Clock::time_point now) {
  if (now <= last_) return;
  double dt = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  if (mode_ == Mode::Idle) return;
  advance(dt);
  publish();
}

void DriveModel::advance(double dt) {
  // Chained segments (push phases, table sequences) may all end within one step.
  for (int guard = 0; dt > 0 && mode_ != Mode::Idle && guard < 1000; ++guard) {
    if (mode_ == Mode::Dwell) {
      if (dwell_left_ > dt) {
        dwell_left_ -= dt;
        return;
      }
      dt -= dwell_left_;
      dwell_left_ = 0;
      start_table_item(table_item_ + 1);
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
  }
}

void DriveModel::move_to(double pos) {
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

void DriveModel::segment_done() {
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
    case Mode::Table: {
      uint32_t base = kTable + kItemRegs * static_cast<uint32_t>(table_item_);
      if (table_mode_ == 1 && regs_[base + 7] != 0 && table_item_ + 1 < kTableItems) {
        dwell_left_ = regs_[base + 8] / 1000.0;
        mode_ = Mode::Dwell;
        if (dwell_left_ <= 0) start_table_item(table_item_ + 1);
      } else {
        mode_ = Mode::Idle;
      }
      break;
    }
    default:
      mode_ = Mode::Idle;
      break;
  }
}

void DriveModel::start_table_item(int item) {
  uint32_t base = kTable + kItemRegs * static_cast<uint32_t>(item);
  double pos = reg32s(static_cast<uint16_t>(base));
  uint32_t vel = (static_cast<uint32_t>(regs_[base + 2]) << 16) | regs_[base + 3];
  table_item_ = item;
  mode_ = Mode::Table;
  begin_segment(regs_[base + 6] == 1 ? cmd_ + pos : pos, vel);
}

void DriveModel::stop_motion() {
  mode_ = Mode::Idle;
  act_ = cmd_;
  travelled_ = 0;
  if (push_status_ == static_cast<uint16_t>(PushStatus::Running)) push_status_ = 0;
}

uint32_t DriveModel::axis_status() const {
  bool moving = mode_ != Mode::Idle && mode_ != Mode::Dwell;
  uint32_t s = 0;
  if (servo_) s |= kServoOn;
  if (alarm_ != 0) s |= kAlarm;
  if (moving) s |= kMoving;
  if (!moving && std::llround(act_) == std::llround(cmd_)) s |= kInPosition;
  if (origin_found_) s |= kOriginFound;
  if (cmd_ >= limit_pos_) s |= kPlusLimit;
  if (cmd_ <= limit_neg_) s |= kMinusLimit;
  if (mode_ == Mode::Origin) s |= kOriginSearch;
  if (mode_ == Mode::Table || mode_ == Mode::Dwell) s |= kTableRunning;
  if (mode_ == Mode::Push1 || mode_ == Mode::Push2) s |= kPushing;
  if (mode_ == Mode::Velocity) s |= kVelocityMove;
  return s;
}

void DriveModel::publish() {
  auto put32 = [&](uint16_t a, uint32_t v) {
    regs_[a] = static_cast<uint16_t>(v >> 16);
    regs_[a + 1] = static_cast<uint16_t>(v);
  };
  bool moving = mode_ != Mode::Idle && mode_ != Mode::Dwell;
  int32_t cmd = static_cast<int32_t>(std::llround(cmd_));
  int32_t act = static_cast<int32_t>(std::llround(act_));
  put32(kAxisStatus, axis_status());
  put32(kActualPos, static_cast<uint32_t>(act));
  put32(kCommandPos, static_cast<uint32_t>(cmd));
  put32(kActualVel, static_cast<uint32_t>(moving ? std::llround(dir_ * speed_) : 0));
  put32(kPosError, static_cast<uint32_t>(cmd - act));
  regs_[kPushStatus] = push_status_;
  regs_[kAlarmType] = alarm_;
  regs_[kTrigStatus] = !trig_armed_ ? 0 : (trig_fired_ < trig_count_ ? 1 : 2);
}

void DriveModel::publish_outputs() {
  uint32_t bits = 0;
  for (uint16_t k = 0; k <= kOutputLast - kOutputFirst; ++k)
    if (regs_[kOutputFirst + k] != 0) bits |= 1u << k;
  regs_[kOutputs] = static_cast<uint16_t>(bits >> 16);
  regs_[kOutputs + 1] = static_cast<uint16_t>(bits);
}

// ------------------------------------------------------------------ test access

void DriveModel::set_reg(uint16_t a, uint16_t v) {
  regs_[a] = v;
  if (a == kActualPos || a == kActualPos + 1) act_ = reg32s(kActualPos);
  if (a == kCommandPos || a == kCommandPos + 1) cmd_ = reg32s(kCommandPos);
  if (a == kPushStatus) push_status_ = v;
  if (a == kAlarmType) alarm_ = v;
  if (a >= kOutputFirst && a <= kOutputLast) publish_outputs();
  if (a == kIdNumber) address_ = static_cast<uint8_t>(v);
}

std::vector<uint16_t> DriveModel::rom_item(int item) const {
  if (item < 0 || item >= kTableItems) return {};
  auto first = rom_table_.begin() + kItemRegs * item;
  return std::vector<uint16_t>(first, first + kItemRegs);
}

void DriveModel::set_rom_item(int item, const std::vector<uint16_t>& regs) {
  if (item < 0 || item >= kTableItems) return;
  std::copy_n(regs.begin(), std::min<size_t>(regs.size(), kItemRegs),
              rom_table_.begin() + kItemRegs * item);
}

std::vector<uint8_t> DriveModel::read_flash(uint32_t address, size_t count) const {
  if (address >= kFlashSize) return {};
  count = std::min<size_t>(count, kFlashSize - address);
  return std::vector<uint8_t>(flash_.begin() + address, flash_.begin() + address + count);
}

AxisState DriveModel::state() const {
  AxisState s;
  s.status = (static_cast<uint32_t>(regs_[kAxisStatus]) << 16) | regs_[kAxisStatus + 1];
  s.actual_pos = reg32s(kActualPos);
  s.command_pos = reg32s(kCommandPos);
  s.actual_vel = reg32s(kActualVel);
  s.pos_error = reg32s(kPosError);
  s.push_status = regs_[kPushStatus];
  s.alarm_type = regs_[kAlarmType];
  return s;
}

void DriveModel::set_limits(int32_t negative, int32_t positive) {
  limit_neg_ = negative;
  limit_pos_ = positive;
  if (mode_ != Mode::Idle && mode_ != Mode::Dwell) {
    // A running move now ends at the new limit, or at once when already past it.
    target_ = std::clamp(target_, limit_neg_, limit_pos_);
    if ((target_ - cmd_) * dir_ <= 0) {
      move_to(std::clamp(cmd_, limit_neg_, limit_pos_));
      segment_done();
    }
  }
  publish();
}

void DriveModel::set_inputs(uint32_t inputs) {
  regs_[kInputs] = static_cast<uint16_t>(inputs >> 16);
  regs_[kInputs + 1] = static_cast<uint16_t>(inputs);
}

void DriveModel::raise_alarm(uint16_t type) {
  alarm_ = type;
  if (type != 0) {
    stop_motion();
    servo_ = false;
    regs_[kServo] = 0;
  }
  publish();
}

void DriveModel::set_push_contact(bool present, int32_t position) {
  contact_present_ = present;
  contact_pos_ = position;
}

}  // namespace zetsim::detail
