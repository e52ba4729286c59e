#include "status_watch.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "errors.h"
#include "json_out.h"
#include "snapshot.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

using Clock = std::chrono::steady_clock;

// One turn of the watch.
struct Reading {
    double t = 0;     // seconds since the watch began
    std::string now;  // wall clock
    int32_t result = RETURN_OK;
    Snapshot v;           // when result is RETURN_OK
    std::string failure;  // when it is not
    std::string note;     // the device went away or came back
};

// Failures after which the port is worth attaching again: the device went away.
bool DeviceLost(int32_t r) {
    return r == RETURN_DISCONNECTED || r == RETURN_NO_PORT_OPEN || r == RETURN_INVALID_PORT ||
           r == RETURN_INVALID_SLAVE;
}

// Reads snapshots, and while the device is lost tries to attach the drive again.
class Reader {
public:
    Reader(Session& s, unsigned interval) : s_(s), interval_(interval), start_(Clock::now()) {}

    Reading Next() {
        Reading r;
        r.t = std::chrono::duration<double>(Clock::now() - start_).count();
        r.now = WallClock();
        if (lost_) {
            if (!s_.Probe(s_.slave(), nullptr)) {
                r.result = RETURN_DISCONNECTED;
                r.failure = r.note = "device lost, trying to attach again every " +
                                     std::to_string(interval_) + " ms";
                return r;
            }
            lost_ = false;
            r.note = "attached again at " + r.now;
        }
        r.result = TryReadSnapshot(s_, r.v);
        if (r.result != RETURN_OK) {
            r.failure = s_.FailureText("ZET_GetAllStatus", r.result);
            if (DeviceLost(r.result)) {
                lost_ = true;
                r.note = "device lost: " + r.failure;
            }
        }
        return r;
    }

    int ExitCode(const Reading& r) const {
        if (r.result == RETURN_OK) return kExitOk;
        return lost_ ? kExitNoAnswer : ExitCodeFor(r.result);
    }

private:
    Session& s_;
    unsigned interval_;
    Clock::time_point start_;
    bool lost_ = false;
};

void ShowJson(const Session& s, const Reading& r) {
    JsonObject o = DriveJson(s);  // port, device, slave: lines from several watches stay apart
    o.Text("time", r.now).Raw("t", Format("%.3f", r.t));
    if (r.result == RETURN_OK) {
        AddSnapshot(o, r.v);
    } else {
        o.Text("error", r.failure).Int("code", r.result);
    }
    if (!r.note.empty()) o.Text("note", r.note);
    std::printf("%s\n", o.Str().c_str());
}

// "a,b" as one CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void ShowCsvRow(const Session& s, const Reading& r) {
    if (r.result == RETURN_OK)
        std::printf("%d,%s,%d,%.3f,%s,%s\n", s.port(), CsvField(PortDevice(s.globals())).c_str(),
                    s.slave(), r.t, r.now.c_str(), SnapshotCsvRow(r.v).c_str());
}

void ShowPlainLine(const Reading& r) {
    if (r.result != RETURN_OK) {
        std::printf("%s no snapshot: %s\n", r.now.c_str(),
                    (r.note.empty() ? r.failure : r.note).c_str());
        return;
    }
    if (!r.note.empty()) std::printf("%s %s\n", r.now.c_str(), r.note.c_str());
    std::printf("%s %s\n", r.now.c_str(), SnapshotLine(r.v).c_str());
}

// The lines redrawn in place, each cut to the terminal's width so that a long
// error does not wrap into copies of itself.
class TerminalView {
public:
    explicit TerminalView(const Session& s) : s_(s) { EnableCursorControl(stdout); }

    void Show(const Reading& r) {
        std::vector<std::string> lines = {s_.DriveText() + "  " + r.now.substr(11), r.note};
        if (r.result == RETURN_OK) {
            for (const std::string& l : SnapshotLines(r.v)) lines.push_back("  " + l);
        } else {
            lines.push_back("  no snapshot: " + r.failure);
        }
        const unsigned width = TerminalWidth(stdout);
        if (drawn_) std::printf("\x1b[%uA", kLines);
        for (unsigned i = 0; i < kLines; ++i)
            std::printf("\r\x1b[2K%s\n",
                        i < lines.size() ? FitToWidth(lines[i], width).c_str() : "");
        drawn_ = true;
    }

private:
    static constexpr unsigned kLines = 10;  // drive, note, the 8 snapshot lines
    const Session& s_;
    bool drawn_ = false;
};

}  // namespace

int WatchStatus(Session& s, const WatchOptions& w) {
    const bool tty = w.form == WatchForm::kText && IsTerminal(stdout);
    std::unique_ptr<TerminalView> view(tty ? new TerminalView(s) : nullptr);
    if (w.form == WatchForm::kCsv)
        std::printf("port,device,slave,t,time,%s\n", SnapshotCsvHeader().c_str());
    CatchInterrupt();
    Reader reader(s, w.interval);
    int exitCode = kExitOk;
    for (long n = 0; (w.count < 0 || n < w.count) && !Interrupted(); ++n) {
        if (n > 0) Pause(w.interval);
        if (Interrupted()) break;
        const Reading r = reader.Next();
        exitCode = reader.ExitCode(r);
        if (view) {
            view->Show(r);
        } else if (w.form == WatchForm::kJson) {
            ShowJson(s, r);
        } else if (w.form == WatchForm::kCsv) {
            ShowCsvRow(s, r);
        } else {
            ShowPlainLine(r);
        }
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace zet
