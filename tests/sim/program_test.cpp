// The zetmotion-sim program: first line, options, clean exit on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "line.h"
#include "zetsim/simulator.h"

// The simulator runs here as a child process and is judged from outside: by its first output line,
// its link, its Modbus replies and its exit status. Program spawns the child and holds its pid and
// the read end of a pipe on its standard output. A test takes the device path from first_line,
// opens it as a Line, exchanges frames and ends the child with stop. Reading that line first also
// serves as the wait for the program to be ready.
extern char** environ;

using namespace simtest;

namespace {

// Owns the child and the pipe. A positive pid_ means a child that still has to be reaped; -1 means
// there is none.
class Program {
public:
    // A constructor has no result to return, so a failed pipe or spawn shows in started(), which
    // tests must check first.
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), ZETSIM_PROGRAM);
        std::vector<char*> argv;
        // The pointers reach into the strings of args, so args must not change until the spawn is
        // done, and the loop must take references, not copies.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's write end closed, the child's exit gives end of file; left open,
        // first_line would wait forever on a child that prints nothing.
        close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    ~Program() {
        // After a successful stop pid_ is -1, so a number the system may have given to another
        // process is not signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    std::string first_line() {
        char buf[256] = {0};
        // Blocks until a line or end of file; a child that exits without printing gives an empty
        // string.
        if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Sends the signal and answers the exit status, -1 if it did not end in time.
    int stop(int sig) {
        kill(pid_, sig);
        // 500 tries 10 ms apart, about five seconds.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal is mapped above 128, so SIGTERM (15) gives 143 and cannot pass
                // for a clean exit 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        // pid_ is kept, so the destructor still kills and reaps the child.
        return -1;
    }
    bool started() const { return pid_ > 0 && out_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TEST(ProgramTest, PrintsTheDeviceServesAndRemovesItsLinkOnSignal) {
    std::string link = testing::TempDir() + "zetsim_prog_" + std::to_string(getpid());
    Program p({"--slaves", "1,2", "--link", link, "--quiet"});
    ASSERT_TRUE(p.started());
    std::string path = p.first_line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    char target[256] = {0};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    {
        Line line(link);
        ASSERT_TRUE(line.is_open()) << line.why();
        // The request's CRC is spelled out, so this exchange does not rest on with_crc to build
        // it. The 7 bytes expected are address, function, byte count, two of data and two of CRC.
        EXPECT_EQ(line.transact({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, 7),
                  with_crc({1, 3, 2, 0, 0}));
        EXPECT_EQ(line.transact(with_crc({2, 0x11}), 8).size(), 8u);
        // Slave 3 is not among --slaves 1,2, so nothing may answer.
        EXPECT_TRUE(line.transact(with_crc({3, 0x11}), 8, 100).empty());
    }
    EXPECT_EQ(p.stop(SIGTERM), 0);
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left dangling after its
    // device has gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(ProgramTest, FaultOptions) {
    Program p({"--slaves", "1,2,3,4,5", "--silent", "1", "--bad-crc", "2", "--delay", "3:120",
               "--babble", "4:2:9", "--babble", "5:forever", "--quiet"});
    ASSERT_TRUE(p.started());
    Line line(p.first_line());
    ASSERT_TRUE(line.is_open()) << line.why();
    EXPECT_TRUE(line.transact(read_req(1, 4, 1), 7, 100).empty());
    Bytes r = line.transact(read_req(2, 4, 1), 7);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_FALSE(crc_ok(r));
    auto t0 = Clock::now();
    EXPECT_EQ(line.transact(read_req(3, 4, 1), 7), with_crc({3, 3, 2, 1, 2}));
    // The delay is 120 ms; 5 ms are left as tolerance.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(115));
    Bytes stray = with_crc({9, 3, 2, 1, 2});
    // Two stray frames of 7 bytes, then the real reply of 7, make 21.
    EXPECT_EQ(line.transact(read_req(4, 4, 1), 21),
              Bytes(plus(plus(stray, stray), with_crc({4, 3, 2, 1, 2}))));
    // Stray frames for slave 6 until the next request, and no reply.
    Bytes endless = line.transact(read_req(5, 4, 1), 70);
    ASSERT_GE(endless.size(), 70u);
    Bytes strays;
    for (int i = 0; i < 10; ++i) strays = plus(strays, with_crc({6, 3, 2, 1, 2}));
    EXPECT_EQ(Bytes(endless.begin(), endless.begin() + 70), strays);
    EXPECT_EQ(p.stop(SIGINT), 0);
}

// Reads a 32-bit value of drive 1, upper half first.
int32_t read32(Line& line, uint16_t reg) {
    Bytes r = line.transact(read_req(1, reg, 2), 9);
    if (r.size() != 9) return INT32_MIN;
    // Widened to unsigned first, since a top byte of 0x80 or more shifted by 24 would not fit an
    // int. The bytes FF FF F4 48 come out as -3000.
    return static_cast<int32_t>(static_cast<uint32_t>(r[3]) << 24 |
                                static_cast<uint32_t>(r[4]) << 16 | r[5] << 8 | r[6]);
}

TEST(ProgramTest, SwitchesWhereTheOptionsPutThem) {
    Program p({"--limits", "-3000:2500", "--home", "700", "--profile", "stiff", "--quiet"});
    ASSERT_TRUE(p.started());
    Line line(p.first_line());
    ASSERT_TRUE(line.is_open()) << line.why();
    auto standing = [&] {
        return (read32(line, 1000) & (zetsim::kMoving | zetsim::kOriginSearch)) == 0;
    };
    auto eventually = [&](auto done) {
        // Polls up to 300 times with 5 ms between, then asks once more for the result.
        for (int i = 0; i < 300 && !done(); ++i) usleep(5000);
        return done();
    };
    ASSERT_EQ(line.transact(write1(1, 2033, 1), 8), write1(1, 2033, 1));
    Bytes vel = write_n(1, 2012, {0, 50000, 1, 1});  // towards the plus limit
    ASSERT_EQ(line.transact(vel, 8).size(), 8u);
    ASSERT_TRUE(eventually(standing));
    EXPECT_EQ(read32(line, 1002), 2500);
    EXPECT_NE(read32(line, 1000) & zetsim::kPlusLimit, 0u);
    ASSERT_EQ(line.transact(write1(1, 2031, 1), 8), write1(1, 2031, 1));
    // The axis still stands on the limit from the move before; polled at once, that could be taken
    // for the end of the search.
    usleep(20000);
    ASSERT_TRUE(eventually(standing));
    EXPECT_EQ(read32(line, 1002), 700);
    EXPECT_NE(read32(line, 1000) & zetsim::kOriginFound, 0u);
    EXPECT_EQ(p.stop(SIGTERM), 0);
}

// The tests' simulator starts stiff unless told otherwise; the profile's values
// are the drive's motion parameters.
TEST(ProgramTest, TheProfileIsStiffUnlessAnotherIsAskedFor) {
    // Each parameter fills two registers from 5000 on, so parameter 3 would start at 5006.
    const uint16_t acceleration = 5000 + 2 * zetsim::kParamAcceleration;
    const uint16_t gain = 5000 + 2 * zetsim::kParamPositionGain;
    struct Case {
        std::vector<std::string> args;
        zetsim::MotionProfile profile;
    };
    for (const Case& c :
         {Case{{"--quiet"}, zetsim::MotionProfile::stiff()},
          Case{{"--quiet", "--profile", "servo"}, zetsim::MotionProfile::servo()},
          Case{{"--quiet", "--profile", "ideal"}, zetsim::MotionProfile::ideal()}}) {
        Program p(c.args);
        ASSERT_TRUE(p.started());
        Line line(p.first_line());
        ASSERT_TRUE(line.is_open());
        EXPECT_EQ(read32(line, acceleration), c.profile.acceleration) << c.args.back();
        EXPECT_EQ(read32(line, gain), c.profile.position_gain) << c.args.back();
    }
}

TEST(ProgramTest, RefusesBadOptions) {
    // The first element spells out its type because the bare braces after it give the compiler
    // nothing to deduce the list's type from.
    for (std::vector<std::string> args : {std::vector<std::string>{"--slaves", "1,x"},
                                          {"--delay", "3"},
                                          {"--baud"},
                                          {"--frobnicate"},
                                          {"--silent", "9"},
                                          {"--babble", "1:often"},
                                          {"--babble", "1:0"},
                                          {"--babble", "1:3:x"},
                                          {"--limits", "5:1"},
                                          {"--home", "x"},
                                          {"--profile", "fast"},
                                          {"--exception", "1:9-3"}}) {
        Program p(args);
        ASSERT_TRUE(p.started());
        // A refusal must come before the device line is printed; this also waits for the child's
        // output to close.
        EXPECT_EQ(p.first_line(), "") << args[0];
        // Signal 0 delivers nothing, so the status 2 is the program's own exit.
        EXPECT_EQ(p.stop(0), 2) << args[0];
    }
}

}  // namespace
