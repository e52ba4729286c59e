#include "motion_wait.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "errors.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

using Clock = std::chrono::steady_clock;

// A drive that never shows motion after the command has nothing to do (already
// there); after this long idle the wait accepts that.
constexpr unsigned kSettleMs = 500;
// The least time between two progress lines when standard output is not a terminal.
constexpr unsigned kPlainLineMs = 250;
// How long a stop is given (and repeated) until the drive is seen standing.
constexpr unsigned kStopBudgetMs = 5000;

unsigned Since(Clock::time_point t) {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string Progress(const Snapshot& v, const WaitGoal& goal) {
    std::string line = Format("  %s: actual %d", goal.what, v.actual);
    if (goal.target) line += Format(" -> %d", *goal.target);
    line += Format("  vel %d  [%s]", v.velocity, AxisBitNames(v.axis).c_str());
    return line;
}

}  // namespace

std::string StopUntilStanding(const Session& s) {
    int32_t r = RETURN_OK;
    uint32_t axis = 0;
    bool sent = false;
    // waited adds up the sleeps and not the time the requests take, so the loop can last longer
    // than its budget. The stop is due again after every tenth round, at waited = 450, 950 and so
    // on.
    for (unsigned waited = 0; waited < kStopBudgetMs; waited += 50) {
        if (!sent) sent = (r = ZET_MoveStop(s.port(), s.slave())) == RETURN_OK;
        // axis counts only after a successful read; a failed one is treated as "still moving".
        if (sent && ZET_GetAxisStatus(s.port(), s.slave(), &axis) == RETURN_OK &&
            (axis & ZET_AXIS_BUSY_MASK) == 0)
            return "";
        // Sent again until it is seen taken: a stop lost on the line is no stop.
        if (sent && (waited / 50) % 10 == 9) sent = false;
        // Not Pause: after Ctrl-C it would not wait at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!sent) return "the stop command failed (" + ResultName(r) + ")";
    return Format("the drive was not seen standing within %u ms (axis status %s)", kStopBudgetMs,
                  AxisBitNames(axis).c_str());
}

Snapshot WaitForMotion(const Session& s, const WaitGoal& goal) {
    const bool tty = IsTerminal(stdout);
    if (tty) EnableCursorControl(stdout);
    CatchInterrupt();
    const Clock::time_point start = Clock::now();
    Clock::time_point lastLine = start - std::chrono::milliseconds(kPlainLineMs);
    bool seenBusy = false;
    Clock::time_point next = start;
    Snapshot v;
    for (;;) {
        if (Interrupted()) {
            if (tty) std::printf("\n");
            const std::string failed = StopUntilStanding(s);
            throw ToolError(
                kExitInterrupted,
                std::string("interrupted: ") + s.DriveText() +
                    (failed.empty() ? " was stopped"
                                    : " was told to stop, but " + failed + ": stop it yourself"));
        }
        v = ReadSnapshot(s);
        if (goal.record != nullptr) goal.record->Add(v);
        const bool busy = (v.axis & ZET_AXIS_BUSY_MASK) != 0;
        seenBusy = seenBusy || busy;
        if (tty) {
            std::printf("\r\x1b[2K%s", Progress(v, goal).c_str());
            std::fflush(stdout);
        } else if (Since(lastLine) >= kPlainLineMs) {
            // Into a pipe, progress goes to standard error: stdout keeps the result.
            std::fprintf(stderr, "%s\n", Progress(v, goal).c_str());
            std::fflush(stderr);
            lastLine = Clock::now();
        }
        if ((v.axis & ZET_AXIS_ALARM) != 0) {
            if (tty) std::printf("\n");
            ThrowIfAlarm(s, v, goal.what);
        }
        const bool atTarget = goal.target && v.command == *goal.target && v.actual == *goal.target;
        if (!busy && (v.axis & goal.doneBits) == goal.doneBits &&
            (seenBusy || atTarget || Since(start) >= kSettleMs)) {
            break;
        }
        if (Since(start) >= goal.timeoutMs) {
            if (tty) std::printf("\n");
            std::string after;
            if (!goal.stopAtTimeout) {
                after = "; it goes on moving (--no-stop)";
            } else {
                const std::string failed = StopUntilStanding(s);
                after = failed.empty()
                            ? "; the drive was stopped (--no-stop keeps it moving)"
                            : "; the drive was told to stop, but " + failed + ": stop it yourself";
            }
            throw ToolError(kExitWait,
                            Format("the %s of %s was not over after %u ms (axis status 0x%08X: %s)",
                                   goal.what, s.DriveText().c_str(), goal.timeoutMs, v.axis,
                                   AxisBitNames(v.axis).c_str()) +
                                after);
        }
        // Reads on a fixed period (a recording's rows come evenly), without
        // catching up after a slow read: the next read is a period after it.
        // The pause is rounded up, never to none: two rows of one millisecond
        // would say the time stood still.
        next += std::chrono::milliseconds(goal.intervalMs);
        const Clock::time_point now = Clock::now();
        if (next <= now) next = now + std::chrono::milliseconds(goal.intervalMs);
        Pause(static_cast<unsigned>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    }
    if (tty) std::printf("\n");
    if (goal.target && v.actual != *goal.target) {
        throw ToolError(
            kExitWait,
            Format("the %s of %s ended at %d, not at the target %d (axis status: %s)", goal.what,
                   s.DriveText().c_str(), v.actual, *goal.target, AxisBitNames(v.axis).c_str()));
    }
    return v;
}

void ThrowIfAlarm(const Session& s, const Snapshot& v, const char* what) {
    if ((v.axis & ZET_AXIS_ALARM) == 0) return;
    // Read just to name the alarm; the bit in the snapshot has already decided the throw.
    uint8_t type = 0;
    ZET_GetAlarmType(s.port(), s.slave(), &type);
    throw ToolError(kExitRefused,
                    Format("the drive is in alarm %u (%s) after the %s: ",
                           static_cast<unsigned>(type), AlarmName(type).c_str(), what) +
                        s.DriveText() + "; 'zet servo reset' clears it");
}

}  // namespace zet
