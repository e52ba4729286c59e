#include "registry/modbus_master.h"

#include <new>
#include <string>

#include "log/log_folder.h"

namespace zm {
namespace registry {

using QueuedGuard = platform::LockGuard<platform::QueuedMutex>;
using ListGuard = platform::LockGuard<platform::Mutex>;

CModbusMaster::CModbusMaster() { ports_.reserve(256); }

CModbusMaster::~CModbusMaster() { RemoveAllPorts(); }

std::size_t CModbusMaster::PortCount() {
    ListGuard g(listLock_);
    return ports_.size();
}

PortRef CModbusMaster::FindInList(std::uint8_t port, bool* listEmpty) {
    ListGuard g(listLock_);
    if (listEmpty != nullptr) *listEmpty = ports_.empty();
    for (const PortRef& p : ports_) {
        if (p->PortNumber() == port) return p;
    }
    return PortRef();
}

void CModbusMaster::Publish(const PortRef& ref) {
    Slot& slot = slots_[ref->PortNumber()];
    slot.ref = ref;
    slot.present.store(true, std::memory_order_seq_cst);
}

// Every caller holds a reference of its own to the port, so dropping the
// slot's never destroys the port here, under the list lock.
bool CModbusMaster::Withdraw(std::uint8_t port, std::uint32_t budgetMs) {
    Slot& slot = slots_[port];
    if (!slot.present.load(std::memory_order_relaxed)) return true;
    slot.present.store(false, std::memory_order_seq_cst);
    // Only look-ups that saw the slot present are left to wait for; each is a
    // few instructions from lowering readers.
    const std::uint32_t start = platform::tick_ms();
    while (slot.readers.load(std::memory_order_seq_cst) != 0) {
        if (budgetMs != 0xFFFFFFFFu && platform::tick_ms() - start >= budgetMs) return false;
        platform::yield_thread();
    }
    slot.ref.reset();
    return true;
}

std::int32_t CModbusMaster::AddPort(std::uint8_t port, std::uint32_t baud) {
    log::ApplyLogDefaults();
    QueuedGuard g(registryLock_);
    if (FindPort(port)) return 1;
    PortRef ref;
    try {
        ref = std::make_shared<CModbusPort>(port, baud);
        wchar_t name[20];
        std::swprintf(name, 20, L"Port%d", static_cast<int>(port));
        ref->Log().SetPortName(name);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (ref->OpenChannel() == 0) return 0;  // the port object goes with ref
    ListGuard l(listLock_);
    ports_.push_back(ref);  // capacity for every port number is reserved
    Publish(ref);
    return 1;
}

void CModbusMaster::RemovePort(std::uint8_t port) {
    QueuedGuard g(registryLock_);
    PortRef found = FindPort(port);
    if (!found) return;
    {
        // In the command lock's queue, so calls that come later wait behind
        // the close instead of going ahead of it.
        QueuedGuard c(found->CommandLock());
        found->ClosePort();
    }
    {
        ListGuard l(listLock_);
        for (auto it = ports_.begin(); it != ports_.end(); ++it) {
            if (*it == found) {
                ports_.erase(it);
                Withdraw(port);
                break;
            }
        }
    }
    // found goes last, outside the list lock: the port object is destroyed here
    // unless a running call still holds it.
}

void CModbusMaster::RemoveAllPorts() {
    QueuedGuard g(registryLock_);
    for (;;) {
        PortRef front;
        {
            ListGuard l(listLock_);
            if (ports_.empty()) break;
            front = ports_.front();
            ports_.erase(ports_.begin());
            Withdraw(front->PortNumber());
        }
        QueuedGuard c(front->CommandLock());
        front->ClosePort();
    }
    ListGuard l(listLock_);
    ports_.clear();
}

std::int32_t CModbusMaster::AttachBoard(std::uint8_t port, std::uint8_t slave) {
    PortRef p = FindPort(port);
    if (!p) return 0;
    QueuedGuard g(registryLock_);
    // Reopened under the command lock (OpenChannel takes it), so a command
    // failing on another thread cannot close the handle being opened. A line
    // that cannot be reopened answers 0, even for a slave still marked
    // attached: "reattach, then go on" must not go on over a closed line.
    if (!p->IsChannelOpen() && p->OpenChannel() == 0) return 0;
    if (slave <= kMaxSlave && p->IsAttached(slave)) return 1;
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    if (p->ReportSlaveId(slave, &word, &byte, 50, 1) != RETURN_OK) return 0;
    if (slave <= kMaxSlave) p->SetAttached(slave, true);
    p->Log().Line("AttachBoard(P%d, S%d) Connected", port, slave);
    return 1;
}

CModbusMaster& Registry() {
    // Created while the library loads (library_lifetime.cpp asks for it then)
    // and never destroyed: the unload closes its ports, but threads still
    // running inside the library while the process ends may reach it later and
    // must find an empty list, not freed memory. The static pointer keeps it
    // reachable, so leak checkers do not count it.
    static CModbusMaster* registry = new CModbusMaster;
    return *registry;
}

}  // namespace registry
}  // namespace zm
