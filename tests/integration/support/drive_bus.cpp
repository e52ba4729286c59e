/*
 * Runs the public functions against a simulated bus and checks both what reached the wire and what
 * reached the log. SetUp() sets the log folder, starts the bus, maps the port to it and normally
 * opens it; TearDown() undoes this in reverse. Request checks count from the last ClearRequests(),
 * so a test clears before the call it measures. Log checks close the port first, because closing
 * flushes the log, so a test must reopen the port before it makes further calls.
 */
#include "support/drive_bus.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zmtest {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the CR of each line end, which SplitLines() removes. A file that cannot be
    // opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no line feed: "a\r\nb" gives "a" and "b".
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Turns each byte into one wide character, which is right for ASCII text such as the log folder's
// path.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::vector<Bytes> Frames(const std::vector<zetsim::Request>& requests) {
    std::vector<Bytes> out;
    for (const zetsim::Request& r : requests) out.push_back(r.bytes);
    return out;
}

// The bracket is part of the match, so a function whose name merely begins with the given one is
// not counted.
std::vector<std::string> LinesOf(const std::vector<std::string>& texts, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& t : texts)
        if (t.compare(0, name.size() + 1, name + "(") == 0) out.push_back(t);
    return out;
}

bool HasLineOf(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

DriveBusTest::DriveBusTest() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zetmotion-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    logDir_ = dir != nullptr ? dir : "/tmp";
}

void DriveBusTest::SetUp() {
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_).c_str()), 1);
    bus_.add_drive(1);
    // On the bus but not attached by SetUp(), which FrameCases() relies on for slave 2.
    bus_.add_drive(2);
    bus_.start();
    // A simulator's thread held off by other work for longer than a drive's
    // budget would look like a drive that did not answer; a serial line's log
    // does not show the option.
    const std::string patient = bus_.device_path() + "?latency=" + std::to_string(kLoadRoomMs);
    ASSERT_EQ(ZET_SetPortDevice(kPort, patient.c_str()), 1);
    if (openOnSetUp_) {
        OpenAndAttach(1);
        ClearRequests();
    }
    if (logLevelOnSetUp_ >= 0) ZET_SetLogLevel(logLevelOnSetUp_);
}

void DriveBusTest::TearDown() {
    if (logLevelOnSetUp_ >= 0) ZET_SetLogLevel(logLevelOnSetUp_);
    // Closes every port number, not just kPort, since a test may have opened others, and does so
    // while the bus still runs.
    for (int port = 0; port < 256; ++port) ZET_Close(port);
    bus_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(logDir_, ignored);
}

// A failed ASSERT returns only from this helper; a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void DriveBusTest::OpenAndAttach(int slave) {
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    ASSERT_EQ(ZET_AttachSlave(kPort, slave), 1);
}

void DriveBusTest::ExactBudgets() {
    ZET_Close(kPort);
    // The same device without the latency option, mapped while the port is closed.
    ASSERT_EQ(ZET_SetPortDevice(kPort, bus_.device_path().c_str()), 1);
    if (openOnSetUp_) {
        OpenAndAttach(1);
        ClearRequests();
    }
}

void DriveBusTest::ReopenOnAFreshLog() {
    ZET_Close(kPort);
    // Removed only after the close, which still writes pending lines to the old file.
    std::remove(LogPath().c_str());
    OpenAndAttach(1);
}

std::vector<zetsim::Request> DriveBusTest::Requests() {
    bus_.wait_idle(3000);
    return bus_.requests();
}

Bytes DriveBusTest::OnlyRequest() {
    const std::vector<zetsim::Request> rq = Requests();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. With no request
    // the result is empty, so the caller's frame comparison fails too.
    EXPECT_EQ(rq.size(), 1u);
    return rq.empty() ? Bytes() : rq.back().bytes;
}

std::string DriveBusTest::LogPath(int port) const {
    return logDir_ + "/Modbus_Logfile_Port" + std::to_string(port) + ".txt";
}

std::string DriveBusTest::CloseAndReadLog(int port) {
    ZET_Close(port);
    return LogText(port);
}

std::vector<std::string> DriveBusTest::Texts(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(log)) {
        // "[yy-mm-dd hh:mm:ss]" is 19 characters; dump lines carry no stamp.
        if (line.size() >= 19 && line[0] == '[' && line[18] == ']') {
            out.push_back(line.substr(19));
        } else {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<std::string> DriveBusTest::ResultLines() {
    std::vector<std::string> out;
    for (const std::string& t : Texts(CloseAndReadLog()))
        if (t.compare(0, 4, "ZET_") == 0) out.push_back(t);
    return out;
}

std::vector<DriveBusTest::FrameCase> DriveBusTest::FrameCases() {
    return {
        {"no port open", kPort, 1, true, RETURN_NO_PORT_OPEN},
        {"another port", kPort + 1, 1, false, RETURN_INVALID_PORT},
        {"slave above 30", kPort, 31, false, RETURN_INVALID_SLAVE},
        {"slave not attached", kPort, 2, false, RETURN_INVALID_SLAVE},
    };
}

void DriveBusTest::ExpectRefusedByTheFrame(
    const std::vector<FrameCase>& cases,
    const std::function<void(int32_t port, int32_t slave, int32_t result)>& calls) {
    // The highest threshold the tests use, so a missing line cannot be put down to the level.
    ZET_SetLogLevel(3);
    for (const FrameCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Opened anew for each case, because ResultLines() closes the port at the end of the
        // round.
        ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));
        if (k.closeFirst) ZET_Close(kPort);
        ClearRequests();
        calls(k.port, k.slave, k.result);
        EXPECT_TRUE(Requests().empty());
        EXPECT_TRUE(ResultLines().empty());
    }
}

void DriveBusTest::ExpectEachSendsItsFrameAndLine(const std::vector<CommandCase>& cases) {
    std::vector<std::string> lines;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRequests();
        EXPECT_EQ(c.call(), RETURN_OK);
        EXPECT_EQ(Hex(OnlyRequest()), Hex(c.frame));
        lines.push_back(c.line);
    }
    // Read once after the loop, since it closes the port the calls need.
    EXPECT_EQ(ResultLines(), lines);
}

void DriveBusTest::ExpectOneLineEachAtItsThreshold(const std::vector<LoggedCall>& calls) {
    for (const LoggedCall& c : calls) {
        // The call made at this level must add no line, so one line in total means that only the
        // second call wrote it.
        ZET_SetLogLevel(c.threshold - 1);
        ASSERT_EQ(c.call(kPort, 1), RETURN_OK) << c.name;
        ZET_SetLogLevel(c.threshold);
        ASSERT_EQ(c.call(kPort, 1), RETURN_OK) << c.name;
    }
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    for (const LoggedCall& c : calls) EXPECT_EQ(LinesOf(texts, c.name).size(), 1u) << c.name;
}

void DriveBusTest::ForEachFault(const std::vector<FaultCase>& cases,
                                const std::function<void(int32_t result)>& calls) {
    for (const FaultCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The faults stay on the drive after the loop; the last case's remain until they are
        // replaced.
        drive().set_faults(k.faults);
        calls(k.result);
    }
}

void DriveBusTest::ExpectResultLinesByLevel(const std::vector<LinesAtLevel>& cases,
                                            const std::function<void(int32_t level)>& calls) {
    for (const LinesAtLevel& k : cases) {
        SCOPED_TRACE(k.level);
        // Without a fresh log, the lines of earlier levels would be counted again.
        ASSERT_NO_FATAL_FAILURE(ReopenOnAFreshLog());
        calls(k.level);
        EXPECT_EQ(ResultLines(), k.lines);
    }
}

}  // namespace zmtest
