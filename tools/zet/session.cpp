#include "session.h"

#include "errors.h"
#include "log_location.h"
#include "open_failure.h"
#include "option_defaults.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

Globals TakeGlobals(ArgList& args, bool withDefaults) {
    Globals g;
    if (withDefaults) ApplyOptionDefaults(g);
    if (auto v = args.TakeValue("--port")) g.port = static_cast<int>(ParseInteger(*v, 0, 255, "--port"));
    if (auto v = args.TakeValue("--slave")) g.slave = static_cast<int>(ParseInteger(*v, 0, 30, "--slave"));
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
        g.lineOptions += (g.lineOptions.empty() ? "" : "&") + name + "=" + value;
    };
    if (auto v = args.TakeValue("--parity")) {
        if (*v != "none" && *v != "even" && *v != "odd")
            throw UsageError("--parity takes none, even or odd, not '" + *v + "'");
        lineOption("parity", *v);
    }
    if (auto v = args.TakeValue("--stop")) lineOption("stop", std::to_string(ParseInteger(*v, 1, 2, "--stop")));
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
    if (g.device) return *g.device;
    if (g.port == 0) return "no device";
    return "/dev/ttyS" + std::to_string(g.port - 1);
#endif
}

Session::Session(const Globals& g) : g_(g), log_(FindLogLocation(g).file) {
    if (g_.logEnabled) ZET_EnableLog(*g_.logEnabled ? 1 : 0);
    if (g_.logLevel) ZET_SetLogLevel(*g_.logLevel);
    if (g_.logName) ZET_SetLogFileName(ToWide(*g_.logName).c_str());
    if (g_.logDir && ZET_SetLogPath(ToWide(*g_.logDir).c_str()) == 0)
        throw ToolError(kExitFile, "log folder '" + *g_.logDir + "' is not an existing directory");
    bool logOn = g_.logEnabled.value_or(true);
    if (!g_.logDir) {
        const LogLocation loc = FindLogLocation(g_);
        if (loc.own && PrepareOwnLogFolder(loc) && ZET_SetLogPath(ToWide(loc.folder).c_str()) == 1) {
            // the library writes into zet's folder
        } else if (loc.own || loc.off) {
            ZET_EnableLog(0);  // rather no log than one in the working directory
            logOn = false;
        }
    }
    logRead_ = logOn;
    if (!g_.lineOptions.empty()) {
        // The port's address with the options: the given device, else the port's own.
        std::string address = g_.device ? *g_.device : PortDevice(g_);
        address += (address.find('?') == std::string::npos ? "?" : "&") + g_.lineOptions;
#if defined(_WIN32)
        _putenv_s(("ZETMOTION_PORT" + std::to_string(g_.port)).c_str(), address.c_str());
#else
        ZET_SetPortDevice(g_.port, address.c_str());
#endif
        return;
    }
#if !defined(_WIN32)
    if (g_.device) ZET_SetPortDevice(g_.port, g_.device->c_str());
#endif
}

Session::~Session() {
    if (opened_) ZET_Close(g_.port);
}

void Session::Open() {
    if (opened_) return;
    log_.Mark();
    if (ZET_OpenPort(g_.port, g_.baud) == 0) {
        std::optional<OpenFailure> logged;
        if (logRead_) logged = LastOpenFailure(log_.TakeLines(), g_.port);
        const std::string device = PortDevice(g_);
#if !defined(_WIN32)
        if (!g_.device && g_.port == 0)
            throw ToolError(kExitPort, PortText() + " did not open: port 0 has no device (give one with --device)");
#endif
        throw ToolError(kExitPort, PortText() + " did not open at " + std::to_string(g_.baud) +
                                       " baud: " + WhyPortDidNotOpen(device, g_.baud, logged));
    }
    opened_ = true;
}

std::string Session::AttachFailure(int slave) const {
    if (!logRead_) return "";
    const std::optional<std::string> r = LastCommandFailure(log_.TakeLines(), g_.port, slave, 0x11);
    if (!r) return "";
    if (*r == "RETURN_A_CORRUPTRECVDATA")
        return "answered with damaged frames (CRC mismatch): check the baud rate, the wiring and its termination";
    if (*r == "RETURN_A_INCORRECTTARGET")
        return "a reply came under another slave number or function (two drives with one number?)";
    if (*r == "RETURN_R_DATAOVERFLOW") return "answered with a reply longer than 512 bytes (line noise?)";
    if (*r == "RETURN_DISCONNECTED") return "cannot be reached: the connection failed (device gone?)";
    return "failed: " + *r;
}

bool Session::Probe(int slave, std::string* why) const {
    if (ZET_AttachSlave(g_.port, slave) == 1) return true;
    if (why != nullptr) *why = AttachFailure(slave);
    return false;
}

void Session::Attach() {
    Open();
    std::string why;
    if (!Probe(g_.slave, &why)) {
        if (!why.empty()) throw ToolError(kExitNoAnswer, DriveText() + " " + why);
        throw ToolError(kExitNoDrive,
                        DriveText() + " did not answer the identification request, so it is not "
                                      "attached (check the slave number, the baud rate and the "
                                      "wiring, or run 'zet scan')");
    }
}

std::string Session::FailureText(const char* function, int32_t result, unsigned budgetMs) const {
    std::string meaning = ResultMeaning(result, budgetMs);
    if (result == RETURN_COMMAND_ERROR && logRead_) {
        if (auto code = LastExceptionCode(log_.TakeLines(), g_.port, g_.slave)) {
            meaning = Format("refused the request with Modbus exception %u (%s)", *code, ExceptionName(*code).c_str());
        } else {
            meaning = "refused the request: the library did not send it (an argument it does not accept)";
        }
    }
    return DriveText() + " " + meaning + " (" + function + ": " + ResultName(result) + ", code " +
           std::to_string(result) + ")";
}

void Session::Check(const char* function, int32_t result, unsigned budgetMs) const {
    if (result == RETURN_OK) return;
    throw ToolError(ExitCodeFor(result), FailureText(function, result, budgetMs));
}

std::string Session::PortText() const {
    return "port " + std::to_string(g_.port) + " (" + PortDevice(g_) + ")";
}

std::string Session::DriveText() const {
    return "drive " + std::to_string(g_.slave) + " on " + PortText();
}

}  // namespace zet
