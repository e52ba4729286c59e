// zet scan: which slave numbers answer on a port.
#include <cstdio>
#include <vector>

#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

int RunScan(const Globals& g, ArgList& args) {
    Range range{0, 30};
    if (auto v = args.TakeValue("--slaves")) range = ParseRange(*v, 0, 30, "--slaves");
    const bool json = args.TakeFlag("--json");
    args.Finish("zet scan");

    Session s(g);
    s.Open();
    const bool tty = IsTerminal(stderr);
    if (tty) EnableCursorControl(stderr);
    std::vector<int> found;
    std::vector<std::pair<int, std::string>> troubled;  // answered, but not usably
    const int count = static_cast<int>(range.last - range.first + 1);
    for (int slave = static_cast<int>(range.first); slave <= range.last; ++slave) {
        // One probe per slave number, so the progress line can follow it.
        if (tty) {
            const int done = slave - static_cast<int>(range.first);
            std::fprintf(stderr, "\r\x1b[2Kscanning %s: slave %d (%d of %d), %zu found",
                         s.PortText().c_str(), slave, done + 1, count, found.size());
            std::fflush(stderr);
        }
        std::string why;
        if (s.Probe(slave, &why)) {
            found.push_back(slave);
        } else if (!why.empty()) {
            troubled.push_back({slave, why});
        }
    }
    if (tty) std::fprintf(stderr, "\r\x1b[2K");

    if (found.empty()) {
        std::string text = Format("no drive answered on %s at %u baud (slave numbers %d to %d)", s.PortText().c_str(),
                                  static_cast<unsigned>(g.baud), static_cast<int>(range.first),
                                  static_cast<int>(range.last));
        for (const auto& t : troubled) text += Format("; slave %d %s", t.first, t.second.c_str());
        throw ToolError(troubled.empty() ? kExitNoDrive : kExitNoAnswer, text);
    }
    if (json) {
        std::vector<std::string> drives;
        for (int slave : found) {
            ZET_SlaveInfo info{};
            JsonObject d = JsonObject().Int("slave", slave);
            const int32_t r = ZET_GetSlaveInfoEx(g.port, slave, &info);
            if (r == RETURN_OK) {
                d.Int("identity", info.identity).Text("text", PrintableText(info.text, sizeof info.text));
            } else {
                d.Text("error", ResultName(r));
            }
            drives.push_back(d.Str());
        }
        std::vector<std::string> problems;
        for (const auto& t : troubled) problems.push_back(JsonObject().Int("slave", t.first).Text("problem", t.second).Str());
        JsonObject o;
        o.Int("port", g.port).Text("device", PortDevice(g)).Int("baud", g.baud);
        o.Raw("drives", JsonArray(drives)).Raw("problems", JsonArray(problems));
        std::printf("%s\n", o.Str().c_str());
        return kExitOk;
    }
    std::printf("%zu drive%s on %s at %u baud:\n", found.size(), found.size() == 1 ? "" : "s",
                s.PortText().c_str(), static_cast<unsigned>(g.baud));
    std::printf("  slave  identity  text\n");
    for (int slave : found) {
        ZET_SlaveInfo info{};
        const int32_t r = ZET_GetSlaveInfoEx(g.port, slave, &info);
        if (r == RETURN_OK) {
            std::printf("  %5d  0x%04X    %s\n", slave, static_cast<unsigned>(info.identity),
                        PrintableText(info.text, sizeof info.text).c_str());
        } else {
            std::printf("  %5d  (information not read: %s)\n", slave, ResultName(r).c_str());
        }
    }
    for (const auto& t : troubled) std::printf("slave %d %s\n", t.first, t.second.c_str());
    return kExitOk;
}

}  // namespace

const Command kScanCommand = {
    "scan", "find the drives that answer on a port",
    "usage: zet scan [--slaves A-B] [--json]\n"
    "\n"
    "Opens the port and probes the slave numbers 0 to 30 (or A to B) one by one with\n"
    "the identification request, showing a progress line on a terminal. Lists the\n"
    "drives that answered, attached, with their identity word and text, and the\n"
    "slave numbers that answered with damaged frames or under another number.\n"
    "--json prints one object: port, device, baud, drives, problems.\n"
    "\n"
    "Exit 0 when at least one drive answered, 3 when none did (4 when some answered\n"
    "only with damaged frames), 2 when the port did not open.\n",
    RunScan};

}  // namespace zet
