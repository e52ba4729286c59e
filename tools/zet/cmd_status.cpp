// zet status: one snapshot of a drive, or a live view.
#include <chrono>
#include <cstdio>

#include "axis_bits.h"
#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "snapshot.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

enum class Form { kText, kJson, kCsv };

struct WatchOptions {
    unsigned interval = 200;
    long count = -1;  // snapshots; -1: until interrupted
    Form form = Form::kText;
};

// Failures after which the port is worth attaching again: the device went away.
bool DeviceLost(int32_t r) {
    return r == RETURN_DISCONNECTED || r == RETURN_NO_PORT_OPEN || r == RETURN_INVALID_PORT ||
           r == RETURN_INVALID_SLAVE;
}

void ShowOnce(const Session& s, const Globals& g, Form form) {
    const Snapshot v = ReadSnapshot(s);
    uint8_t type = 0;
    const bool alarm = (v.axis & kBitAlarm) != 0 && ZET_GetAlarmType(g.port, g.slave, &type) == RETURN_OK;
    if (form == Form::kJson) {
        JsonObject o = DriveJson(s);
        AddSnapshot(o, v);
        if (alarm) o.Int("alarm", type).Text("alarm_name", AlarmName(type));
        std::printf("%s\n", o.Str().c_str());
        return;
    }
    std::printf("%s\n", s.DriveText().c_str());
    for (const std::string& line : SnapshotLines(v)) std::printf("  %s\n", line.c_str());
    if (alarm) std::printf("  alarm           %u  %s\n", static_cast<unsigned>(type), AlarmName(type).c_str());
}

// A watch: redrawn in place on a terminal (lines fitted to its width), one
// line per snapshot otherwise, each with the time. A failed read is shown and
// the watch goes on; when the device went away it is attached again as soon as
// it answers. The exit code is that of the last snapshot.
int Watch(Session& s, const WatchOptions& w) {
    const bool tty = w.form == Form::kText && IsTerminal(stdout);
    if (tty) EnableCursorControl(stdout);
    if (w.form == Form::kCsv) std::printf("t,time,%s\n", SnapshotCsvHeader().c_str());
    CatchInterrupt();
    const auto start = std::chrono::steady_clock::now();
    int exitCode = kExitOk;
    bool drawn = false;
    bool lost = false;
    const unsigned kLines = 10;  // drive, status, 8 snapshot lines
    for (long n = 0; (w.count < 0 || n < w.count) && !Interrupted(); ++n) {
        if (n > 0) Pause(w.interval);
        if (Interrupted()) break;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string now = WallClock();
        std::string note;  // the status line
        int32_t r = RETURN_OK;
        Snapshot v;
        if (lost) {
            std::string why;
            if (s.Probe(s.slave(), &why)) {
                lost = false;
                note = "attached again at " + now;
            } else {
                r = RETURN_DISCONNECTED;
                note = "device lost, trying to attach again every " + std::to_string(w.interval) + " ms";
            }
        }
        std::string failure;
        if (!lost) {
            r = TryReadSnapshot(s, v);
            if (r != RETURN_OK) {
                failure = s.FailureText("ZET_GetAllStatus", r);
                if (DeviceLost(r)) {
                    lost = true;
                    note = "device lost: " + failure;
                }
            }
        } else {
            failure = note;
        }
        exitCode = r == RETURN_OK ? kExitOk : (lost ? kExitNoAnswer : ExitCodeFor(r));

        if (w.form == Form::kJson) {
            JsonObject o;
            o.Text("time", now).Raw("t", Format("%.3f", t));
            if (r == RETURN_OK) {
                AddSnapshot(o, v);
            } else {
                o.Text("error", failure).Int("code", r);
            }
            if (!note.empty()) o.Text("note", note);
            std::printf("%s\n", o.Str().c_str());
        } else if (w.form == Form::kCsv) {
            if (r == RETURN_OK) std::printf("%.3f,%s,%s\n", t, now.c_str(), SnapshotCsvRow(v).c_str());
        } else if (tty) {
            const unsigned width = TerminalWidth(stdout);
            std::vector<std::string> lines = {s.DriveText() + "  " + now.substr(11),
                                              note.empty() ? std::string() : note};
            if (r == RETURN_OK) {
                for (const std::string& l : SnapshotLines(v)) lines.push_back("  " + l);
            } else {
                lines.push_back("  no snapshot: " + failure);
            }
            if (drawn) std::printf("\x1b[%uA", kLines);
            for (unsigned i = 0; i < kLines; ++i)
                std::printf("\r\x1b[2K%s\n", i < lines.size() ? FitToWidth(lines[i], width).c_str() : "");
            drawn = true;
        } else {
            if (r == RETURN_OK) {
                if (!note.empty()) std::printf("%s %s\n", now.c_str(), note.c_str());
                std::printf("%s %s\n", now.c_str(), SnapshotLine(v).c_str());
            } else {
                std::printf("%s no snapshot: %s\n", now.c_str(), (note.empty() ? failure : note).c_str());
            }
        }
        std::fflush(stdout);
    }
    return exitCode;
}

int RunStatus(const Globals& g, ArgList& args) {
    const bool watch = args.TakeFlag("--watch");
    WatchOptions w;
    if (auto v = args.TakeValue("--interval"))
        w.interval = static_cast<unsigned>(ParseInteger(*v, 10, 60000, "--interval"));
    if (auto v = args.TakeValue("--count")) w.count = static_cast<long>(ParseInteger(*v, 1, 1000000000, "--count"));
    const bool json = args.TakeFlag("--json");
    const bool csv = args.TakeFlag("--csv");
    args.Finish("zet status");
    if (!watch && w.count != -1) throw UsageError("--count goes with --watch");
    if (!watch && csv) throw UsageError("--csv goes with --watch");
    if (json && csv) throw UsageError("--json and --csv exclude each other");
    w.form = json ? Form::kJson : csv ? Form::kCsv : Form::kText;

    Session s(g);
    s.Attach();
    if (!watch) {
        ShowOnce(s, g, w.form);
        return kExitOk;
    }
    return Watch(s, w);
}

}  // namespace

const Command kStatusCommand = {
    "status", "show a drive's status, once or live",
    "usage: zet status [--json]\n"
    "       zet status --watch [--interval MS] [--count N] [--json | --csv]\n"
    "\n"
    "Reads one snapshot of the drive's status block (ZET_GetAllStatus): axis status\n"
    "flags with their names, command and actual position, position error, actual\n"
    "velocity, inputs, outputs and the status word; the alarm type when the alarm\n"
    "bit is set.\n"
    "\n"
    "  --watch         keep reading, every 200 ms (or MS), until Ctrl-C or N\n"
    "                  snapshots; redrawn in place on a terminal (fitted to its\n"
    "                  width), one line per snapshot with its time otherwise. A\n"
    "                  failed read is shown and the watch goes on; when the device\n"
    "                  goes away the watch says so and attaches the drive again as\n"
    "                  soon as it is back. The exit code is that of the last snapshot.\n"
    "  --json          one JSON object (a watch: one per line, with \"time\" and \"t\",\n"
    "                  the seconds since the start; a failed read has \"error\")\n"
    "  --csv           a watch as CSV: t,time,axis,command,actual,following_error,\n"
    "                  velocity,inputs,outputs,status_word (failed reads are left out)\n",
    RunStatus};

}  // namespace zet
