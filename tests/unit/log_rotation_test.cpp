// Rotation of the port log by size, on real files with a lowered size limit:
// numbering and order of the older files, gaps, a current file that cannot be
// moved, files that other programs lock or hold open, a folder that disappears,
// changes of the names while a file is open, and changes of the settings while
// other threads write and rotate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_settings.h"
#include "log/port_log.h"
#include "support/log_files.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

class Rotation : public ::testing::Test {
protected:
    void SetUp() override {
        UseLogFolder(dir_);
        log::LogMaxFileSize.store(64);
    }
    void TearDown() override { log_.reset(); }

    void Open() {
        log_.reset(new log::CFLog);
        log_->SetPortName(L"Port7");
    }
    std::string Name(int k) const {
        return k == 0 ? "Logfile_Port7.txt" : "Logfile_Port7_" + std::to_string(k) + ".txt";
    }
    std::string File(int k) const { return dir_.File(Name(k)); }
    Lines Text(int k) const {
        std::fflush(nullptr);
        return LogLines(ReadFile(File(k)));
    }
    // The lines file k holds after its first bytes, which must be kept.
    Lines LinesAfter(int k, const std::string& kept) const {
        std::fflush(nullptr);
        const std::string now = ReadFile(File(k));
        EXPECT_EQ(now.substr(0, kept.size()), kept) << Name(k) << ": the old content is kept";
        return now.size() < kept.size() ? Lines{} : LogLines(now.substr(kept.size()));
    }
    // Another program's exclusive lock on file k: a descriptor to close.
    int LockExclusively(int k) const {
        const int fd = open(File(k).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }
    // A line longer than the limit on its own, so every following line rotates.
    void Long(int n) {
        log_->WriteLine(0, 0, "line %02d ..........................................", n);
    }

    TempDir dir_;
    std::unique_ptr<log::CFLog> log_;
};

std::string LongText(int n) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "line %02d ..........................................", n);
    return buf;
}

TEST_F(Rotation, ElevenRotationsKeepTheLastNineFiles) {
    Open();
    for (int n = 1; n <= 12; ++n) Long(n);
    EXPECT_EQ(Text(0), Lines{LongText(12)}) << "a rotated file starts with an ordinary line";
    for (int k = 1; k <= 9; ++k) {
        EXPECT_EQ(Text(k), Lines{LongText(12 - k)}) << Name(k);
    }
    std::vector<std::string> expected;
    for (int k = 0; k <= 9; ++k) expected.push_back(Name(k));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_.Entries(), expected) << "at most ten files per port";
}

TEST_F(Rotation, RotatedFileHoldsAtLeastTheLimit) {
    log::LogMaxFileSize.store(200);
    Open();
    for (int n = 0; n < 20; ++n) log_->WriteLine(0, 0, "short %02d", n);
    std::fflush(nullptr);
    const auto size1 = std::filesystem::file_size(File(1));
    EXPECT_GE(size1, 200u);
    EXPECT_LT(size1, 200u + 30u) << "exceeds the limit by less than one line";
}

TEST_F(Rotation, FullCurrentFileAtOpeningBecomesNumberOne) {
    const std::string old(64, 'o');
    WriteFile(File(0), old);
    Open();
    log_->WriteLine(1, 0, "first");
    EXPECT_EQ(ReadFile(File(1)), old);
    EXPECT_EQ(Text(0), (Lines{"LOG START", "[Error]first"}));
}

TEST_F(Rotation, CurrentFileBelowTheLimitAtOpeningIsAppendedTo) {
    const std::string old = "[24-01-01 00:00:00]earlier\r\n";
    WriteFile(File(0), old);
    Open();
    log_->WriteLine(0, 0, "first");
    EXPECT_EQ(Text(0), (Lines{"earlier", "LOG START", "first"}));
    EXPECT_FALSE(FileExists(File(1)));
}

TEST_F(Rotation, AMissingNumberMovesUpOnePerRotation) {
    WriteFile(File(0), std::string(64, 'c'));
    for (int k : {1, 2, 4, 5}) WriteFile(File(k), "file " + std::to_string(k));
    Open();
    Long(1);  // first rotation
    EXPECT_EQ(ReadFile(File(1)), std::string(64, 'c'));
    EXPECT_EQ(ReadFile(File(2)), "file 1");
    EXPECT_EQ(ReadFile(File(3)), "file 2");
    EXPECT_FALSE(FileExists(File(4)));
    EXPECT_EQ(ReadFile(File(5)), "file 4");
    EXPECT_EQ(ReadFile(File(6)), "file 5");

    Long(2);  // second rotation
    EXPECT_EQ(ReadFile(File(3)), "file 1");
    EXPECT_EQ(ReadFile(File(4)), "file 2");
    EXPECT_FALSE(FileExists(File(5)));
    EXPECT_EQ(ReadFile(File(6)), "file 4");
    EXPECT_EQ(ReadFile(File(7)), "file 5");
}

TEST_F(Rotation, CurrentFileThatCannotBeMovedKeepsItsContent) {
    log::LogMaxFileSize.store(200);
    const std::string old(200, 'k');
    WriteFile(File(0), old);
    // Number 1 is a folder with something in it: nothing can take its place.
    std::filesystem::create_directories(File(1) + "/inside");
    WriteFile(File(2), "file 2");
    WriteFile(File(3), "file 3");
    Open();
    log_->WriteLine(0, 0, "after");
    EXPECT_EQ(LinesAfter(0, old), (Lines{"LOG START", "after"}));
    EXPECT_TRUE(std::filesystem::is_directory(File(1)));
    EXPECT_EQ(ReadFile(File(3)), "file 2");
    EXPECT_EQ(ReadFile(File(4)), "file 3");

    // The following lines do not rotate again: the older files stay where the
    // one rotation put them.
    for (int n = 0; n < 4; ++n) log_->WriteLine(0, 0, "more %d", n);
    std::fflush(nullptr);
    EXPECT_FALSE(FileExists(File(2)));
    EXPECT_EQ(ReadFile(File(3)), "file 2");
    EXPECT_EQ(ReadFile(File(4)), "file 3");
    EXPECT_FALSE(FileExists(File(5)));
    EXPECT_EQ(LinesAfter(0, old),
              (Lines{"LOG START", "after", "more 0", "more 1", "more 2", "more 3"}));
}

// Another program's exclusive lock on the current file (a viewer that asks for
// it to stay put): the rotation keeps it and appends; once the lock is gone,
// the next rotation moves it as usual.
TEST_F(Rotation, LockedCurrentFileIsAppendedToNotEmptied) {
    const std::string old(64, 'h');
    WriteFile(File(0), old);
    WriteFile(File(1), "file 1");
    const int holder = LockExclusively(0);
    Open();
    log_->WriteLine(0, 0, "first");  // full at opening: rotates at once
    EXPECT_EQ(LinesAfter(0, old), (Lines{"LOG START", "first"}));
    EXPECT_EQ(ReadFile(File(2)), "file 1") << "the free older files still move up";
    EXPECT_FALSE(FileExists(File(1)));

    close(holder);
    Long(1);  // another limit's worth: the free file now moves to number 1
    Long(2);
    EXPECT_EQ(LinesAfter(1, old), (Lines{"LOG START", "first", LongText(1)}));
    EXPECT_EQ(Text(0), Lines{LongText(2)});
}

// A locked older file is neither moved nor replaced; the current file, which
// would take its number, stays and is appended to.
TEST_F(Rotation, LockedOlderFileIsNeitherMovedNorReplaced) {
    const std::string old(64, 'c');
    WriteFile(File(0), old);
    WriteFile(File(1), "file 1");
    const int holder = LockExclusively(1);
    Open();
    log_->WriteLine(0, 0, "first");
    EXPECT_EQ(LinesAfter(0, old), (Lines{"LOG START", "first"}));
    EXPECT_EQ(ReadFile(File(1)), "file 1");
    EXPECT_FALSE(FileExists(File(2)));
    close(holder);
}

// Merely open (a "tail -f" without a lock): POSIX moves the file with its
// reader, so nothing is lost and the rotation goes on as usual.
TEST_F(Rotation, CurrentFileOpenElsewhereMovesWithItsReader) {
    const std::string old(64, 'r');
    WriteFile(File(0), old);
    const int reader = open(File(0).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Open();
    log_->WriteLine(0, 0, "first");
    EXPECT_EQ(ReadFile(File(1)), old);
    EXPECT_EQ(Text(0), (Lines{"LOG START", "first"}));
    char buf[128] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(std::string(buf, old.size()), old) << "the reader still has the whole content";
    close(reader);
}

TEST_F(Rotation, NewCurrentFileThatCannotBeCreatedLosesLinesUntilItCan) {
    Open();
    Long(1);
    log::SetLogPath(Wide(dir_.File("gone") + "/"));
    Long(2);  // rotation into a folder that does not exist: no file
    Long(3);  // tries again, from opening
    log::SetLogPath(dir_.LogPath());
    log_->WriteLine(0, 0, "back");
    EXPECT_EQ(Text(0), (Lines{"back"}));
    EXPECT_EQ(Text(1), (Lines{"LOG START", LongText(1)})) << "the old file was closed whole";
    EXPECT_FALSE(FileExists(File(2)));
}

TEST_F(Rotation, ChangedFileNameTakesEffectAtTheNextRotation) {
    log::LogMaxFileSize.store(150);
    Open();
    log_->WriteLine(0, 0, "under the old name");
    log::SetLogFileName(L"Other");
    log_->WriteLine(0, 0, "still the old name");
    EXPECT_FALSE(FileExists(dir_.File("Other_Port7.txt")));
    Long(1);
    Long(2);  // the old file has reached the limit: rotation under the new name
    EXPECT_EQ(Text(0),
              (Lines{"LOG START", "under the old name", "still the old name", LongText(1)}))
        << "the old current file is left as it was";
    std::fflush(nullptr);
    EXPECT_EQ(LogLines(ReadFile(dir_.File("Other_Port7.txt"))), Lines{LongText(2)});
    EXPECT_FALSE(FileExists(dir_.File("Other_Port7_1.txt")));
    EXPECT_FALSE(FileExists(File(1)));
}

TEST_F(Rotation, ChangedFolderTakesEffectAtTheNextRotation) {
    TempDir other;
    Open();
    Long(1);
    log::SetLogPath(other.LogPath());
    Long(2);
    EXPECT_EQ(Text(0), (Lines{"LOG START", LongText(1)}));
    std::fflush(nullptr);
    EXPECT_EQ(LogLines(ReadFile(other.File("Logfile_Port7.txt"))), Lines{LongText(2)});
}

TEST_F(Rotation, NoBackupsKeptWhenTheCountIsZero) {
    log::LogBackupCount.store(0);
    Open();
    Long(1);
    Long(2);
    EXPECT_EQ(Text(0), Lines{LongText(2)});
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{Name(0)});
}

// Several writers rotate all the time while another thread switches the folder
// and the base name back and forth. Every file must bear one of the names the
// settings could give, and every line must be whole.
TEST(RotationRace, SettingsChangeWhileWritersRotate) {
    TempDir a, b;
    UseLogFolder(a);
    log::LogMaxFileSize.store(120);
    constexpr int kPorts = 3;
    constexpr int kWriters = 6;  // two threads per port
    constexpr int kLines = 400;
    std::vector<std::unique_ptr<log::CFLog>> logs;
    for (int i = 0; i < kPorts; ++i) {
        logs.emplace_back(new log::CFLog);
        logs.back()->SetPortName(L"Port" + std::to_wstring(i + 1));
    }
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        const std::wstring paths[2] = {a.LogPath(), b.LogPath()};
        const std::wstring names[2] = {L"Alpha", L"Bravo_longer_name"};
        for (unsigned i = 0; !stop.load(); ++i) {
            log::SetLogPath(paths[i % 2]);
            log::SetLogFileName(names[(i / 3) % 2]);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::uint8_t dump[3] = {0x01, 0x03, static_cast<std::uint8_t>(w)};
            for (int n = 0; n < kLines; ++n) {
                logs[w % kPorts]->WriteLine(n % 2, n % 5 == 0, "writer %d line %04d", w, n);
                if (n % 7 == 0) logs[w % kPorts]->WriteRecvBuffer(dump, 3);
            }
        });
    }
    for (std::thread& t : writers) t.join();
    stop.store(true);
    settings.join();
    logs.clear();

    const std::regex fileName(R"((Logfile|Alpha|Bravo_longer_name)_Port[1-3](_[1-9])?\.txt)");
    const std::regex line(
        R"((\[Error\])?writer [0-5] line \d{4}|Recv_Buffer : 01 03 0[0-5]|LOG START|LOG CLOSE)");
    int files = 0;
    for (const TempDir* d : {&a, &b}) {
        for (const std::string& name : d->Entries()) {
            ++files;
            EXPECT_TRUE(std::regex_match(name, fileName)) << name;
            for (const std::string& l : LogLines(ReadFile(d->File(name)))) {
                EXPECT_TRUE(std::regex_match(l, line)) << name << ": " << l;
            }
        }
    }
    EXPECT_GT(files, 0);
    for (const char* stray :
         {"Alpha_Port1.txt", "Bravo_longer_name_Port1.txt", "Logfile_Port1.txt"}) {
        EXPECT_FALSE(FileExists(stray)) << "a file outside both folders: " << stray;
    }
}

}  // namespace
}  // namespace test
}  // namespace zm
