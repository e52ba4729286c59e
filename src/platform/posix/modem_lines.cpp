// DTR and RTS are raised as the Windows configuration does (some RS-485
// converters draw power from them or key the transmitter on RTS).
// Pseudo-terminals and some USB bridges have no modem lines and refuse the
// request with ENOTTY or EINVAL; that is not a failure of the opening.
#include "platform/posix/tty_setup.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace zm {
namespace platform {
namespace posix {

int raise_modem_lines(int fd) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    for (;;) {
        if (ioctl(fd, TIOCMBIS, &bits) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == ENOTTY || errno == EINVAL) return 0;
        return errno;
    }
}

}  // namespace posix
}  // namespace platform
}  // namespace zm
