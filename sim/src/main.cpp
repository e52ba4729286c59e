// zetmotion-sim: a bus of simulated drives on a pseudo-terminal, as a program.
// Prints the device path on the first line of standard output, then serves the
// bus until SIGINT or SIGTERM. With --control it also takes commands on standard
// input (see control_commands.h) and stops when standard input closes, so a
// simulator started by another program ends with it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mutex>
#include <thread>

#include "control_commands.h"
#include "zetsim/options.h"
#include "zetsim/replay.h"
#include "zetsim/simulator.h"

namespace {

// Goes to standard output for --help, which ends with 0, and to standard error after an unknown
// option, which ends with 2. The closing %s takes the fault options' own help, so that part of the
// text comes from the library that parses them.
void usage(FILE* to) {
    std::fprintf(
        to,
        "usage: zetmotion-sim [options]\n"
        "  --slaves 1,2     slave numbers of the drives (default 1)\n"
        "  --baud B         pace replies at B baud (default: as fast as possible)\n"
        "  --parity P       the drives' parity: none (default), even or odd; requests\n"
        "                   sent at another framing go unanswered\n"
        "  --stop N         the drives' stop bits: 1 (default) or 2\n"
        "  --link PATH      make PATH a symlink to the terminal (removed on exit)\n"
        "  --limits A:B     every drive's limit switches at A and B (default -10000000:10000000)\n"
        "  --home H         every drive's home switch at H (default 0)\n"
        "  --profile NAME   motion profile: servo (ramps, position loop; default) or ideal\n"
        "                   (no ramps, stops at once, actual = command)\n"
        "  --replay LOG     answer as the drives in a port log (level 3) answered; no\n"
        "                   simulated drives (the control command \"replay\" tells how\n"
        "                   much of the log was used)\n"
        "  --quiet          no request trace on standard error\n"
        "  --control        take commands on standard input (fault S silent, clear S ...),\n"
        "                   one answer line each; stop when standard input closes\n"
        "faults, per slave, each may be repeated:\n%s",
        zetsim::FaultOptionsHelp(2).c_str());
}

// True only when the whole text is a decimal number up to max: empty text leaves end at text, and
// "12x" leaves it at the x. out is written even on failure, so callers must go by the result.
bool parse_number(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    // strtoul reports overflow through errno and leaves it alone on success, so a value from an
    // earlier call has to be cleared first.
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return end != text && *end == 0 && errno == 0 && out <= max;
}

// Takes 0 to 255, so the narrowing cast loses nothing. On failure out keeps whatever it held.
bool parse_slave(const char* text, uint8_t& out) {
    unsigned long v;
    if (!parse_number(text, 255, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// Two upper-case digits and a space per byte, the last space dropped: bytes 1 and 171 give "01
// AB". No bytes give an empty string, which is why pop_back() is guarded.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Guards the bus against a control command while the program stops: once
// stopping is set (under the lock) the reading thread leaves the bus alone. Both
// have static storage because that thread may outlive main.
std::mutex control_mu;
bool stopping = false;

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> slaves;
    unsigned long baud = 0;
    std::string link;
    std::string replay_path;
    bool quiet = false;
    char parity = 'N';
    unsigned stop_bits = 1;
    bool control = false;
    // Held as text until the drives exist, since --slaves may come after a fault option on the
    // command line. The order is kept, so repeated options for one slave are applied as they were
    // typed.
    std::vector<std::pair<uint8_t, std::pair<std::string, std::string>>>
        faults;  // slave, option, value
    // These tell an option that was given from one left out, as 0 is a valid position. Without
    // them a drive's own default would be overwritten.
    bool limits = false, home_given = false;
    int32_t limit_neg = 0, limit_pos = 0, home = 0;
    zetsim::MotionProfile profile;
    std::string error;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's ++i then steps
        // past both. Call it once per option: a second call would swallow the next argument.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zetmotion-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Ends the program, so the code after a call to it may rely on the value having been
        // accepted.
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "zetmotion-sim: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        uint8_t s;
        if (a == "--slaves") {
            std::string list = value();
            size_t pos = 0;
            // The <= lets an empty last item through to parse_slave(), which refuses it. "1,2"
            // gives "1", then pos 2 and "2"; "1," gives "1", then pos 2, equal to the size, and an
            // empty item, so the list is rejected.
            while (pos <= list.size()) {
                size_t comma = list.find(',', pos);
                std::string item =
                    list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!parse_slave(item.c_str(), s)) bad(list.c_str());
                slaves.push_back(s);
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
        } else if (a == "--baud") {
            const char* v = value();
            // The upper bound also keeps the later cast to unsigned from losing anything.
            if (!parse_number(v, 100000000, baud)) bad(v);
        } else if (a == "--parity") {
            const std::string v = value();
            if (v == "none")
                parity = 'N';
            else if (v == "even")
                parity = 'E';
            else if (v == "odd")
                parity = 'O';
            else
                bad(v.c_str());
        } else if (a == "--stop") {
            const std::string v = value();
            if (v != "1" && v != "2") bad(v.c_str());
            stop_bits = v == "2" ? 2 : 1;
        } else if (a == "--link") {
            link = value();
        } else if (zetsim::IsFaultOption(a)) {
            const char* v = value();
            // A scratch value: this parse only checks the text and fills in s, so a mistake is
            // reported before any bus is opened. The text is parsed again once the drive is there.
            zetsim::Faults f;
            if (!zetsim::ParseFaultOption(a, v, s, f, error)) {
                std::fprintf(stderr, "zetmotion-sim: %s\n", error.c_str());
                std::exit(2);
            }
            faults.push_back({s, {a, v}});
        } else if (a == "--limits") {
            const char* v = value();
            if (!zetsim::ParseLimits(v, limit_neg, limit_pos, error)) bad(v);
            limits = true;
        } else if (a == "--home") {
            const char* v = value();
            if (!zetsim::ParsePosition(v, home, error)) bad(v);
            home_given = true;
        } else if (a == "--profile") {
            const char* v = value();
            if (!zetsim::ParseProfile(v, profile, error)) bad(v);
        } else if (a == "--replay") {
            replay_path = value();
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--control") {
            control = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "zetmotion-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    std::shared_ptr<zetsim::Replay> replay;
    if (!replay_path.empty()) {
        replay = zetsim::Replay::FromLogFile(replay_path, error);
        if (!replay) {
            std::fprintf(stderr, "zetmotion-sim: --replay: %s\n", error.c_str());
            return 2;
        }
        // Checked after the whole command line is read, so the order of the options doesn't
        // matter. The default slave 1 is added only in the other branch, so a non-empty list here
        // means --slaves was given.
        if (!slaves.empty() || !faults.empty()) {
            std::fprintf(stderr,
                         "zetmotion-sim: --replay answers as the log did; no --slaves or faults\n");
            return 2;
        }
    } else if (slaves.empty()) {
        slaves.push_back(1);
    }

    // The bus thread inherits this mask, so only sigwait() below sees the signals.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // Losing the terminal thus ends the program through the same orderly stop as the other two
    // signals.
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    zetsim::BusOptions options;
    options.baud = static_cast<unsigned>(baud);
    options.parity = parity;
    options.stop_bits = stop_bits;
    options.replay = replay;
    if (!quiet) {
        // The trace goes to standard error, keeping standard output to the device path and the
        // command answers. A request left unanswered has an empty reply and shows only its "<-"
        // line.
        options.trace = [](const zetsim::Request& r) {
            std::fprintf(stderr, "<- %s%s\n", hex(r.bytes).c_str(), r.crc_ok ? "" : "  (bad CRC)");
            if (!r.reply.empty()) std::fprintf(stderr, "-> %s\n", hex(r.reply).c_str());
        };
    }
    try {
        zetsim::Bus bus(options);
        // With --replay the list is empty, so no drive is made and the profile, limits and home
        // options have nothing to act on.
        for (uint8_t s : slaves) {
            zetsim::Drive& d = bus.add_drive(s);
            d.set_profile(profile);
            if (limits) d.set_limits(limit_neg, limit_pos);
            if (home_given) d.set_home(home);
        }
        for (const auto& [s, option] : faults) {
            zetsim::Drive* d = bus.drive(s);
            if (!d) {
                std::fprintf(stderr, "zetmotion-sim: no drive %u for a fault\n", s);
                return 2;
            }
            // Starts from what the drive already has, so a second option for the same slave adds
            // to the first instead of replacing it.
            zetsim::Faults f = d->faults();
            uint8_t same = s;  // checked when the options were read
            zetsim::ParseFaultOption(option.first, option.second, same, f, error);
            d->set_faults(f);
        }
        // Made before the path is printed, so whoever waits for that line finds the link in place.
        if (!link.empty() && !bus.link(link)) {
            std::fprintf(stderr, "zetmotion-sim: cannot link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
        bus.start();
        std::printf("%s\n", bus.device_path().c_str());
        // Into a pipe, standard output is buffered in blocks; without the flush a parent program
        // would wait for the path. It also comes before the control thread starts, so no answer
        // can precede it.
        std::fflush(stdout);
        if (control) {
            // Detached: at a signal the process ends while this thread may still be
            // blocked reading.
            std::thread([&bus, replay] {
                char line[256];
                while (std::fgets(line, sizeof line, stdin) != nullptr) {
                    line[std::strcspn(line, "\r\n")] = 0;
                    // Taken after the blocking read, so main never waits for input, and held until
                    // the answer is written, so a command under way finishes before the bus stops.
                    std::lock_guard<std::mutex> hold(control_mu);
                    if (stopping) return;
                    const std::string answer = replay && std::strcmp(line, "replay") == 0
                                                   ? zetsim::DescribeReplay(*replay)
                                                   : zetsim::RunControlCommand(bus, line);
                    std::printf("%s\n", answer.c_str());
                    std::fflush(stdout);
                }
                // Standard input has closed. The signal is blocked, so it stays pending until
                // sigwait() in main takes it, even if main hasn't got there yet, and the stop runs
                // as for a signal from outside.
                kill(getpid(), SIGTERM);
            }).detach();
        }
        int sig = 0;
        sigwait(&sigs, &sig);
        {
            // Waits for a running command to finish. A later one sees stopping and returns without
            // using bus, a local of main that is about to go.
            std::lock_guard<std::mutex> hold(control_mu);
            stopping = true;  // no control command touches the bus from here on
        }
        bus.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zetmotion-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
