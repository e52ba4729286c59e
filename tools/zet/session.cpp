/*
 * Turns the shared options into Globals and runs a Session on them: one port, one drive, and the
 * log that explains failures. The constructor settles the log and the port's address, Open opens
 * the port, Attach opens it if needed and identifies the drive, and Check turns later result codes
 * into ToolErrors. Diagnosis rests on the port log: log_ hands out each new line once, and
 * LogLines keeps them in lines_ for repeated searches. When the user's log is off or unusable, a
 * private one is tried in its place, and the destructor removes it.
 */
#include "session.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_holders.h"
#include "errors.h"
#include "log_location.h"
#include "open_failure.h"
#include "option_defaults.h"
#include "server_probe.h"
#include "text.h"
#include "zetmotion.h"
#include "zetmotion_text.h"

namespace zet {

Globals TakeGlobals(ArgList& args, bool withDefaults) {
    Globals g;
    DefaultProblems problems;
    if (withDefaults) ApplyOptionDefaults(g, problems);
    // An option given on the command line makes a bad default of it irrelevant.
    for (const char* key : {"port", "slave", "baud", "device"})
        if (args.Has(std::string("--") + key)) problems.erase(key);
    // Only one problem is reported, the first in key order: baud, device, port, slave.
    if (!problems.empty()) throw UsageError(problems.begin()->second);
    if (auto v = args.TakeValue("--port"))
        g.port = static_cast<int>(ParseInteger(*v, kPortMin, kPortMax, "--port"));
    if (auto v = args.TakeValue("--slave"))
        g.slave = static_cast<int>(ParseInteger(*v, 0, 30, "--slave"));
    if (auto v = args.TakeValue("--baud")) {
        g.baud = static_cast<uint32_t>(ParseInteger(*v, 1, UINT32_MAX, "--baud"));
        g.baudGiven = true;
    }
#if !defined(_WIN32)
    if (auto v = args.TakeValue("--device")) {
        if (v->empty()) throw UsageError("--device needs a path");
        g.device = *v;
    }
#endif
    // Line options, added to the port's address ("?parity=even&latency=20").
    auto lineOption = [&](const std::string& name, const std::string& value) {
        // Builds only the part after the question mark, for example parity=even&stop=2. The
        // Session constructor chooses the ? or & that joins it to the address.
        g.lineOptions += (g.lineOptions.empty() ? "" : "&") + name + "=" + value;
    };
    if (auto v = args.TakeValue("--parity")) {
        if (*v != "none" && *v != "even" && *v != "odd")
            throw UsageError("--parity takes none, even or odd, not '" + *v + "'");
        lineOption("parity", *v);
    }
    if (auto v = args.TakeValue("--stop"))
        lineOption("stop", std::to_string(ParseInteger(*v, 1, 2, "--stop")));
    if (auto v = args.TakeValue("--latency"))
        lineOption("latency", std::to_string(ParseInteger(*v, 0, 60000, "--latency")));
    if (auto v = args.TakeValue("--log-dir")) g.logDir = *v;
    if (auto v = args.TakeValue("--log-name")) {
        if (v->empty()) throw UsageError("--log-name needs a name");
        g.logName = *v;
    }
    if (auto v = args.TakeValue("--log-level")) g.logLevel = ParseInt32(*v, "--log-level");
    if (auto v = args.TakeValue("--log")) {
        if (*v == "on") {
            g.logEnabled = true;
        } else if (*v == "off") {
            g.logEnabled = false;
        } else {
            throw UsageError("--log takes on or off, not '" + *v + "'");
        }
    }
    return g;
}

std::string PortDevice(const Globals& g) {
#if defined(_WIN32)
    return "COM" + std::to_string(g.port);
#else
    // A given device wins over the port number. Otherwise port 1 is /dev/ttyS0, so port 0 has no
    // device of its own.
    if (g.device) return *g.device;
    if (g.port == 0) return "no device";
    return "/dev/ttyS" + std::to_string(g.port - 1);
#endif
}

namespace {

// Said once per run, however many sessions there are.
void WarnOnce(const std::string& text) {
    // The flag is shared by all callers, so a second warning is dropped even when its text
    // differs.
    static bool said = false;
    if (said) return;
    said = true;
    // Flushing stdout first keeps the warning behind the output already printed when both streams
    // go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "zet: warning: %s\n", text.c_str());
}

// Gives the port its address; one the library refuses stops zet before any
// port opens (the library would keep the earlier mapping, or /dev/ttyS<n-1>).
void MapPort(int port, const std::string& address) {
#if defined(_WIN32)
    // _putenv_s reports success as 0, while ZET_SetPortDevice below reports it as 1.
    const bool stored =
        _putenv_s(("ZETMOTION_PORT" + std::to_string(port)).c_str(), address.c_str()) == 0;
#else
    const bool stored = ZET_SetPortDevice(port, address.c_str()) == 1;
#endif
    if (!stored)
        throw ToolError(kExitPort,
                        Format("--device: the library refused the address of %zu characters "
                               "(it takes fewer than %zu): port %d was not opened",
                               address.size(), kAddressCap, port));
}

// The result code of a result name the library wrote ("RETURN_R_NORESPONSE"), so
// that its words come from zetmotion_text.h; -1 for a name it does not have.
int32_t CodeOfName(const std::string& name) {
    // Searches by comparing names, so the words follow the library's own table and no second list
    // has to be kept in step.
    for (int32_t code = 0; code <= 255; ++code)
        if (name == ZET_ResultName(code)) return code;
    return -1;
}

}  // namespace

// Level, name and folder are handed to the library before the log is enabled. A bad --log-name or
// --log-dir throws even with --log off, because both are checked before logEnabled is looked at.
Session::Session(const Globals& g, LogUse use) : g_(g) {
    if (g_.logLevel) ZET_SetLogLevel(*g_.logLevel);
    if (g_.logName && ZET_SetLogFileName(ToWide(*g_.logName).c_str()) == 0)
        throw UsageError("--log-name '" + *g_.logName +
                         "' is not a plain file name (no folder, '..' or control character)");
    if (g_.logDir && ZET_SetLogPath(ToWide(*g_.logDir).c_str()) == 0)
        throw ToolError(kExitFile, "log folder '" + *g_.logDir + "' is not an existing directory");
    const LogLocation loc = FindLogLocation(g_);
    // Logging is on unless --log off was given.
    const bool wanted = g_.logEnabled.value_or(true);
    std::string problem;
    if (wanted) {
        if (loc.own && !PrepareOwnLogFolder(loc)) {
            problem =
                "zet's log folder " + loc.folder + " cannot be made (" + std::strerror(errno) + ")";
        } else {
            problem = LogWriteProblem(loc);
        }
        // Only zet's own folder still has to be set here; one from --log-dir was set above.
        if (problem.empty() && loc.own && ZET_SetLogPath(ToWide(loc.folder).c_str()) == 0)
            problem = "the library refused the log folder " + loc.folder;
    }
    if (wanted && problem.empty()) {
        ZET_EnableLog(1);
        log_ = PortLogReader(loc.file);
    } else {
        // A session opened with LogUse::Write cannot do without the user's log, so the problem is
        // an error there. Other sessions warn and go on. With --log off neither happens, and the
        // private log is set up silently.
        if (wanted && use == LogUse::Write)
            throw ToolError(kExitFile, "the port log cannot be written: " + problem);
        if (wanted)
            WarnOnce("the port log cannot be written: " + problem + "; going on without it");
        // The diagnosis reads a log of its own, whatever becomes of the user's.
        privateFolder_ = MakePrivateLogFolder();
        if (!privateFolder_.empty() && ZET_SetLogPath(ToWide(privateFolder_).c_str()) == 1) {
            ZET_EnableLog(1);
            log_ = PortLogReader(LogFileIn(privateFolder_, g_));
        } else {
            // With no private folder either, logging is switched off and log_ gets no file. The
            // methods that read the log test for an empty file name first.
            ZET_EnableLog(0);
            RemovePrivateLog(privateFolder_, "");
            // Cleared so that the destructor does not try to remove the same folder again.
            privateFolder_.clear();
        }
    }
    if (!g_.lineOptions.empty()) {
        // The port's address with the options: the given device, else the port's own.
        std::string address = g_.device ? *g_.device : PortDevice(g_);
        // A device may already carry options: /dev/ttyUSB0 gets ?parity=even, while
        // /dev/ttyUSB0?stop=2 gets &parity=even.
        address += (address.find('?') == std::string::npos ? "?" : "&") + g_.lineOptions;
        MapPort(g_.port, address);
        // Going on would map the port again to the bare device and lose the options.
        return;
    }
#if !defined(_WIN32)
    if (g_.device) MapPort(g_.port, *g_.device);
#endif
}

Session::~Session() {
    // The order matters: the port is closed before the line settings are restored, and the private
    // log goes last, once the library has no open port to log about. opened_ is already false if
    // ServerWords closed the port.
    if (opened_) ZET_Close(g_.port);
    if (line_) line_->Restore();
    RemovePrivateLog(privateFolder_, log_.file());
}

void Session::WarnOfOtherHolders(const std::vector<DeviceHolder>& holders) const {
#if !defined(_WIN32)
    if (holders.empty()) return;
    std::string who;
    // At most three processes are named, to keep the warning short.
    for (std::size_t i = 0; i < holders.size() && i < 3; ++i) {
        if (!who.empty()) who += ", ";
        who += "process " + std::to_string(holders[i].pid) + " (" + holders[i].command + ")";
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "zet: warning: %s is also open in %s, which may take reply bytes and make "
                 "replies look lost or damaged\n",
                 PortDevice(g_).c_str(), who.c_str());
#else
    (void)holders;
#endif
}

void Session::Open() {
    // Makes repeated calls harmless, so Attach can call Open without asking whether the port is
    // open.
    if (opened_) return;
    // Lines from before this point, perhaps of an earlier run, must not be read as the cause of
    // this one's failure.
    log_.Mark();
    // Looked at before the port opens: afterwards this process holds it too.
    // A program that had the device open before keeps reading from it.
#if !defined(_WIN32)
    const std::vector<DeviceHolder> holders = FindOtherReaders(PortDevice(g_));
#else
    const std::vector<DeviceHolder> holders;
#endif
#if !defined(_WIN32)
    // Created before ZET_OpenPort touches the line. The destructor calls Restore on it even when
    // the opening fails.
    line_.reset(new SavedLineSettings(PortDevice(g_)));
#endif
    if (ZET_OpenPort(g_.port, g_.baud) == 0) {
        std::optional<OpenFailure> logged;
        if (!log_.file().empty()) logged = LastOpenFailure(LogLines(), g_.port);
        const std::string device = PortDevice(g_);
        // A network address, or one with line options, has the library's own cause.
        if (device.find("://") != std::string::npos || device.find('?') != std::string::npos ||
            !g_.lineOptions.empty()) {
            std::optional<std::string> cause;
            // Searches the same lines as the LastOpenFailure call above; they are still there
            // because LogLines keeps what it has read.
            if (!log_.file().empty()) cause = LastOpenError(LogLines(), g_.port);
            // What the server itself says replaces the logged cause, since it tells more than a
            // failed connection does.
            if (auto said = ServerWords()) cause = *said;
            throw ToolError(kExitPort, device + ": " + cause.value_or("the line did not open") +
                                           ": " + PortText() + " did not open");
        }
        throw ToolError(kExitPort, WhyPortDidNotOpen(device, g_.baud, logged) + ": " + PortText() +
                                       " did not open at " + std::to_string(g_.baud) + " baud");
    }
    opened_ = true;
    WarnOfOtherHolders(holders);
}

// The returned reference is to lines_ itself, so a later call adds to what an earlier caller is
// holding. Searches therefore look for the last matching line.
const std::vector<std::string>& Session::LogLines() const {
    const std::vector<std::string> more = log_.TakeLines();
    lines_.insert(lines_.end(), more.begin(), more.end());
    return lines_;
}

void Session::FlushLog(const std::string& note) const {
    // Writes a line of zet's own to the port log. Attach does this between two readings of the
    // log, when the first one explained nothing.
    if (!log_.file().empty())
        ZET_PrintCustomLog(g_.port, INT32_MIN, ToWide("zet: " + note).c_str());
}

// Returns an empty string when there is no log or it shows no failure for this slave. Attach takes
// that as a drive that did not answer.
std::string Session::AttachFailure(int slave) const {
    if (log_.file().empty()) return "";
    const std::vector<std::string>& lines = LogLines();
    // A reply under another number is dropped by the library, which then waits
    // on: the probe ends as a silent one, and only the log line tells.
    if (auto other = LastOtherSlave(lines, g_.port, slave))
        return Format("%s%d (set to %d, or two drives with one number?)", kAnsweredUnder, *other,
                      *other);
    const std::optional<std::string> r = LastCommandFailure(lines, g_.port, slave, 0x11);
    if (!r) return "";
    // A name without a known code is still shown, as it stands in the log.
    const int32_t code = CodeOfName(*r);
    const std::string words = code >= 0 ? ZET_ResultText(code) : "failed: " + *r;
    if (code == RETURN_A_CORRUPTRECVDATA)
        return words + ": check the baud rate, the wiring and its termination";
    if (code == RETURN_A_INCORRECTTARGET) return words + " (two drives with one number?)";
    return words;
}

// Applies only to network addresses; a local device returns before the port is touched. Otherwise
// the port is left closed, so this belongs on paths that are about to throw, as in Open and
// Attach.
std::optional<std::string> Session::ServerWords() {
    const std::string device = PortDevice(g_);
    if (device.find("://") == std::string::npos) return std::nullopt;
    if (opened_) {
        ZET_Close(g_.port);
        // Reset so that the destructor does not close the port a second time.
        opened_ = false;
    }
    return ProbeServer(device);
}

bool Session::Probe(int slave, std::string* why) const {
    if (ZET_AttachSlave(g_.port, slave) == 1) return true;
    // why is written only on failure, and passing nullptr saves reading the log.
    if (why != nullptr) *why = AttachFailure(slave);
    return false;
}

void Session::Attach() {
    Open();
    std::string why;
    if (!Probe(g_.slave, &why)) {
        if (why.empty()) {
            FlushLog(Format("slave %d did not attach", g_.slave));
            why = AttachFailure(g_.slave);
        }
        // The log has been read by now, so closing the port costs no evidence. The server's words
        // come first because they put the fault on the connection, with kExitPort, and not on the
        // drive.
        if (auto said = ServerWords())
            throw ToolError(kExitPort,
                            *said + ": " + DriveText() + " cannot be reached through it");
        // A non-empty why means that the log shows some kind of reply, hence kExitNoAnswer; an
        // empty one leads to kExitNoDrive below.
        if (!why.empty())
            throw ToolError(
                kExitNoAnswer,
                why + ": " + DriveText() + " answered the identification request, but not usably");
        throw ToolError(kExitNoDrive, "no answer to the identification request: " + DriveText() +
                                          " is not attached (check the slave number, the baud rate "
                                          "and the wiring, or run 'zet scan')");
    }
}

std::optional<unsigned> Session::ExceptionCode() const {
#if defined(_WIN32)
    // The DLL keeps its exports and has no ZET_GetLastExceptionCode: the code
    // comes from the port log (zet's private one when the user's is off).
    if (log_.file().empty()) return std::nullopt;
    return LastExceptionCode(LogLines(), g_.port, g_.slave);
#else
    // Asked by port and slave, so it has to be called before another request to the same drive can
    // change the answer.
    uint8_t code = 0;
    if (ZET_GetLastExceptionCode(g_.port, g_.slave, &code) != RETURN_OK) return std::nullopt;
    return code;
#endif
}

std::string Session::FailureText(const char* function, int32_t result, unsigned budgetMs) const {
    std::string cause = ZET_ResultText(result);
    // The time is added only here, as it says how long the silence lasted; budgetMs is ignored for
    // other results.
    if (result == RETURN_R_NORESPONSE) cause += Format(" (%u ms)", budgetMs);
    if (result == RETURN_COMMAND_ERROR) {
        if (auto code = ExceptionCode()) {
            // Code 0 means that no exception came from the drive, so the message blames the
            // request and not the drive. Without any code the plain result text stands.
            cause = *code == 0 ? "the library refused to send the request (an argument it does "
                                 "not take)"
                               : Format(
                                     "the drive refused the request with Modbus exception %u "
                                     "(%s)",
                                     *code, ZET_ExceptionName(*code));
        }
    }
    return cause + ": " + DriveText() + " (" + function + ": " + ResultName(result) + ", code " +
           std::to_string(result) + ")";
}

// Meant to wrap each library call: it returns on RETURN_OK and otherwise throws, with an exit code
// derived from the result.
void Session::Check(const char* function, int32_t result, unsigned budgetMs) const {
    if (result == RETURN_OK) return;
    throw ToolError(ExitCodeFor(result), FailureText(function, result, budgetMs));
}

std::string Session::PortText() const {
    return "port " + std::to_string(g_.port) + " (" + PortDevice(g_) + ")";
}

// Reads like drive 3 on port 1 (/dev/ttyS0), and is shared by the messages so that they name the
// drive alike.
std::string Session::DriveText() const {
    return "drive " + std::to_string(g_.slave) + " on " + PortText();
}

}  // namespace zet
