// Fixture of the simulator's tests: a running bus with drive 1 and the test's
// own end of the line, opened like a master would.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "line.h"
#include "zetsim/simulator.h"

namespace simtest {

class OneDriveTest : public ::testing::Test {
protected:
    OneDriveTest() = default;
    explicit OneDriveTest(zetsim::BusOptions options) : bus(std::move(options)) {}

    void SetUp() override {
        drive = &bus.add_drive(1);
        bus.start();
        line = std::make_unique<Line>(bus.device_path());
        ASSERT_TRUE(line->is_open()) << line->why();
    }

    // Writes one register of drive 1 and expects the echo.
    void command(uint16_t reg, uint16_t value) {
        Bytes req = write1(1, reg, value);
        ASSERT_EQ(line->transact(req, 8), req) << "register " << reg << " value " << value;
    }

    // Sends request and returns what came back on the line for it: waits until
    // the bus has taken the request and written all it meant to (faults and
    // delays included), then reads that much, however late a loaded machine
    // lets it come, and whatever follows at once.
    Bytes answer(const Bytes& request) {
        const size_t before = bus.requests().size();
        tcflush(line->fd(), TCIFLUSH);
        if (!line->send(request)) return {};
        if (!bus.wait_for_requests(before + 1, kReplyWaitMs) || !bus.wait_idle(kReplyWaitMs)) {
            ADD_FAILURE() << "the bus did not answer within " << kReplyWaitMs << " ms";
            return {};
        }
        const size_t size = bus.requests()[before].reply.size();
        Bytes got = size == 0 ? Bytes{} : line->receive(size);
        return plus(got, line->drain(50));
    }

    zetsim::Bus bus;
    zetsim::Drive* drive = nullptr;
    std::unique_ptr<Line> line;
};

}  // namespace simtest
