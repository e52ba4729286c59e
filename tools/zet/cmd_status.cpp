// zet status: one snapshot of a drive, or a live view.
#include <cstdio>

#include "axis_bits.h"
#include "command.h"
#include "errors.h"
#include "snapshot.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

void PrintHeader(const Session& s) { std::printf("%s\n", s.DriveText().c_str()); }

int RunStatus(const Globals& g, ArgList& args) {
    const bool watch = args.TakeFlag("--watch");
    unsigned interval = 200;
    long count = -1;  // snapshots of a watch; -1: until interrupted
    if (auto v = args.TakeValue("--interval"))
        interval = static_cast<unsigned>(ParseInteger(*v, 10, 60000, "--interval"));
    if (auto v = args.TakeValue("--count")) count = static_cast<long>(ParseInteger(*v, 1, 1000000000, "--count"));
    args.Finish("zet status");
    if (!watch && count != -1) throw UsageError("--count goes with --watch");

    Session s(g);
    s.Attach();
    if (!watch) {
        const Snapshot v = ReadSnapshot(s);
        PrintHeader(s);
        for (const std::string& line : SnapshotLines(v)) std::printf("  %s\n", line.c_str());
        if ((v.axis & kBitAlarm) != 0) {
            uint8_t type = 0;
            if (ZET_GetAlarmType(g.port, g.slave, &type) == RETURN_OK)
                std::printf("  alarm           %u  %s\n", static_cast<unsigned>(type), AlarmName(type).c_str());
        }
        return kExitOk;
    }

    // A watch: redrawn in place on a terminal, one line per snapshot otherwise.
    // A failed read is shown and the watch goes on; the exit code is that of the
    // last snapshot.
    const bool tty = IsTerminal(stdout);
    if (tty) {
        EnableCursorControl(stdout);
        PrintHeader(s);
    }
    CatchInterrupt();
    int exitCode = kExitOk;
    bool drawn = false;
    for (long n = 0; (count < 0 || n < count) && !Interrupted(); ++n) {
        if (n > 0) Pause(interval);
        if (Interrupted()) break;
        Snapshot v;
        std::vector<std::string> lines;
        const int32_t r = TryReadSnapshot(s, v);
        if (r == RETURN_OK) {
            lines = tty ? SnapshotLines(v) : std::vector<std::string>{SnapshotLine(v)};
            exitCode = kExitOk;
        } else {
            try {
                s.Check("ZET_GetAllStatus", r);
            } catch (const ToolError& e) {
                lines = {std::string("no snapshot: ") + e.what()};
                exitCode = e.exitCode();
            }
        }
        if (tty) {
            if (drawn) std::printf("\x1b[8A");  // back to the first of the 8 lines
            for (std::size_t i = 0; i < 8; ++i)
                std::printf("\r\x1b[2K  %s\n", i < lines.size() ? lines[i].c_str() : "");
            drawn = true;
        } else {
            std::printf("%s\n", lines.front().c_str());
        }
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace

const Command kStatusCommand = {
    "status", "show a drive's status, once or live",
    "usage: zet status [--watch [--interval MS] [--count N]]\n"
    "\n"
    "Reads one snapshot of the drive's status block (ZET_GetAllStatus): axis status\n"
    "flags with their names, command and actual position, position error, actual\n"
    "velocity, inputs, outputs and the status word; the alarm type when the alarm\n"
    "bit is set.\n"
    "\n"
    "  --watch         keep reading, every 200 ms (or MS), until Ctrl-C or N\n"
    "                  snapshots; redrawn in place on a terminal, one line per\n"
    "                  snapshot otherwise. A failed read is shown and the watch\n"
    "                  goes on; the exit code is that of the last snapshot.\n",
    RunStatus};

}  // namespace zet
