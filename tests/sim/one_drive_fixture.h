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
    void SetUp() override {
        drive = &bus.add_drive(1);
        bus.start();
        line = std::make_unique<Line>(bus.device_path());
        ASSERT_TRUE(line->is_open());
    }

    // Writes one register of drive 1 and expects the echo.
    void command(uint16_t reg, uint16_t value) {
        Bytes req = write1(1, reg, value);
        ASSERT_EQ(line->transact(req, 8), req) << "register " << reg << " value " << value;
    }

    zetsim::Bus bus;
    zetsim::Drive* drive = nullptr;
    std::unique_ptr<Line> line;
};

}  // namespace simtest
