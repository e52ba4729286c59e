// Rates without a B-constant (250000, 93750 ...) go through Linux's termios2
// interface: BOTHER in c_cflag and the rate itself in c_ispeed/c_ospeed. Its
// header <asm/termbits.h> defines a struct termios of its own that clashes with
// <termios.h>, hence this separate unit. Elsewhere such rates are refused.
//
// A driver that cannot produce the rate picks another one and says so in the
// read-back; Windows' SetCommState refuses such a rate, so this does too (the
// kernel treats a rate within 2% as met).
#include "platform/posix/tty_setup.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace zm {
namespace platform {
namespace posix {

int set_arbitrary_rate(int fd, std::uint32_t baud) {
#if defined(__linux__) && defined(BOTHER) && defined(TCSETS2)
    if (baud == 0) return EINVAL;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // input rate follows the output rate
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0) return errno;

    termios2 got{};
    if (ioctl(fd, TCGETS2, &got) != 0) return errno;
    std::uint64_t actual = got.c_ospeed;
    std::uint64_t diff = actual > baud ? actual - baud : baud - actual;
    if (diff * 50 > baud) return EINVAL;  // more than 2% off
    return 0;
#else
    (void)fd;
    (void)baud;
    return EINVAL;
#endif
}

}  // namespace posix
}  // namespace platform
}  // namespace zm
