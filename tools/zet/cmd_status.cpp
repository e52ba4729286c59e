// zet status: one snapshot of a drive, or a live view.
#include <cstdio>

#include "axis_bits.h"
#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "snapshot.h"
#include "status_watch.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Shows a drive's state either once or as a running watch. The options are read and checked
// against each other first, then the session attaches, and control goes to the single display here
// or to WatchStatus. The single display takes one snapshot and, only if its alarm bit is set, asks
// for the alarm type in a separate request. A failure of that second request drops the alarm line
// and leaves the rest of the output as it is.
void ShowOnce(const Session& s, const Globals& g, bool json) {
    const Snapshot v = ReadSnapshot(s);
    uint8_t type = 0;
    const bool alarm =
        (v.axis & ZET_AXIS_ALARM) != 0 && ZET_GetAlarmType(g.port, g.slave, &type) == RETURN_OK;
    if (json) {
        JsonObject o = DriveJson(s);
        AddSnapshot(o, v);
        if (alarm) o.Int("alarm", type).Text("alarm_name", AlarmName(type));
        std::printf("%s\n", o.Str().c_str());
        return;
    }
    std::printf("%s\n", s.DriveText().c_str());
    for (const std::string& line : SnapshotLines(v)) std::printf("  %s\n", line.c_str());
    if (alarm)
        std::printf("  alarm           %u  %s\n", static_cast<unsigned>(type),
                    AlarmName(type).c_str());
}

// Checks the option combinations before the session is created, so a contradictory command line is
// reported even when no drive is connected.
int RunStatus(const Globals& g, ArgList& args) {
    const bool watch = args.TakeFlag("--watch");
    WatchOptions w;
    // The lower bound of 10 ms also rules out 0, which would leave no pause between reads. Without
    // the option the interval keeps the default of WatchOptions.
    if (auto v = args.TakeValue("--interval"))
        w.interval = static_cast<unsigned>(ParseInteger(*v, 10, 60000, "--interval"));
    if (auto v = args.TakeValue("--count"))
        w.count = static_cast<long>(ParseInteger(*v, 1, 1000000000, "--count"));
    const bool json = args.TakeFlag("--json");
    const bool csv = args.TakeFlag("--csv");
    args.Finish("zet status");
    // -1 is the count of a WatchOptions nobody has set. Since --count accepts 1 and up, the value
    // cannot come from the user, and any other number proves the option was given.
    if (!watch && w.count != -1) throw UsageError("--count goes with --watch");
    if (!watch && csv) throw UsageError("--csv goes with --watch");
    if (json && csv) throw UsageError("--json and --csv exclude each other");
    w.form = json ? WatchForm::kJson : csv ? WatchForm::kCsv : WatchForm::kText;

    Session s(g);
    s.Attach();
    if (!watch) {
        ShowOnce(s, g, json);
        return kExitOk;
    }
    // The result of the watch becomes the exit code directly, so unlike the single display it can
    // return something other than kExitOk without throwing.
    return WatchStatus(s, w);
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
    "  --csv           a watch as CSV: port,device,slave,t,time,axis,command,actual,\n"
    "                  following_error,velocity,inputs,outputs,status_word, numbers\n"
    "                  in decimal (failed reads are left out)\n",
    RunStatus};

}  // namespace zet
