/*
 * Answers a request frame by bringing the motion up to date, asking the fault script whether to
 * refuse, executing the function against the register map and shaping the reply. Results of a
 * write show up in the registers because the motion model is published into them, while the motion
 * parameters travel the other way, from registers to model, through read_profile. A new address or
 * a reboot is only noted during execution and applied after the reply is built. The test access
 * methods keep registers and model in step in the same manner.
 */
#include "drive_model.h"

#include <algorithm>

#include "wire.h"

namespace zetsim::detail {

using namespace reg;

DriveModel::DriveModel(uint8_t address) : address_(address) {
    map_.set(kIdNumber, address_);
    set_profile(MotionProfile::stiff());  // tests ask for servo() when they want it
    publish();
    publish_outputs();
}

// ------------------------------------------------------------------ requests

Served DriveModel::serve(const uint8_t* f, size_t n, Clock::time_point now,
                         Clock::time_point motion_now) {
    // A request that arrives during a reboot returns before script_.take(), so it uses up no
    // scripted fault.
    if (!listening(now)) return {};
    update(motion_now);
    const Faults fault = script_.take();
    if (fault.silent) return {};

    // The exception range: requests touching it are refused, not carried out.
    std::vector<uint8_t> pdu;
    bool unanswered = false;
    uint8_t err = 0;
    switch (refusal(fault, f, n)) {
    case Refusal::Unanswered: return {};
    case Refusal::Answered: err = fault.exception_code; break;
    case Refusal::None:
        // Execution may have written motion parameters, so the model's profile is reloaded after
        // it; a refused request skips both steps and changes no register.
        err = execute(f, n, pdu, unanswered);
        read_profile();
        break;
    }
    Served out;
    if (!unanswered) {
        // An exception reply is the function code with its top bit set, then the error: a refused
        // 0x03 answers 0x83. Anything already put in `pdu` is replaced.
        if (err != 0) pdu = {static_cast<uint8_t>(f[1] | 0x80), err};
        out = shape_reply(fault, address_, pdu);
    }
    // The reply above carries the old address, so this must come after it. A send-only request
    // gets here too, and can therefore still reboot the drive.
    apply_pending(now);
    return out;
}

// A new slave number or a restart takes effect once the reply is composed.
void DriveModel::apply_pending(Clock::time_point now) {
    // -1 marks "nothing pending", since 0 is a value the register accepts.
    if (pending_address_ >= 0) {
        address_ = static_cast<uint8_t>(pending_address_);
        pending_address_ = -1;
        map_.set(kIdNumber, address_);
    }
    if (pending_reboot_) {
        restart();
        // With the default of 200 ms, a drive rebooted by a request arriving at time t listens
        // again from t + 200 ms.
        reboot_until_ = now + std::chrono::milliseconds(reboot_ms_);
    }
}

// Lengths count the whole frame: f[0] is the address, f[1] the function, and the last two bytes
// are the CRC. The reply body is left to serve() to frame.
uint8_t DriveModel::execute(const uint8_t* f, size_t n, std::vector<uint8_t>& pdu,
                            bool& unanswered) {
    const uint8_t fn = f[1];
    switch (fn) {
    case 0x03: {
        if (n != 8) return kErrValue;
        uint32_t start = wire::be16(f + 2), count = wire::be16(f + 4);
        std::vector<uint8_t> data;
        if (uint8_t e = map_.read(start, count, data)) return e;
        pdu = {0x03, static_cast<uint8_t>((2 * count) & 0xFF)};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return 0;
    }
    case 0x06: {
        if (n != 8) return kErrValue;
        if (uint8_t e = write(wire::be16(f + 2), f + 4, 1)) return e;
        // The five bytes from f + 1 are the function, the register and the value, echoed back as
        // the reply.
        pdu.assign(f + 1, f + 6);
        return 0;
    }
    case 0x10: {
        if (n < 9) return kErrValue;
        uint32_t start = wire::be16(f + 2), count = wire::be16(f + 4);
        // Nine fixed bytes surround the data: address, function, start (2), count (2), byte count
        // and CRC (2). Three registers thus need f[6] == 6 and n == 15.
        if (count == 0 || f[6] != ((2 * count) & 0xFF) || n != 9 + 2 * count) return kErrValue;
        // Start 65535 with count 1 still fits; with count 2 it would run past the last register.
        if (start + count > 65536) return kErrAddress;
        if (uint8_t e = write(start, f + 7, count)) return e;
        pdu.assign(f + 1, f + 6);
        return 0;
    }
    case 0x11: {
        if (n != 4) return kErrValue;
        const uint8_t* id = map_.identity();
        pdu = {0x11, 0x03, id[0], id[1], id[2]};
        return 0;
    }
    case 0x64: {
        if (n < 13) return kErrValue;
        uint16_t reg = wire::be16(f + 2), rc = wire::be16(f + 4), wreg = wire::be16(f + 6),
                 wc = wire::be16(f + 8);
        // Set before the length check, so even a malformed send-only frame gets no exception
        // reply.
        unanswered = rc == 0;  // send-only request: the master waits for nothing
        if (f[10] != ((2u * wc) & 0xFF) || n != 13u + 2u * wc) return kErrValue;
        const uint8_t* data = f + 11;
        std::vector<uint16_t> result;
        uint8_t e = 0;
        if (reg == kSetParamVendor || reg == kFunctionVendor ||
            (reg >= kErase && reg <= kRebootRun)) {
            e = vendor(reg, data, wc, result);
            if (e) return e;
            // The master receives exactly the `rc` registers it asked for: a short result is
            // padded with zeros, a long one cut.
            result.resize(rc, 0);
            pdu = {0x64, static_cast<uint8_t>((2u * rc) & 0xFF)};
            for (uint16_t v : result) wire::put16(pdu, v);
            return 0;
        }
        // Writing comes before reading, so the read half sees the values and status this same
        // request produced.
        if (wc > 0) {
            if (static_cast<uint32_t>(wreg) + wc > 65536) return kErrAddress;
            if ((e = write(wreg, data, wc))) return e;
        }
        std::vector<uint8_t> out;
        if (rc > 0 && (e = map_.read(reg, rc, out))) return e;
        pdu = {0x64, static_cast<uint8_t>((2u * rc) & 0xFF)};
        pdu.insert(pdu.end(), out.begin(), out.end());
        return 0;
    }
    default: return kErrFunction;
    }
}

// The registers of function 0x64 that run a drive function instead of storing.
uint8_t DriveModel::vendor(uint16_t reg, const uint8_t* data, uint16_t wc,
                           std::vector<uint16_t>& result) {
    switch (reg) {
    case kSetParamVendor: {
        if (wc != 3) return kErrValue;
        uint16_t p = wire::be16(data);
        if (p >= kParameterCount) return kErrValue;
        // Each parameter takes two registers, so parameter 3 is stored at kParams + 6.
        map_.set32(static_cast<uint16_t>(kParams + 2 * p), wire::be32(data + 2));
        result = {0};
        return 0;
    }
    case kFunctionVendor: {
        if (wc != 4) return kErrValue;
        uint8_t fn = data[1];
        uint16_t arg16 = wire::be16(data + 2);
        // The 32-bit argument comes back plus one, high word first: 0x0000FFFF returns as 0x0001,
        // 0x0000. The addition wraps to 0 at the top of the range.
        uint32_t r32 = wire::be32(data + 4) + 1;
        result = {static_cast<uint16_t>(fn * 0x100 + (arg16 & 0xFF)),
                  static_cast<uint16_t>(r32 >> 16), static_cast<uint16_t>(r32)};
        return 0;
    }
    case kErase:
        if (wc != 1 || wire::be16(data) != 1) return kErrValue;
        map_.erase_flash();
        result = {0};
        return 0;
    case kWriteFlash: {
        // 35 registers are 70 bytes: a 4-byte address, two bytes of which the second is the
        // length, and 64 bytes of room for data. The block has this size even when the length is
        // smaller.
        if (wc != 35) return kErrValue;
        uint8_t len = data[5];
        if (len > 64) return kErrValue;
        if (uint8_t e = map_.write_flash(wire::be32(data), data + 6, len)) return e;
        result = {0};
        return 0;
    }
    default:  // kRebootBoot, kRebootRun
        if (wc != 1 || wire::be16(data) != 1) return kErrValue;
        // Only marks the reboot; apply_pending carries it out after the reply to this request is
        // composed.
        pending_reboot_ = reg == kRebootBoot ? 1 : 2;
        result = {0};
        return 0;
    }
}

// Back from a reboot: ROM values loaded, outputs off, the axis at rest at 0.
void DriveModel::restart() {
    // Must be read before pending_reboot_ is cleared. A run reboot also ends in the boot ROM when
    // kRunRomPresent is 0.
    in_boot_rom_ = pending_reboot_ == 1 || map_.get(kRunRomPresent) == 0;
    pending_reboot_ = 0;
    ++reboots_;
    motion_.restart();
    unlocked_ = false;
    map_.load_rom();
    // Needs the parameters load_rom has just put in place. The outputs and servo register are
    // cleared after the load, so that loaded values cannot leave them on.
    read_profile();
    for (uint16_t a = kOutputFirst; a <= kOutputLast; ++a) map_.set(a, 0);
    map_.set(kServo, 0);
    publish();
    publish_outputs();
}

// ------------------------------------------------------------------ test access

void DriveModel::update(Clock::time_point now) {
    if (motion_.advance_to(now, map_)) publish();
}

// Stores directly instead of going through on_write, so setting a command register here starts no
// motion. Registers that mirror the model are pushed into it, or the next publish() would
// overwrite them with the old state.
void DriveModel::set_reg(uint16_t a, uint16_t v) {
    map_.set(a, v);
    // Either half of the 32-bit position triggers the update, so setting both halves in turn
    // passes through an intermediate position.
    if (a == kActualPos || a == kActualPos + 1) motion_.set_actual(map_.get32s(kActualPos));
    if (a == kCommandPos || a == kCommandPos + 1) motion_.set_command(map_.get32s(kCommandPos));
    if (a == kPushStatus) motion_.set_push_status(v);
    if (a == kAlarmType) motion_.set_alarm(v);
    if (a >= kOutputFirst && a <= kOutputLast) publish_outputs();
    if (a == kIdNumber) address_ = static_cast<uint8_t>(v);
    if (a >= kParams && a < kParams + kParamRegs) read_profile();
}

// Parameters go to both the kParams and kRom blocks, so a restart that loads ROM values finds the
// same profile. Fields without a parameter survive only in plant_.
void DriveModel::set_profile(const MotionProfile& p) {
    plant_ = p;
    const std::pair<int, int32_t> values[] = {{kParamAcceleration, p.acceleration},
                                              {kParamDeceleration, p.deceleration},
                                              {kParamQuickStop, p.quick_stop},
                                              {kParamPositionGain, p.position_gain},
                                              {kParamIntegralGain, p.integral_gain},
                                              {kParamFeedForward, p.feed_forward},
                                              {kParamFollowingLimit, p.following_limit},
                                              {kParamInPositionWindow, p.in_position_window},
                                              {kParamSCurveMs, p.s_curve_ms},
                                              {kParamLimitAlarm, p.limit_alarm},
                                              {kParamServoOffBrake, p.servo_off_brake}};
    for (const auto& [param, value] : values) {
        map_.set32(static_cast<uint16_t>(kParams + 2 * param), static_cast<uint32_t>(value));
        map_.set32(static_cast<uint16_t>(kRom + 2 * param), static_cast<uint32_t>(value));
    }
    read_profile();
}

void DriveModel::read_profile() {
    auto param = [&](int p) { return map_.get32s(static_cast<uint16_t>(kParams + 2 * p)); };
    // Starts from plant_ for the fields that have no register; the rest are replaced by the
    // current parameters.
    MotionProfile p = plant_;
    p.acceleration = param(kParamAcceleration);
    p.deceleration = param(kParamDeceleration);
    p.quick_stop = param(kParamQuickStop);
    p.position_gain = param(kParamPositionGain);
    p.integral_gain = param(kParamIntegralGain);
    p.feed_forward = param(kParamFeedForward);
    p.following_limit = param(kParamFollowingLimit);
    p.in_position_window = param(kParamInPositionWindow);
    p.s_curve_ms = param(kParamSCurveMs);
    p.limit_alarm = param(kParamLimitAlarm);
    p.servo_off_brake = param(kParamServoOffBrake);
    motion_.set_profile(p);
}

// Reads the registers, not the model, so the result is as fresh as the last publish(); call
// update() first for the present motion.
AxisState DriveModel::state() const {
    AxisState s;
    s.status = map_.get32(kAxisStatus);
    s.actual_pos = map_.get32s(kActualPos);
    s.command_pos = map_.get32s(kCommandPos);
    s.actual_vel = map_.get32s(kActualVel);
    s.pos_error = map_.get32s(kPosError);
    s.push_status = map_.get(kPushStatus);
    s.alarm_type = map_.get(kAlarmType);
    return s;
}

void DriveModel::set_limits(int32_t negative, int32_t positive) {
    motion_.set_limits(negative, positive);
    publish();
}

void DriveModel::raise_alarm(uint16_t type) {
    motion_.raise_alarm(type);
    // Type 0 leaves the servo register as it was; any other type switches it off.
    if (type != 0) map_.set(kServo, 0);
    publish();
}

}  // namespace zetsim::detail
