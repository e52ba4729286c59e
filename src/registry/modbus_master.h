// CModbusMaster: the one process-wide registry of open ports.
#pragma once

#include <atomic>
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
    // Inline: every call on every port starts with it.
    PortRef FindPort(std::uint8_t port, bool* listEmpty = nullptr) {
        Slot& slot = slots_[port];
        if (slot.present.load(std::memory_order_acquire)) {
            PortRef found;
            slot.readers.fetch_add(1, std::memory_order_seq_cst);
            if (slot.present.load(std::memory_order_seq_cst)) found = slot.ref;
            slot.readers.fetch_sub(1, std::memory_order_release);
            if (found) {
                if (listEmpty != nullptr) *listEmpty = false;
                return found;
            }
        }
        return FindInList(port, listEmpty);
    }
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
    // The look-up table: one slot per port number beside the ordered list,
    // so that a call finds its port without taking any lock. A slot's ref is
    // written only under the list lock, while the slot is not present and no
    // look-up is inside it; a look-up copies ref only between raising and
    // lowering readers, and only when it sees the slot present after raising
    // them. The withdrawal clears present before it waits for readers to fall
    // to zero, so (both sides sequentially consistent) every look-up either
    // sees the slot withdrawn or is waited for before ref is dropped.
    struct alignas(64) Slot {  // one cache line each: ports in parallel share none
        std::atomic<bool> present{false};
        std::atomic<std::uint32_t> readers{0};
        PortRef ref;
    };
    // Both under the list lock, with the list change they go with. Withdraw
    // waits for the look-ups inside the slot at most budgetMs; when they have
    // not left by then (a thread stopped at process end) the slot keeps its
    // reference, and false tells so.
    void Publish(const PortRef& ref);
    bool Withdraw(std::uint8_t port, std::uint32_t budgetMs = 0xFFFFFFFFu);
    PortRef FindInList(std::uint8_t port, bool* listEmpty);

    // Serialises changes of the port list and the attach and detach sequences;
    // served in arrival order. Taken before a port's slave-table lock, command
    // lock and the list lock, never while one of those is held (the whole
    // order: registry/lock_order.h).
    platform::QueuedMutex registryLock_;
    // Guards the list itself and every change of the look-up table, for the
    // length of one walk or one change. A leaf of the lock order
    // (registry/lock_order.h): nothing is taken while it is held. A call whose
    // port is in the table does not take it; a look-up that misses walks the
    // list under it, so the answers "no port open" and "no such port" are those
    // of one moment of the list.
    platform::Mutex listLock_;
    std::vector<PortRef> ports_;
    Slot slots_[256];
};

// The registry of this process; it exists from load to unload.
CModbusMaster& Registry();

}  // namespace registry
}  // namespace zm
