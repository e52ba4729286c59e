#include "registry/modbus_port.h"

namespace zm {
namespace registry {

CModbusPort::CModbusPort(std::uint8_t port, std::uint32_t baud) : CConfigMBInterface(port, baud) {
    for (auto& entry : slaveTable_) entry.store(0, std::memory_order_relaxed);
}

CModbusPort::~CModbusPort() {
    {
        platform::LockGuard<platform::Mutex> g(slaveTableLock_);
        for (auto& entry : slaveTable_) entry.store(0, std::memory_order_release);
        attachedCount_.store(0, std::memory_order_release);
    }
    // The transport's destructor then closes a channel still open, under the
    // command lock, and the log writer writes its close line.
}

bool CModbusPort::SetAttached(std::uint8_t slave, bool attached) {
    if (slave > kMaxSlave) return false;
    platform::LockGuard<platform::Mutex> g(slaveTableLock_);
    const std::uint32_t want = attached ? 1u : 0u;
    if (slaveTable_[slave].load(std::memory_order_relaxed) == want) return false;
    slaveTable_[slave].store(want, std::memory_order_release);
    Recount();
    return true;
}

void CModbusPort::Recount() {
    unsigned n = 0;
    for (const auto& entry : slaveTable_) n += entry.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    attachedCount_.store(static_cast<std::uint8_t>(n), std::memory_order_release);
}

}  // namespace registry
}  // namespace zm
