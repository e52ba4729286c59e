// Watching a motion until it is over: in position, stopped short, alarm, time-out
// or Ctrl-C (which stops the drive).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "axis_bits.h"
#include "motion_record.h"
#include "session.h"
#include "snapshot.h"

namespace zet {

struct WaitGoal {
    std::optional<int32_t> target;             // where the motion should end, when known
    uint32_t doneBits = ZET_AXIS_IN_POSITION;  // bits that must be set at the end
    unsigned timeoutMs = 60000;
    unsigned intervalMs = 100;         // between two status reads
    const char* what = "move";         // for messages: "move", "origin search", ...
    bool stopAtTimeout = true;         // ZET_MoveStop when the time runs out
    MotionRecorder* record = nullptr;  // gets every status read, when set
};

// Call right after the motion command was acknowledged. Shows the progress (a
// line redrawn on a terminal; into a pipe a line every 250 ms on standard error)
// and returns the last snapshot once the drive is idle with doneBits set. Throws
// for an alarm (exit 5), a time-out (exit 7, after ZET_MoveStop unless
// stopAtTimeout is false) or a target not reached (exit 7), and Ctrl-C (exit 130,
// after ZET_MoveStop).
Snapshot WaitForMotion(const Session& s, const WaitGoal& goal);

// Stops the drive and waits until it is seen standing (none of the busy bits),
// sending the stop again while it is not seen taken. "" when it stands, else
// what failed.
std::string StopUntilStanding(const Session& s);

// Throws (exit 5) when the snapshot has the alarm bit, naming the alarm type:
// a drive refuses motion that way, after acknowledging the command.
void ThrowIfAlarm(const Session& s, const Snapshot& v, const char* what);

}  // namespace zet
