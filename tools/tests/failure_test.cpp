// What zet says and which exit code it gives when the port, the drive or the line fails.
#include <gtest/gtest.h>

#include "zet_fixture.h"

namespace zettest {
namespace {

void ExpectFailure(const Outcome& o, int exitCode, const std::vector<std::string>& parts, const std::string& what) {
    EXPECT_EQ(o.exitCode, exitCode) << what << "\nstderr: " << o.err;
    for (const std::string& p : parts) EXPECT_NE(o.err.find(p), std::string::npos) << what << ": no '" << p << "' in\n" << o.err;
    EXPECT_EQ(o.err.rfind("zet: ", 0), 0u) << what << ": " << o.err;
}

TEST_F(ZetTest, APortThatDoesNotOpenExitsTwo) {
    const std::string missing = dir().File("no-such-device");
    const Outcome o = ZetBare({"--device", missing, "--port", "4", "status"});
    ExpectFailure(o, 2, {"port 4 (" + missing + ") did not open at 115200 baud", "missing, busy or not a serial device"},
                  "missing device");
    // A plain file is no terminal either.
    WriteFile(dir().File("plain"), "x");
    ExpectFailure(ZetBare({"--device", dir().File("plain"), "info"}), 2, {"did not open"}, "plain file");
}

TEST_F(ZetTest, ADriveThatIsNotThereExitsThree) {
    ExpectFailure(Zet({"--slave", "7", "status"}), 3,
                  {"drive 7 on port 1 (" + bus().device_path() + ") did not answer the identification request",
                   "not attached", "zet scan"},
                  "absent slave");
    zetsim::Faults silent;
    silent.silent = true;
    drive(2).set_faults(silent);
    ExpectFailure(Zet({"--slave", "2", "servo", "on"}), 3, {"drive 2 on port 1"}, "silent slave");
    EXPECT_EQ(drive(2).state().status & zetsim::kServoOn, 0u);
    ExpectFailure(Zet({"--slave", "31", "info"}), 3, {"slave number 31 cannot be attached (0 to 30 can)"}, "slave 31");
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
zetsim::Faults Refusing(uint16_t first, uint16_t last) {
    zetsim::Faults f;
    f.exception_code = 2;
    f.exception_first = first;
    f.exception_last = last;
    return f;
}

// The drive answers the identification request, then fails the command itself:
// the message names the drive, the port, what happened, the function and its code.
TEST_F(ZetTest, ACommandTheDriveFailsIsReportedInWordsWithTheResultCode) {
    const std::string drive1 = "drive 1 on port 1 (" + bus().device_path() + ")";
    const LineFault cases[] = {
        {"silent status", Silent(), {"status"}, 4,
         {drive1 + " did not answer within 100 ms (ZET_GetAllStatus: RETURN_R_NORESPONSE, code 6)"}},
        {"silent servo", Silent(), {"servo", "on"}, 4,
         {drive1 + " did not answer within 500 ms (ZET_ServoEnable: RETURN_R_NORESPONSE, code 6)"}},
        {"silent save", Silent(), {"param", "save"}, 4,
         {"did not answer within 5000 ms (ZET_SaveAllParameters: RETURN_R_NORESPONSE, code 6)"}},
        {"damaged reply", BadCrc(), {"param", "get", "3"}, 4,
         {drive1 + " sent a damaged reply (CRC mismatch) (ZET_GetParameter: RETURN_A_CORRUPTRECVDATA, code 7)"}},
        {"refused servo", Refusing(2033, 2033), {"servo", "on"}, 5,
         {drive1 + " refused the request", "(ZET_ServoEnable: RETURN_COMMAND_ERROR, code 130)"}},
        {"refused table", Refusing(10000, 10031), {"table", "dump", "--items", "0"}, 5,
         {"(ZET_PosTableReadItem: RETURN_COMMAND_ERROR, code 130)"}},
        {"refused move", Refusing(2004, 2008), {"move", "abs", "--pos", "10", "--vel", "10"}, 5,
         {"ZET_MoveSingleAxisAbsPos: RETURN_COMMAND_ERROR"}},
        {"silent info", Silent(), {"info"}, 4, {"(ZET_GetSlaveInfoEx: RETURN_R_NORESPONSE, code 6)"}},
    };
    for (const LineFault& c : cases) {
        drive(1).clear_faults();
        FaultsAfterAttach(1, c.faults);
        ExpectFailure(Zet(c.command), c.exitCode, c.parts, c.name);
    }
}

TEST_F(ZetTest, MotionWithTheServoOffIsReportedAsTheDrivesAlarm) {
    const Outcome o = Zet({"move", "abs", "--pos", "500", "--vel", "1000"});
    ExpectFailure(o, 5, {"is in alarm after the absolute move: servo off", "alarm type 1", "zet servo reset"},
                  "move without servo");
    EXPECT_EQ(drive(1).state().command_pos, 0);
    ExpectFailure(Zet({"move", "inc", "--pos", "500", "--vel", "1000", "--wait"}), 5,
                  {"is in alarm after the incremental move: servo off"}, "waited move without servo");
}

TEST_F(ZetTest, AWaitThatRunsOutOrEndsShortOfTheTargetExitsSeven) {
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    drive(1).set_limits(-1000, 1000);
    const Outcome limit = Zet({"move", "abs", "--pos", "5000", "--vel", "50000", "--wait"});
    EXPECT_EQ(limit.exitCode, 7) << limit.err;
    EXPECT_NE(limit.err.find("ended at 1000, not at the target 5000"), std::string::npos) << limit.err;
    EXPECT_NE(limit.err.find("plus-limit"), std::string::npos) << limit.err;

    // 100 counts/s to a target a million counts away: never there within 300 ms.
    drive(1).set_limits(-10000000, 10000000);
    const Outcome slow = Zet({"move", "abs", "--pos", "1000000", "--vel", "100", "--wait", "--timeout", "300"});
    EXPECT_EQ(slow.exitCode, 7) << slow.err;
    EXPECT_NE(slow.err.find("was not over after 300 ms"), std::string::npos) << slow.err;
}

TEST_F(ZetTest, FileProblemsExitSixAndWriteNothing) {
    ExpectFailure(Zet({"table", "load", dir().File("missing.csv")}), 6, {"cannot read " + dir().File("missing.csv")},
                  "missing csv");
    ExpectFailure(Zet({"flash", "write", dir().File("missing.bin")}), 6, {"cannot read"}, "missing firmware");
    WriteFile(dir().File("bad.csv"), "item,dw0\n0,5\n1,five\n");
    ExpectFailure(Zet({"table", "load", dir().File("bad.csv")}), 6, {dir().File("bad.csv") + ":3: dw0: 'five' is not a number"},
                  "bad csv");
    EXPECT_TRUE(RequestsOf(0x10).empty()) << "a file with an error must write no item, not even the good ones";
    ExpectFailure(Zet({"--log-dir", dir().File("nowhere"), "status"}), 6,
                  {"log folder '" + dir().File("nowhere") + "' is not an existing directory"}, "log dir");
}

}  // namespace
}  // namespace zettest
