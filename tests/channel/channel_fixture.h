// A port object on the real POSIX serial channel, opened on a simulated bus: the
// transport's primitives are driven directly, the bus records what reached it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modbus_frames.h"
#include "registry/modbus_port.h"
#include "sim_faults.h"
#include "zetsim/simulator.h"

namespace zmchannel {

using zmframes::Bytes;
using zmframes::Hex;
using zmframes::WithCrc;

class ChannelTest : public ::testing::Test {
protected:
    static constexpr std::uint8_t kPort = 3;

    void SetUp() override;
    void TearDown() override;

    zm::registry::CModbusPort& port() { return *port_; }
    zetsim::Drive& drive(int slave = 1) { return *bus_.drive(static_cast<std::uint8_t>(slave)); }
    zetsim::Bus& bus() { return bus_; }
    std::vector<zetsim::Request> Requests();

    // Destroys the port object (closing lines, LOG CLOSE) and returns the log's
    // lines without their time stamps.
    std::vector<std::string> CloseAndReadLogTexts();

private:
    zetsim::Bus bus_;
    std::unique_ptr<zm::registry::CModbusPort> port_;
    std::string dir_;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text);

}  // namespace zmchannel
