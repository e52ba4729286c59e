// Simulated drives for the benchmarks that run inside one process: each port
// gets a bus of its own (drive 1) served by the simulator's thread, and the
// library opens it through the public functions.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "zetmotion.h"
#include "zetsim/simulator.h"

namespace zmbench {

class SimPort {
public:
    // baud: 0 answers as fast as the terminal goes, else replies are paced.
    SimPort(int port, unsigned baud, unsigned delayMs = 0) : port_(port) {
        zetsim::BusOptions options;
        options.baud = baud;
        bus_ = std::make_unique<zetsim::Bus>(options);
        zetsim::Drive& d = bus_->add_drive(1);
        if (delayMs > 0) {
            zetsim::Faults f;
            f.delay_ms = delayMs;
            d.set_faults(f);
        }
        bus_->start();
        ZET_SetPortDevice(port_, bus_->device_path().c_str());
    }
    ~SimPort() {
        ZET_Close(port_);
        bus_->stop();
    }
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    int Port() const { return port_; }

    // Opens the library's port on the bus with slave 1 attached; false (and a
    // message) when that fails.
    bool Open() {
        if (ZET_OpenPort(port_, 115200) != 1 || ZET_AttachSlave(port_, 1) != 1) {
            std::fprintf(stderr, "cannot open port %d on %s\n", port_, bus_->device_path().c_str());
            return false;
        }
        return true;
    }

private:
    int port_;
    std::unique_ptr<zetsim::Bus> bus_;
};

}  // namespace zmbench
