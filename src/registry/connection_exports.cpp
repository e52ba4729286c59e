// Finding the drives on a port and attaching or detaching them.
#include "registry/modbus_master.h"
#include "zetmotion.h"

using zm::platform::LockGuard;
using zm::platform::QueuedMutex;
using zm::registry::kMaxSlave;
using zm::registry::PortRef;
using zm::registry::Registry;

extern "C" {

// Returns 1 when at least one address from 0 to kMaxSlave is attached. On a port already open the
// baud argument has no effect, and slaves attached earlier count without a new request. If none is
// attached, the port is removed again, even one opened before this call.
ZET_API int32_t ZET_CALL ZET_Connect(int32_t port, uint32_t baud) {
    try {
        const uint8_t p = static_cast<uint8_t>(port);
        if (Registry().AddPort(p, baud) == 0) return 0;
        int attached = 0;
        for (uint8_t s = 0; s <= kMaxSlave; ++s) attached += Registry().AttachBoard(p, s);
        if (attached > 0) return 1;
        Registry().RemovePort(p);
        return 0;
    } catch (...) {
        return 0;
    }
}

ZET_API int32_t ZET_CALL ZET_AttachSlave(int32_t port, int32_t slave) {
    try {
        return Registry().AttachBoard(static_cast<uint8_t>(port), static_cast<uint8_t>(slave));
    } catch (...) {
        return 0;
    }
}

ZET_API void ZET_CALL ZET_DetachSlave(int32_t port, int32_t slave) {
    try {
        const uint8_t p = static_cast<uint8_t>(port);
        const uint8_t s = static_cast<uint8_t>(slave);
        // Held from the look-up to the removal, so no AttachBoard can attach a slave between the
        // count reaching zero and RemovePort. RemovePort takes the same lock again, which works
        // because it is recursive.
        LockGuard<QueuedMutex> g(Registry().RegistryLock());
        PortRef ref = Registry().FindPort(p);
        if (!ref) return;
        ref->SetAttached(s, false);
        if (ref->AttachedCount() == 0) Registry().RemovePort(ref->PortNumber());
    } catch (...) {
    }
}

ZET_API int32_t ZET_CALL ZET_IsSlaveExist(int32_t port, int32_t slave) {
    try {
        const uint8_t s = static_cast<uint8_t>(slave);
        PortRef ref = Registry().FindPort(static_cast<uint8_t>(port));
        if (!ref || s > kMaxSlave || !ref->IsAttached(s)) return 0;
        uint16_t word = 0;
        uint8_t byte = 0;
        // The table entry alone is not enough: the drive must answer now. A failed request gives 0
        // but does not detach the slave here.
        return ref->ReportSlaveId(s, &word, &byte, 100, 1) == RETURN_OK ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
