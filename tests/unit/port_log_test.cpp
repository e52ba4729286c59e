// The port log writer on real files: the byte layout of its lines, the start
// and close lines, the receive-buffer dump, switching logging off and on, and
// files that cannot be opened.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "log/log_settings.h"
#include "log/port_log.h"
#include "support/log_files.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

class PortLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is set before the writer exists, so the log of the test lands in dir_ from
        // its first line.
        UseLogFolder(dir_);
        log_.reset(new log::CFLog);
        log_->SetPortName(L"Port7");
    }
    // Closes the file while its folder still exists.
    void TearDown() override { log_.reset(); }

    std::string Path() const { return dir_.File("Logfile_Port7.txt"); }
    std::string Raw() const {
        // Flushes all open output streams of the process, because the writer still holds its file
        // open and may have lines in its buffer that a second reader would miss.
        std::fflush(nullptr);
        return ReadFile(Path());
    }
    Lines Text() const { return LogLines(Raw()); }

    // Declared before log_, so that it is destroyed after the writer.
    TempDir dir_;
    std::unique_ptr<log::CFLog> log_;
};

// Builds the stamp in the log's own layout, such as "[25-01-31 09:05:00]". The fields have fixed
// width and run from year to second, so comparing two stamps as strings compares their times
// within a century.
std::string LocalStampNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%y-%m-%d %H:%M:%S]", &local);
    return buf;
}

TEST_F(PortLog, StartLineTakesTheFirstLinesStampAndNeverTheErrorMarker) {
    const std::string before = LocalStampNow();
    log_->WriteLine(1, 1, "RecvPacket(P%d, S%d, C0x%02X) Recv Timeout [Read:%d]", 7, 1, 3, 3);
    const std::string after = LocalStampNow();
    const std::string raw = Raw();
    std::smatch m;
    // regex_match has to cover the whole file, so extra bytes fail the test. The \1 demands the
    // same stamp on both lines, and only the second carries the [Error] marker although the first
    // was caused by an error line.
    ASSERT_TRUE(std::regex_match(
        raw, m,
        std::regex(R"((\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\])LOG START\r\n)"
                   R"(\1\[Error\]RecvPacket\(P7, S1, C0x03\) Recv Timeout \[Read:3\]\r\n)")))
        << raw;
    // The stamp is the local time of the line: two-digit year, 24-hour clock.
    EXPECT_LE(before, m[1].str());
    EXPECT_GE(after, m[1].str());
}

TEST_F(PortLog, LinesHaveNoSeparatorsAndOnlyOneStartLine) {
    log_->WriteLine(0, 0, "OpenPort(P%d) Port opened", 7);
    log_->WriteLine(1, 0, "%s", "text");
    // The largest 32-bit value checks that %u is printed unsigned and not as -1.
    log_->WriteLine(0, 1, "Comm=%u%s(E%u%s F%u%s)", 4294967295u, "+", 1u, "", 2u, "");
    EXPECT_EQ(Text(), (Lines{"LOG START", "OpenPort(P7) Port opened", "[Error]text",
                             "Comm=4294967295+(E1 F2)"}));
    const std::string raw = Raw();
    // Searched in the raw bytes, since the split lines no longer show that the marker follows the
    // stamp without a space.
    EXPECT_NE(raw.find("][Error]text\r\n"), std::string::npos);
}

TEST_F(PortLog, ReceiveBufferLine) {
    // An ordinary line has to open the file first; a dump alone does not.
    log_->WriteLine(1, 0, "x");
    const std::uint8_t bytes[] = {0x01, 0x03, 0x04, 0xAB, 0x0F};
    log_->WriteRecvBuffer(bytes, 3);
    // A length of 0 writes nothing at all, not even the heading: the expected text goes straight
    // from the first dump to the third.
    log_->WriteRecvBuffer(bytes, 0);
    log_->WriteRecvBuffer(bytes + 3, 2);
    const std::string raw = Raw();
    const std::size_t dump = raw.find("Recv_Buffer");
    ASSERT_NE(dump, std::string::npos);
    // Compared up to the end of the file, which shows that dump lines carry no stamp.
    EXPECT_EQ(raw.substr(dump), "Recv_Buffer : 01 03 04\r\nRecv_Buffer : AB 0F\r\n");
}

TEST_F(PortLog, ReceiveBufferLineOfAFullBuffer) {
    log_->WriteLine(1, 0, "x");
    std::vector<std::uint8_t> bytes(512);
    // The cast wraps at 256, so 00 to FF appears twice and the last byte is FF.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    log_->WriteRecvBuffer(bytes.data(), 512);
    const Lines lines = Text();
    ASSERT_EQ(lines.size(), 3u);
    // "Recv_Buffer :" has 13 characters and each byte adds a blank and two digits, 1549 in all.
    EXPECT_EQ(lines[2].size(), 13u + 3u * 512u);
    EXPECT_EQ(lines[2].substr(0, 22), "Recv_Buffer : 00 01 02");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 9), " FD FE FF");
}

TEST_F(PortLog, DumpBeforeAnyLineWritesNothing) {
    const std::uint8_t bytes[] = {0x01, 0x03, 0x04};
    log_->WriteRecvBuffer(bytes, 3);
    // The dump is dropped, not kept for later: the file made by the next line does not contain it.
    EXPECT_FALSE(FileExists(Path()));
    log_->WriteLine(0, 0, "first");
    EXPECT_EQ(Text(), (Lines{"LOG START", "first"}));
}

TEST_F(PortLog, LoggingOffTouchesNothing) {
    log::LogEnabled.store(0);
    const std::uint8_t bytes[] = {0x01};
    log_->WriteLine(1, 1, "dropped");
    log_->WriteRecvBuffer(bytes, 1);
    // With logging off not even an empty file is created, and the start line waits for the first
    // line really written.
    EXPECT_TRUE(dir_.Entries().empty());

    log::LogEnabled.store(1);
    log_->WriteLine(0, 0, "first");
    EXPECT_EQ(Text(), (Lines{"LOG START", "first"}));

    // Off again with the file open: nothing more, then lines continue in it.
    log::LogEnabled.store(0);
    log_->WriteLine(0, 1, "dropped too");
    log_->WriteRecvBuffer(bytes, 1);
    log::LogEnabled.store(1);
    log_->WriteLine(0, 0, "second");
    // Switching off and on keeps the file in use, so no second start line appears.
    EXPECT_EQ(Text(), (Lines{"LOG START", "first", "second"}));
}

TEST_F(PortLog, CloseLineWhenDestroyed) {
    log_->WriteLine(0, 0, "unflushed");
    log_.reset();
    const std::string raw = ReadFile(Path());
    EXPECT_EQ(LogLines(raw), (Lines{"LOG START", "unflushed", "LOG CLOSE"}));
    const std::vector<std::string> stamps = LogStamps(raw);
    // The close line is stamped like the others.
    EXPECT_EQ(stamps.size(), 3u);
}

TEST_F(PortLog, DestroyedWhileLoggingIsOffLeavesTheFileCompleteWithoutCloseLine) {
    log_->WriteLine(0, 0, "one");
    log_->WriteLine(0, 0, "two");
    log::LogEnabled.store(0);
    // The lines written before must still reach the file, although the writer may not add its
    // close line now.
    log_.reset();
    // The switch is shared by all writers, so it is turned on again before the test ends.
    log::LogEnabled.store(1);
    EXPECT_EQ(LogLines(ReadFile(Path())), (Lines{"LOG START", "one", "two"}));
}

TEST_F(PortLog, WriterThatNeverWroteLeavesNoFile) {
    log_.reset();
    EXPECT_TRUE(dir_.Entries().empty());
}

TEST_F(PortLog, LinesAreLostWhileTheFolderIsMissingAndTheStartLineWaits) {
    // Nobody creates this folder, so the file cannot be opened. The start line does not count as
    // written then, and appears once a later line finds a usable folder.
    log::SetLogPath(Wide(dir_.File("missing") + "/"));
    log_->WriteLine(1, 1, "lost");
    log_->WriteLine(0, 0, "lost too");
    EXPECT_TRUE(dir_.Entries().empty());
    log::SetLogPath(dir_.LogPath());
    log_->WriteLine(0, 0, "kept");
    EXPECT_EQ(Text(), (Lines{"LOG START", "kept"}));
}

TEST_F(PortLog, PercentSignsInArgumentsAreWrittenLiterally) {
    // The argument is inserted as data and must not be run through the formatter a second time.
    log_->WriteLine(0, 1, "CUSTOM MSG (P%d):%s", 7, "100% done %d %s");
    EXPECT_EQ(Text().back(), "CUSTOM MSG (P7):100% done %d %s");
}

TEST_F(PortLog, NamesWithoutAPortPart) {
    log::CFLog plain;
    plain.WriteLine(0, 0, "x");
    // plain is still open here, so its line may not have left the buffer.
    std::fflush(nullptr);
    EXPECT_EQ(LogLines(ReadFile(dir_.File("Logfile.txt"))), (Lines{"LOG START", "x"}));
}

// Only a number above 0 adds a suffix; 0 and negative numbers give the name of the current file.
TEST(LogFileName, Numbers) {
    EXPECT_EQ(log::MakeLogFileName(L"/d/Logfile_Port3", 0), L"/d/Logfile_Port3.txt");
    EXPECT_EQ(log::MakeLogFileName(L"/d/Logfile_Port3", -4), L"/d/Logfile_Port3.txt");
    EXPECT_EQ(log::MakeLogFileName(L"/d/Logfile_Port3", 1), L"/d/Logfile_Port3_1.txt");
    EXPECT_EQ(log::MakeLogFileName(L"/d/Logfile_Port3", 9), L"/d/Logfile_Port3_9.txt");
    EXPECT_EQ(log::MakeLogFileName(L"x", 12), L"x_12.txt");
}

TEST(LogSettings, ValuesAtLoad) {
    // Other cases change the settings; only a process of its own (as ctest
    // runs every case) still sees the load-time values.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        GTEST_SKIP() << "needs a process of its own";
    }
    EXPECT_EQ(log::LogEnabled.load(), 1);
    EXPECT_EQ(log::LogLevel.load(), 0);
    EXPECT_EQ(log::LogMaxFileSize.load(), 10485760);
    EXPECT_EQ(log::LogBackupCount.load(), 9);
    EXPECT_EQ(log::GetLogPath(), L"");
    EXPECT_EQ(log::GetLogFileName(), L"Logfile");
}

}  // namespace
}  // namespace test
}  // namespace zm
