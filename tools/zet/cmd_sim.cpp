// zet sim (POSIX): a simulated bus of drives on a pseudo-terminal, until Ctrl-C.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "command.h"
#include "errors.h"
#include "text.h"
#include "zetsim/simulator.h"

namespace zet {

namespace {

// "1,2" or "1-4,7": slave numbers 0 to 247.
std::set<int> ParseSlaveList(const std::string& text) {
    std::set<int> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const Range r = ParseRange(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                   0, 247, "--slaves");
        for (int64_t s = r.first; s <= r.last; ++s) out.insert(static_cast<int>(s));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// "S:VALUE" for the fault options.
std::pair<int, int64_t> SlaveAndValue(const std::string& option, const std::string& text, int64_t max) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) throw UsageError(option + " takes SLAVE:VALUE, not '" + text + "'");
    return {static_cast<int>(ParseInteger(text.substr(0, colon), 0, 247, option)),
            ParseInteger(text.substr(colon + 1), 0, max, option)};
}

struct FaultOption {
    int slave;
    std::string text;  // for the start message
    std::function<void(zetsim::Faults&)> apply;
};

int RunSim(const Globals& g, ArgList& args) {
    std::set<int> slaves = {1};
    if (auto v = args.TakeValue("--slaves")) slaves = ParseSlaveList(*v);
    if (auto v = args.TakeValue("--count")) {
        const int64_t n = ParseInteger(*v, 1, 31, "--count");
        slaves.clear();
        for (int s = 1; s <= n; ++s) slaves.insert(s);
    }
    const std::string link = args.TakeValue("--link").value_or("");
    const bool trace = args.TakeFlag("--trace");
    std::vector<FaultOption> faults;
    while (auto v = args.TakeValue("--silent")) {
        faults.push_back({static_cast<int>(ParseInteger(*v, 0, 247, "--silent")), "silent", [](zetsim::Faults& f) { f.silent = true; }});
    }
    while (auto v = args.TakeValue("--bad-crc")) {
        faults.push_back({static_cast<int>(ParseInteger(*v, 0, 247, "--bad-crc")), "damaged CRC", [](zetsim::Faults& f) { f.bad_crc = true; }});
    }
    while (auto v = args.TakeValue("--delay")) {
        const auto sv = SlaveAndValue("--delay", *v, 600000);
        const unsigned ms = static_cast<unsigned>(sv.second);
        faults.push_back({sv.first, Format("%u ms before each reply", ms), [ms](zetsim::Faults& f) { f.delay_ms = ms; }});
    }
    while (auto v = args.TakeValue("--byte-delay")) {
        const auto sv = SlaveAndValue("--byte-delay", *v, 600000);
        const unsigned ms = static_cast<unsigned>(sv.second);
        faults.push_back({sv.first, Format("%u ms between reply bytes", ms), [ms](zetsim::Faults& f) { f.byte_delay_ms = ms; }});
    }
    while (auto v = args.TakeValue("--wrong-slave")) {
        const auto sv = SlaveAndValue("--wrong-slave", *v, 255);
        const int other = static_cast<int>(sv.second);
        faults.push_back({sv.first, Format("answers as slave %d", other), [other](zetsim::Faults& f) { f.other_slave = other; }});
    }
    while (auto v = args.TakeValue("--babble")) {
        // S:N[:AS], N a count or "forever"
        const std::size_t c1 = v->find(':');
        if (c1 == std::string::npos) throw UsageError("--babble takes SLAVE:N[:AS], N a count or 'forever'");
        const std::size_t c2 = v->find(':', c1 + 1);
        const int slave = static_cast<int>(ParseInteger(v->substr(0, c1), 0, 247, "--babble"));
        const std::string n = v->substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        const int strays = n == "forever" ? zetsim::kBabbleForever
                                          : static_cast<int>(ParseInteger(n, 1, 1000000, "--babble"));
        const int as = c2 == std::string::npos ? (slave + 1) & 0xFF
                                               : static_cast<int>(ParseInteger(v->substr(c2 + 1), 0, 255, "--babble"));
        faults.push_back({slave,
                          strays == zetsim::kBabbleForever
                              ? Format("frames for slave %d without end, and no reply", as)
                              : Format("%d frames for slave %d before each reply", strays, as),
                          [strays, as](zetsim::Faults& f) {
                              f.babble = strays;
                              f.babble_slave = as;
                          }});
    }
    while (auto v = args.TakeValue("--exception")) {
        // S:FIRST-LAST[:CODE]
        const std::size_t c1 = v->find(':');
        const std::size_t c2 = c1 == std::string::npos ? c1 : v->find(':', c1 + 1);
        if (c1 == std::string::npos) throw UsageError("--exception takes SLAVE:FIRST-LAST[:CODE]");
        const int slave = static_cast<int>(ParseInteger(v->substr(0, c1), 0, 247, "--exception"));
        const Range r = ParseRange(v->substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 0,
                                   65535, "--exception");
        const uint8_t code =
            c2 == std::string::npos ? 2 : static_cast<uint8_t>(ParseInteger(v->substr(c2 + 1), 1, 255, "--exception"));
        faults.push_back({slave,
                          Format("exception %u for registers %d to %d", static_cast<unsigned>(code),
                                 static_cast<int>(r.first), static_cast<int>(r.last)),
                          [r, code](zetsim::Faults& f) {
                              f.exception_code = code;
                              f.exception_first = static_cast<uint16_t>(r.first);
                              f.exception_last = static_cast<uint16_t>(r.last);
                          }});
    }
    args.Finish("zet sim");
    for (const FaultOption& f : faults)
        if (slaves.count(f.slave) == 0)
            throw UsageError("a fault for slave " + std::to_string(f.slave) + ", which the bus does not have");

    // The bus thread inherits this mask, so the signals reach only sigwait below.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    zetsim::BusOptions options;
    options.baud = g.baudGiven ? g.baud : 0;
    if (trace) {
        options.trace = [](const zetsim::Request& r) {
            std::fprintf(stderr, "<- %s%s\n", HexBytes(r.bytes.data(), r.bytes.size()).c_str(),
                         r.crc_ok ? "" : "  (bad CRC)");
            if (!r.reply.empty()) std::fprintf(stderr, "-> %s\n", HexBytes(r.reply.data(), r.reply.size()).c_str());
        };
    }
    std::unique_ptr<zetsim::Bus> bus;
    try {
        bus.reset(new zetsim::Bus(options));
    } catch (const std::exception& e) {
        throw ToolError(kExitSim, std::string("the simulator could not start: ") + e.what());
    }
    std::string list;
    for (int s : slaves) {
        zetsim::Drive& d = bus->add_drive(static_cast<uint8_t>(s));
        for (const FaultOption& f : faults) {
            if (f.slave != s) continue;
            zetsim::Faults now = d.faults();
            f.apply(now);
            d.set_faults(now);
        }
        list += (list.empty() ? "" : ", ") + std::to_string(s);
    }
    const std::string device = bus->device_path();
    if (!link.empty() && !bus->link(link)) {
        throw ToolError(kExitSim, "cannot make the link " + link + ": " + std::strerror(errno));
    }
    bus->start();

    const std::string path = link.empty() ? device : link;
    const std::string baudWords = g.baudGiven ? " at " + std::to_string(g.baud) + " baud" : "";
    std::printf("zet sim: %zu drive%s (slave%s %s) on %s%s\n", slaves.size(), slaves.size() == 1 ? "" : "s",
                slaves.size() == 1 ? "" : "s", list.c_str(), device.c_str(), baudWords.c_str());
    if (!link.empty()) std::printf("  link:    %s -> %s\n", link.c_str(), device.c_str());
    std::printf("  use it:  zet --device %s%s scan\n", path.c_str(),
                g.port == 1 ? "" : (" --port " + std::to_string(g.port)).c_str());
    std::printf("  from C:  ZET_SetPortDevice(%d, \"%s\");  then ZET_OpenPort(%d, %u) or ZET_Connect\n", g.port,
                path.c_str(), g.port, static_cast<unsigned>(g.baud));
    for (const FaultOption& f : faults) std::printf("  fault:   slave %d: %s\n", f.slave, f.text.c_str());
    std::printf("Ctrl-C stops the simulator.\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&sigs, &sig);
    bus->stop();
    bus.reset();  // removes the link
    std::printf("zet sim: stopped\n");
    return kExitOk;
}

}  // namespace

const Command kSimCommand = {
    "sim", "run a simulated bus of drives on a pseudo-terminal (POSIX)",
    "usage: zet sim [--slaves LIST | --count N] [--link PATH] [--trace] [faults]\n"
    "\n"
    "Starts simulated drives on a new pseudo-terminal and serves them until Ctrl-C\n"
    "(or SIGTERM). Prints the device and how to reach it: 'zet --device PATH ...',\n"
    "or ZET_SetPortDevice(port, PATH) from a program (the port is --port, 1 by\n"
    "default).\n"
    "\n"
    "  --slaves LIST     slave numbers, e.g. 1,2 or 1-4 (default 1)\n"
    "  --count N         slaves 1 to N\n"
    "  --link PATH       also reach the terminal as PATH (a symlink, removed at the end)\n"
    "  --baud B          pace replies as at B baud (default: as fast as possible)\n"
    "  --trace           print every request and reply in hex on standard error\n"
    "\n"
    "Faults, per slave, each may be repeated:\n"
    "  --silent S                   S never answers\n"
    "  --delay S:MS                 S waits MS ms before each reply\n"
    "  --byte-delay S:MS            S waits MS ms between reply bytes\n"
    "  --bad-crc S                  S's replies have a damaged CRC\n"
    "  --wrong-slave S:N            S answers under slave number N\n"
    "  --babble S:N[:AS]            before each reply S sends N frames for slave AS\n"
    "                               (default S+1); N forever: a stream of them until\n"
    "                               the next request, and no reply\n"
    "  --exception S:FIRST-LAST[:C] S answers requests touching registers FIRST to\n"
    "                               LAST with exception code C (default 2)\n",
    RunSim};

}  // namespace zet
