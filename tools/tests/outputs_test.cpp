// zet for scripts and for less typing: JSON and CSV outputs, recording a move,
// raw registers, spreadsheet CSV, defaults from the environment and the config
// file, and a watch that outlives its device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "zet_fixture.h"

namespace zettest {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Splits at LF and keeps a CR if there is one. The final newline adds no empty entry: "a\nb\n"
// gives two lines, so the size can be compared with a count of rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// One line per command: the JSON a script gets, field by field.
TEST_F(ZetTest, JsonOutputsCarryTheValuesAsNumbers) {
    // 0x105 is 261 in decimal, the number expected in the JSON of both status and io.
    drive(1).set_inputs(0x105);
    // The working value and the stored value of parameter 7 differ on purpose, so swapping "value"
    // and "rom" in the output would be noticed.
    drive(1).set_parameter(7, -5);
    drive(1).set_rom_parameter(7, 9);
    const std::string device = "\"device\": \"" + bus().device_path() + "\"";
    // Each command has one or more parts that must appear in its output. Where a part runs from
    // the opening brace to the newline it fixes the field order and spacing too; the others pin
    // only the telling pieces. The identity 23041 is 0x5A01 in decimal.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> parts;
    } cases[] = {
        {{"status", "--json"},
         {"{\"port\": 1, " + device +
          ", \"slave\": 1, \"axis\": 8, \"axis_bits\": [\"in-position\"], \"command\": 0, "
          "\"actual\": 0, \"following_error\": 0, \"velocity\": 0, \"inputs\": 261, \"outputs\": "
          "0, \"status_word\": 0}\n"}},
        {{"param", "get", "7", "--rom", "--json"},
         {"{\"parameter\": 7, \"value\": -5, \"rom\": 9}\n"}},
        {{"io", "--json"},
         {"{\"port\": 1, " + device + ", \"slave\": 1, \"inputs\": 261, \"outputs\": 0}\n"}},
        {{"info", "--json"},
         {"\"identity\": 23041, \"text\": \"ZETSIM SERVO DRIVE\"", "\"register9\": 10000"}},
        {{"scan", "--slaves", "1-3", "--json"},
         {"\"drives\": [{\"slave\": 1, \"identity\": 23041, \"text\": \"ZETSIM SERVO DRIVE\"}, "
          "{\"slave\": 2, ",
          "\"problems\": []}\n"}},
        {{"table", "dump", "--items", "0-1", "--json"},
         {"{\"item\": 0, \"dw0\": 0, ", "\"w56\": 0}\n{\"item\": 1, "}},
        {{"reg", "read", "1002", "--dword", "--json"},
         {"{\"register\": 1002, \"value\": 0, \"signed\": 0}\n"}},
    };
    for (const auto& c : cases) {
        const Outcome o = Zet(c.args);
        // A failed expectation does not stop the loop, so one broken command does not hide the
        // results of the others.
        EXPECT_EQ(o.exitCode, 0) << c.args[0] << ": " << o.err;
        for (const std::string& p : c.parts)
            EXPECT_TRUE(Has(o.out, p)) << c.args[0] << ": no " << p << " in\n" << o.out;
    }
}

TEST_F(ZetTest, WatchesGiveTimedJsonOrCsvLines) {
    // The count makes the watch end by itself after three readings, so no signal is needed.
    const Outcome json = Zet({"status", "--watch", "--count", "3", "--interval", "20", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Which drive, and the time with its offset from UTC.
    const std::regex object(
        "\\{\"port\": 1, \"device\": \"" + bus().device_path() +
        "\", \"slave\": 1, \"time\": \"[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})\", "
        "\"t\": [0-9]+\\.[0-9]{3}, \"axis\": 8, .*\\}");
    ASSERT_EQ(Lines(json.out).size(), 3u) << json.out;
    // regex_match has to cover the whole line, so text before or after the object fails. The
    // fields after "axis" are left open by the wildcard.
    for (const std::string& l : Lines(json.out)) EXPECT_TRUE(std::regex_match(l, object)) << l;

    const Outcome csv = Zet({"status", "--watch", "--count", "2", "--interval", "20", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<std::string> rows = Lines(csv.out);
    // Two readings give three rows because the header is printed once. The size is asserted since
    // rows[0] and rows[2] are indexed below.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0],
              "port,device,slave,t,time,axis,command,actual,following_error,velocity,inputs,"
              "outputs,status_word");
    // Numbers in decimal, as in the JSON lines.
    EXPECT_TRUE(
        std::regex_match(rows[2], std::regex("1," + bus().device_path() +
                                             ",1,[0-9]+\\.[0-9]{3},[0-9T:.+Z-]+,8,0,0,0,0,0,0,0")))
        << rows[2];
}

// The recording of a move: the header the plot command reads, and rows whose
// time grows and whose positions run from the start to the target.
TEST_F(ZetTest, AMoveIsRecordedWhileZetWaits) {
    // The axis is switched on first, so that the recorded move can run.
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    // From 0 to 8000 at 20000 per second takes about 0.4 s, which at one sample per 20 ms makes
    // some 20 rows.
    const Outcome o = Zet({"move", "abs", "--pos", "8000", "--vel", "20000", "--wait", "--record",
                           "run.csv", "--period", "20"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "recorded ")) << o.out;
    EXPECT_TRUE(Has(o.out, " samples every 20 ms in run.csv\n")) << o.out;
    // The relative name given to zet is found in the test's folder, because zet runs with that
    // folder as its working directory.
    const std::vector<std::string> rows = Lines(ReadFile(dir().File("run.csv")));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0], "t,command,actual,following_error,velocity");
    // Below any real time, so the strict comparison also holds for a first row at t = 0.
    double lastT = -1;
    int firstActual = 0, lastActual = 0, lastCommand = 0;
    // Row 0 is the header, so the samples begin at 1.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        double t = 0;
        int command = 0, actual = 0, error = 0, velocity = 0;
        // sscanf returns the number of fields it converted; a missing or non-numeric column gives
        // less than 5 and ends the test with the row shown.
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%lf,%d,%d,%d,%d", &t, &command, &actual, &error,
                              &velocity),
                  5)
            << rows[i];
        // Strictly greater: two samples with the same time would fail.
        EXPECT_GT(t, lastT) << rows[i];
        lastT = t;
        if (i == 1) firstActual = actual;
        lastActual = actual;
        lastCommand = command;
    }
    // The first sample lies before the target, so recording began while the move was still under
    // way or not yet started.
    EXPECT_LT(firstActual, 8000);
    // The last row must show the axis at its target, so the recording may not stop before the move
    // has ended.
    EXPECT_EQ(lastActual, 8000);
    EXPECT_EQ(lastCommand, 8000);
    // About 0.4 s of motion sampled every 20 ms: more than a handful of rows.
    EXPECT_GE(rows.size(), 10u) << rows.size();

    // A file that cannot be written stops zet before anything moves.
    const Outcome bad = Zet({"move", "abs", "--pos", "0", "--vel", "1000", "--wait", "--record",
                             dir().File("no/such/dir.csv")});
    EXPECT_EQ(bad.exitCode, 6) << bad.err;
    // The refused command asked for position 0. The commanded position still being that of the
    // first move shows that the file is opened before the drive gets its order.
    EXPECT_EQ(drive(1).state().command_pos, 8000);
}

TEST_F(ZetTest, RawRegistersAreReadInEveryViewAndWrittenThroughTheirFunction) {
    // 0xFFF9 is 65529 unsigned and 65529 - 65536 = -7 signed. Register 1016 is left alone and
    // reads 0.
    drive(1).set_register(1017, 0xFFF9);
    // The lower address holds the upper word: FFFF then FFFE reads as 0xFFFFFFFE, which is
    // 4294967294 or -2. In the other order it would be 0xFFFEFFFF.
    drive(1).set_registers(1002, {0xFFFF, 0xFFFE});
    const Outcome words = Zet({"reg", "read", "1016", "2"});
    ASSERT_EQ(words.exitCode, 0) << words.err;
    EXPECT_EQ(words.out,
              "register 1016: 0  (0x0000, signed 0)\nregister 1017: 65529  (0xFFF9, signed -7)\n");
    // 0x3EA is 1002, so the register number may be given in hex.
    const Outcome pair = Zet({"reg", "read", "0x3EA", "--dword"});
    EXPECT_EQ(pair.out, "registers 1002-1003: 4294967294  (0xFFFFFFFE, signed -2)\n") << pair.err;

    // The answer names what lies behind each address. Parameter 7 is 32 bits wide, so writing at
    // 5014 covers 5015 as well. Items take 32 registers each from 10000, so 10039 = 10000 + 32 + 7
    // is item 1, and register 7 of an item is the word at byte 14, w14.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } writes[] = {
        {{"reg", "write", "5014", "-3"},
         "registers 5014-5015 (parameter 7): 4294967293  (0xFFFFFFFD, signed -3)\n"},
        {{"reg", "write", "1044", "0x8001"},
         "register 1044 (output register 3): 32769  (0x8001, signed -32767)\n"},
        {{"reg", "write", "10039", "-1"},
         "register 10039 (item 1 field w14): 65535  (0xFFFF, signed -1)\n"},
    };
    for (const auto& w : writes) {
        const Outcome o = Zet(w.args);
        EXPECT_EQ(o.exitCode, 0) << w.args[2] << o.err;
        EXPECT_EQ(o.out, w.out);
    }
    // The printed text alone could echo the request, so the values are also read from the
    // simulated drive.
    EXPECT_EQ(drive(1).get_parameter(7), -3);
    EXPECT_EQ(drive(1).get_register(1044), 0x8001);
    EXPECT_EQ(drive(1).get_register(10039), 0xFFFF);
}

TEST_F(ZetTest, SpreadsheetCsvWithByteOrderMarkSemicolonsAndReadableNames) {
    // The first three bytes are the UTF-8 byte order mark; it must not become part of the first
    // column's name, or "Item" would not be recognised.
    WriteFile(dir().File("sheet.csv"),
              "\xEF\xBB\xBF\"Item\";\"Position\";\"Velocity\";\"Dwell (ms)\";\"w18\"\r\n"
              "3;-4000;12000;250;7\r\n");
    const Outcome o = Zet({"table", "load", "sheet.csv"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Item 3 starts at 10000 + 3 * 32 = 10096. Position is dw0, Velocity is dw4 two registers
    // later, and the dwell time is w16 at offset 8, followed by w18 at 9. The cast turns -4000
    // into the unsigned pattern the registers hold.
    EXPECT_EQ(drive(1).get_register32(10096), static_cast<uint32_t>(-4000));
    EXPECT_EQ(drive(1).get_register32(10098), 12000u);
    EXPECT_EQ(drive(1).get_register(10104), 250);
    EXPECT_EQ(drive(1).get_register(10105), 7);
    // The aliases serve table set as well.
    ASSERT_EQ(Zet({"table", "set", "3", "position=5"}).exitCode, 0);
    // The same register pair held -4000 from the file, so the new value can only come from "table
    // set".
    EXPECT_EQ(drive(1).get_register32(10096), 5u);
}

// Defaults: the config file, overridden by the environment, overridden by the
// command line.
TEST_F(ZetTest, OptionDefaultsComeFromTheConfigFileAndTheEnvironment) {
    ASSERT_EQ(mkdir(dir().File("zet").c_str(), 0700), 0);
    WriteFile(dir().File("zet/config"),
              "# bench\ndevice = " + bus().device_path() + "\nslave = 2\n");
    // No device or slave is given on the command line, so both have to come from the file.
    const Outcome fromFile = ZetBare({"servo", "on"});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_TRUE(Has(fromFile.out, "drive 2 on port 1 (" + bus().device_path() + "): servo on"))
        << fromFile.out;

    // The slave from the environment beats the 2 in the file, while the device, which the
    // environment does not set, still comes from the file.
    const Outcome fromEnv = ZetBare({"servo", "on"}, 60000, "", {"ZET_SLAVE=1", "ZET_PORT=7"});
    EXPECT_TRUE(Has(fromEnv.out, "drive 1 on port 7 (" + bus().device_path() + "): servo on"))
        << fromEnv.err;
    // The file and the command line both say 2 here and the environment says 1, so the answer
    // shows that the environment was overridden.
    const Outcome fromLine = ZetBare({"--slave", "2", "servo", "off"}, 60000, "", {"ZET_SLAVE=1"});
    EXPECT_TRUE(Has(fromLine.out, "drive 2 on port 1")) << fromLine.err;
    // These two checks depend on the order of the commands above: drive 2 was switched on and then
    // off, while drive 1 was switched on once and must not be touched by the last command.
    EXPECT_EQ(drive(1).state().status & zetsim::kServoOn, zetsim::kServoOn);
    EXPECT_EQ(drive(2).state().status & zetsim::kServoOn, 0u);

    const Outcome badEnv = ZetBare({"status"}, 60000, "", {"ZET_BAUD=fast"});
    EXPECT_EQ(badEnv.exitCode, 1);
    // The message names the variable, so a user can tell a bad environment setting from a bad
    // option.
    EXPECT_TRUE(Has(badEnv.err, "ZET_BAUD: 'fast' is not a number")) << badEnv.err;
    WriteFile(dir().File("zet/config"), "speed = 9600\n");
    const Outcome badFile = ZetBare({"status"});
    EXPECT_EQ(badFile.exitCode, 1);
    EXPECT_TRUE(Has(badFile.err, dir().File("zet/config") + ":1: unknown setting 'speed'"))
        << badFile.err;
    // The file still holds the unknown setting at this point.
    EXPECT_EQ(ZetBare({"status", "--help"}).exitCode, 0)
        << "a broken config file must not hide the help";
}

// The config file as people write it: inline comments, quoted values, and a bad
// value that the command line overrides.
TEST_F(ZetTest, TheConfigFileTakesCommentsAndQuotesAndYieldsToTheCommandLine) {
    ASSERT_EQ(mkdir(dir().File("zet").c_str(), 0700), 0);
    const struct {
        const char* name;
        std::string config;
        std::vector<std::string> args;
        int exitCode;
        std::string part;  // in stdout for exit 0, else in stderr
    } cases[] = {
        {"inline comment",
         "device = " + bus().device_path() + "  # the bench\nslave = 2 # left\n",
         {"servo", "on"},
         0,
         "drive 2 on port 1 (" + bus().device_path() + "): servo on"},
        {"double quotes",
         "device = \"" + bus().device_path() + "\"\n",
         {"servo", "on"},
         0,
         "drive 1 on port 1 (" + bus().device_path() + "): servo on"},
        {"single quotes and a comment",
         "device='" + bus().device_path() + "' # x\nslave = '2'\n",
         {"servo", "off"},
         0,
         "drive 2 on port 1"},
        {"bad value overridden",
         "device = " + bus().device_path() + "\nbaud = fast\n",
         {"--baud", "115200", "servo", "on"},
         0,
         "servo on"},
        {"bad value overridden with =",
         "device = " + bus().device_path() + "\nslave = 99\n",
         {"--slave=1", "servo", "on"},
         0,
         "drive 1 on port 1"},
        {"bad value not overridden",
         "device = " + bus().device_path() + "\nbaud = fast\n",
         {"servo", "on"},
         1,
         ":2: 'fast' is not a number"},
    };
    for (const auto& c : cases) {
        // The file is written anew for each case, so no setting carries over from the one before.
        WriteFile(dir().File("zet/config"), c.config);
        const Outcome o = ZetBare(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name << "\n" << o.err;
        // Results go to stdout and errors to stderr, so the expected exit code picks the stream to
        // search.
        EXPECT_TRUE(Has(c.exitCode == 0 ? o.out : o.err, c.part)) << c.name << "\n"
                                                                  << o.out << o.err;
    }
}

// A short or unknown option before the command says so, not "no command".
TEST_F(ZetTest, AnOptionBeforeTheCommandIsNamedAsAnOption) {
    // The command is present after the option, so a complaint about a missing command would
    // mislead the user.
    const Outcome o = ZetBare({"-s", "3", "status"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(Has(o.err, "zet: unknown option '-s'")) << o.err;
    EXPECT_FALSE(Has(o.err, "no command")) << o.err;
}

// The device goes away under a watch and comes back (a new terminal behind the
// same link): the watch says so and reads again.
TEST_F(ZetTest, AWatchOutlivesItsDevice) {
    // The watch knows the device only by this path; the terminal behind it is exchanged below.
    const std::string link = dir().File("bus");
    // Held by a pointer so that the first bus can be destroyed in the middle of the test, while
    // the watch is still running.
    std::unique_ptr<zetsim::Bus> first(new zetsim::Bus());
    first->add_drive(1);
    ASSERT_TRUE(first->link(link));
    first->start();
    Child watch({ZetPath(), "--device", link, "status", "--watch", "--interval", "30"},
                dir().path());
    // A first reading must be seen before the hang-up; otherwise the test would exercise a failed
    // start instead of a lost device.
    ASSERT_TRUE(watch.WaitForOutput("axis 0x")) << watch.Out();
    first->hang_up();
    // Waiting here makes sure the watch has noticed the loss before a new device appears under the
    // same name.
    ASSERT_TRUE(watch.WaitForOutput("device lost: ")) << watch.Out();
    first.reset();
    // The name has to be free before the second bus can put its own link there. The result is not
    // checked, as the link may already be gone.
    unlink(link.c_str());
    zetsim::Bus second;
    // The first drive had no inputs set, so 0x77 in the output can only be a reading from the
    // second one.
    second.add_drive(1).set_inputs(0x77);
    ASSERT_TRUE(second.link(link));
    second.start();
    ASSERT_TRUE(watch.WaitForOutput("attached again at ")) << watch.Out();
    ASSERT_TRUE(watch.WaitForOutput("in 0x00000077")) << watch.Out();
    // The watch has no count and would run on, so the signal ends it; even after a lost device
    // that counts as a normal exit.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait().exitCode, 0);
}

}  // namespace
}  // namespace zettest
