// The library's load and unload, seen from the logs of programs that end with
// ports still open (tests/integration/unload_child): each is run as a process of
// its own, linked to the library or loading it with dlopen, and its logs are read
// once it has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "support/drive_bus.h"
#include "zetmotion.h"

extern char** environ;

namespace zmtest {
namespace {

struct Outcome {
    bool ended = false;  // false: still running at the deadline, then killed
    int status = 0;      // waitpid status
    std::string errors;  // what the program wrote to stderr
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (!o.ended) return os << "still running at the deadline";
    if (WIFSIGNALED(o.status)) os << "killed by signal " << WTERMSIG(o.status);
    if (WIFEXITED(o.status)) os << "exit status " << WEXITSTATUS(o.status);
    return os << "; stderr: " << o.errors;
}

bool EndedWell(const Outcome& o) {
    return o.ended && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0;
}

// Runs program with args, waiting at most deadline for it to end.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::seconds deadline = std::chrono::seconds(60)) {
    Outcome out;
    TempDir scratch;
    const std::string errors = scratch / "stderr";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        out.errors = "posix_spawn failed";
        return out;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const pid_t r = waitpid(pid, &out.status, WNOHANG);
        if (r == pid) {
            out.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &out.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.errors = ReadFile(errors);
    return out;
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string P(int port) { return "(P" + std::to_string(port) + ")"; }

std::vector<std::string> Opened(int port) {
    return {"LOG START", "OpenPort" + P(port) + " Port opened"};
}

// The closing lines of a port that carried no command.
std::vector<std::string> Closing(int port) {
    return {"ClosePort" + P(port) + " Port closed", "Comm=0(E0 F0)", "LOG CLOSE"};
}

struct Child {
    const char* title;
    const char* path;
};

void PrintTo(const Child& c, std::ostream* os) { *os << c.title; }

// The same program, linked to the library, or loading it with dlopen and
// leaving it loaded, so the unload comes with the end of the process.
class UnloadTest : public ::testing::TestWithParam<Child> {
protected:
    Outcome RunChild(const std::vector<std::string>& args,
                     std::chrono::seconds deadline = std::chrono::seconds(60)) {
        return RunProgram(GetParam().path, args, deadline);
    }
    std::vector<std::string> Log(int port) const {
        return LogTexts(ReadFile(logs_ / ("Modbus_Logfile_Port" + std::to_string(port) + ".txt")));
    }
    TempDir logs_;
};

TEST_P(UnloadTest, EveryOpenPortIsClosedWithItsLinesWhenTheProgramReturns) {
    // Port 3 with drive 1 attached, port 4 with nothing on it.
    const Outcome o = RunChild({"open", logs_.path(), "3:1", "4"});
    ASSERT_TRUE(EndedWell(o)) << o;
    EXPECT_EQ(Log(3), Lines({Opened(3),
                             {"AttachBoard(P3, S1) Connected", "ClosePort(P3) Port closed",
                              "Comm=1(E0 F0)", "S1 Comm=1(E0 F0)", "LOG CLOSE"}}));
    EXPECT_EQ(Log(4), Lines({Opened(4), Closing(4)}));
}

TEST_P(UnloadTest, PortsAreClosedInTheOrderOfTheList) {
    // All three ports write into one file, so the order of their closing shows.
    for (int port : {3, 4, 5}) {
        const std::string link = logs_ / ("Modbus_Logfile_Port" + std::to_string(port) + ".txt");
        ASSERT_EQ(symlink("joint.txt", link.c_str()), 0);
    }
    // Opened 4, 5, 3; 4 closed and opened again: the list is 5, 3, 4.
    const Outcome o = RunChild({"open", logs_.path(), "4", "5", "3", "-4", "4"});
    ASSERT_TRUE(EndedWell(o)) << o;
    std::vector<std::string> closings;
    for (const std::string& line : LogTexts(ReadFile(logs_ / "joint.txt"))) {
        if (line != "LOG START" && line.compare(0, 8, "OpenPort") != 0) closings.push_back(line);
    }
    EXPECT_EQ(closings, Lines({Closing(4), Closing(5), Closing(3), Closing(4)}));
}

TEST_P(UnloadTest, APortTheProgramClosedItselfIsNotClosedAgain) {
    const Outcome o = RunChild({"open", logs_.path(), "3", "-3"});
    ASSERT_TRUE(EndedWell(o)) << o;
    EXPECT_EQ(Log(3), Lines({Opened(3), Closing(3)}));
}

TEST_P(UnloadTest, AProgramThatNeverOpensAPortWritesNoFile) {
    TempDir folder;
    folder.MakeDir("KESTRAV/Pellarino");  // the default folder exists
    const Outcome o = RunChild({"none", folder.path()});
    ASSERT_TRUE(EndedWell(o)) << o;
    EXPECT_EQ(FilesIn(folder.path()), (std::vector<std::string>{"KESTRAV", "KESTRAV/Pellarino"}));
}

// exit() while another thread waits in a command for a drive that has gone
// silent (up to 80 s), and a third keeps calling into the library: the program
// ends promptly and whole, and the idle port is still closed.
TEST_P(UnloadTest, ExitWhileAnotherThreadIsInALongCommand) {
    const Outcome o = RunChild({"exit-busy", logs_.path()}, std::chrono::seconds(40));
    ASSERT_TRUE(EndedWell(o)) << o;
    EXPECT_EQ(Log(4), Lines({Opened(4), Closing(4)}));
    const std::string busy = ReadFile(logs_ / "Modbus_Logfile_Port3.txt");
    EXPECT_EQ(LogTexts(busy).at(2), "AttachBoard(P3, S1) Connected");
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.substr(busy.size() - 2), "\r\n") << "the last line is torn";
}

INSTANTIATE_TEST_SUITE_P(Programs, UnloadTest,
                         ::testing::Values(Child{"Linked", ZM_UNLOAD_CHILD},
                                           Child{"Dlopen", ZM_UNLOAD_CHILD_DLOPEN}),
                         [](const ::testing::TestParamInfo<Child>& info) {
                             return std::string(info.param.title);
                         });

TEST(UnloadByDlclose, ClosesTheOpenPortBeforeDlcloseReturns) {
    TempDir logs;
    const std::string copy = logs / "copy-after-dlclose.txt";
    const Outcome o = RunProgram(ZM_UNLOAD_CHILD_DLOPEN, {"dlclose", logs.path(), copy});
    ASSERT_TRUE(EndedWell(o)) << o;
    // Before dlclose returned, the port was closed and its log complete.
    EXPECT_EQ(LogTexts(ReadFile(copy)), Lines({Opened(3), Closing(3)}));
    // Loaded again, the library opened the same device again, and closed it at exit.
    EXPECT_EQ(LogTexts(ReadFile(logs / "Modbus_Logfile_Port3.txt")),
              Lines({Opened(3), Closing(3), Opened(3), Closing(3)}));
}

// In this process: before anything is opened, the registry is there and empty.
TEST(LoadedLibrary, AnswersNoPortOpenBeforeTheFirstOpening) {
    int32_t position = 12345;
    EXPECT_EQ(ZET_GetActualPos(3, 1, &position), RETURN_NO_PORT_OPEN);
    EXPECT_EQ(position, 12345);
    EXPECT_EQ(ZET_IsSlaveExist(3, 1), 0);
}

}  // namespace
}  // namespace zmtest
