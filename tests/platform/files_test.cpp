// Folders and log files, with wide paths.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/platform.h"
#include "platform/posix/utf8.h"
#include "support.h"

namespace zp = zm::platform;
using zm_test::EnvScope;
using zm_test::TempDir;

namespace {

// Exercises the platform layer's folder queries and log file calls against real files. The tests
// build paths as narrow byte strings, set the scene with POSIX calls or plain streams, and pass
// the same path through W to the wide-character call under test. Results are then read back on the
// narrow side, so a wrong conversion shows up as a file that is missing or in the wrong place. The
// log file tests share a fixture that supplies a temporary folder and one file name inside it.
std::wstring W(const std::string& utf8) {
    return zm::platform::posix::system_to_wide(utf8.data(), utf8.size());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Folders, IsDirectoryTellsDirectoriesFromEverythingElse) {
    TempDir dir;
    const std::string sub = dir / "sub";
    // Holds UTF-8 sequences of two, three and four bytes; the last stands for a code point above
    // 0xFFFF.
    const std::string unicode = dir / "d\xC3\xA9j\xC3\xA0-\xE2\x82\xAC-\xF0\x9F\x98\x80";
    // 0xFF and 0xFE occur in no valid UTF-8, so the directory is found only if the conversion to
    // wide and back restores these exact bytes.
    const std::string not_utf8 = dir / "raw-\xFF\xFE";
    const std::string file = dir / "file.txt";
    const std::string link_to_dir = dir / "link";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(unicode.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(not_utf8.c_str(), 0700), 0);
    write_file(file, "x");
    // The link must be judged by its target, as stat does; lstat would report a link and not a
    // directory.
    ASSERT_EQ(symlink(sub.c_str(), link_to_dir.c_str()), 0);

    const struct {
        const char* what;
        std::wstring path;
        bool dir;
    } cases[] = {
        {"directory", W(sub), true},
        {"with trailing separator", W(sub + "/"), true},
        {"non-ASCII name", W(unicode), true},
        {"name that is no UTF-8", W(not_utf8), true},
        {"link to a directory", W(link_to_dir), true},
        {"file", W(file), false},
        {"missing", W(dir / "missing"), false},
        {"below a file", W(file + "/x"), false},
        {"empty", L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zp::is_directory(c.path), c.dir) << c.what;
    EXPECT_EQ(zp::path_separator(), L'/');
}

TEST(Folders, AppDataFolderFollowsTheXdgRules) {
    // Only an absolute XDG_STATE_HOME counts. Otherwise the result is HOME plus /.local/state, and
    // HOME has to be absolute too, so "home" alone gives no folder.
    const struct {
        const char* what;
        const char* state;  // XDG_STATE_HOME, nullptr: unset
        const char* home;   // HOME
        bool known;
        const wchar_t* folder;
    } cases[] = {
        {"state home", "/srv/state", "/home/u", true, L"/srv/state"},
        {"state home, trailing separators", "/srv/state//", "/home/u", true, L"/srv/state"},
        {"relative state home is ignored", "rel/state", "/home/u", true, L"/home/u/.local/state"},
        {"empty state home", "", "/home/u", true, L"/home/u/.local/state"},
        {"no state home", nullptr, "/home/u", true, L"/home/u/.local/state"},
        {"home with trailing separator", nullptr, "/home/u/", true, L"/home/u/.local/state"},
        {"non-ASCII home", nullptr, "/home/j\xC3\xBCrgen", true, L"/home/j\u00FCrgen/.local/state"},
        {"nothing known", nullptr, nullptr, false, L""},
        {"relative home only", nullptr, "home", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope state("XDG_STATE_HOME", c.state);
        EnvScope home("HOME", c.home);
        // A call that returns true without writing its result fails the comparison below, since no
        // row expects this text.
        std::wstring out = L"unchanged";
        ASSERT_EQ(zp::app_data_folder(out), c.known);
        // On failure the content of out is left open, so the empty folder in those rows is never
        // compared.
        if (c.known) {
            EXPECT_EQ(out, c.folder);
        }
    }
}

TEST(Folders, ExecutablePathNamesThisTestProgram) {
    std::wstring exe;
    ASSERT_TRUE(zp::executable_path(exe));
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], L'/');
    // Must match the name of the test executable; renaming the build target means changing it
    // here.
    const std::wstring tail = L"/zm_platform_tests";
    // Stops the test before the unsigned subtraction below could wrap on a path shorter than the
    // tail.
    ASSERT_GE(exe.size(), tail.size());
    EXPECT_EQ(exe.substr(exe.size() - tail.size()), tail);
    EXPECT_TRUE(zp::is_directory(exe.substr(0, exe.size() - tail.size())));
    EXPECT_FALSE(zp::is_directory(exe));
}

class LogFiles : public ::testing::Test {
protected:
    // Declared before name, because members are initialised in declaration order and name is built
    // from dir.
    TempDir dir;
    // A name with characters outside ASCII, to see the conversion used throughout.
    const std::string name = dir / "Modbus_Logfile_Port3_\xC3\xA9.txt";
};

TEST_F(LogFiles, AppendKeepsTheContentAndReportsItsSize) {
    write_file(name, "old line\r\n");
    std::FILE* f = zp::open_log_append(W(name));
    ASSERT_NE(f, nullptr);
    // "old line" is 8 bytes and CR LF adds 2. C leaves the initial position of an append stream to
    // the implementation, so the position at the end has to be checked before the first write.
    EXPECT_EQ(std::ftell(f), 10) << "the size check of the rotation reads the position";
    std::fputs("new\r\n", f);
    EXPECT_EQ(std::ftell(f), 15);
    std::fclose(f);
    EXPECT_EQ(read_file(name), "old line\r\nnew\r\n");
}

TEST_F(LogFiles, AppendCreatesAMissingFile) {
    std::FILE* f = zp::open_log_append(W(name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::ftell(f), 0);
    std::fputs("a\r\n", f);
    std::fclose(f);
    EXPECT_EQ(read_file(name), "a\r\n");
}

TEST_F(LogFiles, TruncateEmptiesTheFile) {
    // Far longer than the 3 bytes written later, so any old content left behind would show in the
    // final comparison.
    write_file(name, std::string(5000, 'x'));
    std::FILE* f = zp::open_log_truncate(W(name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::ftell(f), 0);
    std::fputs("b\r\n", f);
    std::fclose(f);
    EXPECT_EQ(read_file(name), "b\r\n");
}

TEST_F(LogFiles, OpeningInAMissingFolderFails) {
    // Both calls may create the file but not the folder above it.
    const std::wstring path = W(dir / "missing/log.txt");
    EXPECT_EQ(zp::open_log_append(path), nullptr);
    EXPECT_EQ(zp::open_log_truncate(path), nullptr);
}

TEST_F(LogFiles, StreamsAreNotInheritedByOtherPrograms) {
    // Both functions have the same type, so one list can hold them. The loop variable hides POSIX
    // open inside the body.
    for (auto open : {zp::open_log_append, zp::open_log_truncate}) {
        std::FILE* f = open(W(name));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
        std::fclose(f);
    }
}

// The rotation's probe: a file open for writing (a viewer, a tail) is still
// free here, since POSIX moves open files without loss; a lock makes it held.
TEST_F(LogFiles, ProbeTellsMissingFreeAndLockedFiles) {
    write_file(name, "x");
    EXPECT_EQ(zp::probe_file(W(dir / "missing.txt")), zp::FileState::Missing);
    EXPECT_EQ(zp::probe_file(W(dir / "missing/x.txt")), zp::FileState::Missing);
    EXPECT_EQ(zp::probe_file(W(dir.path())), zp::FileState::Missing) << "a folder is no file";
    EXPECT_EQ(zp::probe_file(W(name)), zp::FileState::Free);

    std::FILE* f = zp::open_log_append(W(name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zp::probe_file(W(name)), zp::FileState::Free) << "open is no reason to keep it";
    std::fclose(f);

    // The whole file under a write lock: of the open file description, or of
    // this process (which another description still sees).
    auto write_lock = [](int command) {
        // The command is captured by value because the returned lambda outlives the call that made
        // it.
        return [command](int fd) {
            // Zeroed fields matter: start 0 with length 0 covers the file to its end however far
            // it grows, and F_OFD_SETLK requires l_pid to be 0.
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            return fcntl(fd, command, &l) == 0;
        };
    };
    struct Lock {
        const char* what;
        std::function<bool(int)> take;
        zp::FileState state;
    };
    const Lock locks[] = {
        {"exclusive flock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
         zp::FileState::Held},
        // Readers that share a lock leave the file free to move.
        {"shared flock", [](int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; },
         zp::FileState::Free},
        {"write lock of an open file description", write_lock(F_OFD_SETLK), zp::FileState::Held},
        {"write lock of this process", write_lock(F_SETLK), zp::FileState::Held},
    };
    for (const Lock& lock : locks) {
        SCOPED_TRACE(lock.what);
        // A new descriptor per round gives each lock its own open file description. It is opened
        // for writing too, since F_WRLCK demands that.
        const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(lock.take(fd));
        // Probed only once while locked: a process-owned fcntl lock is dropped as soon as the
        // process closes any descriptor of the file.
        EXPECT_EQ(zp::probe_file(W(name)), lock.state);
        close(fd);
        EXPECT_EQ(zp::probe_file(W(name)), zp::FileState::Free) << "free again once released";
    }
}

TEST_F(LogFiles, RemoveDeletesFilesOnly) {
    write_file(name, "x");
    EXPECT_TRUE(zp::remove_file(W(name)));
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(zp::remove_file(W(name)));
    const std::string sub = dir / "empty-folder";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // An empty folder is the telling case, since a general remove call such as
    // std::filesystem::remove would delete it.
    EXPECT_FALSE(zp::remove_file(W(sub)));
    EXPECT_TRUE(std::filesystem::is_directory(sub));
}

TEST_F(LogFiles, RenameMovesTheContent) {
    const std::string older = dir / "Modbus_Logfile_Port3_\xC3\xA9_1.txt";
    write_file(name, "current");
    EXPECT_TRUE(zp::rename_file(W(name), W(older)));
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(read_file(older), "current");
    // A failed rename must also leave the existing destination alone, which the next check
    // confirms.
    EXPECT_FALSE(zp::rename_file(W(name), W(older)));  // the source is gone now
    EXPECT_EQ(read_file(older), "current");
}

}  // namespace
