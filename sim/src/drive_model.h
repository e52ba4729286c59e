// One simulated drive as a Modbus slave: it answers request frames from its
// register map, turns writes to command registers into motion and memory work,
// shows the motion in the status block, and lets its fault script spoil the
// reply. A plain value, copies included. Not locked: the Bus and the Drive wrapper hold the bus
// mutex around every call.
#pragma once

#include <cstdint>
#include <vector>

#include "fault_script.h"
#include "motion_model.h"
#include "register_map.h"
#include "zetsim/simulator.h"

namespace zetsim::detail {

class DriveModel {
public:
    explicit DriveModel(uint8_t address);

    uint8_t address() const { return address_; }
    bool listening(Clock::time_point now) const { return now >= reboot_until_; }

    // One request frame addressed to this drive, CRC already checked, arriving at
    // `now`; the motion is brought up to `motion_now` first.
    Served serve(const uint8_t* frame, size_t n, Clock::time_point now,
                 Clock::time_point motion_now);

    // Brings the motion model up to `now`.
    void update(Clock::time_point now);

    // Test access.
    uint16_t reg(uint16_t a) const { return map_.get(a); }
    void set_reg(uint16_t a, uint16_t v);
    std::vector<uint16_t> rom_item(int item) const { return map_.rom_item(item); }
    void set_rom_item(int item, const std::vector<uint16_t>& regs) {
        map_.set_rom_item(item, regs);
    }
    std::vector<uint8_t> read_flash(uint32_t address, size_t count) const {
        return map_.read_flash(address, count);
    }
    void set_identity(uint8_t d0, uint8_t d1, uint8_t d2) { map_.set_identity(d0, d1, d2); }
    AxisState state() const;
    void set_limits(int32_t negative, int32_t positive);
    void set_inputs(uint32_t inputs) { map_.set32(reg::kInputs, inputs); }
    void raise_alarm(uint16_t type);
    void set_push_contact(bool present, int32_t position) {
        motion_.set_push_contact(present, position);
    }
    void set_default_velocity(uint32_t v) { motion_.set_default_velocity(v); }
    void set_origin_velocity(uint32_t v) { motion_.set_origin_velocity(v); }
    void set_home(int32_t position) { motion_.set_home(position); }
    void set_profile(const MotionProfile& profile);
    void set_reboot_ms(unsigned ms) { reboot_ms_ = ms; }
    unsigned trigger_pulses() const { return motion_.trigger_pulses(); }
    bool in_boot_rom() const { return in_boot_rom_; }
    unsigned reboots() const { return reboots_; }
    const Faults& faults() const { return script_.faults(); }
    void set_faults(const Faults& f) { script_.set(f); }

private:
    // Modbus functions (drive_model.cpp). Each fills `pdu` (function code and
    // payload) or answers an exception code; `unanswered` set means no reply at all.
    uint8_t execute(const uint8_t* f, size_t n, std::vector<uint8_t>& pdu, bool& unanswered);
    uint8_t vendor(uint16_t reg, const uint8_t* data, uint16_t wc, std::vector<uint16_t>& result);
    void apply_pending(Clock::time_point now);
    void restart();

    // Writes and the command registers (drive_commands.cpp).
    uint8_t write(uint32_t start, const uint8_t* be_values, uint32_t count);
    uint8_t on_write(uint16_t a, uint16_t v);
    void publish();
    void publish_outputs();
    void read_profile();  // the motion parameters as they stand now -> the model

    uint8_t address_;
    RegisterMap map_;
    MotionModel motion_;
    FaultScript script_;
    MotionProfile plant_;  // the velocity loop and friction; the rest lives in parameters

    bool unlocked_ = false;
    int pending_address_ = -1;
    int pending_reboot_ = 0;  // 1 boot ROM, 2 run ROM
    Clock::time_point reboot_until_{};
    unsigned reboot_ms_ = 200;
    unsigned reboots_ = 0;
    bool in_boot_rom_ = false;
};

}  // namespace zetsim::detail
