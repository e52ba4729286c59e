#include "session.h"

#include "errors.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

Globals TakeGlobals(ArgList& args) {
    Globals g;
    if (auto v = args.TakeValue("--port")) g.port = static_cast<int>(ParseInteger(*v, 0, 255, "--port"));
    if (auto v = args.TakeValue("--slave"))
        g.slave = static_cast<int>(ParseInteger(*v, 0, 255, "--slave"));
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

Session::Session(const Globals& g) : g_(g) {
    if (g_.logEnabled) ZET_EnableLog(*g_.logEnabled ? 1 : 0);
    if (g_.logLevel) ZET_SetLogLevel(*g_.logLevel);
    if (g_.logName) ZET_SetLogFileName(ToWide(*g_.logName).c_str());
    if (g_.logDir && ZET_SetLogPath(ToWide(*g_.logDir).c_str()) == 0)
        throw ToolError(kExitFile, "log folder '" + *g_.logDir + "' is not an existing directory");
#if !defined(_WIN32)
    if (g_.device) ZET_SetPortDevice(g_.port, g_.device->c_str());
#endif
}

Session::~Session() {
    if (opened_) ZET_Close(g_.port);
}

void Session::Open() {
    if (opened_) return;
    if (ZET_OpenPort(g_.port, g_.baud) == 0) {
        throw ToolError(kExitPort, PortText() + " did not open at " + std::to_string(g_.baud) +
                                       " baud: the device is missing, busy or not a serial device");
    }
    opened_ = true;
}

void Session::Attach() {
    Open();
    if (g_.slave > 30) {
        throw ToolError(kExitNoDrive, "slave number " + std::to_string(g_.slave) +
                                          " cannot be attached (0 to 30 can)");
    }
    if (ZET_AttachSlave(g_.port, g_.slave) == 0) {
        throw ToolError(kExitNoDrive,
                        DriveText() + " did not answer the identification request, so it is not "
                                      "attached (check the slave number, the baud rate and the "
                                      "wiring, or run 'zet scan')");
    }
}

void Session::Check(const char* function, int32_t result, unsigned budgetMs) const {
    if (result == RETURN_OK) return;
    throw ToolError(ExitCodeFor(result), DriveText() + " " + ResultMeaning(result, budgetMs) + " (" +
                                             function + ": " + ResultName(result) + ", code " +
                                             std::to_string(result) + ")");
}

std::string Session::PortText() const {
    return "port " + std::to_string(g_.port) + " (" + PortDevice(g_) + ")";
}

std::string Session::DriveText() const {
    return "drive " + std::to_string(g_.slave) + " on " + PortText();
}

}  // namespace zet
