// zet scan: which slave numbers answer on a port.
#include <cstdio>
#include <vector>

#include "command.h"
#include "errors.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

int RunScan(const Globals& g, ArgList& args) {
    Range range{0, 30};
    if (auto v = args.TakeValue("--slaves")) range = ParseRange(*v, 0, 30, "--slaves");
    args.Finish("zet scan");

    Session s(g);
    s.Open();
    const bool tty = IsTerminal(stderr);
    if (tty) EnableCursorControl(stderr);
    std::vector<int> found;
    const int count = static_cast<int>(range.last - range.first + 1);
    for (int slave = static_cast<int>(range.first); slave <= range.last; ++slave) {
        // One probe per slave number, so the progress line can follow it.
        if (tty) {
            const int done = slave - static_cast<int>(range.first);
            std::fprintf(stderr, "\r\x1b[2Kscanning %s: slave %d (%d of %d), %zu found",
                         s.PortText().c_str(), slave, done + 1, count, found.size());
            std::fflush(stderr);
        }
        if (ZET_AttachSlave(g.port, slave) == 1) found.push_back(slave);
    }
    if (tty) std::fprintf(stderr, "\r\x1b[2K");

    if (found.empty()) {
        throw ToolError(kExitNoDrive,
                        Format("no drive answered on %s at %u baud (slave numbers %d to %d)",
                               s.PortText().c_str(), static_cast<unsigned>(g.baud),
                               static_cast<int>(range.first), static_cast<int>(range.last)));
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
    return kExitOk;
}

}  // namespace

const Command kScanCommand = {
    "scan", "find the drives that answer on a port",
    "usage: zet scan [--slaves A-B]\n"
    "\n"
    "Opens the port and probes the slave numbers 0 to 30 (or A to B) one by one with\n"
    "the identification request, showing a progress line on a terminal. Lists the\n"
    "drives that answered, attached, with their identity word and text.\n"
    "\n"
    "Exit 0 when at least one drive answered, 3 when none did, 2 when the port did\n"
    "not open.\n",
    RunScan};

}  // namespace zet
