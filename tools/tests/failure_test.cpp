// What zet says and which exit code it gives when the port, the drive or the line fails.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <termios.h>

#include <fstream>
#include <regex>

#include "zet_fixture.h"

namespace zettest {
namespace {

void ExpectFailure(const Outcome& o, int exitCode, const std::vector<std::string>& parts,
                   const std::string& what) {
    EXPECT_EQ(o.exitCode, exitCode) << what << "\nstderr: " << o.err;
    for (const std::string& p : parts)
        EXPECT_NE(o.err.find(p), std::string::npos) << what << ": no '" << p << "' in\n" << o.err;
    // The error line itself starts with "zet: " (progress lines may come before it).
    EXPECT_TRUE(o.err.rfind("zet: ", 0) == 0 || o.err.find("\nzet: ") != std::string::npos)
        << what << ": " << o.err;
}

struct LineFault {
    const char* name;
    zetsim::Faults faults;
    std::vector<std::string> command;
    int exitCode;
    std::vector<std::string> parts;
};

zetsim::Faults Silent() {
    zetsim::Faults f;
    f.silent = true;
    return f;
}
zetsim::Faults BadCrc() {
    zetsim::Faults f;
    f.bad_crc = true;
    return f;
}
zetsim::Faults Refusing(uint16_t first, uint16_t last, uint8_t code = 2) {
    zetsim::Faults f;
    f.exception_code = code;
    f.exception_first = first;
    f.exception_last = last;
    return f;
}

// A port that does not open says which of the reasons it is, with the system's words.
TEST_F(ZetTest, APortThatDoesNotOpenSaysWhy) {
    WriteFile(dir().File("plain"), "x");
    ASSERT_EQ(symlink(dir().File("gone").c_str(), dir().File("dangling").c_str()), 0);
    const struct {
        std::string device;
        std::string reason;
    } cases[] = {
        {dir().File("no-such-device"), " does not exist (No such file or directory)"},
        {dir().File("dangling"), " is a link to a device that does not exist"},
        {dir().File("plain"), " is a regular file, not a serial device"},
        {dir().path(), " is a directory, not a serial device"},
        {"/dev/null", " is not a serial device (a character device, but no terminal"},
    };
    for (const auto& c : cases) {
        // The cause first, so that a narrow terminal shows it.
        ExpectFailure(ZetBare({"--device", c.device, "--port", "4", "status"}), 2,
                      {"zet: " + c.device + c.reason,
                       ": port 4 (" + c.device + ") did not open at 115200 baud"},
                      c.device);
    }
}

// Port numbers are 1 to 255: the library counts only the low 8 bits, so 256
// would be port 0, which has no device, and 257 would be port 1.
TEST_F(ZetTest, PortNumbersOutsideOneTo255AreRefusedByNumber) {
    for (const char* n : {"0", "256", "257", "-1"}) {
        const Outcome o = Zet({"--port", n, "status"});
        ExpectFailure(o, 1, {std::string("--port: ") + n + " is out of range 1 to 255"}, n);
    }
    ExpectFailure(ZetBare({"--device", bus().device_path(), "status"}, 60000, "", {"ZET_PORT=300"}),
                  1, {"ZET_PORT: 300 is out of range 1 to 255"}, "a default");
    EXPECT_TRUE(RequestsOf(0x11).empty()) << "nothing reached the line";
}

// An address the library refuses (4096 characters or more) stops zet before
// any port opens: it would open the earlier mapping, or /dev/ttyS<n-1>. The
// port log, which has a line for every opening, shows none.
TEST_F(ZetTest, ARefusedAddressOpensNothing) {
    const std::string tooLong = "tcp://" + std::string(4100, 'h') + ":4001";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"address", {"--device", tooLong, "--port", "4", "status"}},
        {"address with line options",
         {"--device", tooLong, "--latency", "5", "--port", "4", "scan"}},
        {"a serial device", {"--device", "/dev/" + std::string(4096, 'd'), "--port", "4", "info"}},
    };
    for (const auto& c : cases) {
        const Outcome o = ZetBare(c.args);
        ExpectFailure(o, 2,
                      {"zet: --device: the library refused the address of ",
                       "(it takes fewer than 4096): port 4 was not opened"},
                      c.name);
        const std::string log = dir().File("zet/Modbus_Logfile_Port4.txt");
        EXPECT_EQ(ReadFile(log).find("OpenPort(P4)"), std::string::npos) << c.name;
    }
}

// A network address that does not open gives the cause the library found, not a
// device file's.
TEST_F(ZetTest, ANetworkAddressThatDoesNotOpenSaysWhy) {
    const int port = ClosedLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(port);
    const struct {
        std::vector<std::string> args;
        std::string shown;
        std::string reason;
    } cases[] = {
        {{"--device", refused},
         refused,
         ": Connect to 127.0.0.1 port " + std::to_string(port) + " failed: Connection refused"},
        {{"--device", refused + "?speed=9"}, refused + "?speed=9", ": Bad address"},
        {{"--device", refused, "--parity", "even"},
         refused,
         ": Bad address"},  // parity belongs to the far side of a raw TCP link
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "4", "status"});
        ExpectFailure(ZetBare(args), 2, {"zet: " + c.shown + c.reason, ") did not open"}, c.shown);
    }
}

// Copies a file, keeping it executable; false when it cannot.
bool CopyExecutable(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

// A device the user may not open names the group that gives access. Needs root,
// to run zet as another user (nobody) against a device of the group dialout.
// nobody cannot enter a build tree in a private folder (a home, a mktemp -d
// folder), so zet and the library run from a copy in a folder it may read.
TEST_F(ZetTest, APermissionErrorNamesTheGroupThatGivesAccess) {
    const group* dialout = getgrnam("dialout");
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || dialout == nullptr)
        GTEST_SKIP() << "needs root, setpriv and the group dialout";
    const TempDir copy;
    const std::string lib = ZET_LIBRARY;
    const std::string zet = copy.File("zet");
    ASSERT_EQ(chmod(copy.path().c_str(), 0755), 0);
    ASSERT_TRUE(CopyExecutable(ZetPath(), zet));
    ASSERT_TRUE(CopyExecutable(lib, copy.File(ZET_LIBRARY_SONAME)));  // the name zet asks for
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    std::vector<std::string> probe = asNobody;
    for (const char* w : {"/bin/sh", "-c", "test -x \"$0\"", ""}) probe.push_back(w);
    probe.back() = zet;
    if (Child(probe, "/").Wait().exitCode != 0)
        GTEST_SKIP() << "nobody cannot reach " << copy.path()
                     << " (a private TMPDIR?): nothing to run as nobody";

    const std::string device = bus().device_path();
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    std::vector<std::string> argv = asNobody;
    for (const std::string& w : {zet, std::string("--device"), device, std::string("status")})
        argv.push_back(w);
    Child c(argv, "/",
            {"LD_LIBRARY_PATH=" + copy.path(), "HOME=/nonexistent", "XDG_STATE_HOME=", "TMPDIR="});
    ExpectFailure(
        c.Wait(), 2,
        {device +
         " cannot be opened: Permission denied; the group dialout gives access: add yourself with "
         "'sudo usermod -aG dialout $USER', then log out and in again"},
        "permission");
}

// A busy device names the process that holds it, and the zetmotion server when
// that process is one (it announces itself with a file in the runtime folder).
TEST_F(ZetTest, ABusyDeviceNamesItsHolder) {
    std::unique_ptr<Child> holder = Start({"status", "--watch", "--interval", "50"});
    ASSERT_TRUE(holder->WaitForOutput("axis 0x")) << holder->Out();
    const std::string device = bus().device_path();
    const std::string pid = std::to_string(holder->pid());
    // The plain device: zet explains a busy serial line given without line options.
    const std::vector<std::string> info = {"--device", device, "info"};
    ExpectFailure(
        ZetBare(info), 2,
        {device + " is busy: held by process " + pid + " (" + ZetPath() + " --device " + device},
        "held by zet");

    ASSERT_EQ(mkdir(dir().File("zetmotion").c_str(), 0700), 0);
    const std::string serverFile = dir().File("zetmotion/server-" + pid + ".json");
    // Listing other devices only, it is just a process.
    WriteFile(serverFile, "{\"pid\": " + pid +
                              ", \"url\": \"http://127.0.0.1:8080/\", \"ports\": [{\"port\": 3, "
                              "\"device\": \"/dev/ttyUSB9\"}]}");
    ExpectFailure(ZetBare(info), 2, {"is busy: held by process " + pid},
                  "server of another device");
    WriteFile(serverFile, "{\"pid\": " + pid +
                              ", \"url\": \"http://127.0.0.1:8080/\",\n \"ports\": [{\"port\": 3, "
                              "\"device\": \"/dev/ttyUSB9\"}, {\"port\": 1, \"device\": \"" +
                              device + "\"}]}");
    ExpectFailure(ZetBare(info), 2,
                  {device + " is busy: it is the zetmotion server at http://127.0.0.1:8080/ (pid " +
                   pid + ") that holds it"},
                  "server");
    holder->Signal(SIGINT);
    EXPECT_EQ(holder->Wait().exitCode, 0);
}

TEST_F(ZetTest, ADriveThatIsNotThereExitsThree) {
    ExpectFailure(Zet({"--slave", "7", "status"}), 3,
                  {"zet: no answer to the identification request: drive 7 on port 1 (" +
                       bus().device_path() + ")",
                   "not attached", "zet scan"},
                  "absent slave");
    zetsim::Faults silent;
    silent.silent = true;
    drive(2).set_faults(silent);
    ExpectFailure(Zet({"--slave", "2", "servo", "on"}), 3, {"drive 2 on port 1"}, "silent slave");
    EXPECT_EQ(drive(2).state().status & zetsim::kServoOn, 0u);
    // Damaged frames are an answer, and said so, by the drive command and by scan.
    zetsim::Faults badCrc;
    badCrc.bad_crc = true;
    drive(2).set_faults(badCrc);
    ExpectFailure(Zet({"--slave", "2", "status"}), 4,
                  {"zet: the reply was damaged (CRC mismatch): check the baud rate",
                   "drive 2 on port 1 (" + bus().device_path() +
                       ") answered the identification request, but not usably"},
                  "damaged frames");
    const Outcome scan = Zet({"scan", "--slaves", "1-3"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("\nslave 2: the reply was damaged (CRC mismatch)"), std::string::npos)
        << scan.out;
}

// The diagnosis is the same whether or not the user's log is kept: with the log
// off, and with a log that cannot be written (said once, as a warning). A
// private folder (TMPDIR) holds the log zet reads meanwhile, removed at the end.
TEST_F(ZetTest, TheDiagnosisDoesNotDependOnTheUsersLog) {
    ASSERT_EQ(mkdir(dir().File("tmp").c_str(), 0700), 0);
    const std::string tmp = "TMPDIR=" + dir().File("tmp");
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> env;
        bool warns;
    } cases[] = {
        {"log on", {}, {tmp}, false},
        {"log off", {"--log", "off"}, {tmp}, false},
        // zet's own folder below a state folder where nothing can be made.
        {"state folder unwritable", {}, {tmp, "XDG_STATE_HOME=/proc/self/none"}, true},
    };
    zetsim::Faults badCrc;
    badCrc.bad_crc = true;
    for (const auto& c : cases) {
        auto run = [&](std::vector<std::string> args) {
            std::vector<std::string> all = {"--device", bus().device_path()};
            all.insert(all.end(), c.options.begin(), c.options.end());
            all.insert(all.end(), args.begin(), args.end());
            return ZetBare(all, 60000, "", c.env);
        };
        drive(2).set_faults(badCrc);
        const Outcome damaged = run({"--slave", "2", "status"});
        ExpectFailure(damaged, 4, {"the reply was damaged (CRC mismatch)"}, c.name);
        const Outcome scan = run({"scan", "--slaves", "1-2", "--json"});
        EXPECT_EQ(scan.exitCode, 0) << c.name << scan.err;
        EXPECT_NE(scan.out.find("\"problems\": [{\"slave\": 2, \"problem\": \"the reply was "
                                "damaged (CRC mismatch)"),
                  std::string::npos)
            << c.name << scan.out;
        drive(2).clear_faults();
        FaultsAfterAttach(1, Refusing(2033, 2033));
        const Outcome refused = run({"servo", "on"});
        ExpectFailure(refused, 5, {"zet: the drive refused the request with Modbus exception 2"},
                      c.name);
        drive(1).clear_faults();

        const std::string warning = "zet: warning: the port log cannot be written: ";
        const std::size_t warned = damaged.err.find(warning);
        if (c.warns) {
            EXPECT_NE(warned, std::string::npos) << c.name << damaged.err;
            EXPECT_EQ(damaged.err.find(warning, warned + 1), std::string::npos) << "said once\n"
                                                                                << damaged.err;
        } else {
            EXPECT_EQ(warned, std::string::npos) << c.name << damaged.err;
        }
        EXPECT_EQ(rmdir(dir().File("tmp").c_str()), 0) << c.name << ": a private log was left";
        ASSERT_EQ(mkdir(dir().File("tmp").c_str(), 0700), 0);
    }
}

// The library keeps a refusal's exception code itself: zet names it with no port
// log at all, neither the user's (off, or not writable) nor a private one (no
// temporary folder can be made).
TEST_F(ZetTest, ARefusalIsNamedWithoutAnyLog) {
    const std::string noTmp = "TMPDIR=/proc/self/none";
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> env;
    } logs[] = {
        {"log off", {"--log", "off"}, {noTmp}},
        {"log not writable", {}, {noTmp, "XDG_STATE_HOME=/proc/self/none"}},
    };
    const struct {
        zetsim::Faults faults;
        std::vector<std::string> command;
        const char* words;
    } refusals[] = {
        {Refusing(2033, 2033), {"servo", "on"}, "exception 2 (illegal data address)"},
        {Refusing(1000, 1015, 4), {"status"}, "exception 4 (slave device failure)"},
        {Refusing(5000, 5511, 6), {"param", "get", "3"}, "exception 6 (slave device busy)"},
    };
    for (const auto& log : logs) {
        for (const auto& r : refusals) {
            std::vector<std::string> args = log.options;
            args.insert(args.end(), r.command.begin(), r.command.end());
            FaultsAfterAttach(1, r.faults);
            ExpectFailure(
                Zet(args, 60000, log.env), 5,
                {std::string("zet: the drive refused the request with Modbus ") + r.words},
                std::string(log.name) + ": " + r.command[0]);
            drive(1).clear_faults();
        }
    }
}

// A terminal given as the device (--device /dev/tty) gets its settings back:
// the library leaves the line raw. A pseudo-terminal in cooked mode stands in.
TEST_F(ZetTest, ATerminalAsTheDeviceGetsItsSettingsBack) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    // Nothing answers on it: zet opens it, asks, gives up.
    const Outcome o = ZetBare({"--device", device, "status"});
    EXPECT_EQ(o.exitCode, 3) << o.err;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
    close(slave);
    close(master);
}

// A drive that answers under another slave number is listed with that number.
TEST_F(ZetTest, ScanListsADriveThatAnswersUnderAnotherNumber) {
    zetsim::Faults other;
    other.other_slave = 5;
    drive(2).set_faults(other);
    for (const std::vector<std::string>& log : {std::vector<std::string>{}, {"--log", "off"}}) {
        std::vector<std::string> args = log;
        for (const char* w : {"scan", "--slaves", "0-3"}) args.push_back(w);
        const Outcome o = Zet(args);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(std::regex_search(
            o.out, std::regex("\n +5  \\(answers when slave 2 is asked; not attached\\)\n")))
            << o.out;
        EXPECT_NE(o.out.find("slave 2: a drive answered under slave number 5"), std::string::npos)
            << o.out;
        args.push_back("--json");
        const Outcome j = Zet(args);
        EXPECT_NE(j.out.find("\"problem\": \"a drive answered under slave number 5 (set to 5, or "
                             "two drives with one "
                             "number?)\", \"answered_as\": 5}"),
                  std::string::npos)
            << j.out;
    }
}

// A script that asks for JSON gets a failure as a JSON object on stdout.
TEST_F(ZetTest, AFailedJsonCommandPrintsAnErrorObject) {
    const Outcome o = Zet({"--slave", "7", "status", "--json"});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(
        o.out.rfind("{\"error\": \"no answer to the identification request: drive 7 on port 1", 0),
        0u)
        << o.out;
    EXPECT_NE(o.out.find("\"exit\": 3}\n"), std::string::npos) << o.out;
    const Outcome usage = Zet({"scan", "--json", "--slaves", "9-3"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_NE(usage.out.find("\"exit\": 1}"), std::string::npos) << usage.out;
}

// 'servo on' in alarm names the alarm and the command that clears it.
TEST_F(ZetTest, ServoOnInAlarmNamesTheAlarmAndTheReset) {
    drive(1).raise_alarm(2);
    ExpectFailure(Zet({"servo", "on"}), 5,
                  {"zet: the drive is in alarm 2 (following error beyond its limit), so it refused "
                   "the servo: clear "
                   "the alarm with 'zet servo reset'",
                   // The refusal's own code, not that of the alarm's reads after it.
                   "switch the servo on: the drive refused the request with Modbus exception 4 "
                   "(slave device failure): drive 1",
                   "(ZET_ServoEnable: RETURN_COMMAND_ERROR, code 130)"},
                  "servo on in alarm");
    ASSERT_EQ(Zet({"servo", "reset"}).exitCode, 0);
    EXPECT_EQ(Zet({"servo", "on"}).exitCode, 0);
}

// Another program reading the device takes reply bytes: zet warns, naming it.
TEST_F(ZetTest, AnotherReaderOfTheDeviceIsWarnedOf) {
    const Outcome alone = Zet({"status"});
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(alone.err.find("warning"), std::string::npos) << alone.err;
    // A process with the device open (as a forgotten terminal program would be).
    const std::string device = bus().device_path();
    Child holder({"/bin/sh", "-c", "exec sleep 60 <" + device}, dir().path());
    const std::string fd0 = "/proc/" + std::to_string(holder.pid()) + "/fd/0";
    char link[256] = {0};
    for (int i = 0; i < 500 && std::string(link) != device; ++i) {
        usleep(10000);
        const ssize_t n = readlink(fd0.c_str(), link, sizeof link - 1);
        link[n > 0 ? n : 0] = '\0';
    }
    ASSERT_EQ(std::string(link), device);
    const Outcome shared = Zet({"status"});
    holder.Signal(SIGTERM);
    holder.Wait();
    EXPECT_EQ(shared.exitCode, 0) << shared.err;
    EXPECT_NE(shared.err.find("zet: warning: " + device + " is also open in process " +
                              std::to_string(holder.pid()) + " (sleep 60)"),
              std::string::npos)
        << shared.err;
}

// The drive answers the identification request, then fails the command itself:
// the message names the drive, the port, what happened, the function and its code.
TEST_F(ZetTest, ACommandTheDriveFailsIsReportedInWordsWithTheResultCode) {
    const std::string drive1 = "drive 1 on port 1 (" + bus().device_path() + ")";
    const LineFault cases[] = {
        {"silent status",
         Silent(),
         {"status"},
         4,
         {"zet: no complete reply within the reply budget (100 ms): " + drive1 +
          " (ZET_GetAllStatus: RETURN_R_NORESPONSE, code 6)"}},
        {"silent servo",
         Silent(),
         {"servo", "on"},
         4,
         {"reply budget (500 ms): " + drive1 + " (ZET_ServoEnable: RETURN_R_NORESPONSE, code 6)"}},
        {"silent save",
         Silent(),
         {"param", "save"},
         4,
         {"reply budget (5000 ms): " + drive1 +
          " (ZET_SaveAllParameters: RETURN_R_NORESPONSE, code 6)"}},
        {"damaged reply",
         BadCrc(),
         {"param", "get", "3"},
         4,
         {"zet: the reply was damaged (CRC mismatch): " + drive1 +
          " (ZET_GetParameter: RETURN_A_CORRUPTRECVDATA, code 7)"}},
        {"refused servo",
         Refusing(2033, 2033),
         {"servo", "on"},
         5,
         {"zet: the drive refused the request with Modbus exception 2 (illegal data address): " +
          drive1 + " (ZET_ServoEnable: RETURN_COMMAND_ERROR, code 130)"}},
        {"failing status",
         Refusing(1000, 1015, 4),
         {"status"},
         5,
         {"zet: the drive refused the request with Modbus exception 4 (slave device failure): " +
          drive1 + " (ZET_GetAllStatus"}},
        {"busy drive",
         Refusing(5000, 5511, 6),
         {"param", "get", "3"},
         5,
         {"exception 6 (slave device busy)"}},
        {"refused flash",
         Refusing(285, 285, 3),
         {"flash", "write", "fw.bin", "--address", "0x40"},
         5,
         {"block at 0x00000040: the drive refused the request with Modbus exception 3 (illegal "
          "data value): " +
          drive1 + " (ZET_WriteFLASH: RETURN_COMMAND_ERROR, code 130); nothing was written"}},
        {"refused without a log",
         Refusing(2033, 2033),
         {"--log", "off", "servo", "on"},
         5,
         {"zet: the drive refused the request with Modbus exception 2 (illegal data address): " +
          drive1}},
        {"refused table",
         Refusing(10000, 10031),
         {"table", "dump", "--items", "0"},
         5,
         {"(ZET_PosTableReadItem: RETURN_COMMAND_ERROR, code 130)"}},
        {"refused move",
         Refusing(2004, 2008),
         {"move", "abs", "--pos", "10", "--vel", "10"},
         5,
         {"ZET_MoveSingleAxisAbsPos: RETURN_COMMAND_ERROR"}},
        {"silent info",
         Silent(),
         {"info"},
         4,
         {"(ZET_GetSlaveInfoEx: RETURN_R_NORESPONSE, code 6)"}},
    };
    WriteFile(dir().File("fw.bin"), std::string(100, 'x'));
    for (const LineFault& c : cases) {
        drive(1).clear_faults();
        FaultsAfterAttach(1, c.faults);
        ExpectFailure(Zet(c.command), c.exitCode, c.parts, c.name);
    }
}

TEST_F(ZetTest, MotionWithTheServoOffIsReportedAsTheDrivesAlarm) {
    const Outcome o = Zet({"move", "abs", "--pos", "500", "--vel", "1000"});
    ExpectFailure(o, 5,
                  {"zet: the drive is in alarm 1 (servo off (motion refused)) after the absolute "
                   "move: drive 1 on port 1",
                   "'zet servo reset' clears it"},
                  "move without servo");
    EXPECT_EQ(drive(1).state().command_pos, 0);
    ExpectFailure(
        Zet({"move", "inc", "--pos", "500", "--vel", "1000", "--wait"}), 5,
        {"zet: the drive is in alarm 1 (servo off (motion refused)) after the incremental move"},
        "waited move without servo");
}

TEST_F(ZetTest, AWaitThatRunsOutOrEndsShortOfTheTargetExitsSeven) {
    // Stops stand at once, and a switch sets its bit without an alarm.
    drive(1).set_profile(zetsim::MotionProfile::ideal());
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    drive(1).set_limits(-1000, 1000);
    const Outcome limit = Zet({"move", "abs", "--pos", "5000", "--vel", "50000", "--wait"});
    EXPECT_EQ(limit.exitCode, 7) << limit.err;
    EXPECT_NE(limit.err.find("ended at 1000, not at the target 5000"), std::string::npos)
        << limit.err;
    EXPECT_NE(limit.err.find("plus-limit"), std::string::npos) << limit.err;

    // 100 counts/s to a target a million counts away: never there within 300 ms.
    drive(1).set_limits(-10000000, 10000000);
    const Outcome slow =
        Zet({"move", "abs", "--pos", "1000000", "--vel", "100", "--wait", "--timeout", "300"});
    EXPECT_EQ(slow.exitCode, 7) << slow.err;
    EXPECT_NE(slow.err.find("was not over after 300 ms"), std::string::npos) << slow.err;
    // It stops the drive, as Ctrl-C does, unless told not to.
    EXPECT_NE(slow.err.find("; the drive was stopped (--no-stop keeps it moving)"),
              std::string::npos)
        << slow.err;
    EXPECT_EQ(drive(1).state().status & zetsim::kMoving, 0u);
    const Outcome going = Zet({"move", "abs", "--pos", "1000000", "--vel", "100", "--wait",
                               "--timeout", "200", "--no-stop"});
    EXPECT_EQ(going.exitCode, 7) << going.err;
    EXPECT_NE(going.err.find("was not over after 200 ms (axis status"), std::string::npos)
        << going.err;
    EXPECT_NE(going.err.find("; it goes on moving (--no-stop)"), std::string::npos) << going.err;
    EXPECT_NE(drive(1).state().status & zetsim::kMoving, 0u);
}

TEST_F(ZetTest, FileProblemsExitSixAndWriteNothing) {
    ExpectFailure(Zet({"table", "load", dir().File("missing.csv")}), 6,
                  {"cannot read " + dir().File("missing.csv") + ": No such file or directory"},
                  "missing csv");
    ExpectFailure(Zet({"flash", "write", dir().File("missing.bin")}), 6,
                  {"cannot read " + dir().File("missing.bin") + ": No such file or directory"},
                  "missing firmware");
    ExpectFailure(Zet({"flash", "write", dir().path()}), 6,
                  {dir().path() + " is a directory, not a firmware file"}, "directory as firmware");
    WriteFile(dir().File("empty.bin"), "");
    ExpectFailure(Zet({"flash", "write", dir().File("empty.bin")}), 6,
                  {"empty.bin is empty: nothing to write"}, "empty firmware");
    EXPECT_TRUE(RequestsOf(0x64).empty()) << "a firmware file that is refused sends nothing";
    WriteFile(dir().File("bad.csv"), "item,dw0\n0,5\n1,five\n");
    ExpectFailure(Zet({"table", "load", dir().File("bad.csv")}), 6,
                  {dir().File("bad.csv") + ":3: dw0: 'five' is not a number"}, "bad csv");
    EXPECT_TRUE(RequestsOf(0x10).empty())
        << "a file with an error must write no item, not even the good ones";
    ExpectFailure(Zet({"--log-dir", dir().File("nowhere"), "status"}), 6,
                  {"log folder '" + dir().File("nowhere") + "' is not an existing directory"},
                  "log dir");
}

// A write that stops half-way says how far it got: table load names the item
// the drive refused and those already written; flash write the bytes written
// before Ctrl-C.
TEST_F(ZetTest, AWriteThatStopsHalfWayReportsWhatWasDone) {
    // Item 2 lies in the refused range; items 0 and 1 come before it in the file.
    // Whole rows, so that nothing needs reading first.
    std::string csv = "item";
    for (const char* f :
         {"dw0", "dw4", "dw8", "w12", "w14", "w16",  "w18", "w20", "w22",  "w24",  "w26", "w28",
          "w30", "w32", "w34", "w36", "w38", "dw40", "w44", "w46", "dw48", "dw52", "w56"})
        csv += std::string(",") + f;
    for (int item = 0; item < 4; ++item) {
        csv += "\n" + std::to_string(item) + ",1" + std::to_string(item);
        for (int k = 0; k < 22; ++k) csv += ",0";
    }
    WriteFile(dir().File("t.csv"), csv + "\n");
    FaultsAfterAttach(1, Refusing(10064, 10095));
    ExpectFailure(
        Zet({"table", "load", dir().File("t.csv")}), 5,
        {"item 2 (line 4): the drive refused the request with Modbus exception 2",
         ": drive 1 on port 1",
         "(ZET_PosTableWriteItem: RETURN_COMMAND_ERROR, code 130); already written: items 0, 1"},
        "refused item");
    EXPECT_EQ(drive(1).get_register32(10000), 10u);
    EXPECT_EQ(drive(1).get_register32(10032), 11u);
    EXPECT_EQ(drive(1).get_register32(10096), 0u) << "nothing after the refused item";
    // An item whose fields are read first fails before any write.
    drive(1).clear_faults();
    bus().clear_requests();
    FaultsAfterAttach(1, Refusing(10096, 10127));
    WriteFile(dir().File("partial.csv"), "item,dw0,dw4\n0,1,2\n3,,4\n");
    ExpectFailure(Zet({"table", "load", dir().File("partial.csv")}), 5,
                  {"item 3 (line 3): ",
                   "(ZET_PosTableReadItem: RETURN_COMMAND_ERROR, code 130); nothing was written"},
                  "refused read");
    EXPECT_TRUE(RequestsOf(0x10).empty());

    drive(1).clear_faults();
    zetsim::Faults slow;
    slow.delay_ms = 20;
    drive(1).set_faults(slow);
    WriteFile(dir().File("big.bin"), std::string(64 * 100, 'z'));
    bus().clear_requests();
    std::unique_ptr<Child> flash = Start({"flash", "write", dir().File("big.bin")});
    for (int i = 0; i < 500 && RequestsOf(0x64).size() < 3; ++i) usleep(10000);
    flash->Signal(SIGINT);
    const Outcome o = flash->Wait();
    ExpectFailure(o, 130,
                  {"interrupted before the block at 0x", " bytes were written, 0x00000000 to 0x"},
                  "interrupted flash");
    EXPECT_LT(RequestsOf(0x64).size(), 100u);
}

}  // namespace
}  // namespace zettest
