// zet --help for every command, and command lines zet refuses before any traffic.
#include <gtest/gtest.h>

#include <regex>

#include "zet_fixture.h"

namespace zettest {
namespace {

// Runs zet with help requests, version requests and malformed command lines, and checks the exit
// code and the text on standard output or standard error. Texts that need no drive are fetched
// with ZetBare. Runs that must stay off the line go through Zet, after which the request list of
// the simulated bus has to be empty. The command names below feed three checks: the list in the
// general help, the help of each command, and the hint expected after a usage error. A command
// missing here is therefore skipped by the first two and expected to give the general hint in the
// third.
const char* const kCommands[] = {"scan", "status", "servo", "move",  "param", "io",
                                 "reg",  "table",  "info",  "flash", "log",   "sim"};

TEST_F(ZetTest, GeneralHelpListsEveryCommandAndTheExitCodes) {
    // The first element spells out its type because bare braces give the compiler nothing to
    // deduce the list's element type from; the others then convert to it.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"help"}, {"-h"}}) {
        const Outcome o = ZetBare(words);
        EXPECT_EQ(o.exitCode, 0) << words[0];
        // The line break and two spaces before the name, and the space after it, tie the match to
        // the start of a row in the list. For "log", a mention of --log elsewhere in the text does
        // not count.
        for (const char* c : kCommands)
            EXPECT_NE(o.out.find(std::string("\n  ") + c + " "), std::string::npos) << c;
        EXPECT_NE(o.out.find("Exit codes:"), std::string::npos);
        EXPECT_NE(o.out.find("--device PATH"), std::string::npos);
    }
    for (const char* v : {"--version", "-V"}) {
        const Outcome version = ZetBare({v});
        EXPECT_EQ(version.exitCode, 0) << v;
        // regex_match has to cover the whole output, so an extra line or a missing final line
        // break fails too: "zet 1.2.3\n" passes, "zet 1.2\n" does not.
        EXPECT_TRUE(std::regex_match(version.out, std::regex("zet [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << v << ": " << version.out;
    }
    // No command at all: the same text, as an error.
    const Outcome none = ZetBare({});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("usage: zet"), std::string::npos);
}

TEST_F(ZetTest, TheManualPageHasExamplesAndSeeAlso) {
    const Outcome man = ZetBare({"help", "man"});
    EXPECT_EQ(man.exitCode, 0);
    // The line breaks on both sides make each heading a full line of the page, not a phrase inside
    // a paragraph.
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH COMMANDS",
                                ".SH EXIT STATUS", ".SH EXAMPLES", ".SH SEE ALSO"})
        EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    // The page is roff source, where a hyphen is written as \-, so the text searched for is
    // by\-id.
    EXPECT_NE(man.out.find("/dev/serial/by\\-id/"), std::string::npos) << "a stable device name";
}

TEST_F(ZetTest, EveryCommandHasItsHelpInBothForms) {
    for (const char* c : kCommands) {
        const Outcome a = ZetBare({c, "--help"});
        const Outcome b = ZetBare({"help", c});
        EXPECT_EQ(a.exitCode, 0) << c << a.err;
        // rfind with position 0 can match only at the very start, so this requires the usage line
        // to come first.
        EXPECT_EQ(a.out.rfind(std::string("usage: zet ") + c, 0), 0u) << c << ": " << a.out;
        // Short: the shared options and exit codes are one pointer away, not repeated.
        EXPECT_NE(a.out.find("the config file and the exit codes: zet --help."), std::string::npos)
            << c;
        // The search is case-sensitive: the pointer sentence checked above says "exit codes:" in
        // lower case and does not trip it, while the heading of the general help would.
        EXPECT_EQ(a.out.find("Exit codes:"), std::string::npos) << c;
        EXPECT_EQ(a.out, b.out) << c;
    }
    // Help never touches the line, even with a drive command's arguments.
    const Outcome o = Zet({"move", "abs", "--pos", "5", "--vel", "9", "--help"});
    EXPECT_EQ(o.exitCode, 0);
    // Without --help these words make a complete move, so an empty request list shows that help
    // wins over running the command.
    EXPECT_TRUE(bus().requests().empty());
}

// One refused command line, given without the program name, and the words its error must contain.
struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // part of the error on standard error
};

TEST_F(ZetTest, BadCommandLinesExitOneWithTheReasonAndSendNothing) {
    // Many rows sit one step outside a limit, to pin the limit itself: 31 where 30 is the highest
    // slave, 2147483648 for a signed 32-bit position, 0x100000000 for a 32-bit value. A row whose
    // message stops at "out of range" leaves the limits open.
    const UsageCase cases[] = {
        {{"bogus"}, "no command 'bogus'"},
        {{"help", "bogus"}, "no command 'bogus'"},
        {{"status", "--frobnicate"}, "unknown option --frobnicate for 'zet status'"},
        {{"status", "extra"}, "unexpected argument 'extra'"},
        {{"status", "--count", "3"}, "--count goes with --watch"},
        {{"--slave", "300", "status"}, "--slave: 300 is out of range 0 to 30"},
        {{"--slave", "31", "info"}, "--slave: 31 is out of range 0 to 30"},
        {{"--port", "x", "status"}, "--port: 'x' is not a number"},
        {{"--baud", "0", "status"}, "--baud: 0 is out of range"},
        {{"--log", "maybe", "status"}, "--log takes on or off"},
        {{"--port"}, "--port needs a value"},
        {{"servo"}, "missing on, off or reset"},
        {{"servo", "sideways"}, "zet servo takes on, off or reset, not 'sideways'"},
        {{"move"}, "missing the kind of move"},
        {{"move", "sideways"}, "unknown kind of move 'sideways'"},
        {{"move", "abs", "--vel", "100"}, "zet move abs needs --pos"},
        {{"move", "inc", "--pos", "100"}, "zet move inc needs --vel"},
        {{"move", "abs", "--pos", "1x", "--vel", "1"}, "--pos: '1x' is not a number"},
        {{"move", "abs", "--pos", "2147483648", "--vel", "1"}, "--pos: 2147483648 is out of range"},
        {{"move", "abs", "--pos", "1", "--vel", "-1"}, "--vel: -1 is out of range"},
        {{"move", "abs", "--pos", "1", "--vel", "1", "--timeout", "5"},
         "--timeout goes with --wait"},
        {{"move", "vel", "--vel", "10"}, "zet move vel needs --dir"},
        {{"move", "vel", "--vel", "10", "--dir", "up"},
         "--dir takes +, pos or positive (sent as 1), -, neg or negative (sent as 0), or the "
         "direction byte 0 to "
         "255, not 'up'"},
        {{"move", "vel", "--vel", "10", "--dir", "256"}, "--dir: 256 is out of range 0 to 255"},
        {{"move", "abs", "--pos", "1", "--vel", "1", "--no-stop"}, "--no-stop goes with --wait"},
        {{"move", "abs", "--pos", "1", "--vel", "1", "--record", "r.csv"},
         "--record goes with --wait"},
        {{"move", "abs", "--pos", "1", "--vel", "1", "--wait", "--period", "5"},
         "--period goes with --record"},
        {{"status", "--csv"}, "--csv goes with --watch"},
        {{"status", "--watch", "--csv", "--json"}, "--json and --csv exclude each other"},
        {{"reg", "read"}, "missing the register"},
        {{"reg", "read", "65535", "2", "--dword"}, "the registers run past 65535"},
        {{"reg", "read", "0", "126"}, "count: 126 is out of range 1 to 125"},
        {{"reg", "write", "1000", "1"},
         "register 1000 cannot be written: the library writes registers only"},
        {{"reg", "write", "5001", "1"}, "register 5001 cannot be written"},
        {{"reg", "write", "1041", "65536"}, "value: 65536 is out of range -32768 to 65535"},
        {{"reg", "poke"}, "zet reg takes read or write, not 'poke'"},
        {{"move", "stop", "--wait"}, "unknown option --wait for 'zet move stop'"},
        {{"param", "get"}, "missing the parameter number"},
        {{"param", "get", "256"}, "parameter number: 256 is out of range 0 to 255"},
        {{"param", "get", "9-3"}, "runs backwards"},
        {{"param", "set", "3"}, "missing the value"},
        {{"param", "set", "3", "0x100000000"}, "value: 0x100000000 is out of range"},
        {{"io", "set", "9", "1"}, "output register: 9 is out of range 0 to 8"},
        {{"io", "set", "1", "65536"}, "value: 65536 is out of range 0 to 65535"},
        {{"table", "set", "0"}, "needs at least one FIELD=VALUE"},
        {{"table", "set", "0", "dw99=1"}, "unknown field 'dw99'"},
        {{"table", "set", "0", "dw0"}, "'dw0' is not FIELD=VALUE"},
        {{"table", "set", "0", "w12=70000"}, "w12: 70000 is out of range 0 to 65535"},
        {{"table", "run", "1", "--mode", "4"}, "--mode: 4 is out of range 1 to 3"},
        {{"table", "run", "1", "--no-stop"}, "--no-stop goes with --wait"},
        {{"table", "load"}, "missing the CSV file"},
        {{"flash", "write"}, "missing the file to write"},
        {{"flash", "burn"}, "zet flash takes write, erase or status"},
        {{"log", "msg", "hi", "--level", "2"}, "written only at log level 2 or more"},
        {{"sim", "--slaves", "1", "--silent", "3"},
         "a fault for slave 3, which the bus does not have"},
        {{"sim", "--delay", "1"}, "--delay takes SLAVE:VALUE"},
        {{"sim", "--babble", "1"}, "--babble takes SLAVE:N[:AS]"},
        {{"sim", "--babble", "1:0"}, "--babble: 0 is out of range"},
    };
    for (const UsageCase& c : cases) {
        std::string line;
        // The expected hint starts as the general one and changes at most once, to that of the
        // first word that is a command name.
        std::string help = "(zet --help lists the commands and options)";
        for (const std::string& w : c.args) {
            line += w + " ";
            // The second character tells whether the hint is still the general one: 'z' in "(zet",
            // 'e' in "(see". For --slave 300 status, the first two words match no command and
            // "status" then gives "(see 'zet status --help')". Option words such as --log differ
            // from the command log and are passed over. Lines that begin with help keep the
            // general hint.
            for (const char* name : kCommands)
                if (w == name && help[1] == 'z' && c.args[0] != "help")
                    help = "(see 'zet " + w + " --help')";
        }
        const Outcome o = Zet(c.args);
        EXPECT_EQ(o.exitCode, 1) << line << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << line << "\nstderr: " << o.err;
        EXPECT_NE(o.err.find(help), std::string::npos)
            << line << "\nwants " << help << " in " << o.err;
    }
    // Checked once after all rows, since they share one bus. A failure here does not tell which
    // row sent the request.
    EXPECT_TRUE(bus().requests().empty()) << "a refused command line reached the drives";
}

}  // namespace
}  // namespace zettest
