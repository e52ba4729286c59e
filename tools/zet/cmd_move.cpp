// zet move: absolute, incremental and velocity moves, stop, origin search.
#include <cstdio>
#include <memory>

#include "command.h"
#include "errors.h"
#include "motion_wait.h"
#include "snapshot.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// "+", "pos", "-", "neg", or the number sent as the direction byte.
int32_t ParseDirection(const std::string& text) {
    // The words are matched first because "+" and "-" alone would pass the character test below
    // without being numbers.
    if (text == "+" || text == "pos" || text == "positive") return 1;
    if (text == "-" || text == "neg" || text == "negative") return 0;
    // Text that cannot begin a number gets a message naming the accepted words. A text such as
    // "-5" passes this test and is then refused by the range 0 to 255 below. The empty test
    // protects the reads of text[0].
    if (text.empty() || (text[0] != '-' && text[0] != '+' && (text[0] < '0' || text[0] > '9'))) {
        throw UsageError(
            "--dir takes +, pos or positive (sent as 1), -, neg or negative (sent as 0), or the "
            "direction byte 0 to 255, not '" +
            text + "'");
    }
    return static_cast<int32_t>(ParseInteger(text, 0, 255, "--dir"));
}

// What the user asked for about waiting, with the defaults used when an option is absent.
// TakeWaitOptions keeps one rule: a changed timeout, stop or record implies wait, and a changed
// period implies record.
struct WaitOptions {
    bool wait = false;
    unsigned timeoutMs = 60000;
    bool stop = true;                   // stop the drive when the time runs out
    std::optional<std::string> record;  // CSV file of the motion
    unsigned periodMs = 20;             // between two rows of the recording
};

// Refuses options that would have no effect instead of ignoring them. --wait is taken first
// because the later checks depend on it. The checks chain: --period needs --record, which needs
// --wait, so "--record f.csv --period 50" alone is refused at --record.
WaitOptions TakeWaitOptions(ArgList& args) {
    WaitOptions w;
    w.wait = args.TakeFlag("--wait");
    if (auto v = args.TakeValue("--timeout")) {
        w.timeoutMs = static_cast<unsigned>(ParseInteger(*v, 1, 3600000, "--timeout"));
        if (!w.wait) throw UsageError("--timeout goes with --wait");
    }
    if (args.TakeFlag("--no-stop")) {
        if (!w.wait) throw UsageError("--no-stop goes with --wait");
        w.stop = false;
    }
    w.record = args.TakeValue("--record");
    if (w.record && w.record->empty()) throw UsageError("--record needs a file name");
    if (w.record && !w.wait)
        throw UsageError("--record goes with --wait (the motion is recorded while zet waits)");
    if (auto v = args.TakeValue("--period")) {
        w.periodMs = static_cast<unsigned>(ParseInteger(*v, 5, 60000, "--period"));
        if (!w.record) throw UsageError("--period goes with --record");
    }
    return w;
}

// Created before the motion command, so a file that cannot be written stops
// zet before anything moves.
std::unique_ptr<MotionRecorder> OpenRecord(const WaitOptions& w) {
    // A null pointer means no recording. The caller owns the recorder and has to keep it alive
    // until Finish returns, since Finish receives just the raw pointer.
    return w.record ? std::unique_ptr<MotionRecorder>(new MotionRecorder(*w.record)) : nullptr;
}

// Common ending of the abs, inc, limit and home moves, called once the motion command has been
// accepted. The goal is taken by value because the user's wait options are filled in here, on top
// of what the caller set.
void Finish(const Session& s, const WaitOptions& w, WaitGoal goal, MotionRecorder* record) {
    if (!w.wait) {
        // Without --wait the status is read once, so an alarm already present is reported as an
        // error instead of "started".
        ThrowIfAlarm(s, ReadSnapshot(s), goal.what);
        std::printf("%s: %s started (watch it with 'zet status --watch')\n", s.DriveText().c_str(),
                    goal.what);
        return;
    }
    goal.timeoutMs = w.timeoutMs;
    goal.stopAtTimeout = w.stop;
    goal.record = record;
    // The interval is replaced just for a recording; otherwise the default of WaitGoal stays in
    // force.
    if (record != nullptr) goal.intervalMs = w.periodMs;
    Snapshot end;
    try {
        end = WaitForMotion(s, goal);
    } catch (const ToolError& e) {
        // What was recorded up to the failure is kept, and said so.
        if (record == nullptr) throw;
        // Finish is called before the message is built, so the row count and file name are given
        // for a finished recording.
        record->Finish();
        // Keeps the exit code of the original failure, so scripts still see the same reason; the
        // text gains the sample count and the file name.
        throw ToolError(e.exitCode(), std::string(e.what()) + " (" +
                                          std::to_string(record->rows()) + " samples recorded in " +
                                          record->file() + ")");
    }
    std::printf("%s: %s done, in position at %d\n", s.DriveText().c_str(), goal.what, end.actual);
    if (record != nullptr) {
        record->Finish();
        std::printf("recorded %zu samples every %u ms in %s\n", record->rows(), w.periodMs,
                    record->file().c_str());
    }
}

// Starts or stops one motion, chosen by the first word. The motion branches keep one order: take
// the options, parse the numbers, attach, create the recording file, start its clock, send the
// command, then hand over to Finish. Errors in arguments or in the file therefore surface before
// the drive is told to move.
int RunMove(const Globals& g, ArgList& args) {
    const std::string kind =
        args.NeedPositional("the kind of move (abs, inc, vel, limit, stop, home)");
    const std::string name = "zet move " + kind;
    if (kind == "abs" || kind == "inc") {
        const auto pos = args.TakeValue("--pos");
        const auto vel = args.TakeValue("--vel");
        const WaitOptions w = TakeWaitOptions(args);
        args.Finish(name);
        if (!pos) throw UsageError(name + " needs --pos");
        if (!vel) throw UsageError(name + " needs --vel");
        const int32_t position = ParseInt32(*pos, "--pos");
        const uint32_t velocity = ParseUint32(*vel, "--vel");

        Session s(g);
        s.Attach();
        std::unique_ptr<MotionRecorder> record = OpenRecord(w);
        WaitGoal goal;
        // Started before the command goes out, so the time the command itself takes is inside the
        // recording.
        if (record) record->Start();
        if (kind == "abs") {
            goal.what = "absolute move";
            goal.target = position;
            s.Check("ZET_MoveSingleAxisAbsPos",
                    ZET_MoveSingleAxisAbsPos(g.port, g.slave, position, velocity));
        } else {
            goal.what = "incremental move";
            // The target is known from the command position before the move.
            const Snapshot before = w.wait ? ReadSnapshot(s) : Snapshot{};
            // The sum is made in unsigned arithmetic because signed overflow is undefined, while
            // this wraps: 2147483647 plus 1 becomes -2147483648. In the plain case 1000 with --pos
            // -300 gives 700. Without --wait no position was read, but then Finish returns before
            // it uses the target.
            goal.target = static_cast<int32_t>(static_cast<uint32_t>(before.command) +
                                               static_cast<uint32_t>(position));
            // Started again because the status read above took time; the recording's time is meant
            // to count from the motion command.
            if (record) record->Start();
            s.Check("ZET_MoveSingleAxisIncPos",
                    ZET_MoveSingleAxisIncPos(g.port, g.slave, position, velocity));
        }
        Finish(s, w, goal, record.get());
        return kExitOk;
    }
    if (kind == "vel" || kind == "limit") {
        const auto vel = args.TakeValue("--vel");
        const auto dir = args.TakeValue("--dir");
        // A velocity move has no end to wait for, so wait options are not taken for it and stay
        // among the arguments that args.Finish sees.
        const WaitOptions w = kind == "limit" ? TakeWaitOptions(args) : WaitOptions{};
        args.Finish(name);
        if (!vel) throw UsageError(name + " needs --vel");
        if (!dir) throw UsageError(name + " needs --dir (+ or -)");
        const uint32_t velocity = ParseUint32(*vel, "--vel");
        const int32_t direction = ParseDirection(*dir);

        Session s(g);
        s.Attach();
        WaitGoal goal;
        if (kind == "vel") {
            goal.what = "velocity move";
            s.Check("ZET_MoveVelocity", ZET_MoveVelocity(g.port, g.slave, velocity, direction));
            // This branch does not go through Finish, so it makes its own check for an alarm after
            // the start.
            ThrowIfAlarm(s, ReadSnapshot(s), goal.what);
            std::printf("%s: velocity move started; stop it with 'zet move stop'\n",
                        s.DriveText().c_str());
            return kExitOk;
        }
        // No target is set, because the position of the limit is not known here.
        goal.what = "move to the limit";
        std::unique_ptr<MotionRecorder> record = OpenRecord(w);
        if (record) record->Start();
        s.Check("ZET_MoveToLimit", ZET_MoveToLimit(g.port, g.slave, velocity, direction));
        Finish(s, w, goal, record.get());
        return kExitOk;
    }
    if (kind == "stop") {
        const bool emergency = args.TakeFlag("--emergency");
        args.Finish(name);
        Session s(g);
        s.Attach();
        // The emergency stop is reported as soon as the call is accepted. The ordinary stop goes
        // further and waits for standstill.
        if (emergency) {
            s.Check("ZET_EmergencyStop", ZET_EmergencyStop(g.port, g.slave));
            std::printf("%s: emergency stop\n", s.DriveText().c_str());
        } else {
            s.Check("ZET_MoveStop", ZET_MoveStop(g.port, g.slave));
            // Done only when the drive is seen standing.
            const std::string failed = StopUntilStanding(s);
            // An empty string means the drive came to a stand; otherwise it holds the reason,
            // which is reported under the exit code for no answer.
            if (!failed.empty()) throw ToolError(kExitNoAnswer, failed + ": " + s.DriveText());
            std::printf("%s: stopped\n", s.DriveText().c_str());
        }
        return kExitOk;
    }
    if (kind == "home") {
        const WaitOptions w = TakeWaitOptions(args);
        args.Finish(name);
        Session s(g);
        s.Attach();
        std::unique_ptr<MotionRecorder> record = OpenRecord(w);
        if (record) record->Start();
        s.Check("ZET_MoveOriginSingleAxis", ZET_MoveOriginSingleAxis(g.port, g.slave));
        WaitGoal goal;
        goal.what = "origin search";
        // Both bits go into the mask because a drive can be in position without having found its
        // origin, for instance when it stands still before the search begins.
        goal.doneBits = ZET_AXIS_IN_POSITION | ZET_AXIS_ORIGIN_FOUND;
        Finish(s, w, goal, record.get());
        return kExitOk;
    }
    // Falls through to here for an unknown word, before a session has been created.
    throw UsageError("unknown kind of move '" + kind + "' (abs, inc, vel, limit, stop, home)");
}

}  // namespace

const Command kMoveCommand = {
    "move", "start, watch and stop moves",
    "usage: zet move abs --pos P --vel V [wait options]\n"
    "       zet move inc --pos D --vel V [wait options]\n"
    "       zet move vel --vel V --dir +|-\n"
    "       zet move limit --vel V --dir +|- [wait options]\n"
    "       zet move stop [--emergency]\n"
    "       zet move home [wait options]\n"
    "wait options: --wait [--timeout MS] [--no-stop] [--record FILE [--period MS]]\n"
    "\n"
    "  abs     to position P at velocity V (ZET_MoveSingleAxisAbsPos)\n"
    "  inc     by D counts at velocity V (ZET_MoveSingleAxisIncPos)\n"
    "  vel     at velocity V in direction + or - until stopped (ZET_MoveVelocity)\n"
    "  limit   towards the limit in direction + or - (ZET_MoveToLimit)\n"
    "  stop    ends the motion (ZET_MoveStop; --emergency: ZET_EmergencyStop)\n"
    "  home    origin search (ZET_MoveOriginSingleAxis)\n"
    "\n"
    "Positions and velocities are the drive's own counts. --dir also takes the\n"
    "direction byte as a number (0 to 255; + is 1, - is 0).\n"
    "\n"
    "  --wait      watch the motion until the drive is in position: the position is\n"
    "              shown as it goes; Ctrl-C stops the drive (exit 130); an alarm\n"
    "              ends the wait (exit 5); a motion not over after MS (default\n"
    "              60000) ms stops the drive (as Ctrl-C does) and gives exit 7, as\n"
    "              does a motion that ended away from the target.\n"
    "  --no-stop   a wait that runs out leaves the drive moving\n"
    "  --record FILE  while waiting, writes one CSV row per status read, every MS\n"
    "              (--period, default 20) ms: t,command,actual,following_error,\n"
    "              velocity, with t the seconds since the motion command\n",
    RunMove};

}  // namespace zet
