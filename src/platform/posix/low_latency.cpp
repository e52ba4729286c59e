// USB serial adapters (FTDI and kin) hold received bytes for up to 16 ms before
// passing them on, which stretches every Modbus reply. Linux lets a program ask
// for the driver's low-latency mode through the serial_struct flags; drivers
// without it (pseudo-terminals, most on-board UARTs) answer ENOTTY or EINVAL,
// and the port works as it is.
#include "platform/posix/tty_setup.h"

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace zm {
namespace platform {
namespace posix {

void request_low_latency(int fd) {
#if defined(__linux__)
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    if (ss.flags & ASYNC_LOW_LATENCY) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
#else
    (void)fd;
#endif
}

}  // namespace posix
}  // namespace platform
}  // namespace zm
