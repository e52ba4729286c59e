// zet: a command-line tool for servo drives on a serial bus, through zetmotion.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "args.h"
#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "session.h"
#include "text.h"

#ifndef ZET_VERSION
// Stands in when the build defines no version; --version and the manual page print it.
#define ZET_VERSION "unknown"
#endif

namespace zet {

namespace {

// The command being run, so that a usage error can name its help.
const Command* g_running = nullptr;

// Shared by the general help and the manual page. It contains %APPDATA%, so it must be passed to
// printf as an argument and not as the format.
const char kGlobalHelp[] =
    "Options for every command (before or after it):\n"
    "  --port N        port number, 0 to 255 (default 1): COMn on Windows; on POSIX\n"
    "                  the device given with --device, else /dev/ttyS<N-1>\n"
#if !defined(_WIN32)
    "  --device PATH   the device port N opens (ZET_SetPortDevice), e.g. the\n"
    "                  terminal that 'zet sim' prints, or a network address:\n"
    "                  tcp://HOST:PORT, rfc2217://HOST:PORT (docs/network.md)\n"
#endif
    "  --parity none|even|odd, --stop 1|2\n"
    "                  the line's framing (default 8N1)\n"
    "  --latency MS    milliseconds added to every reply budget (a slow link)\n"
    "  --slave S       slave number of the drive, 0 to 30 (default 1)\n"
    "  --baud B        baud rate (default 115200)\n"
    "  --log-dir DIR, --log-name NAME, --log-level N, --log on|off\n"
    "                  log settings of this run, see 'zet log --help'\n"
    "  --help, -h      help; 'zet COMMAND --help' for one command; 'zet help man'\n"
    "                  prints the manual page\n"
    "  --version, -V   the version of zet\n"
    "Defaults of --device, --port, --baud and --slave come from the environment\n"
    "(ZET_DEVICE, ZET_PORT, ZET_BAUD, ZET_SLAVE), else from the config file\n"
    "($XDG_CONFIG_HOME/zet/config or ~/.config/zet/config; Windows\n"
    "%APPDATA%\\zet\\config) with lines such as 'device = /dev/ttyUSB0'.\n";

// The numbers are typed out here while the code returns the kExit constants, so a change to one
// needs the same change in the other.
const char kExitHelp[] =
    "Exit codes: 0 done; 1 bad command line; 2 the port did not open; 3 the drive\n"
    "did not answer the identification request (not attached); 4 the drive did not\n"
    "answer, its reply was damaged or the connection failed; 5 the drive refused\n"
    "the request or is in alarm; 6 a file could not be read or written, or its\n"
    "content is wrong; 7 a wait ran out, or a motion ended away from its target;\n"
    "8 the simulator did not start; 130 interrupted by Ctrl-C during a wait or a\n"
    "flash write.\n";

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing, so that a pipe does not take the usage text for a result.
void GeneralHelp(std::FILE* to) {
    std::fprintf(to, "usage: zet [options] COMMAND [arguments]\n\nCommands:\n");
    for (const Command* c : AllCommands()) std::fprintf(to, "  %-8s %s\n", c->name, c->summary);
    std::fprintf(to, "\n%s\n%s", kGlobalHelp, kExitHelp);
}

// One command's help: its own text and a pointer to what every command shares,
// so that it fits on a screen.
void CommandHelp(const Command& c) {
    std::printf("%s\n%s", c.help,
                "Options of every command (--port, --device, --slave, --baud, --log...),\n"
                "the config file and the exit codes: zet --help.\n");
}

// Text for a troff .nf block: backslashes escaped, no line read as a request.
std::string Troff(const std::string& text) {
    std::string out;
    // True at the start because callers put the text right after a line break.
    bool lineStart = true;
    for (const char c : text) {
        // A dot or quote is special to troff only at the start of a line. The zero-width \& before
        // it makes ".nf" come out as text, while the dot in "a.b" needs nothing.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            // The escapes are added to the output and not scanned again, so "a\b" gives "a\eb" and
            // "--port" gives "\-\-port".
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// The manual page (zet.1), made of the same texts as the help.
void ManPage() {
    // The page's own requests are written raw, while the shared texts pass through Troff. Such a
    // text must end in a newline: otherwise the .fi after it would stand at the end of its last
    // line and be printed instead of obeyed.
    std::printf(".TH ZET 1 \"\" \"zet %s\" \"User Commands\"\n", ZET_VERSION);
    std::printf(
        ".SH NAME\nzet \\- servo drives on a serial bus from the command line (zetmotion)\n");
    std::printf(
        ".SH SYNOPSIS\n.B zet\n[options] COMMAND [arguments]\n.br\n.B zet\nCOMMAND \\-\\-help\n");
    std::printf(
        ".SH DESCRIPTION\nzet scans a bus, shows status, moves drives, edits parameters, raw "
        "registers and\n"
        "the position table, writes firmware and runs a simulated bus, through the zetmotion "
        "library.\n");
    std::printf(".PP\n.nf\n");
    // Troff gets the finished line, padding included, so the columns match those of GeneralHelp;
    // the .nf above keeps troff from joining the lines.
    for (const Command* c : AllCommands())
        std::printf("%s", Troff(Format("%-8s %s\n", c->name, c->summary)).c_str());
    std::printf(".fi\n.SH OPTIONS\n.nf\n%s.fi\n.SH COMMANDS\n", Troff(kGlobalHelp).c_str());
    for (const Command* c : AllCommands())
        std::printf(".SS %s\n.nf\n%s.fi\n", c->name, Troff(c->help).c_str());
    std::printf(".SH EXIT STATUS\n.nf\n%s.fi\n", Troff(kExitHelp).c_str());
    std::printf(
        ".SH ENVIRONMENT\n.nf\n%s.fi\n",
        Troff("ZET_DEVICE, ZET_PORT, ZET_BAUD, ZET_SLAVE   defaults of --device, --port, --baud, "
              "--slave\n"
              "XDG_CONFIG_HOME   the config file is $XDG_CONFIG_HOME/zet/config\n"
              "XDG_STATE_HOME    the logs go to $XDG_STATE_HOME/zet/ unless the library's folder\n"
              "                  $XDG_STATE_HOME/KESTRAV/Pellarino/ exists\n")
            .c_str());
    std::printf(
        ".SH FILES\n.nf\n%s.fi\n",
        Troff("~/.config/zet/config            defaults: lines such as 'device = /dev/ttyUSB0'\n"
              "~/.local/state/zet/             zet's own log folder ('zet log where' tells)\n")
            .c_str());
    std::printf(
        ".SH EXAMPLES\n.nf\n%s.fi\n",
        Troff(
            "zet sim --count 2 --link /tmp/zetbus &     a simulated bus to try things on\n"
            "zet --device /tmp/zetbus scan               which drives answer\n"
            "zet --device /dev/serial/by-id/usb-FTDI_X-if00-port0 status\n"
            "                                            one snapshot of drive 1 (a stable name)\n"
            "zet servo on && zet move abs --pos 20000 --vel 10000 --wait\n"
            "                                            move and wait for the target\n"
            "zet status --watch --json | jq .actual     positions for a script\n"
            "zet table dump > table.csv                  the position table to edit,\n"
            "zet table load table.csv --save             and back into the drive's ROM\n"
            "zet --slave 2 servo reset                   clear drive 2's alarm\n")
            .c_str());
    // Not passed through Troff, so that its .br is obeyed: text added here must bring its own
    // escapes and start no line with a dot by accident.
    std::printf(".SH SEE ALSO\n%s\n",
                "zetmotion-sim (the simulator program), pkg-config(1), bash(1) completion.\n"
                ".br\n"
                "docs/reference.md (the functions, the zet tool, exit codes, the CSV and JSON\n"
                "fields) and docs/usage.md (installing, linking, the simulator) in the\n"
                "zetmotion sources; the headers zetmotion.h, zetmotion_text.h and\n"
                "zetmotion_drive.h.");
}

// Handles the command line in a fixed order: version, shared options, command name, help, then the
// command itself. Usage errors leave as exceptions, and main below turns them into messages and
// exit codes.
int Main(const std::vector<std::string>& words) {
    ArgList args(words);
    const bool help = args.TakeFlag("--help") || args.TakeFlag("-h");
    // Answered before the shared options are read, so a bad one cannot keep the version from being
    // printed.
    if (args.TakeFlag("--version") || args.TakeFlag("-V")) {
        std::printf("zet %s\n", ZET_VERSION);
        return kExitOk;
    }
    // A bad shared option names the help of the command it came with.
    for (const std::string& w : words) {
        // The first word that names a command wins, wherever it stands, and the pointer ends up
        // null when no word does. It serves just for the hint that main prints if TakeGlobals
        // throws.
        if ((g_running = FindCommand(w)) != nullptr) break;
    }
    const Globals g = TakeGlobals(args, !help);
    // Cleared again, because the word found above may not be the command: errors from here to the
    // real lookup point to the general help.
    g_running = nullptr;
    const auto name = args.TakePositional();
    if (!name) {
        // Without a command, --help is a request that succeeds with exit code 0; a bare "zet" is a
        // usage error.
        if (help) {
            GeneralHelp(stdout);
            return kExitOk;
        }
        GeneralHelp(stderr);
        return kExitUsage;
    }
    // "help" is handled here, ahead of the lookup, and so is its topic "man"; other topics must be
    // names that FindCommand knows.
    if (*name == "help") {
        const auto topic = args.TakePositional();
        if (!topic) {
            GeneralHelp(stdout);
            return kExitOk;
        }
        if (*topic == "man") {
            ManPage();
            return kExitOk;
        }
        const Command* c = FindCommand(*topic);
        if (c == nullptr) throw UsageError("no command '" + *topic + "'");
        CommandHelp(*c);
        return kExitOk;
    }
    const Command* c = FindCommand(*name);
    // The size test leaves a lone "-" to the plain "no command" message below.
    if (c == nullptr && name->size() > 1 && (*name)[0] == '-') {
        // A short or unknown option before the command, e.g. "-s 3".
        throw UsageError("unknown option '" + *name +
                         "' (zet's options are long ones: --slave, --port, "
                         "--device, --baud, ...)");
    }
    if (c == nullptr) {
#if defined(_WIN32)
        if (*name == "sim") throw UsageError("'zet sim' exists only on POSIX systems");
#endif
        throw UsageError("no command '" + *name + "'");
    }
    // Tested after the lookup, so --help with a misspelt command reports the name instead of
    // printing help for nothing.
    if (help) {
        CommandHelp(*c);
        return kExitOk;
    }
    // Stays set while the command runs, so that a usage error thrown inside it is answered with
    // that command's own help hint.
    g_running = c;
    return c->run(g, args);
}

}  // namespace

}  // namespace zet

namespace {

// A script that asked for JSON gets its failure as JSON too, on standard
// output where it reads the result: {"error": "...", "exit": 4}.
void JsonError(const std::vector<std::string>& words, const std::string& message, int exitCode) {
    bool json = false;
    // Looks at the raw words, because the error may have come before the options were parsed;
    // --json counts at whatever place it stands.
    for (const std::string& w : words) json = json || w == "--json";
    if (!json) return;
    std::printf("%s\n",
                zet::JsonObject().Text("error", message).Int("exit", exitCode).Str().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own name is left out, so words starts with the first argument.
    std::vector<std::string> words(argv + 1, argv + argc);
    try {
        return zet::Main(words);
    } catch (const zet::ToolError& e) {
        JsonError(words, e.what(), e.exitCode());
        // Standard output is buffered, and standard error is not: without the flush, the message
        // could appear ahead of output printed earlier when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "zet: %s\n", e.what());
        if (e.exitCode() == zet::kExitUsage) {
            // g_running is null if the error came before a command was settled, for example for an
            // unknown command name; the general hint is given then.
            if (zet::g_running != nullptr) {
                std::fprintf(stderr, "(see 'zet %s --help')\n", zet::g_running->name);
            } else {
                std::fprintf(stderr, "(zet --help lists the commands and options)\n");
            }
        }
        return e.exitCode();
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this one sees just what is not a ToolError. Such an
        // exception brings no exit code, hence the fixed one.
        JsonError(words, e.what(), zet::kExitNoAnswer);
        std::fflush(stdout);
        std::fprintf(stderr, "zet: %s\n", e.what());
        return zet::kExitNoAnswer;
    }
}
