// zet's log options and log command, and zet sim as a program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zet_fixture.h"

namespace zettest {
namespace {

// A plain, case-sensitive search with no anchor, so a check that cares where a line begins or ends
// must carry the newline inside the part.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ZetTest, LogOptionsChooseTheFolderTheNameAndTheLevel) {
    const std::string logs = dir().File("logs");
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    // The port is not given and defaults to 1, so the name "bench" becomes the file
    // bench_Port1.txt in the chosen folder.
    const Outcome o = Zet({"--log-dir", logs, "--log-name", "bench", "--log-level", "3", "status"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string log = ReadFile(logs + "/bench_Port1.txt");
    EXPECT_TRUE(Has(log, "ZET_GetAllStatus(P1, S1, ")) << log;

    // Level 0 (the default): no result lines of drive functions.
    ASSERT_EQ(Zet({"--log-dir", logs, "--log-name", "quiet", "status"}).exitCode, 0);
    // Each run in this test has its own log name, so lines of the level 3 run cannot leak into
    // this file. The OpenPort line proves that the log was written at all; without it the missing
    // ZET_GetAllStatus line would prove nothing.
    const std::string quiet = ReadFile(logs + "/quiet_Port1.txt");
    EXPECT_TRUE(Has(quiet, "OpenPort(P1)")) << quiet;
    EXPECT_FALSE(Has(quiet, "ZET_GetAllStatus")) << quiet;

    // Logging off: no file at all.
    ASSERT_EQ(Zet({"--log-dir", logs, "--log-name", "off", "--log", "off", "status"}).exitCode, 0);
    EXPECT_FALSE(Exists(logs + "/off_Port1.txt"));
}

TEST_F(ZetTest, LogWhereFollowsTheLibrarysRulesButNeverTheWorkingDirectory) {
    // No KESTRAV/Pellarino folder under the state folder: zet's own state folder.
    const std::string own = dir().path() + "/zet/";
    // Asking for port 3 changes only the number in the file name; the folder is the same as for
    // port 1 below.
    const Outcome where = Zet({"log", "--port", "3"});
    ASSERT_EQ(where.exitCode, 0) << where.err;
    EXPECT_TRUE(Has(where.out, "log of port 3: " + own + "Modbus_Logfile_Port3.txt\n"))
        << where.out;
    EXPECT_TRUE(Has(where.out, "zet's own state folder")) << where.out;
    // A command that opens the port makes the library write its log, which must land in the folder
    // that "where" named.
    ASSERT_EQ(Zet({"status"}).exitCode, 0);
    EXPECT_TRUE(Has(ReadFile(own + "Modbus_Logfile_Port1.txt"), "OpenPort(P1)"));
    EXPECT_FALSE(Exists(dir().File("Modbus_Logfile_Port1.txt")))
        << "a log in the working directory";

    const std::string folder = dir().path() + "/KESTRAV/Pellarino/";
    // The two levels are made one by one because mkdir creates no parents. This has to come after
    // the checks above: once the folder exists, it replaces zet's own folder as the default.
    ASSERT_EQ(mkdir((dir().path() + "/KESTRAV").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const Outcome def = Zet({"log", "where"});
    EXPECT_TRUE(Has(def.out, "log of port 1: " + folder + "Modbus_Logfile_Port1.txt\n")) << def.out;

    // The library writes where zet says it does.
    ASSERT_EQ(Zet({"status"}).exitCode, 0);
    EXPECT_TRUE(Has(ReadFile(folder + "Modbus_Logfile_Port1.txt"), "OpenPort(P1)"));

    // The KESTRAV/Pellarino folder still exists here, so this also shows that an explicit folder
    // and name win over it.
    const Outcome given = Zet({"--log-dir", dir().path(), "--log-name", "x", "log", "where"});
    EXPECT_TRUE(Has(given.out, "log of port 1: " + dir().path() + "/x_Port1.txt\n")) << given.out;
}

// zet finds the state folder as the library does: a relative XDG_STATE_HOME is
// ignored (a KESTRAV folder below the working directory is a trap), separators
// at the end do not count. The library then writes the file zet names.
TEST_F(ZetTest, LogWhereAndTheLibraryAgreeOnTheStateFolder) {
    const std::string home = dir().File("home");
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::string state;  // the state folder both must take
    } cases[] = {
        {"relative state home",
         {"XDG_STATE_HOME=work-state", "HOME=" + home},
         home + "/.local/state"},
        {"empty state home, home with a separator at the end",
         {"XDG_STATE_HOME=", "HOME=" + home + "/"},
         home + "/.local/state"},
        {"state home with separators at the end",
         {"XDG_STATE_HOME=" + dir().File("xdg") + "//", "HOME=" + home},
         dir().File("xdg")},
    };
    for (const std::string& d : {home, home + "/.local", home + "/.local/state", dir().File("xdg"),
                                 dir().File("work-state")})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    for (const std::string& base :
         {home + "/.local/state", dir().File("xdg"), dir().File("work-state")}) {
        ASSERT_EQ(mkdir((base + "/KESTRAV").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "/KESTRAV/Pellarino").c_str(), 0700), 0);
    }
    for (const auto& c : cases) {
        const std::string file = c.state + "/KESTRAV/Pellarino/Modbus_Logfile_Port1.txt";
        std::remove(file.c_str());
        const Outcome where = Zet({"log", "where"}, 60000, c.env);
        EXPECT_TRUE(Has(where.out, "log of port 1: " + file + "\n")) << c.name << "\n" << where.out;
        ASSERT_EQ(Zet({"status"}, 60000, c.env).exitCode, 0) << c.name;
        EXPECT_TRUE(Has(ReadFile(file), "OpenPort(P1)")) << c.name;
    }
    EXPECT_FALSE(Exists(dir().File("work-state/KESTRAV/Pellarino/Modbus_Logfile_Port1.txt")));
}

TEST_F(ZetTest, LogMsgWritesALineThatLogTailShows) {
    // The percent sign must come through unchanged, which it would not do reliably if the text
    // were used as a format string.
    const Outcome msg = Zet({"log", "msg", "homing done, 100% ok"});
    ASSERT_EQ(msg.exitCode, 0) << msg.err;
    EXPECT_TRUE(Has(ReadFile(dir().File("zet/Modbus_Logfile_Port1.txt")),
                    "CUSTOM MSG (P1):homing done, 100% ok\r\n"));
    // The message has level 2 and the log is opened at level 2, so a message whose level equals
    // the log's level is still written.
    ASSERT_EQ(Zet({"--log-level", "2", "log", "msg", "second", "--level", "2"}).exitCode, 0);

    const Outcome tail = Zet({"log", "tail", "--lines", "200"});
    ASSERT_EQ(tail.exitCode, 0) << tail.err;
    // The newline follows the text directly, although the file holds CR LF there. The offsets are
    // kept to compare the order of the two messages.
    const std::size_t first = tail.out.find("CUSTOM MSG (P1):homing done, 100% ok\n");
    const std::size_t second = tail.out.find("CUSTOM MSG (P1):second\n");
    EXPECT_NE(first, std::string::npos) << tail.out;
    EXPECT_NE(second, std::string::npos) << tail.out;
    // This holds only together with the two checks before it: npos is the largest value, so a
    // missing second message would pass here. The older line comes first.
    EXPECT_LT(first, second);
    EXPECT_FALSE(Has(tail.out, "\r")) << "tail drops the CR of CR LF";

    // Counting newlines shows that exactly one line is printed and that it is terminated.
    const Outcome one = Zet({"log", "tail", "--lines", "1"});
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1) << one.out;

    // No command has used port 9 in this test's folder, so there is no file to read. The error
    // names the full path that was tried.
    const Outcome none = Zet({"--port", "9", "log", "tail"});
    EXPECT_EQ(none.exitCode, 6);
    EXPECT_TRUE(Has(none.err, "cannot read " + dir().File("zet/Modbus_Logfile_Port9.txt")))
        << none.err;
}

// 'log msg' and 'log where' tell what is so: a line is said written only once it
// is in the file, one call is one line, and a log that cannot be there says so.
TEST_F(ZetTest, LogMsgAndLogWhereTellTheTruth) {
    const std::string file = dir().File("zet/Modbus_Logfile_Port1.txt");
    // This has to be the first command of the test, before anything can create the log file.
    const Outcome fresh = Zet({"log", "where"});
    EXPECT_TRUE(Has(fresh.out, "  state: no file yet")) << fresh.out;

    // Control characters are escaped by the library: the forged line stays inside one.
    const Outcome msg = Zet({"log", "msg", "one\r\n[24-01-01 00:00:00]LOG CLOSE"});
    ASSERT_EQ(msg.exitCode, 0) << msg.err;
    // The doubled backslashes stand for a visible backslash and letter, so the answer shows the
    // escaped text just as the file holds it.
    EXPECT_TRUE(
        Has(msg.out, "wrote \"CUSTOM MSG (P1):one\\r\\n[24-01-01 00:00:00]LOG CLOSE\" to " + file))
        << msg.out;
    const std::string log = ReadFile(file);
    // Only the CR LF at the end is a real line break; the one inside the message is four visible
    // characters.
    EXPECT_TRUE(Has(log, "CUSTOM MSG (P1):one\\r\\n[24-01-01 00:00:00]LOG CLOSE\r\n")) << log;
    EXPECT_TRUE(Has(Zet({"log", "where"}).out, "  state: present")) << "after the first line";

    // The file exists by now, yet the state reports the switch, not the file's presence.
    const Outcome off = Zet({"--log", "off", "log", "where"});
    EXPECT_TRUE(Has(off.out, "  state: the log is switched off (--log off): nothing is written"))
        << off.out;

    // A state folder where zet's folder cannot be made (even root cannot make
    // one in /proc): where says so, msg fails and writes nothing.
    const std::vector<std::string> env = {"XDG_STATE_HOME=/proc/self/none"};
    const Outcome where =
        ZetBare({"--device", bus().device_path(), "log", "where"}, 60000, "", env);
    EXPECT_TRUE(Has(where.out,
                    "  state: not written: zet's log folder /proc/self/none/zet/ cannot be made"))
        << where.out;
    const Outcome lost =
        ZetBare({"--device", bus().device_path(), "log", "msg", "x"}, 60000, "", env);
    // The same exit code as for the unreadable log in "log tail". The reason goes to stderr, and
    // stdout must not claim that a line was written.
    EXPECT_EQ(lost.exitCode, 6) << lost.out << lost.err;
    EXPECT_TRUE(Has(lost.err, "zet: the port log cannot be written: ")) << lost.err;
    EXPECT_FALSE(Has(lost.out, "wrote")) << lost.out;
}

// zet sim serves drives that another zet reaches through the link it prints.
TEST_F(ZetTest, SimServesItsDrivesUntilInterrupted) {
    const std::string link = dir().File("bus");
    // "3,5-6" mixes a single address with a range and gives three drives. Slave 5 never answers,
    // and slave 6 sends two frames in the name of slave 7 before each of its own replies.
    Child sim({ZetPath(), "sim", "--slaves", "3,5-6", "--silent", "5", "--babble", "6:2", "--link",
               link, "--port", "4"},
              dir().path());
    // The stop hint is awaited before the output is copied, because the checks below and the scan
    // rely on the simulator being ready and its other lines being out.
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops the simulator.")) << sim.Out();
    const std::string out = sim.Out();
    EXPECT_TRUE(Has(out, "zet sim: 3 drives (slaves 3, 5, 6) on /dev/")) << out;
    EXPECT_TRUE(Has(out, "  use it:  zet --device " + link + " --port 4 scan\n")) << out;
    EXPECT_TRUE(Has(out, "  from C:  ZET_SetPortDevice(4, \"" + link + "\");")) << out;
    EXPECT_TRUE(Has(out, "  fault:   slave 5: silent\n")) << out;
    EXPECT_TRUE(Has(out, "  fault:   slave 6: 2 frames for slave 7 before each reply\n")) << out;

    // Three drives are served but two are found: slave 3 answers plainly, slave 6 is found despite
    // the foreign frames, and slave 5 stays silent.
    const Outcome scan = ZetBare({"--device", link, "--port", "4", "scan"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(Has(scan.out, "2 drives on port 4 (" + link + ")")) << scan.out;
    // The leading newline and the padding tie the number to the first column of a row, so a 3
    // elsewhere in the output does not count.
    EXPECT_TRUE(Has(scan.out, "\n      3  0x5A01")) << scan.out;
    EXPECT_TRUE(Has(scan.out, "\n      6  0x5A01")) << scan.out;
    EXPECT_FALSE(Has(scan.out, "\n      5  ")) << scan.out;

    sim.Signal(SIGINT);
    // The wait must come before the link is checked, since the link is removed as part of the
    // shutdown. Exit code 0 shows that the signal was handled rather than killing the process.
    const Outcome end = sim.Wait();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_TRUE(Has(end.out, "zet sim: stopped")) << end.out;
    EXPECT_FALSE(Exists(link)) << "the link goes with the simulator";
}

// zet sim --sim-time: the drives stand still until its standard input runs the
// time on, and the end of that input stops it.
TEST_F(ZetTest, SimOnSimulatedTimeMovesOnlyWhenItsInputSaysSo) {
    const std::string link = dir().File("timed");
    const std::string input = dir().File("input");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    Child sim({ZetPath(), "sim", "--sim-time", "--link", link}, dir().path(), {}, input);
    const int commands = open(input.c_str(), O_WRONLY);  // meets the simulator's end
    ASSERT_GE(commands, 0);
    const auto send = [&](const std::string& line) {
        ASSERT_EQ(write(commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops the simulator.")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), "  time:    simulated, at 0 us")) << sim.Out();

    ASSERT_EQ(ZetBare({"--device", link, "servo", "on"}).exitCode, 0);
    ASSERT_EQ(
        ZetBare({"--device", link, "move", "abs", "--pos", "10000", "--vel", "10000"}).exitCode, 0);
    const Outcome still = ZetBare({"--device", link, "status", "--json"});
    EXPECT_TRUE(Has(still.out, "\"moving\"], \"command\": 0, \"actual\": 0")) << still.out;

    send("time\nuntil 1 in-position 5000000\nbogus\n");
    ASSERT_TRUE(sim.WaitForOutput("error: ")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), "\nok 0\nok 1")) << sim.Out();
    const Outcome there = ZetBare({"--device", link, "status", "--json"});
    EXPECT_TRUE(Has(there.out, "\"in-position\"], \"command\": 10000, \"actual\": 10000"))
        << there.out;

    close(commands);  // the end of the input stops it
    const Outcome end = sim.Wait();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_TRUE(Has(end.out, "zet sim: stopped")) << end.out;
    EXPECT_FALSE(Exists(link));
}

// A second zet sim given the same link neither takes it from the running one nor
// removes it when it ends.
TEST_F(ZetTest, SimRefusesALinkThatLeadsToARunningSimulator) {
    const std::string link = dir().File("shared");
    Child first({ZetPath(), "sim", "--link", link}, dir().path());
    ASSERT_TRUE(first.WaitForOutput("Ctrl-C stops the simulator.")) << first.Out();
    const Outcome second = ZetBare({"sim", "--slaves", "2", "--link", link});
    EXPECT_EQ(second.exitCode, 8) << second.out << second.err;
    EXPECT_TRUE(Has(second.err, "cannot make the link " + link + ": it leads to /dev/"))
        << second.err;
    EXPECT_TRUE(Has(second.err, "a terminal in use")) << second.err;

    const Outcome scan = ZetBare({"--device", link, "scan"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(Has(scan.out, "\n      1  0x5A01")) << scan.out;  // still the first one's drive
    // zet sim's drives are the realistic servo a person sees ramps on.
    const Outcome accel = ZetBare({"--device", link, "param", "get", "20"});
    ASSERT_EQ(accel.exitCode, 0) << accel.err;
    EXPECT_TRUE(Has(accel.out, std::to_string(zetsim::MotionProfile::servo().acceleration)))
        << accel.out;
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait().exitCode, 0);
    EXPECT_FALSE(Exists(link));
}

TEST_F(ZetTest, SimReplaysALogAsTheDrivesAnswered) {
    // Recorded at level 3 against the simulated drives: two reads, then drive 1 silent.
    const std::string logs = dir().File("site");
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    const std::vector<std::string> runs[] = {{"status"}, {"param", "get", "23"}, {"status"}};
    std::vector<Outcome> recorded;
    for (const auto& run : runs) {
        if (&run == &runs[2]) {
            zetsim::Faults silent;
            silent.silent = true;
            drive(1).set_faults(silent);
        }
        std::vector<std::string> args = {"--log-dir", logs, "--log-level", "3"};
        args.insert(args.end(), run.begin(), run.end());
        recorded.push_back(Zet(args));
    }
    ASSERT_EQ(recorded[0].exitCode, 0) << recorded[0].err;
    ASSERT_NE(recorded[2].exitCode, 0);

    const std::string link = dir().File("desk");
    Child sim({ZetPath(), "sim", "--replay", logs + "/Modbus_Logfile_Port1.txt", "--link", link},
              dir().path());
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops the simulator.")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), "zet sim: replaying ")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), "exchanges, slaves 1) on /dev/")) << sim.Out();
    for (size_t i = 0; i < recorded.size(); ++i) {
        std::vector<std::string> args = {"--device", link};
        args.insert(args.end(), runs[i].begin(), runs[i].end());
        const Outcome replayed = ZetBare(args);
        EXPECT_EQ(replayed.exitCode, recorded[i].exitCode) << replayed.err;
        // The same answers. The device's name differs, and a warning that another program
        // has the terminal open (on a shared machine, someone else's test) is not an answer.
        auto answers = [](std::string text, const std::string& device) {
            for (size_t at; (at = text.find(device)) != std::string::npos;)
                text.replace(at, device.size(), "D");
            std::string kept;
            for (size_t from = 0, to; from < text.size(); from = to + 1) {
                to = text.find('\n', from);
                if (to == std::string::npos) to = text.size();
                const std::string line = text.substr(from, to - from);
                if (line.rfind("zet: warning: ", 0) != 0) kept += line + "\n";
            }
            return kept;
        };
        EXPECT_EQ(answers(replayed.out + replayed.err, link),
                  answers(recorded[i].out + recorded[i].err, bus().device_path()));
    }
    // The log is used up: the next request gets no answer.
    EXPECT_NE(ZetBare({"--device", link, "status"}).exitCode, 0);
    sim.Signal(SIGINT);
    const Outcome end = sim.Wait();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    // Unanswered: the silent drive's identification (a silence the log leaves no line for,
    // so the replay is silent too) and the request past the log's end.
    EXPECT_TRUE(Has(end.out, " remaining 0 unmatched 2 ")) << end.out;
}

TEST_F(ZetTest, SimPacesRepliesAndTracesRequests) {
    const std::string link = dir().File("slowbus");
    Child sim({ZetPath(), "sim", "--baud", "9600", "--trace", "--link", link}, dir().path());
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), "on /dev/")) << sim.Out();
    EXPECT_TRUE(Has(sim.Out(), " at 9600 baud\n")) << sim.Out();
    // The client is set to the same rate as the simulator, so that the slowed replies fit what it
    // expects.
    const Outcome info = ZetBare({"--device", link, "--baud", "9600", "info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // SIGTERM here and SIGINT in the test above both end the simulator with exit code 0.
    sim.Signal(SIGTERM);
    const Outcome end = sim.Wait();
    EXPECT_EQ(end.exitCode, 0);
    // The identification request of slave 1 and its reply, in hex.
    EXPECT_TRUE(Has(end.err, "<- 01 11 ")) << end.err;
    // Slave 1, function 0x11, a byte count of 3, the identity 0x5A01 and the run status FF. The
    // trace goes to stderr and is read after the process has ended, so it is complete.
    EXPECT_TRUE(Has(end.err, "-> 01 11 03 5A 01 FF ")) << end.err;
}

}  // namespace
}  // namespace zettest
