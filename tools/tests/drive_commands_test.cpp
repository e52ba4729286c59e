// zet's drive commands end to end: what reaches the drive and what zet prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <regex>

#include "axis_bits.h"
#include "zet_fixture.h"

namespace zettest {
namespace {

using zetsim::AxisState;

// Plain substring search, case-sensitive and not tied to a line start. A check that a text is
// absent, such as "alarm " in the status test, therefore fails on a match anywhere in the output.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The tool names the bits the simulated drive sets; both must agree.
TEST(AxisBits, TheToolsBitNamesAreTheSimulatedDrivesBits) {
    // The left value of a pair is the constant zet uses, the right one the simulator's. A bit left
    // out of this table is not compared, so a new status bit needs its pair here.
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {ZET_AXIS_SERVO_ON, zetsim::kServoOn},
        {ZET_AXIS_ALARM, zetsim::kAlarm},
        {ZET_AXIS_MOVING, zetsim::kMoving},
        {ZET_AXIS_IN_POSITION, zetsim::kInPosition},
        {ZET_AXIS_ORIGIN_FOUND, zetsim::kOriginFound},
        {ZET_AXIS_PLUS_LIMIT, zetsim::kPlusLimit},
        {ZET_AXIS_MINUS_LIMIT, zetsim::kMinusLimit},
        {ZET_AXIS_ORIGIN_SEARCH, zetsim::kOriginSearch},
        {ZET_AXIS_TABLE_RUNNING, zetsim::kTableRunning},
        {ZET_AXIS_PUSHING, zetsim::kPushing},
        {ZET_AXIS_VELOCITY_MOVE, zetsim::kVelocityMove},
    };
    for (const auto& p : pairs) EXPECT_EQ(p.first, p.second);
    // Bit 20 is none of the named bits, so it must come out by its number instead of being
    // dropped. Names are separated by one space.
    EXPECT_EQ(zet::AxisBitNames(zetsim::kServoOn | zetsim::kInPosition | (1u << 20)),
              "servo-on in-position bit20");
}

TEST_F(ZetTest, ScanListsTheDrivesThatAnswer) {
    const Outcome o = Zet({"scan"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "2 drives on port 1 (" + bus().device_path() + ") at 115200 baud:"))
        << o.out;
    // The line breaks at both ends tie the match to a whole line, so the 1 cannot be the tail of a
    // longer number, while " +" leaves the column widths free.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\n +1  0x5A01 +ZETSIM SERVO DRIVE\n")))
        << o.out;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\n +2  0x5A01 +ZETSIM SERVO DRIVE\n")))
        << o.out;
    // The probes asked every slave number 0 to 30 in turn (the information
    // read of each found drive asks its identity once more after them).
    std::vector<int> asked;
    // Comparing the ordered list, not a count, also catches a skipped, repeated or reordered
    // probe. The full list has 33 entries: 0 to 30, then 1 and 2 again.
    for (const zetsim::Request& r : RequestsOf(0x11)) asked.push_back(r.slave);
    std::vector<int> expected;
    for (int s = 0; s <= 30; ++s) expected.push_back(s);
    expected.push_back(1);
    expected.push_back(2);
    EXPECT_EQ(asked, expected);

    // The range leaves out drives 1 and 2, so nobody answers. That has its own exit code, 3, while
    // failed reads of an attached drive give 4 in the watch tests below.
    const Outcome none = Zet({"scan", "--slaves", "3-5"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_TRUE(Has(none.err, "no drive answered on port 1")) << none.err;
    EXPECT_TRUE(Has(none.err, "(slave numbers 3 to 5)")) << none.err;
}

TEST_F(ZetTest, StatusShowsTheSnapshotOfTheDrive) {
    // 0x105 is 0x100 + 0x4 + 0x1, hence the inputs 8, 2 and 0 in the expected line.
    drive(1).set_inputs(0x00000105);
    drive(1).set_register(1014, 300);
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    // With --wait the snapshot is taken after the motion, so both positions stand at -1234 and the
    // axis status is 0x1 (servo on) + 0x8 (in position) = 0x9.
    ASSERT_EQ(Zet({"move", "abs", "--pos", "-1234", "--vel", "100000", "--wait"}).exitCode, 0);
    const Outcome o = Zet({"status"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "drive 1 on port 1")) << o.out;
    EXPECT_TRUE(Has(o.out, "axis status     0x00000009  servo-on in-position")) << o.out;
    EXPECT_TRUE(Has(o.out, "command pos     -1234\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "actual pos      -1234\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "inputs          0x00000105  on: 0, 2, 8\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "status word     300\n")) << o.out;
    EXPECT_FALSE(Has(o.out, "alarm ")) << o.out;

    // The check above showed that no alarm line is printed without an alarm, so the line found now
    // comes from this alarm.
    drive(1).raise_alarm(7);
    const Outcome alarm = Zet({"status"});
    EXPECT_TRUE(Has(alarm.out, "alarm           7  alarm 7")) << alarm.out;
}

// On a narrow terminal the scan's progress line is cut to the width, never
// wrapped; Ctrl-C ends the scan between two probes with exit 130.
TEST_F(ZetTest, ScanFitsItsProgressLineAndStopsOnCtrlC) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script(1)";
    const std::string command =
        std::string(ZetPath()) + " --device " + bus().device_path() + " scan --slaves 0-4";
    // script runs the command on a terminal of its own; its option e hands on the command's exit
    // status, without which the exit code below would be script's own.
    Child c({"/usr/bin/script", "-qec", command, "/dev/null"}, dir().path(),
            {"COLUMNS=30", "XDG_STATE_HOME=" + dir().path(), "HOME=" + dir().path()});
    const Outcome o = c.Wait();
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
    // Each redraw of the progress line, between the clearing sequences.
    std::size_t redraws = 0;
    // The step of the loop also runs on continue, so redraws counts every clearing sequence,
    // including those with no progress text after them.
    for (std::size_t at = 0; (at = o.out.find("\x1b[2K", at)) != std::string::npos; ++redraws) {
        // Moves past the four bytes of the sequence (ESC, [, 2, K); otherwise the next search
        // would find the same one again.
        at += 4;
        if (o.out.compare(at, 9, "scanning ") != 0) continue;
        const std::size_t end = o.out.find_first_of("\r\n", at);
        // The limit is 29 for 30 columns: the last column stays free. Text that runs to the end of
        // the output without a line end is measured up to that end.
        EXPECT_LE((end == std::string::npos ? o.out.size() : end) - at, 29u)
            << o.out.substr(at, 60);
    }
    // Slave numbers 0 to 4 are five probes, with at least one clearing for each.
    EXPECT_GE(redraws, 5u) << o.out;

    // The first scan's probes are on record too; without this the wait below would be over before
    // the second scan had sent anything.
    bus().clear_requests();
    std::unique_ptr<Child> scan = Start({"scan"});
    // Waits up to 500 x 10 ms = 5 s for three identity requests, so that the signal arrives in the
    // middle of the scan and not before zet is ready for it.
    for (int i = 0; i < 500 && RequestsOf(0x11).size() < 3; ++i) usleep(10000);
    scan->Signal(SIGINT);
    const Outcome stopped = scan->Wait();
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    // Outcome also gives 128 + 2 = 130 for a child killed by SIGINT, so the exit code alone does
    // not show that zet handled the signal; this message does.
    EXPECT_TRUE(Has(stopped.err, "zet: interrupted: the scan stopped before slave "))
        << stopped.err << stopped.out;
    EXPECT_LT(RequestsOf(0x11).size(), 31u) << "the scan went on after Ctrl-C";
}

TEST_F(ZetTest, StatusWatchPrintsOneLinePerSnapshotIntoAPipe) {
    const Outcome o = Zet({"status", "--watch", "--count", "3", "--interval", "20"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::regex line(
        "axis 0x00000008 \\(in-position\\) cmd 0 act 0 err 0 vel 0 in 0x00000000 out 0x00000000 "
        "word 0\n");
    // Counts the matches without overlap. The pattern is not tied to the line start, which leaves
    // room for the time stamp in front of each snapshot.
    EXPECT_EQ(std::distance(std::sregex_iterator(o.out.begin(), o.out.end(), line),
                            std::sregex_iterator()),
              3)
        << o.out;
}

TEST_F(ZetTest, StatusWatchShowsFailedReadsAndGoesOn) {
    zetsim::Faults silent;
    silent.silent = true;
    // The fault has to leave the attach working: the expected lines name ZET_GetAllStatus, the
    // read of the snapshot, as the call that failed.
    FaultsAfterAttach(1, silent);
    const Outcome o = Zet({"status", "--watch", "--count", "2", "--interval", "20"});
    EXPECT_EQ(o.exitCode, 4) << o.err;
    // Each line with its time and the offset from UTC: 2026-12-24T21:56:14.013+01:00
    const std::string stamp =
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})"
        " ";
    const std::string line =
        stamp +
        "no snapshot: no complete reply within the reply budget \\(100 ms\\): drive 1 on "
        "port 1 \\(" +
        bus().device_path() + "\\) \\(ZET_GetAllStatus: RETURN_R_NORESPONSE, code 6\\)\n";
    // regex_match must cover the whole output, so there are exactly two lines and nothing else: a
    // failed read counts toward --count like a good one.
    EXPECT_TRUE(std::regex_match(o.out, std::regex(line + line))) << o.out;
}

// On a terminal the watch redraws its lines in place, each cut to the width,
// so a long error does not wrap into copies. script(1) gives it a terminal;
// with no size of its own, COLUMNS says the width.
TEST_F(ZetTest, StatusWatchOnATerminalFitsItsLinesToTheWidth) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script(1)";
    zetsim::Faults silent;
    silent.silent = true;
    FaultsAfterAttach(1, silent);
    const std::string command = std::string(ZetPath()) + " --device " + bus().device_path() +
                                " status --watch --count 2 --interval 20";
    Child c({"/usr/bin/script", "-qec", command, "/dev/null"}, dir().path(),
            {"COLUMNS=40", "XDG_STATE_HOME=" + dir().path(), "HOME=" + dir().path()});
    const Outcome o = c.Wait();
    EXPECT_EQ(o.exitCode, 4) << o.out << o.err;
    // What the terminal shows: the text without cursor sequences and CRs.
    const std::string shown = std::regex_replace(o.out, std::regex("\x1b\\[[0-9]*[A-Za-z]|\r"), "");
    // Two spaces, 34 characters of the message and three dots make 39, one less than the 40
    // columns.
    EXPECT_TRUE(Has(shown, "  no snapshot: no complete reply wit...\n")) << shown;
    std::size_t start = 0;
    for (std::size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 39u) << shown.substr(start, end - start);
}

TEST_F(ZetTest, StatusWatchGoesOnUntilInterrupted) {
    // Without --count only the signal ends the watch. Waiting for the first snapshot makes sure
    // that the watch is running when it comes.
    std::unique_ptr<Child> c = Start({"status", "--watch", "--interval", "20"});
    ASSERT_TRUE(c->WaitForOutput("axis 0x")) << c->Out();
    c->Signal(SIGINT);
    const Outcome o = c->Wait();
    // Ctrl-C is the regular end of an open watch, hence 0 and not the 130 of an interrupted scan
    // or move. A child killed by the signal would show 130 here.
    EXPECT_EQ(o.exitCode, 0) << o.err;
}

TEST_F(ZetTest, ServoOnOffAndAlarmReset) {
    ASSERT_EQ(Zet({"--slave", "2", "servo", "on"}).exitCode, 0);
    EXPECT_NE(drive(2).state().status & zetsim::kServoOn, 0u);
    // Drive 1 is the one addressed when --slave is missing, so its unchanged servo bit shows that
    // the option was obeyed.
    EXPECT_EQ(drive(1).state().status & zetsim::kServoOn, 0u);
    const Outcome off = Zet({"--slave", "2", "servo", "off"});
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_TRUE(Has(off.out, "drive 2 on port 1 (" + bus().device_path() + "): servo off"))
        << off.out;
    EXPECT_EQ(drive(2).state().status & zetsim::kServoOn, 0u);

    drive(1).raise_alarm(5);
    // Makes sure the alarm really stands first; otherwise the check after the reset would pass
    // without any reset.
    ASSERT_NE(drive(1).state().status & zetsim::kAlarm, 0u);
    EXPECT_EQ(Zet({"servo", "reset"}).exitCode, 0);
    EXPECT_EQ(drive(1).state().status & zetsim::kAlarm, 0u);
}

TEST_F(ZetTest, MovesReachTheirTargetsWhenWaitedFor) {
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    const Outcome abs = Zet({"move", "abs", "--pos", "20000", "--vel", "40000", "--wait"});
    ASSERT_EQ(abs.exitCode, 0) << abs.err;
    EXPECT_TRUE(Has(abs.out, "absolute move done, in position at 20000")) << abs.out;
    // Progress lines while it moved: a pipe gets plain lines, on standard error.
    EXPECT_TRUE(Has(abs.err, "  absolute move: actual ")) << abs.err;
    EXPECT_FALSE(Has(abs.out, "  absolute move: actual ")) << abs.out;
    EXPECT_EQ(drive(1).state().actual_pos, 20000);

    // An incremental move counts from where the last one ended: 20000 - 25000 = -5000. The steps
    // of this test build on each other's positions.
    const Outcome inc = Zet({"move", "inc", "--pos", "-25000", "--vel", "50000", "--wait"});
    ASSERT_EQ(inc.exitCode, 0) << inc.err;
    EXPECT_TRUE(Has(inc.out, "in position at -5000")) << inc.out;
    EXPECT_EQ(drive(1).state().actual_pos, -5000);

    // Already there: no motion to see, and the wait still ends.
    EXPECT_EQ(Zet({"move", "abs", "--pos", "-5000", "--vel", "1000", "--wait"}).exitCode, 0);

    const Outcome home = Zet({"move", "home", "--wait"});
    ASSERT_EQ(home.exitCode, 0) << home.err;
    EXPECT_TRUE(Has(home.out, "origin search done")) << home.out;
    const AxisState s = drive(1).state();
    EXPECT_NE(s.status & zetsim::kOriginFound, 0u);
    EXPECT_EQ(s.actual_pos, 0);
}

TEST_F(ZetTest, AMoveWithoutWaitOnlyStartsIt) {
    drive(1).set_profile(zetsim::MotionProfile::ideal());  // a stop stands at once
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    // The target is far away for this velocity, so the drive is still moving when its state is
    // read, although zet has already ended.
    const Outcome o = Zet({"move", "abs", "--pos", "1000000", "--vel", "1000"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "absolute move started")) << o.out;
    EXPECT_NE(drive(1).state().status & zetsim::kMoving, 0u);
    ASSERT_EQ(Zet({"move", "stop"}).exitCode, 0);
    EXPECT_EQ(drive(1).state().status & zetsim::kMoving, 0u);
}

TEST_F(ZetTest, VelocityMovesRunInTheGivenDirectionUntilStopped) {
    drive(1).set_profile(zetsim::MotionProfile::ideal());  // a stop stands at once
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    const struct {
        const char* dir;
        bool positive;
    } cases[] = {{"+", true}, {"-", false}, {"1", true}, {"neg", false}};
    for (const auto& c : cases) {
        // Read anew in each round, because the axis stays where the last case left it; the
        // direction is judged against this value and not against zero.
        const int32_t before = drive(1).state().command_pos;
        const Outcome o = Zet({"move", "vel", "--vel", "100000", "--dir", c.dir});
        ASSERT_EQ(o.exitCode, 0) << c.dir << o.err;
        ASSERT_NE(drive(1).state().status & zetsim::kVelocityMove, 0u) << c.dir;
        const Outcome stop = Zet({"move", "stop", "--emergency"});
        ASSERT_EQ(stop.exitCode, 0) << stop.err;
        EXPECT_TRUE(Has(stop.out, "emergency stop")) << stop.out;
        const AxisState s = drive(1).state();
        EXPECT_EQ(s.status & zetsim::kMoving, 0u) << c.dir;
        EXPECT_EQ(s.command_pos > before, c.positive)
            << c.dir << ": " << before << " -> " << s.command_pos;
    }
}

TEST_F(ZetTest, AMoveToTheLimitEndsThere) {
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    // The limits lie on both sides of the start, so ending at 2500 and not at -3000 also proves
    // the direction. Reaching the limit counts as a finished wait, with exit 0.
    drive(1).set_limits(-3000, 2500);
    const Outcome o = Zet({"move", "limit", "--vel", "50000", "--dir", "+", "--wait"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "move to the limit done, in position at 2500")) << o.out;
    EXPECT_NE(drive(1).state().status & zetsim::kPlusLimit, 0u);
}

TEST_F(ZetTest, CtrlCDuringAWaitStopsTheDrive) {
    drive(1).set_profile(zetsim::MotionProfile::ideal());  // a stop stands at once
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    std::unique_ptr<Child> c =
        Start({"move", "abs", "--pos", "5000000", "--vel", "2000", "--wait"});
    // Into a pipe the progress lines go to standard error, never into the output.
    ASSERT_TRUE(c->WaitForError("absolute move: actual")) << c->Err();
    c->Signal(SIGINT);
    const Outcome o = c->Wait();
    EXPECT_EQ(o.exitCode, 130) << o.err;
    EXPECT_TRUE(
        Has(o.err, "interrupted: drive 1 on port 1 (" + bus().device_path() + ") was stopped"))
        << o.err;
    EXPECT_FALSE(Has(o.out, "absolute move: actual")) << o.out;
    // Asks the simulated drive itself, so zet's message that it was stopped is not taken on its
    // word.
    EXPECT_EQ(drive(1).state().status & zetsim::kMoving, 0u);
}

// zet's stop after Ctrl-C never opens the line again: with bus A gone and its
// device path leading to bus B, the stop is said to have failed, and bus B's
// standing drive is never taken for bus A's.
TEST_F(ZetTest, CtrlCWithTheBusGoneNeverCountsAnotherBusAsStopped) {
    // The second bus has a drive with the same slave number, 1, so a stop sent there by mistake
    // would find a drive to answer it.
    zetsim::Bus other;
    other.add_drive(1);
    other.start();
    const std::string link = dir().path() + "/ttyBUS";
    ASSERT_TRUE(bus().link(link));
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + dir().path(), "HOME=" + dir().path()};
    ASSERT_EQ(ZetBare({"--device", link, "servo", "on"}, 60000, "", env).exitCode, 0);
    Child c(
        {ZetPath(), "--device", link, "move", "abs", "--pos", "5000000", "--vel", "2000", "--wait"},
        dir().path(), env);
    ASSERT_TRUE(c.WaitForError("absolute move: actual")) << c.Err();
    // The order matters: the open line dies first, then the path is moved to the other bus, and
    // only then comes the signal. Opening the path again at the stop would thus lead to the other
    // bus.
    bus().hang_up();
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_TRUE(other.link(link));
    c.Signal(SIGINT);
    const Outcome o = c.Wait();
    EXPECT_EQ(o.exitCode, 130) << o.err;
    EXPECT_TRUE(Has(o.err, "was told to stop, but")) << o.err;
    EXPECT_FALSE(Has(o.err, "was stopped")) << o.err;
    // Not a single request may arrive there, not even a probe or a status read.
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(ZetTest, ParametersAreWrittenReadAndSaved) {
    // Values above 0x7FFFFFFF are taken as the 32-bit pattern of a negative number: 4000000000 -
    // 4294967296 = -294967296, and 0xFFFFFFFF becomes -1.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"-1234", -1234},
                 {"0x7FFFFFFF", 0x7FFFFFFF},
                 {"0xFFFFFFFF", -1},
                 {"4000000000", -294967296}};
    for (const auto& c : cases) {
        const Outcome set = Zet({"param", "set", "7", c.text});
        ASSERT_EQ(set.exitCode, 0) << c.text << set.err;
        EXPECT_EQ(drive(1).get_parameter(7), c.value) << c.text;
        const Outcome get = Zet({"param", "get", "7"});
        EXPECT_EQ(get.out, "parameter 7: " + std::to_string(c.value) + "\n") << c.text;
    }
    // Four writes have gone to the working value and the ROM copy is still 0; only the save
    // carries the last one over.
    EXPECT_EQ(drive(1).get_rom_parameter(7), 0);
    ASSERT_EQ(Zet({"param", "save"}).exitCode, 0);
    EXPECT_EQ(drive(1).get_rom_parameter(7), -294967296);

    // Different values in the two places, 88 and 80, show that --rom prints both and does not read
    // one of them twice.
    drive(1).set_parameter(8, 88);
    drive(1).set_rom_parameter(8, 80);
    const Outcome range = Zet({"param", "get", "6-8", "--rom"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    EXPECT_EQ(range.out,
              "parameter 6: 0 (ROM 0)\nparameter 7: -294967296 (ROM -294967296)\nparameter 8: 88 "
              "(ROM 80)\n");
}

TEST_F(ZetTest, IoShowsTheWordsAndSetsOutputRegisters) {
    drive(1).set_inputs(0x80000001u);
    // Output 3 lands in register 1044, and the output word below shows the same output as bit 3,
    // 0x8.
    ASSERT_EQ(Zet({"io", "set", "3", "1"}).exitCode, 0);
    EXPECT_EQ(drive(1).get_register(1044), 1);
    const Outcome o = Zet({"io"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "inputs   0x80000001  on: 0, 31\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "outputs  0x00000008  on: 3\n")) << o.out;
}

TEST_F(ZetTest, InfoShowsTheIdentityAndTheTextAsText) {
    // The first two bytes form the printed identity, high byte first: 0x12 and 0x34 give 0x1234.
    // The third does not appear in that line.
    drive(2).set_identity(0x12, 0x34, 0xFF);
    const Outcome o = Zet({"--slave", "2", "info"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "identity          0x1234\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "text              ZETSIM SERVO DRIVE\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "register 4          258  (0x0102)\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "register 9        10000  (0x2710)\n")) << o.out;
}

TEST_F(ZetTest, FlashWriteSendsTheFileIn64ByteBlocks) {
    std::string data;
    // The cast keeps the low byte. As 7 is odd, no value repeats within the 150 bytes, and the
    // blocks start with 1, 193 and 129, so a swapped or repeated block would show in the
    // comparison.
    for (int i = 0; i < 150; ++i) data += static_cast<char>(i * 7 + 1);
    WriteFile(dir().File("fw.bin"), data);
    // Only the requests of this write may count toward the three blocks checked below.
    bus().clear_requests();
    const Outcome o = Zet({"flash", "write", dir().File("fw.bin"), "--address", "0x100"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "wrote 150 bytes from " + dir().File("fw.bin") + " at 0x00000100"))
        << o.out;
    EXPECT_TRUE(Has(o.err, "100%")) << o.err;
    const std::vector<uint8_t> stored = drive(1).read_flash(0x100, 150);
    // Built from the iterators because the data holds a zero byte (i = 73: 73 * 7 + 1 = 512), at
    // which a C string would end.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), data);
    EXPECT_EQ(RequestsOf(0x64).size(), 3u);  // 64 + 64 + 22 bytes

    const Outcome status = Zet({"flash", "status"});
    EXPECT_TRUE(Has(status.out, "ROM erased         0\n  run ROM present    1\n")) << status.out;
}

}  // namespace
}  // namespace zettest
