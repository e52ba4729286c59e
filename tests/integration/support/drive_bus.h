// Fixture for tests through the public functions: a simulated bus with drives 1
// and 2 on a pseudo-terminal, port 3 mapped to it, the logs in a temporary
// folder, and (unless a test asks otherwise) the port open with slave 1 attached.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modbus_frames.h"
#include "sim_faults.h"
#include "zetmotion.h"
#include "zetsim/simulator.h"

namespace zmtest {

using zmframes::Bytes;
using zmframes::Hex;
using zmframes::WithCrc;

// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);  // CR LF or LF

std::wstring Wide(const std::string& s);

// The bytes of each request, in order.
std::vector<Bytes> Frames(const std::vector<zetsim::Request>& requests);
// The lines of texts that are result lines of the function name ("name(...").
std::vector<std::string> LinesOf(const std::vector<std::string>& texts, const std::string& name);
// Whether any line of texts contains part.
bool HasLineOf(const std::vector<std::string>& texts, const std::string& part);

// A function of a family, run with the family's output variables. Outputs has
// the values no drive register holds as its defaults, and ExpectUntouched()
// checks that a variable still holds them.
template <class Outputs>
struct FamilyCall {
    const char* name;
    std::function<int32_t(int32_t port, int32_t slave, Outputs& o)> run;
};

// A function of a family with its other arguments bound, called on (port, slave).
struct PortSlaveCall {
    const char* name;
    std::function<int32_t(int32_t port, int32_t slave)> call;
};

// The same with the lowest log level that writes the function's result line.
struct LoggedCall {
    const char* name;
    int threshold;
    std::function<int32_t(int32_t port, int32_t slave)> call;
};

class DriveBusTest : public ::testing::Test {
protected:
    static constexpr int kPort = 3;
    static constexpr unsigned kBaud = 115200;

    DriveBusTest();
    void SetUp() override;
    void TearDown() override;

    // Set in a derived fixture's constructor to start without an open port.
    bool openOnSetUp_ = true;
    // Set in a derived fixture's constructor to a log level that each test
    // starts with (after the port is opened) and that is set again at its end;
    // -1 leaves the level alone.
    int logLevelOnSetUp_ = -1;

    zetsim::Bus& bus() { return bus_; }
    zetsim::Drive& drive(int slave = 1) { return *bus_.drive(static_cast<std::uint8_t>(slave)); }

    // Opens port kPort and attaches the slave.
    void OpenAndAttach(int slave = 1);
    // The port's line has room in every reply budget for a loaded machine
    // (kLoadRoomMs); a test that measures the budgets themselves, or counts
    // on their length (a scan), takes them as they are with this, first.
    static constexpr unsigned kLoadRoomMs = 400;
    void ExactBudgets();
    // Closes port kPort, removes its log and opens it again with slave 1 attached.
    void ReopenOnAFreshLog();

    // Every request frame since the last clear, after the bus has answered them.
    std::vector<zetsim::Request> Requests();
    // The only request since the last clear (fails the test if there is not exactly one).
    Bytes OnlyRequest();
    void ClearRequests() { bus_.clear_requests(); }

    const std::string& LogDir() const { return logDir_; }
    std::string LogPath(int port = kPort) const;
    // The port's log as it stands on disk (unflushed result lines are not there yet).
    std::string LogText(int port = kPort) const { return ReadFile(LogPath(port)); }
    // Closes the port (which flushes its log) and returns the whole log.
    std::string CloseAndReadLog(int port = kPort);
    // Lines of the log without their time stamps ("[Error]" kept).
    static std::vector<std::string> Texts(const std::string& log);
    // The drive functions' result lines ("ZET_...") of the whole log, after
    // closing the port.
    std::vector<std::string> ResultLines();

    // A way the frame refuses a call before anything is sent.
    struct FrameCase {
        const char* name;
        int32_t port;
        int32_t slave;
        bool closeFirst;  // the port closed again before the calls
        int32_t result;
    };
    // No port open, another port, a slave above 30, a slave on the bus but not
    // attached.
    static std::vector<FrameCase> FrameCases();
    // At log level 3, for each case: the port open with slave 1 attached (closed
    // again where the case says), then calls(port, slave, result) makes the
    // family's calls and checks their results; after them no request reached the
    // bus and the log has no result line.
    void ExpectRefusedByTheFrame(
        const std::vector<FrameCase>& cases,
        const std::function<void(int32_t port, int32_t slave, int32_t result)>& calls);

    // Calls with a name and call(port, slave), PortSlaveCall or LoggedCall:
    // each is refused by the frame in every one of FrameCases().
    template <class Calls>
    void ExpectCallsRefusedByTheFrame(const Calls& calls) {
        ExpectRefusedByTheFrame(FrameCases(), [&](int32_t port, int32_t slave, int32_t result) {
            for (const auto& c : calls) EXPECT_EQ(c.call(port, slave), result) << c.name;
        });
    }

    // A command, the request it sends and its result line.
    struct CommandCase {
        const char* name;
        std::function<int32_t()> call;
        Bytes frame;
        const char* line;
    };
    // Each call returns RETURN_OK after sending exactly its frame; the log then
    // has their result lines in order.
    void ExpectEachSendsItsFrameAndLine(const std::vector<CommandCase>& cases);

    // A fault of drive 1 and the result it makes.
    struct FaultCase {
        const char* name;
        zetsim::Faults faults;
        int32_t result;
    };
    // For each case: drive 1 given its faults, then calls(result) under its name.
    void ForEachFault(const std::vector<FaultCase>& cases,
                      const std::function<void(int32_t result)>& calls);

    // The result lines a family writes at a log level.
    struct LinesAtLevel {
        int32_t level;
        std::vector<std::string> lines;
    };
    // For each case: the port reopened on a fresh log, then calls(level) sets the
    // level and makes the family's calls; the log has exactly the case's lines.
    void ExpectResultLinesByLevel(const std::vector<LinesAtLevel>& cases,
                                  const std::function<void(int32_t level)>& calls);

    // Each call on (port, slave) with fresh outputs returns result and leaves
    // its outputs untouched.
    template <class Outputs>
    void ExpectEachReturns(const std::vector<FamilyCall<Outputs>>& calls, int32_t port,
                           int32_t slave, int32_t result) {
        for (const FamilyCall<Outputs>& c : calls) {
            SCOPED_TRACE(c.name);
            Outputs o;
            EXPECT_EQ(c.run(port, slave, o), result);
            o.ExpectUntouched();
        }
    }
    // The same, each call also sending exactly one request: one attempt, never
    // repeated.
    template <class Outputs>
    void ExpectEachReturnsAfterOneRequest(const std::vector<FamilyCall<Outputs>>& calls,
                                          int32_t port, int32_t slave, int32_t result) {
        for (const FamilyCall<Outputs>& c : calls) {
            SCOPED_TRACE(c.name);
            ClearRequests();
            Outputs o;
            EXPECT_EQ(c.run(port, slave, o), result);
            o.ExpectUntouched();
            EXPECT_EQ(Requests().size(), 1u);
        }
    }

    // Each call, made once one level below its threshold and once at it, writes
    // exactly one result line.
    void ExpectOneLineEachAtItsThreshold(const std::vector<LoggedCall>& calls);

private:
    zetsim::Bus bus_;
    std::string logDir_;
};

}  // namespace zmtest
