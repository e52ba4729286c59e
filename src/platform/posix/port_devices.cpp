// ZET_SetPortDevice: the address (a device path, or a network address) that
// each port number opens. A table of fixed buffers under one lock, so neither
// storing nor looking up allocates.
#include "platform/posix/port_devices.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "zetmotion.h"

namespace {

constexpr std::size_t kPathCap = PATH_MAX;

struct PortTable {
    // Guards the table for one look-up or one change; a leaf of the lock
    // order (registry/lock_order.h), taken inside a port's command lock.
    std::mutex lock;
    char path[256][kPathCap];  // "" = not mapped
};

PortTable& table() {
    static PortTable t;  // zero-initialised storage; constructed on first use
    return t;
}

}  // namespace

namespace zm {
namespace platform {

AddressLookup port_address(std::uint8_t port, char* out, std::size_t cap) {
    AddressLookup r;
    if (out == nullptr || cap == 0) {
        r.source = AddressSource::None;
        return r;
    }
    out[0] = '\0';
    {
        PortTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        const char* mapped = t.path[port];
        if (mapped[0] != '\0') {
            const std::size_t len = std::strlen(mapped);
            if (len >= cap) {
                r.source = AddressSource::Refused;
                std::snprintf(r.reason, sizeof r.reason, "Address of %zu characters does not fit",
                              len);
                return r;
            }
            std::memcpy(out, mapped, len + 1);
            r.source = AddressSource::Mapped;
            return r;
        }
    }
    if (port == 0) {  // no /dev/ttyS-1
        r.source = AddressSource::None;
        return r;
    }
    const int len = std::snprintf(out, cap, "/dev/ttyS%u", static_cast<unsigned>(port - 1));
    if (len < 0 || static_cast<std::size_t>(len) >= cap) {
        out[0] = '\0';
        r.source = AddressSource::None;
    }
    return r;
}

}  // namespace platform
}  // namespace zm

extern "C" ZET_API int32_t ZET_CALL ZET_SetPortDevice(int32_t port, const char* path) {
    const std::uint8_t index = static_cast<std::uint8_t>(port & 0xFF);
    PortTable& t = table();
    if (path == nullptr || path[0] == '\0') {
        std::lock_guard<std::mutex> guard(t.lock);
        t.path[index][0] = '\0';
        return 0;
    }
    const std::size_t len = std::strlen(path);
    if (len >= kPathCap) return 0;  // refused: the earlier mapping stays
    std::lock_guard<std::mutex> guard(t.lock);
    std::memcpy(t.path[index], path, len + 1);
    return 1;
}
