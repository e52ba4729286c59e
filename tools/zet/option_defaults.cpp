/*
 * Collects defaults for port, slave, baud and device, first from the config file and then from the
 * environment. Each value passes through Apply to Set, which checks it and stores it in Globals.
 * Later sources overwrite earlier ones, so the environment has to be read last. A value that fails
 * its check leaves the field as it was and is noted under its key in the caller's DefaultProblems.
 */
#include "option_defaults.h"

#include <cstdlib>
#include <fstream>

#include "args.h"
#include "errors.h"
#include "session.h"

namespace zet {

namespace {

std::string Trimmed(const std::string& s) {
    // The \r matters for files with CR LF line ends: where getline cuts only at the LF, the CR
    // would otherwise end up in the value.
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The value of a config line: an inline comment (a '#' after a blank, outside
// quotes) dropped, then one pair of surrounding quotes ("..." or '...').
std::string ConfigValue(const std::string& raw) {
    std::string v;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == 0 && c == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) break;
        if (c == '"' || c == '\'') {
            // A quote opens only as the first thing in the value, so an apostrophe further in is
            // an ordinary character. With '/tmp/a # b' # bench the first # is kept because quote
            // is set, the second ends the loop, and /tmp/a # b comes out.
            if (quote == 0 && Trimmed(v).empty())
                quote = c;
            else if (quote == c)
                quote = 0;
        }
        v += c;
    }
    v = Trimmed(v);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    return v;
}

// One setting by its key; `where` names its source in messages.
void Set(Globals& g, const std::string& key, const std::string& value, const std::string& where) {
    if (key == "port") {
        g.port = static_cast<int>(ParseInteger(value, kPortMin, kPortMax, where));
    } else if (key == "slave") {
        g.slave = static_cast<int>(ParseInteger(value, 0, 30, where));
    } else if (key == "baud") {
        g.baud = static_cast<uint32_t>(ParseInteger(value, 1, UINT32_MAX, where));
        g.baudGiven = true;
    } else if (key == "device") {
#if defined(_WIN32)
        throw UsageError(where + ": there is no device setting on Windows (port N is COMN)");
#else
        if (value.empty()) throw UsageError(where + " needs a path");
        g.device = value;
#endif
    } else {
        throw UsageError(where + ": unknown setting '" + key + "' (device, port, baud, slave)");
    }
}

// A bad value is kept as the key's problem rather than thrown: the command line
// may still give the option, and then the default does not matter.
void Apply(Globals& g, const std::string& key, const std::string& value, const std::string& where,
           DefaultProblems& problems) {
    try {
        Set(g, key, value, where);
        // A good value clears what an earlier source left: after baud = fast in the file,
        // ZET_BAUD=115200 removes the problem.
        problems.erase(key);
    } catch (const ToolError& e) {
        // An unknown key has no option that could override it, so its error goes straight to the
        // caller.
        if (key != "port" && key != "slave" && key != "baud" && key != "device") throw;
        problems[key] = e.what();
    }
}

}  // namespace

std::string ConfigFilePath() {
#if defined(_WIN32)
    const char* appData = std::getenv("APPDATA");
    return appData != nullptr && appData[0] != '\0' ? std::string(appData) + "\\zet\\config"
                                                    : std::string();
#else
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is passed over, and HOME is tried instead.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/zet/config";
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.config/zet/config"
                                             : std::string();
#endif
}

void ApplyOptionDefaults(Globals& g, DefaultProblems& problems) {
    const std::string file = ConfigFilePath();
    if (!file.empty()) {
        // A missing file gives no lines and so no error.
        std::ifstream in(file);
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            const std::string t = Trimmed(line);
            if (t.empty() || t[0] == '#') continue;
            const std::size_t eq = t.find('=');
            const std::string where = file + ":" + std::to_string(lineNo);
            if (eq == std::string::npos)
                throw UsageError(where + ": '" + t + "' is not key = value");
            Apply(g, Trimmed(t.substr(0, eq)), ConfigValue(t.substr(eq + 1)), where, problems);
        }
    }
    const char* const keys[] = {"device", "port", "baud", "slave"};
    const char* const names[] = {"ZET_DEVICE", "ZET_PORT", "ZET_BAUD", "ZET_SLAVE"};
    // The two arrays are paired by index. These values skip ConfigValue, so quotes and # in them
    // are taken literally.
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        if (v != nullptr && v[0] != '\0') Apply(g, keys[i], v, names[i], problems);  // empty: unset
    }
}

}  // namespace zet
