// Device paths of the port numbers (ZET_SetPortDevice), read by serial_open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm {
namespace platform {
namespace posix {

// Copies the device path of a port into out (cap bytes, terminated): the mapped
// device, else /dev/ttyS<port-1>. false when the port has no device (port 0
// unmapped) or the path does not fit; out is then empty. Does not allocate.
bool port_device_path(std::uint8_t port, char* out, std::size_t cap);

}  // namespace posix
}  // namespace platform
}  // namespace zm
