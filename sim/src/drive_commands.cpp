// The drive's side of a write: registers stored in address order, command
// registers turned into motion and memory work, and the status block that shows
// the result.
#include "drive_model.h"
#include "wire.h"
#include "zetmotion.h"  // the drive's command words only

namespace zetsim::detail {

using namespace reg;

uint8_t DriveModel::write(uint32_t start, const uint8_t* be_values, uint32_t count) {
    for (uint32_t a = start; a < start + count; ++a)
        if (RegisterMap::read_only(a)) return kErrAddress;
    for (uint32_t i = 0; i < count; ++i)
        if (uint8_t e = on_write(static_cast<uint16_t>(start + i), wire::be16(be_values + 2 * i)))
            return e;
    return 0;
}

// One register written by the master, in address order, so that the last register
// of a command block finds the earlier ones already stored.
uint8_t DriveModel::on_write(uint16_t a, uint16_t v) {
    // Stores the word when it is valid; a command register refuses the others.
    auto word = [&](bool ok) { return ok ? (map_.set(a, v), true) : false; };
    switch (a) {
    case kIdUnlock: unlocked_ = v == ZET_ID_UNLOCK_WORD; return unlocked_ ? 0 : kErrValue;
    case kIdNumber:
        if (!unlocked_) return kErrState;
        unlocked_ = false;
        if (v > 247) return kErrValue;
        pending_address_ = v;
        return 0;
    case kMoveKind:
        map_.set(a, v);
        if (v != 1 && v != 2) return kErrValue;
        motion_.move(map_.get32s(kMovePos), v == 1, map_.get32(kMoveVel));
        publish();
        return 0;
    case kVelStart:
        if (!word(v == 1)) return kErrValue;
        motion_.velocity_move(map_.get(kVelDir) != 0, map_.get32(kVelVel));
        publish();
        return 0;
    case kPushStart:
        map_.set(a, v);
        motion_.push(map_.get32s(kPushC), map_.get32(kPushA), map_.get32s(kPushH),
                     map_.get32(kPushB));
        publish();
        return 0;
    case kOrigin:
        if (!word(v == 1)) return kErrValue;
        motion_.origin_search();
        publish();
        return 0;
    case kStop:
        if (!word(v == 1)) return kErrValue;
        motion_.stop();
        publish();
        return 0;
    case kServo:
        if (v > 1) return kErrValue;
        if (!motion_.servo(v == 1)) return kErrState;
        map_.set(a, v);
        publish();
        return 0;
    case kClearPos:
        if (!word(v == 1)) return kErrValue;
        motion_.clear_position();
        publish();
        return 0;
    case kAlarmReset:
        if (!word(v == 1)) return kErrValue;
        motion_.reset_alarm();
        publish();
        return 0;
    case kSaveParams:
        if (!word(v == ZET_STORE_WORD)) return kErrValue;
        map_.save_parameters();
        return 0;
    case kSaveTable:
        if (!word(v == ZET_STORE_WORD)) return kErrValue;
        map_.save_table();
        return 0;
    case kRunMode:
        if (v < 1 || v > 3 || map_.get(kRunItem) >= kTableItems) return kErrValue;
        map_.set(a, v);
        motion_.run_table(map_.get(kRunItem), v, map_);
        publish();
        return 0;
    case kTrigRun:
        if (!word(v <= 1)) return kErrValue;
        motion_.arm_trigger(v == 1, map_.get32s(kTrigStart), map_.get32(kTrigInterval),
                            map_.get(kTrigCount));
        publish();
        return 0;
    case kReloadMaps:
        if (!word(v == ZET_LOAD_WORD)) return kErrValue;
        map_.reload_maps();
        return 0;
    case kReloadTable:
        if (!word(v == ZET_LOAD_WORD)) return kErrValue;
        map_.reload_table();
        return 0;
    default:
        map_.set(a, v);
        if (a >= kOutputFirst && a <= kOutputLast) publish_outputs();
        return 0;
    }
}

// The status block shows the motion model; rewritten whenever the model changes.
void DriveModel::publish() {
    const int32_t cmd = motion_.command_position(), act = motion_.actual_position();
    map_.set32(kAxisStatus, motion_.axis_status());
    map_.set32(kActualPos, static_cast<uint32_t>(act));
    map_.set32(kCommandPos, static_cast<uint32_t>(cmd));
    map_.set32(kActualVel, static_cast<uint32_t>(motion_.actual_velocity()));
    map_.set32(kPosError, static_cast<uint32_t>(cmd - act));
    map_.set(kPushStatus, motion_.push_status());
    map_.set(kAlarmType, motion_.alarm());
    map_.set(kTrigStatus, motion_.trigger_status());
}

// Output status bit k: output register 1041 + k is non-zero.
void DriveModel::publish_outputs() {
    uint32_t bits = 0;
    for (uint16_t k = 0; k <= kOutputLast - kOutputFirst; ++k)
        if (map_.get(static_cast<uint16_t>(kOutputFirst + k)) != 0) bits |= 1u << k;
    map_.set32(kOutputs, bits);
}

}  // namespace zetsim::detail
