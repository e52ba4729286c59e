/*
 * Turns text into fault, limit, position and motion profile settings, and describes faults as text
 * again. Numbers pass through one range-checked reader, and one table of fault options drives
 * lookup, name listing and help. ParseFaultOption splits an option's value into the word list that
 * ParseFault takes, so both forms share one set of rules. The parsers return false with a message
 * in error, and write their results only once the whole input has been accepted.
 */
#include "zetsim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>

namespace zetsim {

namespace {

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. out is overwritten even on
// failure, so callers pass a local. range_error is filled only for a well-formed number outside
// the limits and stays as it was for malformed text, which lets callers tell the two apart.
bool Number(const std::string& text, long min, long max, long& out,
            std::string* range_error = nullptr) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would reject
    // a good number.
    errno = 0;
    out = std::strtol(text.c_str(), &end, 0);
    // Empty text has to be tested by itself: strtol stops at its terminator, which looks like a
    // complete parse of 0.
    if (text.empty() || *end != 0) return false;
    // Where long has 32 bits, an overflowing number is clamped to a limit that may lie inside min
    // to max; only errno shows it then.
    if (errno == 0 && out >= min && out <= max) return true;
    if (range_error) *range_error = text + " is out of range";
    return false;
}

// Keeps empty pieces: "5:" gives "5" and "", and empty text gives one empty piece. The result
// therefore has at least one element, which ParseFaultOption relies on for parts[0].
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The fault options: name, the fault's first word, what follows the slave.
struct FaultOption {
    const char* option;
    // Must equal the word ParseFault compares with, so a new fault needs both an entry here and a
    // branch there.
    const char* word;
    const char* value;  // for the help
    // A newline here becomes a line break plus indentation in FaultOptionsHelp.
    const char* help;
};
const FaultOption kFaultOptions[] = {
    {"--silent", "silent", "SLAVE", "the drive never answers"},
    {"--bad-crc", "bad-crc", "SLAVE", "its replies have a damaged CRC"},
    {"--delay", "delay", "SLAVE:VALUE", "it waits VALUE ms before each reply"},
    {"--byte-delay", "byte-delay", "SLAVE:VALUE", "it waits VALUE ms between reply bytes"},
    {"--wrong-slave", "wrong-slave", "SLAVE:VALUE", "it answers under slave number VALUE"},
    {"--wrong-function", "wrong-function", "SLAVE:VALUE", "it answers with function code VALUE"},
    {"--cut", "cut", "SLAVE:VALUE", "the last VALUE bytes of its replies are not sent"},
    {"--exception", "exception", "SLAVE:FIRST-LAST[:CODE]",
     "it answers requests touching registers FIRST to LAST\nwith exception code CODE (default 2)"},
    {"--babble", "babble", "SLAVE:N[:AS]",
     "before each reply it sends N frames for slave AS\n(default SLAVE+1); N forever: a stream of "
     "them until\nthe next request, and no reply"},
};

const FaultOption* FindOption(const std::string& option) {
    for (const FaultOption& o : kFaultOptions)
        if (option == o.option) return &o;
    return nullptr;
}

}  // namespace

// Sets only the fields of the fault named, so repeated calls on one Faults add up. Each branch
// finishes its checks before it writes, so f is unchanged on failure.
bool ParseFault(const std::vector<std::string>& w, Faults& f, std::string& error) {
    error.clear();
    if (w.empty()) return error = "no fault given", false;
    const std::string& kind = w[0];
    std::string range;
    auto arg = [&](size_t k, long min, long max, long& out) {
        return k < w.size() && Number(w[k], min, max, out, &range);
    };
    long v = 0, last = 0;
    if (kind == "silent" && w.size() == 1) {
        f.silent = true;
    } else if (kind == "bad-crc" && w.size() == 1) {
        f.bad_crc = true;
    } else if (kind == "delay" && w.size() == 2 && arg(1, 0, 600000, v)) {
        f.delay_ms = static_cast<unsigned>(v);
    } else if (kind == "byte-delay" && w.size() == 2 && arg(1, 0, 600000, v)) {
        f.byte_delay_ms = static_cast<unsigned>(v);
    } else if (kind == "wrong-slave" && w.size() == 2 && arg(1, 0, 255, v)) {
        f.other_slave = static_cast<int>(v);
    } else if (kind == "wrong-function" && w.size() == 2 && arg(1, 0, 255, v)) {
        f.other_function = static_cast<int>(v);
    } else if (kind == "cut" && w.size() == 2 && arg(1, 0, 512, v)) {
        f.cut_bytes = static_cast<unsigned>(v);
    } else if (kind == "exception" && (w.size() == 3 || w.size() == 4) && arg(1, 0, 65535, v) &&
               arg(2, v, 65535, last)) {
        // The check of LAST used FIRST as its minimum, so 10 to 5 is refused while 10 to 10 is one
        // register. Code 0 is not accepted, because DescribeFaults reads it as no exception.
        long code = 2;
        if (w.size() == 4 && !arg(3, 1, 255, code))
            return error = "bad exception code: " + w[3], false;
        f.exception_first = static_cast<uint16_t>(v);
        f.exception_last = static_cast<uint16_t>(last);
        f.exception_code = static_cast<uint8_t>(code);
    } else if (kind == "babble" && (w.size() == 2 || w.size() == 3) &&
               (w[1] == "forever" || arg(1, 1, 1000000, v))) {
        // -1 means no slave was named; DescribeFaults then shows the drive's own number plus one.
        long as = -1;
        if (w.size() == 3 && !arg(2, 0, 255, as))
            return error = "bad slave number for babble: " + w[2], false;
        f.babble = w[1] == "forever" ? kBabbleForever : static_cast<int>(v);
        f.babble_slave = static_cast<int>(as);
    } else {
        // Only the branch whose word and word count matched gets as far as reading numbers, so a
        // range message here belongs to the fault that was asked for.
        if (!range.empty()) return error = range, false;
        std::string all;
        for (const std::string& s : w) all += (all.empty() ? "" : " ") + s;
        return error = "bad fault: " + all, false;
    }
    return true;
}

bool IsFaultOption(const std::string& option) { return FindOption(option) != nullptr; }

bool ParseFaultOption(const std::string& option, const std::string& value, uint8_t& slave,
                      Faults& f, std::string& error) {
    const FaultOption* o = FindOption(option);
    if (o == nullptr) return error = "unknown fault option " + option, false;
    std::vector<std::string> parts = Split(value, ':');
    long s = 0;
    std::string range;
    if (!Number(parts[0], 0, 255, s, &range))
        return error = range.empty() ? option + " takes " + o->value + ", not '" + value + "'"
                                     : option + ": " + range,
               false;
    // Rebuilds the word form: "--exception" with "3:100-110:4" becomes exception 100 110 4, for
    // slave 3.
    std::vector<std::string> words = {o->word};
    if (option == "--exception" && parts.size() >= 2) {
        std::vector<std::string> range = Split(parts[1], '-');
        // A single register stands for a range of one: "3:100" covers 100 to 100.
        if (range.size() == 1) range.push_back(range[0]);
        words.insert(words.end(), range.begin(), range.end());
        words.insert(words.end(), parts.begin() + 2, parts.end());
    } else {
        words.insert(words.end(), parts.begin() + 1, parts.end());
    }
    if (!ParseFault(words, f, error)) {
        // Matches the wording produced by Number; changing it there alone would turn range errors
        // into the usage message.
        const bool out_of_range = error.find(" is out of range") != std::string::npos;
        return error = out_of_range ? option + ": " + error
                                    : option + " takes " + o->value + ", not '" + value + "'",
               false;
    }
    slave = static_cast<uint8_t>(s);
    return true;
}

std::vector<std::string> FaultOptionNames() {
    std::vector<std::string> out;
    for (const FaultOption& o : kFaultOptions) out.push_back(o.option);
    return out;
}

std::string FaultOptionsHelp(int indent) {
    const size_t column = indent + 34;
    std::string out;
    for (const FaultOption& o : kFaultOptions) {
        std::string left = std::string(indent, ' ') + o.option + " " + o.value;
        // Pads to the help column but keeps at least one space. "--exception
        // SLAVE:FIRST-LAST[:CODE]" has 35 characters against 34, so its help starts at indent +
        // 36, while its continuation line starts at indent + 34.
        left.resize(std::max(left.size() + 1, column), ' ');
        out += left;
        for (const char* c = o.help; *c; ++c)
            out += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
        out += "\n";
    }
    return out;
}

// Lists only faults that are on. Zero means off for delays, cut bytes, exception code and babble,
// but the substitute slave and function use a negative value, since 0 can be asked for.
std::vector<std::string> DescribeFaults(const Faults& f, uint8_t slave) {
    std::vector<std::string> out;
    char b[160];
    if (f.silent) out.push_back("silent");
    if (f.bad_crc) out.push_back("damaged CRC");
    if (f.delay_ms) out.push_back(std::to_string(f.delay_ms) + " ms before each reply");
    if (f.byte_delay_ms) out.push_back(std::to_string(f.byte_delay_ms) + " ms between reply bytes");
    if (f.other_slave >= 0) out.push_back("answers as slave " + std::to_string(f.other_slave));
    if (f.other_function >= 0)
        out.push_back("answers with function " + std::to_string(f.other_function));
    if (f.cut_bytes)
        out.push_back("the last " + std::to_string(f.cut_bytes) + " reply bytes missing");
    if (f.exception_code) {
        std::snprintf(b, sizeof b, "exception %u for registers %u to %u", f.exception_code,
                      f.exception_first, f.exception_last);
        out.push_back(b);
    }
    if (f.babble != 0) {
        // The mask wraps the default neighbour: slave 255 gives 0.
        const std::string as =
            std::to_string(f.babble_slave >= 0 ? f.babble_slave : (slave + 1) & 0xFF);
        out.push_back(f.babble == kBabbleForever
                          ? "frames for slave " + as + " without end, and no reply"
                          : std::to_string(f.babble) + " frames for slave " + as +
                                " before each reply");
    }
    return out;
}

// Equal limits are refused too: "-100:100" passes, "5:5" does not.
bool ParseLimits(const std::string& text, int32_t& negative, int32_t& positive,
                 std::string& error) {
    const std::vector<std::string> p = Split(text, ':');
    long a = 0, b = 0;
    if (p.size() != 2 || !Number(p[0], INT32_MIN, INT32_MAX, a) ||
        !Number(p[1], INT32_MIN, INT32_MAX, b) || a >= b)
        return error = "limits are NEGATIVE:POSITIVE with NEGATIVE < POSITIVE, not '" + text + "'",
               false;
    negative = static_cast<int32_t>(a);
    positive = static_cast<int32_t>(b);
    return true;
}

// Hexadecimal is read as a plain value, not a bit pattern: "0xFFFFFFFF" exceeds INT32_MAX and is
// refused rather than read as -1.
bool ParsePosition(const std::string& text, int32_t& out, std::string& error) {
    long v = 0;
    if (!Number(text, INT32_MIN, INT32_MAX, v))
        return error = "a position is a 32-bit count, not '" + text + "'", false;
    out = static_cast<int32_t>(v);
    return true;
}

// Names match exactly, including case. On success error keeps its earlier contents, unlike in
// ParseFault, so callers must go by the return value.
bool ParseProfile(const std::string& name, MotionProfile& out, std::string& error) {
    if (name == "servo") return out = MotionProfile::servo(), true;
    if (name == "stiff") return out = MotionProfile::stiff(), true;
    if (name == "ideal") return out = MotionProfile::ideal(), true;
    return error = "the motion profiles are servo, stiff and ideal, not '" + name + "'", false;
}

}  // namespace zetsim
