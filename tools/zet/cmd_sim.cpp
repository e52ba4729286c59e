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
#include "zetsim/options.h"
#include "zetsim/replay.h"
#include "zetsim/simulator.h"

namespace zet {

namespace {

// "1,2" or "1-4,7": slave numbers 0 to 247.
std::set<int> ParseSlaveList(const std::string& text) {
    // A set, so duplicates vanish and the numbers come out ascending: "7,1-2,2" gives 1, 2, 7.
    std::set<int> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For "1-4,7" the first piece is characters 0 to 2, "1-4"; start then moves to 4, no
        // further comma is found, and the rest, "7", is the last piece.
        const Range r = ParseRange(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0,
            247, "--slaves");
        for (int64_t s = r.first; s <= r.last; ++s) out.insert(static_cast<int>(s));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

int RunSim(const Globals& g, ArgList& args) {
    // Asked before the values are taken, because taking removes them, and the default set {1}
    // cannot show later whether the user chose it. The replay check needs to know.
    const bool slavesGiven = args.Has("--slaves") || args.Has("--count");
    std::set<int> slaves = {1};
    if (auto v = args.TakeValue("--slaves")) slaves = ParseSlaveList(*v);
    // Read after --slaves and clears its result, so --count decides when both are given. It
    // numbers from 1: a count of 3 gives slaves 1, 2 and 3.
    if (auto v = args.TakeValue("--count")) {
        const int64_t n = ParseInteger(*v, 1, 31, "--count");
        slaves.clear();
        for (int s = 1; s <= n; ++s) slaves.insert(s);
    }
    const std::string link = args.TakeValue("--link").value_or("");
    const bool trace = args.TakeFlag("--trace");
    const std::optional<std::string> replayPath = args.TakeValue("--replay");
    // Each fault option as given, read by the simulator's own parser.
    std::vector<std::pair<int, std::pair<std::string, std::string>>> faults;
    for (const std::string& option : zetsim::FaultOptionNames()) {
        // Loops until the option is used up, since each fault may be repeated for the same or
        // another slave.
        while (auto v = args.TakeValue(option)) {
            // Only a trial parse: it reports bad input early and yields the slave number. The
            // result is dropped and the text kept, to be parsed again onto the drive's own faults
            // once that drive exists.
            zetsim::Faults f;
            uint8_t slave = 0;
            std::string error;
            if (!zetsim::ParseFaultOption(option, *v, slave, f, error)) throw UsageError(error);
            faults.push_back({slave, {option, *v}});
        }
    }
    int32_t limitNeg = 0, limitPos = 0, home = 0;
    std::string error;
    const std::optional<std::string> limits = args.TakeValue("--limits");
    // Parsed only when given; otherwise both limits stay 0 here, so later code must test the
    // optional and not the numbers.
    if (limits && !zetsim::ParseLimits(*limits, limitNeg, limitPos, error))
        throw UsageError("--limits: " + error);
    const std::optional<std::string> homeText = args.TakeValue("--home");
    if (homeText && !zetsim::ParsePosition(*homeText, home, error))
        throw UsageError("--home: " + error);
    zetsim::MotionProfile profile;
    if (auto v = args.TakeValue("--profile"); v && !zetsim::ParseProfile(*v, profile, error))
        throw UsageError("--profile: " + error);
    // Comes after the last option is taken, since anything left in the list counts as unknown.
    args.Finish("zet sim");
    std::shared_ptr<zetsim::Replay> replay;
    if (replayPath) {
        // A replay takes its slaves and replies from the log, so options that shape simulated
        // drives are refused rather than silently ignored.
        if (slavesGiven || !faults.empty() || limits || homeText)
            throw UsageError(
                "--replay answers as the log did: no --slaves, --count, motion or faults");
        replay = zetsim::Replay::FromLogFile(*replayPath, error);
        if (!replay) throw UsageError("--replay: " + error);
        // Drops the default slave 1 as well; otherwise the loop below would add a simulated drive
        // to the replaying bus.
        slaves.clear();
    }
    // Has to wait until the slave set is final. With --slaves 1,2 a --silent 3 is refused here,
    // instead of having no effect.
    for (const auto& f : faults)
        if (slaves.count(f.first) == 0)
            throw UsageError("a fault for slave " + std::to_string(f.first) +
                             ", which the bus does not have");

    // The bus thread inherits this mask, so the signals reach only sigwait below.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // Needed before the bus is created, and by sigwait itself, which expects its signals blocked.
    // A Ctrl-C during the set-up stays pending, so the set-up finishes and sigwait then returns at
    // once.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    zetsim::BusOptions options;
    // 0 stands for no pacing. The port's default rate is not passed on, so replies slow down only
    // when a rate was asked for.
    options.baud = g.baudGiven ? g.baud : 0;
    options.replay = replay;
    if (trace) {
        // Goes to standard error, which keeps the banner on standard output free of it. A request
        // that got no reply prints its "<-" line alone.
        options.trace = [](const zetsim::Request& r) {
            std::fprintf(stderr, "<- %s%s\n", HexBytes(r.bytes.data(), r.bytes.size()).c_str(),
                         r.crc_ok ? "" : "  (bad CRC)");
            if (!r.reply.empty())
                std::fprintf(stderr, "-> %s\n", HexBytes(r.reply.data(), r.reply.size()).c_str());
        };
    }
    std::unique_ptr<zetsim::Bus> bus;
    try {
        bus.reset(new zetsim::Bus(options));
    } catch (const std::exception& e) {
        throw ToolError(kExitSim, std::string("the simulator could not start: ") + e.what());
    }
    std::string list;
    std::vector<std::string> faultLines;
    for (int s : slaves) {
        zetsim::Drive& d = bus->add_drive(static_cast<uint8_t>(s));
        d.set_profile(profile);
        if (limits) d.set_limits(limitNeg, limitPos);
        if (homeText) d.set_home(home);
        // Starts from the drive's present faults and lets each matching option add to them, so
        // --silent 1 and --delay 1:50 end up together in one set for slave 1.
        zetsim::Faults now = d.faults();
        for (const auto& f : faults) {
            uint8_t slave = 0;
            // The result needs no check: the same text was already parsed with success when the
            // options were read.
            if (f.first == s)
                zetsim::ParseFaultOption(f.second.first, f.second.second, slave, now, error);
        }
        d.set_faults(now);
        // Described from the combined set, and held back so that the lines appear below the
        // banner.
        for (const std::string& what : zetsim::DescribeFaults(now, static_cast<uint8_t>(s)))
            faultLines.push_back(Format("  fault:   slave %d: %s", s, what.c_str()));
        list += (list.empty() ? "" : ", ") + std::to_string(s);
    }
    const std::string device = bus->device_path();
    // Made before the bus starts, so a failed link ends the command before any request is served.
    // The message reads errno, so nothing that could change it may come in between.
    if (!link.empty() && !bus->link(link)) {
        throw ToolError(kExitSim, "cannot make the link " + link + ": " + std::strerror(errno));
    }
    // Started last, so that the first request already meets all the drives, limits and faults.
    bus->start();

    // The hints below name the link when there is one, otherwise the terminal itself.
    const std::string path = link.empty() ? device : link;
    const std::string baudWords = g.baudGiven ? " at " + std::to_string(g.baud) + " baud" : "";
    if (replay) {
        // The drive loop had no slaves to run over in a replay, so the list is still empty and is
        // filled from the log.
        for (uint8_t s : replay->slaves()) list += (list.empty() ? "" : ", ") + std::to_string(s);
        std::printf("zet sim: replaying %s (%zu exchanges, slaves %s) on %s%s\n",
                    replayPath->c_str(), replay->exchanges(), list.c_str(), device.c_str(),
                    baudWords.c_str());
        if (replay->skipped_lines())
            std::printf("  skipped: %zu result lines of calls a replay does not rebuild\n",
                        replay->skipped_lines());
        std::printf("  unseen:  a request the log has no answer for gets none (a time-out)\n");
    } else {
        std::printf("zet sim: %zu drive%s (slave%s %s) on %s%s\n", slaves.size(),
                    slaves.size() == 1 ? "" : "s", slaves.size() == 1 ? "" : "s", list.c_str(),
                    device.c_str(), baudWords.c_str());
    }
    if (!link.empty()) std::printf("  link:    %s -> %s\n", link.c_str(), device.c_str());
    // Port 1 is the default and is left out; with port 2 the hint reads "--device PATH --port 2
    // scan".
    std::printf("  use it:  zet --device %s%s scan\n", path.c_str(),
                g.port == 1 ? "" : (" --port " + std::to_string(g.port)).c_str());
    std::printf(
        "  from C:  ZET_SetPortDevice(%d, \"%s\");  then ZET_OpenPort(%d, %u) or ZET_Connect\n",
        g.port, path.c_str(), g.port, static_cast<unsigned>(g.baud));
    // One option is enough to print the line, and the other then shows its default: --home 500
    // alone gives limits -10000000 and 10000000, home 500. These literals do not come from the
    // simulator, so they must be kept equal to its defaults and to the help text.
    if (limits || homeText)
        std::printf("  switches: limits %d and %d, home %d\n", limits ? limitNeg : -10000000,
                    limits ? limitPos : 10000000, home);
    for (const std::string& line : faultLines) std::printf("%s\n", line.c_str());
    std::printf("Ctrl-C stops the simulator.\n");
    // sigwait blocks next, and output to a pipe or file is buffered: without the flush a script
    // waiting for the device path would not see it until the end.
    std::fflush(stdout);

    int sig = 0;
    // The main thread sleeps here while the bus serves requests; whichever of the three signals
    // comes, the shutdown is the same.
    sigwait(&sigs, &sig);
    bus->stop();
    bus.reset();  // removes the link
    // The replay is shared with this function and so outlives the bus, which lets the summary
    // cover the whole run. The + 3 skips the first three characters of the description, so that
    // text must never be shorter.
    if (replay) std::printf("zet sim: %s\n", zetsim::DescribeReplay(*replay).c_str() + 3);
    std::printf("zet sim: stopped\n");
    return kExitOk;
}

}  // namespace

const Command kSimCommand = {
    "sim", "run a simulated bus of drives on a pseudo-terminal (POSIX)",
    "usage: zet sim [--slaves LIST | --count N] [--link PATH] [--trace] [motion] [faults]\n"
    "       zet sim --replay PORTLOG [--link PATH] [--trace]\n"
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
    "  --replay PORTLOG  answer as the drives in a port log answered (written at log\n"
    "                    level 3): the same values, silences, partial, refused and\n"
    "                    damaged replies, matched by request in the log's order; a\n"
    "                    request the log has no (further) answer for gets none\n"
    "\n"
    "Motion, for every drive:\n"
    "  --limits A:B      limit switches at A and B (default -10000000:10000000)\n"
    "  --home H          home switch at H, which origin search finds (default 0)\n"
    "  --profile NAME    servo (ramps and a position loop; default) or ideal (no\n"
    "                    ramps, stops at once, the actual position is the command)\n"
    "\n"
    "Faults, per slave, each may be repeated:\n"
    "  --silent S                   S never answers\n"
    "  --delay S:MS                 S waits MS ms before each reply\n"
    "  --byte-delay S:MS            S waits MS ms between reply bytes\n"
    "  --bad-crc S                  S's replies have a damaged CRC\n"
    "  --wrong-slave S:N            S answers under slave number N\n"
    "  --wrong-function S:F         S answers with function code F\n"
    "  --cut S:N                    the last N bytes of S's replies are not sent\n"
    "  --babble S:N[:AS]            before each reply S sends N frames for slave AS\n"
    "                               (default S+1); N forever: a stream of them until\n"
    "                               the next request, and no reply\n"
    "  --exception S:FIRST-LAST[:C] S answers requests touching registers FIRST to\n"
    "                               LAST with exception code C (default 2)\n",
    RunSim};

}  // namespace zet
