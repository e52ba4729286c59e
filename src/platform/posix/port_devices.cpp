// ZET_SetPortDevice: which device each port number opens. A table of fixed
// buffers under one lock, so neither storing nor looking up allocates.
#include "platform/posix/port_devices.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zetmotion.h"

namespace zm {
namespace platform {
namespace posix {
namespace {

constexpr std::size_t kPathCap = PATH_MAX;

struct PortTable {
    std::mutex lock;
    char path[256][kPathCap];  // "" = not mapped
};

PortTable& table() {
    static PortTable t;  // zero-initialised storage; constructed on first use
    return t;
}

}  // namespace

bool port_device_path(std::uint8_t port, char* out, std::size_t cap) {
    if (out == nullptr || cap == 0) return false;
    out[0] = '\0';
    {
        PortTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        const char* mapped = t.path[port];
        if (mapped[0] != '\0') {
            std::size_t len = std::strlen(mapped);
            if (len >= cap) return false;
            std::memcpy(out, mapped, len + 1);
            return true;
        }
    }
    if (port == 0) return false;  // no /dev/ttyS-1
    int len = std::snprintf(out, cap, "/dev/ttyS%u", static_cast<unsigned>(port - 1));
    if (len < 0 || static_cast<std::size_t>(len) >= cap) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace posix
}  // namespace platform
}  // namespace zm

extern "C" ZET_API int32_t ZET_CALL ZET_SetPortDevice(int32_t port, const char* path) {
    using zm::platform::posix::table;
    const std::uint8_t index = static_cast<std::uint8_t>(port & 0xFF);
    auto& t = table();
    if (path == nullptr || path[0] == '\0') {
        std::lock_guard<std::mutex> guard(t.lock);
        t.path[index][0] = '\0';
        return 0;
    }
    std::size_t len = std::strlen(path);
    if (len >= zm::platform::posix::kPathCap) return 0;  // keeps the old mapping
    std::lock_guard<std::mutex> guard(t.lock);
    std::memcpy(t.path[index], path, len + 1);
    return 1;
}
