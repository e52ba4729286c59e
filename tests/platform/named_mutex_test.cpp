// NamedMutex between processes (forked children) and its lock files.
#include <sys/stat.h>

#include <thread>

#include "platform/platform.h"
#include "support.h"

namespace zp = zm::platform;
using zm_test::Child;

namespace {

// Checks that a named mutex excludes other processes as well as other threads, and that its lock
// file gets a harmless name and place. Child processes open the mutex by name and answer through
// one-character events or their exit code, which the parent awaits with time limits. Names carry
// the process id to keep simultaneous runs apart, so a name shared with a child is built before
// the fork; built in the child, it would differ. The tests run under a runtime folder from the
// fixture unless they override XDG_RUNTIME_DIR themselves.
std::wstring unique_name(const char* tag) {
    return L"nm-" + std::to_wstring(getpid()) + L"-" + std::wstring(tag, tag + std::strlen(tag));
}

// Child events.
constexpr char kGotIt = 'L';
constexpr char kTimedOut = 'T';

class NamedMutexes : public ::testing::Test {
protected:
    // As a fixture member it outlives the mutexes that the test bodies create.
    zm_test::RuntimeDirScope runtime;
};

TEST_F(NamedMutexes, AnotherProcessWaitsWhileItIsHeld) {
    const std::wstring name = unique_name("wait");
    zp::NamedMutex m(name);
    // Taken before the child starts, so that the child's first timed attempt is certain to meet a
    // held lock.
    m.lock();
    Child child([&](int report) {
        // The child opens its own handle by name instead of using m, which the fork merely copied.
        zp::NamedMutex mine(name);
        Child::report(report, mine.try_lock_for(50) ? kGotIt : kTimedOut);
        mine.lock();  // blocks until the parent lets go
        Child::report(report, kGotIt);
        mine.unlock();
        return 0;
    });
    EXPECT_EQ(child.next_event(5000), kTimedOut);
    // '\0' means that no event came within 300 ms: the child is still blocked in lock().
    EXPECT_EQ(child.next_event(300), '\0') << "the child got the lock while the parent held it";
    m.unlock();
    EXPECT_EQ(child.next_event(5000), kGotIt);
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(NamedMutexes, AHolderThatDiesReleasesIt) {
    const std::wstring name = unique_name("dies");
    Child child([&](int report) {
        zp::NamedMutex mine(name);
        mine.lock();
        Child::report(report, kGotIt);
        // The child has no unlock of its own, so nothing but its death can free the lock.
        pause();  // killed while holding it
        return 0;
    });
    // Waits for the child to report that it holds the lock; otherwise the parent might get there
    // first and the attempt below would succeed.
    ASSERT_EQ(child.next_event(5000), kGotIt);
    zp::NamedMutex m(name);
    EXPECT_FALSE(m.try_lock_for(100));
    child.kill_now();
    // Once the child has exited, the kernel has closed its descriptors, so the next attempt does
    // not race with its death.
    child.wait_exit();
    ASSERT_TRUE(m.try_lock_for(5000));
    m.unlock();
}

TEST_F(NamedMutexes, OtherProcessesAreKeptOutUntilTheOutermostUnlock) {
    const std::wstring name = unique_name("depth");
    // Forks a new child for each question and turns its exit code into the answer: 0 when it got
    // the lock within 50 ms, 1 when it did not.
    auto child_gets_it = [&] {
        Child child([&](int) {
            zp::NamedMutex mine(name);
            if (!mine.try_lock_for(50)) return 1;
            mine.unlock();
            return 0;
        });
        return child.wait_exit() == 0;
    };
    zp::NamedMutex m(name);
    m.lock();
    m.lock();
    EXPECT_FALSE(child_gets_it());
    // The depth goes from 2 to 1, which must not yet let another process in.
    m.unlock();
    EXPECT_FALSE(child_gets_it());
    m.unlock();
    EXPECT_TRUE(child_gets_it());
    // After a full release the depth starts again from zero, so this first acquisition has to shut
    // out other processes anew and not merely count up.
    ASSERT_TRUE(m.try_lock_for(0));
    EXPECT_FALSE(child_gets_it());
    m.unlock();
}

TEST_F(NamedMutexes, DifferentNamesDoNotExcludeEachOther) {
    zp::NamedMutex a(unique_name("a"));
    a.lock();
    const std::wstring other = unique_name("b");
    Child child([&](int) {
        zp::NamedMutex b(other);
        if (!b.try_lock_for(1000)) return 1;
        b.unlock();
        return 0;
    });
    // The parent holds a all this time, so exit code 0 shows that b was obtained independently of
    // it.
    EXPECT_EQ(child.wait_exit(), 0);
    a.unlock();
}

// As with a Windows named mutex, two handles of one name in a process are one
// lock: its owner may take it through either.
TEST_F(NamedMutexes, HandlesOfOneNameInAProcessAreOneLock) {
    const std::wstring name = unique_name("same");
    zp::NamedMutex first(name);
    zp::NamedMutex second(name);
    first.lock();
    ASSERT_TRUE(second.try_lock_for(100));  // the owner, through the other handle
    bool other_thread = true;
    std::thread t([&] {
        // Uses the very handle the owner just locked through: ownership belongs to the thread, not
        // to the handle.
        other_thread = second.try_lock_for(30);
        if (other_thread) second.unlock();
    });
    t.join();
    EXPECT_FALSE(other_thread);
    // Two acquisitions need two unlocks, even though they went through different handles.
    second.unlock();
    first.unlock();
}

// lstat does not follow links, so a symbolic link in place of the lock file would fail the
// regular-file check.
struct stat file_stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Names come partly from the application (the log file name): whatever they
// hold, the lock file is one plain, private file in the runtime folder.
TEST_F(NamedMutexes, LockFileIsOneSafeFileInTheRuntimeFolder) {
    const struct {
        const char* what;
        std::wstring name;
        const char* file;  // nullptr: only the general properties are checked
    } cases[] = {
        {"log lock", L"Port3Modbus_Logfile", "zetmotion-Port3Modbus_Logfile.lock"},
        {"parent folders", L"../../escape", "zetmotion-.._.._escape.lock"},
        {"separators", L"a/b\\c", "zetmotion-a_b_c.lock"},
        {"control characters", L"x\x01\n\ty", "zetmotion-x___y.lock"},
        {"blanks and marks", L"my log: #1*", "zetmotion-my_log___1_.lock"},
        {"empty", L"", "zetmotion-.lock"},
        {"non-ASCII", L"\u00FCber\u20AC", "zetmotion-__ber___.lock"},
        {"very long", std::wstring(5000, L'z'), nullptr},
    };
    // A runtime folder inside a private one, so that nothing else (other tests
    // running at the same time) creates files beside it.
    zm_test::TempDir outer;
    const std::filesystem::path runDir = std::filesystem::path(outer.path()) / "run";
    ASSERT_TRUE(std::filesystem::create_directory(runDir));
    zm_test::EnvScope env("XDG_RUNTIME_DIR", runDir.c_str());
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(runDir))
            names.push_back(e.path().filename());
        return names;
    };
    const std::string parent = outer.path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before and after each case, so that a file landing beside the runtime folder is
        // noticed.
        std::size_t parent_entries = std::distance(std::filesystem::directory_iterator(parent), {});
        {
            zp::NamedMutex m(c.name);
            m.lock();
            std::vector<std::string> files = entries();
            ASSERT_EQ(files.size(), 1u);
            const std::string& f = files[0];
            if (c.file) {
                EXPECT_EQ(f, c.file);
            }
            // 255 bytes is the usual limit for one file name on Linux; the name of 5000 characters
            // must be shortened to fit.
            EXPECT_LE(f.size(), 255u);
            EXPECT_EQ(f.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
                      std::string::npos)
                << f;
            struct stat st = file_stat(runDir / f);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask 077 selects the permission bits of group and others, all of which must be
            // clear.
            EXPECT_EQ(st.st_mode & 077, 0u) << "lock file readable by others";
            m.unlock();
        }
        EXPECT_EQ(static_cast<std::size_t>(
                      std::distance(std::filesystem::directory_iterator(parent), {})),
                  parent_entries)
            << "something was created beside the runtime folder";
        // Clears the folder for the next case, which expects exactly one file. entries() returns a
        // finished list, so nothing is deleted during a directory walk.
        for (const std::string& f : entries()) std::filesystem::remove(runDir / f);
    }
}

TEST_F(NamedMutexes, WithoutARuntimeFolderTheLockFileGoesToTmpUnderTheUserId) {
    zm_test::EnvScope no_runtime("XDG_RUNTIME_DIR", nullptr);
    const std::wstring name = unique_name("tmp");
    // For user 1000 and process 42 this is /tmp/zetmotion-1000-nm-42-tmp.lock. The user id keeps
    // users of the shared folder apart.
    const std::string expected = "/tmp/zetmotion-" + std::to_string(geteuid()) + "-nm-" +
                                 std::to_string(getpid()) + "-tmp.lock";
    {
        zp::NamedMutex m(name);
        m.lock();
        EXPECT_TRUE(std::filesystem::is_regular_file(expected)) << expected;
        m.unlock();
    }
    std::filesystem::remove(expected);
}

// A lock file that cannot be made leaves a lock that still works within the process.
TEST_F(NamedMutexes, UnusableRuntimeFolderLeavesAProcessLocalLock) {
    zm_test::EnvScope broken("XDG_RUNTIME_DIR", "/nonexistent/zm-runtime");
    zp::NamedMutex m(unique_name("local"));
    m.lock();
    m.lock();
    bool other_thread = true;
    std::thread t([&] { other_thread = m.try_lock_for(30); });
    t.join();
    EXPECT_FALSE(other_thread);
    m.unlock();
    m.unlock();
    // Both levels are released by now, so the same mutex object must be free for another thread.
    std::thread t2([&] {
        other_thread = m.try_lock_for(1000);
        if (other_thread) m.unlock();
    });
    t2.join();
    EXPECT_TRUE(other_thread);
}

// Someone else's file (a planted symbolic link in a shared folder) is not used.
TEST_F(NamedMutexes, ASymbolicLinkInPlaceOfTheLockFileIsNotFollowed) {
    const std::string target = runtime.dir() / "target";
    // Has to be the file name that the mutex name "planted" turns into, or the mutex would never
    // meet the link.
    const std::string link = runtime.dir() / "zetmotion-planted.lock";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    {
        zp::NamedMutex m(L"planted");
        m.lock();
        m.unlock();
    }
    // The target never existed, so creating the lock file through the link would have made it
    // appear.
    EXPECT_FALSE(std::filesystem::exists(target)) << "the lock followed the link";
}

}  // namespace
