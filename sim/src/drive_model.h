// One simulated drive: its registers, the Modbus functions on them, and the motion
// model. Not locked: the Bus and the Drive wrapper hold the bus mutex around every
// call.
#pragma once

#include <cstdint>
#include <vector>

#include "zetsim/simulator.h"

namespace zetsim::detail {

// What the bus thread writes back for one request.
struct Served {
  bool reply = false;
  std::vector<uint8_t> bytes;  // the whole reply frame as it goes on the line
  unsigned delay_ms = 0;
  unsigned byte_delay_ms = 0;
  // Babbling: `strays` copies of `stray` (kBabbleForever: a stream) before the reply.
  std::vector<uint8_t> stray;
  int strays = 0;
  unsigned stray_gap_ms = 0;
  unsigned babble_ms = 0;
};

class DriveModel {
 public:
  explicit DriveModel(uint8_t address);

  uint8_t address() const { return address_; }
  bool listening(Clock::time_point now) const { return now >= reboot_until_; }

  // One request frame addressed to this drive, CRC already checked.
  Served serve(const uint8_t* frame, size_t n, Clock::time_point now);

  // Brings the motion model up to `now`.
  void update(Clock::time_point now);

  // Test access.
  uint16_t reg(uint16_t a) const { return regs_[a]; }
  void set_reg(uint16_t a, uint16_t v);
  std::vector<uint16_t> rom_item(int item) const;
  void set_rom_item(int item, const std::vector<uint16_t>& regs);
  std::vector<uint8_t> read_flash(uint32_t address, size_t count) const;
  void set_identity(uint8_t d0, uint8_t d1, uint8_t d2) { id_[0] = d0; id_[1] = d1; id_[2] = d2; }
  AxisState state() const;
  void set_limits(int32_t negative, int32_t positive);
  void set_inputs(uint32_t inputs);
  void raise_alarm(uint16_t type);
  void set_push_contact(bool present, int32_t position);
  void set_default_velocity(uint32_t v) { default_velocity_ = v ? v : 1; }
  void set_origin_velocity(uint32_t v) { origin_velocity_ = v ? v : 1; }
  void set_lag_ms(unsigned ms) { lag_ms_ = ms; }
  void set_reboot_ms(unsigned ms) { reboot_ms_ = ms; }
  unsigned trigger_pulses() const { return trig_fired_; }
  bool in_boot_rom() const { return in_boot_rom_; }
  unsigned reboots() const { return reboots_; }
  const Faults& faults() const { return faults_; }
  void set_faults(const Faults& f) { faults_ = f; }

 private:
  enum class Mode { Idle, Move, Velocity, Origin, Push1, Push2, Table, Dwell };

  // Modbus functions. Each fills `pdu` (function code and payload) or answers an
  // exception code; `silent` set means no reply at all.
  void apply_pending(Clock::time_point now);
  uint8_t execute(const uint8_t* f, size_t n, std::vector<uint8_t>& pdu, bool& silent);
  uint8_t read(uint32_t start, uint32_t count, std::vector<uint8_t>& data) const;
  uint8_t write(uint32_t start, const uint8_t* be_values, uint32_t count);
  uint8_t on_write(uint16_t a, uint16_t v);
  uint8_t vendor(uint16_t reg, const uint8_t* data, uint16_t wc, std::vector<uint16_t>& result);
  static bool read_only(uint32_t a);

  // Motion.
  bool motion_allowed();
  void begin_segment(double target, double speed);
  void advance(double dt);
  void move_to(double pos);
  void segment_done();
  void stop_motion();
  void start_table_item(int item);
  void reset_after_reboot();
  void publish();
  void publish_outputs();
  uint32_t axis_status() const;
  int32_t reg32s(uint16_t a) const {
    return static_cast<int32_t>((static_cast<uint32_t>(regs_[a]) << 16) | regs_[a + 1]);
  }

  uint8_t address_;
  std::vector<uint16_t> regs_;
  std::vector<uint16_t> rom_table_;
  std::vector<uint8_t> flash_;
  uint8_t id_[3] = {kIdentityD0, kIdentityD1, kIdentityD2};
  Faults faults_;

  bool unlocked_ = false;
  int pending_address_ = -1;
  int pending_reboot_ = 0;  // 1 boot ROM, 2 run ROM
  Clock::time_point reboot_until_{};
  unsigned reboot_ms_ = 200;
  unsigned reboots_ = 0;
  bool in_boot_rom_ = false;

  Clock::time_point last_;
  bool servo_ = false;
  uint16_t alarm_ = 0;
  bool origin_found_ = false;
  double cmd_ = 0, act_ = 0;
  double limit_neg_ = -10000000.0, limit_pos_ = 10000000.0;
  Mode mode_ = Mode::Idle;
  double target_ = 0, speed_ = 0, travelled_ = 0;
  int dir_ = 0;
  uint32_t default_velocity_ = 10000, origin_velocity_ = 20000;
  unsigned lag_ms_ = 2;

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
