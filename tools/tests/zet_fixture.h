// A simulated bus with drives 1 and 2, and the zet program run against it as a
// separate process, in a temporary folder that also takes its logs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "zetsim/simulator.h"

namespace zettest {

// The zet program under test.
const char* ZetPath();

// A TCP port of 127.0.0.1 that nobody listens on: bound once, then given back
// (0 when none could be had).
int ClosedLoopbackPort();

class ZetTest : public ::testing::Test {
protected:
    ZetTest();
    ~ZetTest() override;

    // Runs zet with --device set to the bus and the arguments; waits for the end.
    // env entries ("NAME=value") replace the test's own.
    Outcome Zet(const std::vector<std::string>& args, unsigned deadlineMs = 60000,
                const std::vector<std::string>& env = {});
    // Runs zet with exactly these arguments; env entries ("NAME=value") replace
    // the test's own.
    Outcome ZetBare(const std::vector<std::string>& args, unsigned deadlineMs = 60000,
                    const std::string& stdinFile = "", const std::vector<std::string>& env = {});
    // Starts zet with --device and the arguments, for a test that signals it.
    std::unique_ptr<Child> Start(const std::vector<std::string>& args);

    zetsim::Drive& drive(int slave = 1) { return *bus_->drive(static_cast<uint8_t>(slave)); }
    zetsim::Bus& bus() { return *bus_; }
    const TempDir& dir() const { return dir_; }

    // From the next identification request of the slave on, the faults apply: the
    // drive gets attached, then fails the command under test.
    void FaultsAfterAttach(int slave, const zetsim::Faults& faults);

    // Requests of a function code since the last clear.
    std::vector<zetsim::Request> RequestsOf(uint8_t function);

private:
    std::vector<std::string> Env() const;
    TempDir dir_;
    struct Pending;
    std::shared_ptr<Pending> pending_;
    std::unique_ptr<zetsim::Bus> bus_;
};

}  // namespace zettest
