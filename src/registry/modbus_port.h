// CModbusPort: one open port - its transport (serial channel, buffers, command
// lock, statistics, log) and the table of attached slaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "transport/modbus_cb.h"

namespace zm {
namespace registry {

constexpr std::uint8_t kMaxSlave = 30;

class CModbusPort : public transport::CConfigMBInterface {
public:
    CModbusPort(std::uint8_t port, std::uint32_t baud);
    ~CModbusPort() override;

    // Entries are read without the slave-table lock, as whole words.
    bool IsAttached(std::uint8_t slave) const {
        return slave <= kMaxSlave && slaveTable_[slave].load(std::memory_order_acquire) != 0;
    }
    std::uint8_t AttachedCount() const { return attachedCount_.load(std::memory_order_acquire); }

    // Change one entry under the slave-table lock and recount; false when the
    // entry already had that value.
    bool SetAttached(std::uint8_t slave, bool attached);

private:
    void Recount();

    // Guards changes of the slave table and the attached count (reads go
    // without it). After the registry lock in the lock order
    // (registry/lock_order.h); nothing is taken while it is held.
    platform::Mutex slaveTableLock_;
    std::atomic<std::uint8_t> attachedCount_{0};
    std::atomic<std::uint32_t> slaveTable_[transport::kSlaveSlots];
};

// Shared port reference with atomic counts: the registry holds one, and every
// call that found the port holds one more until it returns.
using PortRef = std::shared_ptr<CModbusPort>;

}  // namespace registry
}  // namespace zm
