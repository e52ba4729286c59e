/*
 * Writes a port's counters to its log, totals first and then the slaves that were addressed,
 * marking a counter stuck at its maximum.
 */
#include "transport/statistics.h"

namespace zm {
namespace transport {

namespace {

const char* Mark32(std::uint32_t v) { return v == 0xFFFFFFFFu ? "+" : ""; }
const char* Mark16(std::uint16_t v) { return v == 0xFFFFu ? "+" : ""; }

}  // namespace

void Statistics::WriteTo(log::CFLog& log) const {
    log.LineFlushed("Comm=%u%s(E%u%s F%u%s)", commands, Mark32(commands),
                    static_cast<unsigned>(errors), Mark16(errors), static_cast<unsigned>(failures),
                    Mark16(failures));
    for (int s = 0; s < kSlaveSlots; ++s) {
        // Slave numbers above 30 have no slot and show in the totals alone, so these lines may add
        // up to less.
        if (slaveCommands[s] == 0) continue;
        log.LineFlushed("S%d Comm=%u%s(E%u%s F%u%s)", s, slaveCommands[s], Mark32(slaveCommands[s]),
                        static_cast<unsigned>(slaveErrors[s]), Mark16(slaveErrors[s]),
                        static_cast<unsigned>(slaveFailures[s]), Mark16(slaveFailures[s]));
    }
}

}  // namespace transport
}  // namespace zm
