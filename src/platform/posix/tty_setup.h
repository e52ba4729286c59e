// Device quirks of the serial opening, each in its own unit.
#pragma once

#include <cstdint>

namespace zm {
namespace platform {
namespace posix {

// Asks the driver to pass received bytes on at once (low_latency.cpp).
// Best effort: nothing is reported.
void request_low_latency(int fd);

// Raises DTR and RTS (modem_lines.cpp). 0, or the errno of a real failure;
// a device without modem lines is not a failure.
int raise_modem_lines(int fd);

// Sets a rate that has no B-constant (arbitrary_rate.cpp), for input and
// output. 0, or an errno: EINVAL when the system has no such interface or the
// driver would run at another rate.
int set_arbitrary_rate(int fd, std::uint32_t baud);

}  // namespace posix
}  // namespace platform
}  // namespace zm
