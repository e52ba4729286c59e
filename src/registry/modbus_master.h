// CModbusMaster: the one process-wide registry of open ports.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "registry/modbus_port.h"

namespace zm {
namespace registry {

class CModbusMaster {
public:
    CModbusMaster();
    virtual ~CModbusMaster();
    CModbusMaster(const CModbusMaster&) = delete;
    CModbusMaster& operator=(const CModbusMaster&) = delete;

    // A reference to the port with that number, or an empty one. Never waits
    // for the registry lock; *listEmpty tells whether no port is open at all.
    PortRef FindPort(std::uint8_t port, bool* listEmpty = nullptr);
    // 1 when the port is open (newly or already), 0 when its channel did not open.
    std::int32_t AddPort(std::uint8_t port, std::uint32_t baud);
    void RemovePort(std::uint8_t port);
    void RemoveAllPorts();
    // RemoveAllPorts for the unload: its waits together last at most budgetMs,
    // so a lock whose holder is gone, or busy in a long command, cannot hold the
    // unload up; a port whose command lock cannot be had leaves the list without
    // its closing. Defined in library_lifetime.cpp.
    void RemoveAllPortsAtUnload(std::uint32_t budgetMs) noexcept;
    // Attaches a slave that answers the identification request; 1 or 0.
    std::int32_t AttachBoard(std::uint8_t port, std::uint8_t slave);

    platform::QueuedMutex& RegistryLock() { return registryLock_; }
    std::size_t PortCount();

private:
    // Serialises changes of the port list and the attach and detach sequences;
    // served in arrival order. Taken before a port's slave-table lock, command
    // lock and the list lock, never while one of those is held (the whole
    // order: registry/lock_order.h).
    platform::QueuedMutex registryLock_;
    // Guards only the list itself, for the length of one walk or one change,
    // so look-ups never wait behind an attach exchange. A leaf of the lock
    // order (registry/lock_order.h): nothing is taken while it is held. Every call takes it once
    // for its look-up, on every port, and holds it for a moment: a plain mutex, which lets a
    // running thread take it again at once, keeps calls on different ports from queueing behind
    // each other's wake-ups.
    platform::Mutex listLock_;
    std::vector<PortRef> ports_;
};

// The registry of this process; it exists from load to unload.
CModbusMaster& Registry();

}  // namespace registry
}  // namespace zm
