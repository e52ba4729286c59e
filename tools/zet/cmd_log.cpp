// zet log: where a port's log is, a line of one's own in it, its last lines.
#include <cstdio>
#include <deque>
#include <fstream>

#include "command.h"
#include "errors.h"
#include "log_location.h"
#include "port_log_reader.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Finds a port's log file, adds a message to it or prints its last lines. RunLog picks the
// subcommand, and all three get the file's path from FindLogLocation. Msg is the one that opens
// the port: it writes through the library and then reads the file back to prove the line arrived.
// Tail reads the file directly and needs no session, while Where creates one just to check a given
// folder.
int Where(const Globals& g, ArgList& args) {
    args.Finish("zet log where");
    if (g.logDir) Session check(g);  // refuses a folder that does not exist, as the library does
    const LogLocation loc = FindLogLocation(g);
    std::printf("log of port %d: %s\n", g.port, loc.file.c_str());
    std::printf("  folder: %s\n", loc.why.c_str());
    // Whether the file is there, and whether it can be: never a file that is not.
    std::string problem;
    // An unset option counts as logging on; the branch needs an explicit "off".
    if (g.logEnabled && !*g.logEnabled) {
        problem = "the log is switched off (--log off): nothing is written";
    } else {
        problem = LogWriteProblem(loc);
        if (!problem.empty()) problem = "not written: " + problem;
    }
    // A write problem comes before the file test, so a file left from earlier runs is not reported
    // as present while new lines could not reach it.
    if (!problem.empty()) {
        std::printf("  state: %s\n", problem.c_str());
    } else if (!FileExists(loc.file)) {
        std::printf("  state: no file yet (the first command on the port makes it)\n");
    } else {
        std::printf("  state: present\n");
    }
    std::printf("  older parts: the same name with _1, _2, ... before .txt\n");
    return kExitOk;
}

// Writes one message and reports success from the file's contents, since the library call gives no
// result that is used here. The refusals come before the session, so a message that could not be
// logged does not open the port.
int Msg(const Globals& g, ArgList& args) {
    int32_t level = 0;
    if (auto v = args.TakeValue("--level")) level = ParseInt32(*v, "--level");
    const std::string text = args.NeedPositional("the message text");
    args.Finish("zet log msg");
    // An unset log level counts as 0, which lets a message of the default level 0 through. With
    // "--level 2" and no --log-level the test below is 2 > 0 and the command is refused.
    const int32_t logLevel = g.logLevel.value_or(0);
    if (g.logEnabled && !*g.logEnabled)
        throw UsageError("the log is switched off (--log off): nothing to write");
    if (level > logLevel) {
        throw UsageError(
            Format("a message of level %d is written only at log level %d or more, and the "
                   "log level is %d (set it with --log-level)",
                   static_cast<int>(level), static_cast<int>(level), static_cast<int>(logLevel)));
    }

    Session s(g, LogUse::Write);
    const std::string file = FindLogLocation(g).file;
    PortLogReader reader(file);
    s.Open();
    // Marked after Open and right before the write, so lines logged while the port opens are not
    // mistaken for the result of this message.
    reader.Mark();
    ZET_PrintCustomLog(g.port, level, ToWide(text).c_str());
    // Said only once the line is in the file (the library flushes it at once).
    const std::string head = Format("CUSTOM MSG (P%d):", g.port);
    for (const std::string& line : reader.TakeLines()) {
        // Searches the whole line because other text may stand before the marker; substr(at) then
        // drops that part from the output. For port 3 the marker is "CUSTOM MSG (P3):".
        const std::size_t at = line.find(head);
        if (at != std::string::npos) {
            std::printf("wrote \"%s\" to %s\n", line.substr(at).c_str(), file.c_str());
            return kExitOk;
        }
    }
    // Reached when none of the new lines holds the marker, including when there are no new lines.
    throw ToolError(kExitFile, "the line did not reach " + file + ": nothing was written");
}

// Keeps a sliding window over the file, so memory is bounded by the number of lines asked for and
// not by the size of the log. An empty file prints nothing and still succeeds.
int Tail(const Globals& g, ArgList& args) {
    std::size_t lines = 20;
    if (auto v = args.TakeValue("--lines"))
        lines = static_cast<std::size_t>(ParseInteger(*v, 1, 100000, "--lines"));
    args.Finish("zet log tail");
    const LogLocation loc = FindLogLocation(g);
    // Binary mode leaves line endings untouched on every platform; the loop below removes the
    // carriage return itself.
    std::ifstream in(loc.file, std::ios::binary);
    if (!in)
        throw ToolError(kExitFile, "cannot read " + loc.file + " (no log yet for port " +
                                       std::to_string(g.port) + "?)");
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        // The empty test must come first, because back() on an empty string is undefined.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        last.push_back(line);
        if (last.size() > lines) last.pop_front();
    }
    for (const std::string& l : last) std::printf("%s\n", l.c_str());
    return kExitOk;
}

// A bare "zet log" means where, the subcommand that writes nothing.
int RunLog(const Globals& g, ArgList& args) {
    const std::string what = args.TakePositional().value_or("where");
    if (what == "where") return Where(g, args);
    if (what == "msg") return Msg(g, args);
    if (what == "tail") return Tail(g, args);
    throw UsageError("zet log takes where, msg or tail, not '" + what + "'");
}

}  // namespace

const Command kLogCommand = {
    "log", "find a port's log, write a message to it, show its end",
    "usage: zet log [where]\n"
    "       zet log msg TEXT [--level L]\n"
    "       zet log tail [--lines N]\n"
    "\n"
    "  where   prints the log file of the port and how its folder was chosen\n"
    "  msg     opens the port and writes \"CUSTOM MSG (P<n>):TEXT\" to its log\n"
    "          (ZET_PrintCustomLog); a message of level L (default 0) is written\n"
    "          only when the log level reaches L\n"
    "  tail    prints the last N (default 20) lines of the port's log\n"
    "\n"
    "The library keeps its log settings per process, so they are options of every\n"
    "zet command (see 'zet --help'):\n"
    "  --log-dir DIR     folder of the log files (ZET_SetLogPath); it must exist\n"
    "  --log-name NAME   base name of the log files (ZET_SetLogFileName)\n"
    "  --log-level N     result lines of drive functions (ZET_SetLogLevel): 0 none,\n"
    "                    1 changes of stored data, 2 also actions and motion,\n"
    "                    3 also reads\n"
    "  --log on|off      logging on (the default) or off (ZET_EnableLog)\n",
    RunLog};

}  // namespace zet
