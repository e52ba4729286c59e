/*
 * Turns one line of text into a call on a drive or the bus, and the outcome into a one-line
 * answer. The line is split at white space; "idle" is tried first because it carries no slave
 * number, and the other commands look up their drive from the second word. A chain of tests on the
 * command word and its argument count then picks the action. A line that fits none of them, or a
 * numeric argument out of range, falls through to the closing "unknown command" answer.
 */
#include "control_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "zetsim/options.h"

namespace zetsim {

namespace {

// The serial number's text registers (35-39, two characters each, high byte first).
constexpr uint16_t kSerialFirst = 35;
constexpr size_t kSerialRegisters = 5;

// Base 0 lets "0x10" mean 16 and "010" mean 8. The whole text must be consumed, so "12ms" fails.
// errno is cleared first because strtol sets it on overflow but never resets it. `out` is
// overwritten even when the result is false.
bool ToNumber(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == 0 && errno == 0 && out >= min && out <= max;
}

}  // namespace

std::string RunControlCommand(Bus& bus, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return "error: empty command";
    long v = 0;
    if (w[0] == "idle" && w.size() == 2 && ToNumber(w[1], 0, 600000, v)) {
        return bus.wait_idle(static_cast<unsigned>(v)) ? "ok" : "error: the bus is still busy";
    }
    long slave = 0;
    if (w.size() < 2 || !ToNumber(w[1], 0, 255, slave))
        return "error: " + w[0] + " needs a slave number";
    Drive* d = bus.drive(static_cast<uint8_t>(slave));
    if (d == nullptr) return "error: no drive " + w[1];
    auto arg = [&](size_t k, long min, long max, long& out) {
        return k < w.size() && ToNumber(w[k], min, max, out);
    };

    if (w[0] == "clear" && w.size() == 2) {
        d->clear_faults();
        return "ok";
    }
    if (w[0] == "alarm" && arg(2, 0, 65535, v) && w.size() == 3) {
        d->raise_alarm(static_cast<uint16_t>(v));
        return "ok";
    }
    if (w[0] == "serial" && w.size() == 3) {
        if (w[2].size() > 2 * kSerialRegisters)
            return "error: a serial number has at most 10 characters";
        std::vector<uint16_t> regs(kSerialRegisters, 0);
        // Even positions fill the high byte: "ABC" gives 0x4142, 0x4300 and three zero registers,
        // so a shorter text also wipes the tail of a longer one.
        for (size_t i = 0; i < w[2].size(); ++i)
            regs[i / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(w[2][i]) << (i % 2 ? 0 : 8));
        d->set_registers(kSerialFirst, regs);
        return "ok";
    }
    if (w[0] == "inputs" && arg(2, 0, 0xFFFFFFFFL, v) && w.size() == 3) {
        d->set_inputs(static_cast<uint32_t>(v));
        return "ok";
    }
    std::string error;
    if (w[0] == "limits" && w.size() == 4) {
        int32_t neg = 0, pos = 0;
        if (!ParseLimits(w[2] + ":" + w[3], neg, pos, error)) return "error: " + error;
        d->set_limits(neg, pos);
        return "ok";
    }
    if (w[0] == "home" && w.size() == 3) {
        int32_t home = 0;
        if (!ParsePosition(w[2], home, error)) return "error: " + error;
        d->set_home(home);
        return "ok";
    }
    if (w[0] == "profile" && w.size() == 3) {
        MotionProfile p;
        if (!ParseProfile(w[2], p, error)) return "error: " + error;
        d->set_profile(p);
        return "ok";
    }
    if (w[0] != "fault" || w.size() < 3) return "error: unknown command: " + line;
    // Parsing starts from the faults already set, so new words add to them; on a parse error the
    // drive keeps its old set.
    Faults f = d->faults();
    if (!ParseFault(std::vector<std::string>(w.begin() + 2, w.end()), f, error))
        return "error: " + error;
    d->set_faults(f);
    return "ok";
}

}  // namespace zetsim
