// Fixture for tests through the public functions: a simulated bus with drives 1
// and 2 on a pseudo-terminal, port 3 mapped to it, the logs in a temporary
// folder, and (unless a test asks otherwise) the port open with slave 1 attached.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "zetmotion.h"
#include "zetsim/simulator.h"

namespace zmtest {

using Bytes = std::vector<std::uint8_t>;

// A frame with its Modbus CRC appended (computed here, independently of the
// library's own).
Bytes WithCrc(std::initializer_list<std::uint8_t> bytes);
Bytes WithCrc(const Bytes& bytes);

// Hex text of bytes, for readable failure messages: "01 03 00 00".
std::string Hex(const Bytes& bytes);

// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);  // CR LF or LF

std::wstring Wide(const std::string& s);

class DriveBusTest : public ::testing::Test {
protected:
    static constexpr int kPort = 3;
    static constexpr unsigned kBaud = 115200;

    DriveBusTest();
    void SetUp() override;
    void TearDown() override;

    // Set in a derived fixture's constructor to start without an open port.
    bool openOnSetUp_ = true;

    zetsim::Bus& bus() { return bus_; }
    zetsim::Drive& drive(int slave = 1) { return *bus_.drive(static_cast<std::uint8_t>(slave)); }

    // Opens port kPort and attaches the slave.
    void OpenAndAttach(int slave = 1);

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

private:
    zetsim::Bus bus_;
    std::string logDir_;
};

}  // namespace zmtest
