// The traffic statistics of one port: commands started, reception errors and
// failed commands, in total and per slave number 0 to 30. Every counter
// saturates at its maximum and is never reset. The owner changes and reads
// them under its command lock.
#pragma once

#include <cstdint>

#include "log/port_log.h"

namespace zm {
namespace transport {

constexpr int kSlaveSlots = 31;  // slave numbers 0 to 30 have their own counters

struct Statistics {
    std::uint32_t commands = 0;
    std::uint32_t slaveCommands[kSlaveSlots] = {};
    std::uint16_t errors = 0;
    std::uint16_t slaveErrors[kSlaveSlots] = {};
    std::uint16_t failures = 0;
    std::uint16_t slaveFailures[kSlaveSlots] = {};

    void CountCommand(std::uint8_t slave) { Count(commands, slaveCommands, slave); }
    void CountReceptionError(std::uint8_t slave) { Count(errors, slaveErrors, slave); }
    void CountFailure(std::uint8_t slave) { Count(failures, slaveFailures, slave); }

    // The closing statistics lines: the totals, then one line per slave number
    // that was ever addressed; a counter at its maximum is marked "+".
    void WriteTo(log::CFLog& log) const;

private:
    template <class T>
    static void Count(T& total, T (&perSlave)[kSlaveSlots], std::uint8_t slave) {
        const T max = static_cast<T>(~T(0));
        if (total < max) ++total;
        if (slave < kSlaveSlots && perSlave[slave] < max) ++perSlave[slave];
    }
};

}  // namespace transport
}  // namespace zm
