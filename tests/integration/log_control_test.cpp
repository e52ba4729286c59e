// Log control through the public functions: the default folder and name, the
// refusals of ZET_SetLogPath and ZET_SetLogFileName, the level scale of the
// result lines, the application's own lines, and switching logging off and on.
//
// Every test case runs in a process of its own, so the process-wide settings
// start from their load-time values in each. Ports that only log need a device,
// not drives: an empty simulated bus serves as one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "support/drive_bus.h"
#include "zetmotion.h"
#include "zetsim/simulator.h"

namespace zmtest {
namespace {

constexpr unsigned kBaud = 115200;

const std::vector<std::string> kOpened = {"LOG START", "OpenPort(P3) Port opened"};

std::vector<std::string> Closing(int port) {
    return {"ClosePort(P" + std::to_string(port) + ") Port closed", "Comm=0(E0 F0)", "LOG CLOSE"};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string ExecutableFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// Ports 3 and 4 on devices of their own, the current directory and the user's
// state folder ($XDG_STATE_HOME) in temporary folders, nothing else chosen.
class LogControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(cwdDir_.path().empty());
        ASSERT_EQ(setenv("XDG_STATE_HOME", stateDir_.path().c_str(), 1), 0);
        cwd_.reset(new ScopedCwd(cwdDir_.path()));
        ASSERT_TRUE(cwd_->ok());
        for (int i = 0; i < 2; ++i) {
            buses_[i].start();
            ASSERT_EQ(ZET_SetPortDevice(3 + i, buses_[i].device_path().c_str()), 1);
        }
    }
    void TearDown() override {
        ZET_Close(3);
        ZET_Close(4);
        for (zetsim::Bus& b : buses_) b.stop();
    }

    void Open(int port) { ASSERT_EQ(ZET_OpenPort(port, kBaud), 1) << "port " << port; }

    std::string DefaultFolder() const { return stateDir_ / "KESTRAV/Pellarino"; }
    void MakeDefaultFolder() { stateDir_.MakeDir("KESTRAV/Pellarino"); }

    static std::vector<std::string> Log(const std::string& path) {
        return LogTexts(ReadFile(path));
    }

    // Writes a line at a level every setting lets through and flushes the file,
    // so that what reached it before can be read from disk.
    static void Marker(int port) { ZET_PrintCustomLog(port, INT_MIN, L"marker"); }

    TempDir cwdDir_;
    TempDir stateDir_;
    TempDir logDir_;
    zetsim::Bus buses_[2];

private:
    std::unique_ptr<ScopedCwd> cwd_;
};

// ---------------------------------------------------------------- defaults

TEST_F(LogControlTest, FirstOpeningInstallsTheDefaultFolderAndName) {
    MakeDefaultFolder();
    Open(3);
    ZET_Close(3);
    EXPECT_EQ(Log(DefaultFolder() + "/Modbus_Logfile_Port3.txt"), Concat(kOpened, Closing(3)));
    EXPECT_EQ(FilesIn(cwdDir_.path()), std::vector<std::string>());
}

TEST_F(LogControlTest, MissingDefaultFolderLeavesTheLogsInTheCurrentDirectoryForGood) {
    Open(3);
    ZET_Close(3);
    EXPECT_EQ(Log(cwdDir_ / "Modbus_Logfile_Port3.txt"), Concat(kOpened, Closing(3)));
    // The folder was looked up and refused once; a later opening does not try again.
    MakeDefaultFolder();
    Open(4);
    ZET_Close(4);
    EXPECT_TRUE(FileExists(cwdDir_ / "Modbus_Logfile_Port4.txt"));
    EXPECT_EQ(FilesIn(DefaultFolder()), std::vector<std::string>());
}

TEST_F(LogControlTest, AFailedFolderLookupIsRetriedByTheNextOpening) {
    MakeDefaultFolder();
    ASSERT_EQ(unsetenv("XDG_STATE_HOME"), 0);
    ASSERT_EQ(unsetenv("HOME"), 0);
    Open(3);
    Marker(3);
    EXPECT_TRUE(FileExists(cwdDir_ / "Modbus_Logfile_Port3.txt"));

    ASSERT_EQ(setenv("XDG_STATE_HOME", stateDir_.path().c_str(), 1), 0);
    Open(4);
    Marker(4);
    EXPECT_TRUE(FileExists(DefaultFolder() + "/Modbus_Logfile_Port4.txt"));
    // The file port 3 holds open stays where it is.
    Marker(3);
    EXPECT_EQ(FilesIn(DefaultFolder()), std::vector<std::string>{"Modbus_Logfile_Port4.txt"});
}

struct NameCase {
    const char* title;
    const wchar_t* name;
    int result;
    const char* file;  // in the default folder, for port 3
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.title; }

class LogFileNameTest : public LogControlTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LogFileNameTest, NameChosenBeforeTheFirstOpeningIsKept) {
    const NameCase& c = GetParam();
    MakeDefaultFolder();
    EXPECT_EQ(ZET_SetLogFileName(c.name), c.result);
    Open(3);
    ZET_Close(3);
    EXPECT_EQ(FilesIn(DefaultFolder()), std::vector<std::string>{c.file});
    EXPECT_EQ(Log(DefaultFolder() + "/" + c.file), Concat(kOpened, Closing(3)));
    // Nothing escaped the folder.
    EXPECT_EQ(FilesIn(stateDir_.path()),
              (std::vector<std::string>{"KESTRAV", "KESTRAV/Pellarino",
                                        std::string("KESTRAV/Pellarino/") + c.file}));
    EXPECT_EQ(FilesIn(cwdDir_.path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogFileNameTest,
    ::testing::Values(
        // A refused name still counts as chosen: the load-time "Logfile" stays.
        NameCase{"Empty", L"", 0, "Logfile_Port3.txt"},
        NameCase{"Null", nullptr, 0, "Logfile_Port3.txt"},
        NameCase{"Plain", L"Bench A", 1, "Bench A_Port3.txt"},
        // Stored unchanged, and never used as a format.
        NameCase{"PerCent", L"run%s%n", 1, "run%s%n_Port3.txt"},
        NameCase{"DotsInside", L"run..2", 1, "run..2_Port3.txt"},
        // Not a plain file name: refused like an empty one.
        NameCase{"Parent", L"..", 0, "Logfile_Port3.txt"},
        NameCase{"Dot", L".", 0, "Logfile_Port3.txt"},
        NameCase{"ParentPath", L"../escaped", 0, "Logfile_Port3.txt"},
        NameCase{"Slash", L"sub/name", 0, "Logfile_Port3.txt"},
        NameCase{"AbsolutePath", L"/tmp/escaped", 0, "Logfile_Port3.txt"},
        NameCase{"Backslash", L"..\\escaped", 0, "Logfile_Port3.txt"},
        NameCase{"LineBreak", L"run\r\nLOG START", 0, "Logfile_Port3.txt"},
        NameCase{"Tab", L"run\t1", 0, "Logfile_Port3.txt"},
        NameCase{"Delete", L"run\x7f", 0, "Logfile_Port3.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.title); });

TEST_F(LogControlTest, ANameChangedWhileAPortLogsReachesOnlyFilesOpenedAfterwards) {
    MakeDefaultFolder();
    Open(3);
    ZET_PrintCustomLog(3, 0, L"one");
    EXPECT_EQ(ZET_SetLogFileName(L"Second"), 1);
    ZET_PrintCustomLog(3, 0, L"two");
    Open(4);
    ZET_Close(3);
    ZET_Close(4);
    EXPECT_EQ(FilesIn(DefaultFolder()),
              (std::vector<std::string>{"Modbus_Logfile_Port3.txt", "Second_Port4.txt"}));
    EXPECT_EQ(Log(DefaultFolder() + "/Modbus_Logfile_Port3.txt"),
              Concat(Concat(kOpened, {"CUSTOM MSG (P3):one", "CUSTOM MSG (P3):two"}), Closing(3)));
}

// ---------------------------------------------------------------- folders

enum class Given {
    Folder,
    FolderWithSlash,
    Relative,
    Missing,
    File,
    Empty,
    Null,
    MissingAfterFolder
};
enum class Lands { InFolder, InRelative, InCurrentDirectory, InExecutableFolder };

struct FolderCase {
    const char* title;
    Given given;
    int result;
    Lands lands;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.title; }

class LogPathTest : public LogControlTest, public ::testing::WithParamInterface<FolderCase> {};

// The default folder exists in every case, so a default that overrode the
// application's choice, refused or not, would show.
TEST_P(LogPathTest, FolderChosenBeforeTheFirstOpening) {
    const FolderCase& c = GetParam();
    MakeDefaultFolder();
    cwdDir_.MakeDir("rel");
    const std::string file = cwdDir_ / "a-file";
    ASSERT_TRUE(WriteTextFile(file, "not a folder"));
    // A name of this process alone: the executable's folder is shared with
    // other test processes.
    const std::string name = "folder-case-" + std::to_string(getpid());
    ASSERT_EQ(ZET_SetLogFileName(Wide(name).c_str()), 1);

    std::wstring path;
    switch (c.given) {
    case Given::Folder: path = Wide(logDir_.path()); break;
    case Given::FolderWithSlash: path = Wide(logDir_.path() + "/"); break;
    case Given::Relative: path = L"rel"; break;
    case Given::Missing: path = Wide(logDir_ / "missing"); break;
    case Given::File: path = Wide(file); break;
    case Given::Empty: path = L""; break;
    case Given::Null: break;
    case Given::MissingAfterFolder:
        ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
        path = Wide(logDir_ / "missing");
        break;
    }
    EXPECT_EQ(ZET_SetLogPath(c.given == Given::Null ? nullptr : path.c_str()), c.result);

    std::string folder;
    switch (c.lands) {
    case Lands::InFolder: folder = logDir_.path(); break;
    case Lands::InRelative: folder = cwdDir_ / "rel"; break;
    case Lands::InCurrentDirectory: folder = cwdDir_.path(); break;
    case Lands::InExecutableFolder: folder = ExecutableFolder(); break;
    }
    const std::string log = folder + "/" + name + "_Port3.txt";
    Open(3);
    ZET_Close(3);
    EXPECT_EQ(Log(log), Concat(kOpened, Closing(3))) << log;
    if (c.lands == Lands::InExecutableFolder) unlink(log.c_str());
    EXPECT_EQ(FilesIn(DefaultFolder()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LogPathTest,
    ::testing::Values(
        FolderCase{"Existing", Given::Folder, 1, Lands::InFolder},
        FolderCase{"ExistingWithSeparator", Given::FolderWithSlash, 1, Lands::InFolder},
        FolderCase{"RelativeToTheCurrentDirectory", Given::Relative, 1, Lands::InRelative},
        FolderCase{"Missing", Given::Missing, 0, Lands::InCurrentDirectory},
        FolderCase{"AFile", Given::File, 0, Lands::InCurrentDirectory},
        FolderCase{"Empty", Given::Empty, 1, Lands::InExecutableFolder},
        FolderCase{"Null", Given::Null, 1, Lands::InExecutableFolder},
        FolderCase{"RefusedAfterAnAcceptedOne", Given::MissingAfterFolder, 0, Lands::InFolder}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.title); });

TEST_F(LogControlTest, ANewFolderReachesOnlyFilesOpenedAfterwards) {
    TempDir second;
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    Open(3);
    Marker(3);
    ASSERT_EQ(ZET_SetLogPath(Wide(second.path()).c_str()), 1);
    Open(4);
    ZET_Close(3);
    ZET_Close(4);
    EXPECT_EQ(FilesIn(logDir_.path()), std::vector<std::string>{"Modbus_Logfile_Port3.txt"});
    EXPECT_EQ(FilesIn(second.path()), std::vector<std::string>{"Modbus_Logfile_Port4.txt"});
}

// ---------------------------------------------------------------- custom lines

struct CustomCase {
    const char* title;
    int logLevel;
    int messageLevel;
    int port;
    const wchar_t* text;
    std::vector<std::string> lines;  // what reaches port 3's log; empty: nothing
};
void PrintTo(const CustomCase& c, std::ostream* os) { *os << c.title; }

class CustomLogTest : public LogControlTest, public ::testing::WithParamInterface<CustomCase> {};

TEST_P(CustomLogTest, LineIsWrittenAndFlushedWhenTheLevelAllows) {
    const CustomCase& c = GetParam();
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    Open(3);
    ZET_SetLogLevel(c.logLevel);
    ZET_PrintCustomLog(c.port, c.messageLevel, c.text);
    const std::string file = logDir_ / "Modbus_Logfile_Port3.txt";
    // Flushed at once: on disk before the port closes.
    if (!c.lines.empty()) {
        EXPECT_EQ(Log(file), Concat(kOpened, c.lines));
    }
    Marker(3);
    EXPECT_EQ(Log(file), Concat(Concat(kOpened, c.lines), {"CUSTOM MSG (P3):marker"}));
    // Nothing appears for a port that is not open.
    EXPECT_EQ(FilesIn(logDir_.path()), std::vector<std::string>{"Modbus_Logfile_Port3.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CustomLogTest,
    ::testing::Values(
        CustomCase{"AboveTheLevel", 3, 5, 3, L"Homing done", {}},
        CustomCase{"AtTheLevel", 3, 3, 3, L"Homing done", {"CUSTOM MSG (P3):Homing done"}},
        CustomCase{"NegativeAtTheDefaultLevel", 0, -1, 3, L"x", {"CUSTOM MSG (P3):x"}},
        CustomCase{"ZeroAtTheDefaultLevel", 0, 0, 3, L"x", {"CUSTOM MSG (P3):x"}},
        CustomCase{"OneAtTheDefaultLevel", 0, 1, 3, L"x", {}},
        CustomCase{"SignedComparisonBelowZero", -2, -1, 3, L"x", {}},
        CustomCase{"SignedComparisonBelowZeroAllowed", -2, -3, 3, L"x", {"CUSTOM MSG (P3):x"}},
        CustomCase{"PortNumberLowByte", 0, 0, 259, L"x", {"CUSTOM MSG (P3):x"}},
        CustomCase{
            "PerCentLiterally", 0, 0, 3, L"100% %s %d %n %%", {"CUSTOM MSG (P3):100% %s %d %n %%"}},
        CustomCase{"EmptyText", 0, 0, 3, L"", {"CUSTOM MSG (P3):"}},
        CustomCase{"NullText", 0, 0, 3, nullptr, {}},
        // One call, one line: control characters are escaped, a backslash is not.
        CustomCase{"LineBreaksEscaped",
                   0,
                   0,
                   3,
                   L"first\r\n[24-01-01 00:00:00]LOG CLOSE",
                   {"CUSTOM MSG (P3):first\\r\\n[24-01-01 00:00:00]LOG CLOSE"}},
        CustomCase{"OtherControlsEscaped",
                   0,
                   0,
                   3,
                   L"a\tb\x01\x1b[2Jc\x7f\x85\u2028",
                   {"CUSTOM MSG (P3):a\\tb\\x01\\x1B[2Jc\\x7F\\x85\\u2028"}},
        CustomCase{"BackslashKept", 0, 0, 3, L"C:\\logs\\n", {"CUSTOM MSG (P3):C:\\logs\\n"}},
        CustomCase{"NonAsciiAsUtf8",
                   0,
                   0,
                   3,
                   L"Gr\u00fc\u00dfe \u20ac",
                   {"CUSTOM MSG (P3):Gr\xc3\xbc\xc3\x9f"
                    "e \xe2\x82\xac"}},
        CustomCase{"PortNotOpen", 0, 0, 4, L"x", {}}),
    [](const ::testing::TestParamInfo<CustomCase>& info) { return std::string(info.param.title); });

TEST_F(LogControlTest, CustomLinesWhileAnotherThreadClosesAndReopensThePort) {
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    Open(3);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) ZET_PrintCustomLog(3, 0, L"tick");
    });
    const int sessions = 40;
    for (int i = 0; i < sessions; ++i) {
        ZET_Close(3);
        ASSERT_EQ(ZET_OpenPort(3, kBaud), 1);
    }
    done.store(true);
    writer.join();
    ZET_Close(3);

    // Every line whole; every session started and closed once.
    int starts = 0, closes = 0;
    for (const std::string& line : Log(logDir_ / "Modbus_Logfile_Port3.txt")) {
        const bool known = line == "LOG START" || line == "OpenPort(P3) Port opened" ||
                           line == "ClosePort(P3) Port closed" || line == "Comm=0(E0 F0)" ||
                           line == "LOG CLOSE" || line == "CUSTOM MSG (P3):tick";
        EXPECT_TRUE(known) << "[" << line << "]";
        starts += line == "LOG START";
        closes += line == "LOG CLOSE";
    }
    EXPECT_EQ(starts, sessions + 1);
    EXPECT_EQ(closes, sessions + 1);
}

// ---------------------------------------------------------------- on and off

TEST_F(LogControlTest, SwitchingOffStopsTheLinesAndOnContinuesThemInTheSameFile) {
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    const std::string file3 = logDir_ / "Modbus_Logfile_Port3.txt";
    const std::string file4 = logDir_ / "Modbus_Logfile_Port4.txt";
    Open(3);
    ZET_PrintCustomLog(3, 0, L"one");

    ZET_EnableLog(0);
    ZET_PrintCustomLog(3, 0, L"two");
    Open(4);  // its opening line is not written, and no file is made for it
    EXPECT_EQ(Log(file3), Concat(kOpened, {"CUSTOM MSG (P3):one"}));
    EXPECT_FALSE(FileExists(file4));

    ZET_EnableLog(7);  // any nonzero value is on
    ZET_PrintCustomLog(3, 0, L"three");
    ZET_Close(3);
    ZET_Close(4);
    // One start line: the same file went on, not a new one.
    EXPECT_EQ(Log(file3), Concat(Concat(kOpened, {"CUSTOM MSG (P3):one", "CUSTOM MSG (P3):three"}),
                                 Closing(3)));
    // Port 4's first line written gets the start line.
    EXPECT_EQ(Log(file4), Concat({"LOG START"}, Closing(4)));
}

TEST_F(LogControlTest, ClosingWhileOffWritesNoClosingLinesButLeavesTheFileComplete) {
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    Open(3);
    ZET_EnableLog(0);
    ZET_Close(3);
    // The unflushed opening line reached the file when it was closed.
    EXPECT_EQ(Log(logDir_ / "Modbus_Logfile_Port3.txt"), kOpened);
}

TEST_F(LogControlTest, LoggingOffFromTheStartMakesNoFile) {
    ZET_EnableLog(0);
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_.path()).c_str()), 1);
    Open(3);
    ZET_PrintCustomLog(3, 0, L"x");
    ZET_Close(3);
    EXPECT_EQ(FilesIn(logDir_.path()), std::vector<std::string>());
}

// ---------------------------------------------------------------- level scale

struct LevelCase {
    const char* title;
    bool set;  // false: the level the library starts with
    int level;
    std::vector<std::string> lines;  // names of the result lines written, in call order
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.title; }

class LogLevelTest : public DriveBusTest, public ::testing::WithParamInterface<LevelCase> {};

// A few functions of each tier, one with no result line at all, and a custom
// line at level 2.
TEST_P(LogLevelTest, ResultLinesOfEachTier) {
    const LevelCase& c = GetParam();
    if (c.set) ZET_SetLogLevel(c.level);
    int32_t value = 0;
    uint32_t flag = 0;
    EXPECT_EQ(ZET_SetParameter(kPort, 1, 10, 1234), RETURN_OK);
    EXPECT_EQ(ZET_SaveAllParameters(kPort, 1), RETURN_OK);
    EXPECT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
    EXPECT_EQ(ZET_MoveSingleAxisAbsPos(kPort, 1, 500, 1000), RETURN_OK);
    EXPECT_EQ(ZET_MoveStop(kPort, 1), RETURN_OK);
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &value), RETURN_OK);
    EXPECT_EQ(ZET_GetParameter(kPort, 1, 10, &value), RETURN_OK);
    EXPECT_EQ(ZET_IsROMErased(kPort, 1, &flag), RETURN_OK);
    ZET_PrintCustomLog(kPort, 2, L"custom");

    std::vector<std::string> results;
    bool opened = false, attached = false, closed = false;
    for (const std::string& line : LogTexts(CloseAndReadLog())) {
        if (line.compare(0, 4, "ZET_") == 0) results.push_back(line.substr(0, line.find('(')));
        if (line.compare(0, 11, "CUSTOM MSG ") == 0) results.push_back("custom");
        opened |= line == "OpenPort(P3) Port opened";
        attached |= line == "AttachBoard(P3, S1) Connected";
        closed |= line == "ClosePort(P3) Port closed";
    }
    EXPECT_EQ(results, c.lines);
    // The port's own lines do not depend on the level.
    EXPECT_TRUE(opened && attached && closed);
}

const std::vector<std::string> kTier1 = {"ZET_SetParameter", "ZET_SaveAllParameters"};
const std::vector<std::string> kTier2 = {"ZET_SetParameter", "ZET_SaveAllParameters",
                                         "ZET_ServoEnable",  "ZET_MoveSingleAxisAbsPos",
                                         "ZET_MoveStop",     "custom"};
const std::vector<std::string> kTier3 = {
    "ZET_SetParameter", "ZET_SaveAllParameters", "ZET_ServoEnable",  "ZET_MoveSingleAxisAbsPos",
    "ZET_MoveStop",     "ZET_GetActualPos",      "ZET_GetParameter", "custom"};

INSTANTIATE_TEST_SUITE_P(
    Levels, LogLevelTest,
    ::testing::Values(LevelCase{"AtLoad", false, 0, {}}, LevelCase{"Negative", true, -1, {}},
                      LevelCase{"StoredData", true, 1, kTier1},
                      LevelCase{"Actions", true, 2, kTier2}, LevelCase{"Reads", true, 3, kTier3},
                      LevelCase{"AboveThree", true, 9, kTier3}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace zmtest
