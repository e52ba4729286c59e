// The serial channel on a POSIX terminal device, configured as the Windows
// channel is: raw, 8N1 unless the address asks for parity or two stop bits, no
// flow control, DTR and RTS raised, exclusive.
//
// The descriptor stays non-blocking; every wait is a poll, so a write waits for
// room without a time limit (as WriteFile with no write time-out) and a read
// waits at most its time-out.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/monotonic.h"
#include "platform/posix/tty_setup.h"

namespace zm {
namespace platform {

namespace {

struct Rate {
    std::uint32_t baud;
    speed_t code;
};

const Rate kStandardRates[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool standard_rate(std::uint32_t baud, speed_t* code) {
    for (const Rate& r : kStandardRates) {
        if (r.baud == baud) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

OpenResult failed(OpenStep step, int error) {
    OpenResult r;
    r.failedStep = step;
    r.error = static_cast<std::uint32_t>(error);
    return r;
}

// Closes a descriptor of a half-done opening; the exclusive mark goes with it.
void abandon(int fd, bool exclusive) {
    if (exclusive) (void)ioctl(fd, TIOCNXCL);
    (void)close(fd);
}

void make_raw(termios& tio, const LineSettings& line) {
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK |
                                          BRKINT | ICRNL | INLCR | IGNCR);
    tio.c_iflag |= IGNBRK;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // Parity is generated and checked (a byte with a parity error reads as 0,
    // so its frame fails the CRC); two stop bits on request.
    if (line.parity != Parity::None) {
        tio.c_cflag |= PARENB;
        if (line.parity == Parity::Odd) tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    if (line.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

int tcsetattr_retry(int fd, const termios& tio) {
    while (tcsetattr(fd, TCSANOW, &tio) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Line settings and rate; 0 or the errno of the failed call.
int configure_line(int fd, std::uint32_t baud, const LineSettings& line) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return errno;
    make_raw(tio, line);
    if (baud == 0) return EINVAL;  // B0 would mean "hang up"
    speed_t code;
    const bool standard = standard_rate(baud, &code);
    if (standard && (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0)) return errno;
    if (int e = tcsetattr_retry(fd, tio)) return e;
    // tcsetattr succeeds when any part was applied: read the framing (and the
    // rate) back. A device that cannot keep the framing asked for is refused.
    termios got{};
    if (tcgetattr(fd, &got) != 0) return errno;
    const tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
    if ((got.c_cflag & framing) != (tio.c_cflag & framing)) return EINVAL;
    if (!standard) return posix::set_arbitrary_rate(fd, baud);
    if (cfgetospeed(&got) != code) return EINVAL;
    return 0;
}

// Milliseconds left of a wait of timeout_ms that began at start, for poll.
int ms_left(const timespec& start, std::uint32_t timeout_ms) {
    std::int64_t left = posix::ms_of(start) + timeout_ms - posix::monotonic_ms();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

OpenResult serial_open(std::uint8_t port, const char* path, std::uint32_t baud,
                       const LineSettings& line) {
    (void)port;
    if (path == nullptr || path[0] == '\0') return failed(OpenStep::CreateFile, ENOENT);

    int fd;
    do {
        fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(OpenStep::CreateFile, errno);

    // Exclusive like a COM port: flock keeps out every other opener that plays
    // by it (root too); TIOCEXCL keeps out plain opens by other programs. The
    // flock comes first so that a refused opening never marks a tty someone
    // else holds.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        abandon(fd, false);
        return failed(OpenStep::CreateFile, e);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        abandon(fd, false);
        return failed(OpenStep::CreateFile, e);
    }

    posix::request_low_latency(fd);

    if (int e = configure_line(fd, baud, line)) {
        abandon(fd, true);
        return failed(OpenStep::SetCommState, e);
    }
    if (int e = posix::raise_modem_lines(fd)) {
        abandon(fd, true);
        return failed(OpenStep::SetCommState, e);
    }
    while (tcflush(fd, TCIOFLUSH) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        abandon(fd, true);
        return failed(OpenStep::PurgeComm, e);
    }

    OpenResult r;
    r.handle.value = fd;
    return r;
}

bool serial_purge(SerialHandle h, std::uint32_t* error) {
    int fd = static_cast<int>(h.value);
    while (tcflush(fd, TCIFLUSH) != 0) {
        if (errno == EINTR) continue;
        if (error) *error = static_cast<std::uint32_t>(errno);
        return false;
    }
    return true;
}

namespace {

// The rest of a write that the first write() did not finish: a signal, a
// partial write or a full driver queue. Returns 0 when sent, else the error.
[[gnu::noinline]] int finish_write(int fd, const std::uint8_t* data, std::uint32_t n,
                                   std::uint32_t done) {
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::uint32_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // The driver's queue is full: wait for room, as long as it takes.
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (p.revents & POLLNVAL) return EBADF;
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) return EIO;
    }
    return 0;
}

}  // namespace

bool serial_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    int fd = static_cast<int>(h.value);
    auto fail = [error](int e) {
        if (error) *error = static_cast<std::uint32_t>(e);
        return false;
    };
    // A frame nearly always goes out in one write().
    const ssize_t first = n > 0 ? write(fd, data, n) : 0;
    if (first != static_cast<ssize_t>(n)) {
        const std::uint32_t done = first > 0 ? static_cast<std::uint32_t>(first) : 0;
        // A first write that failed for good ends here; after a signal or a
        // full queue the loop goes on, writing again and waiting for room.
        if (first < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(errno);
        if (const int e = finish_write(fd, data, n, done)) return fail(e);
    }
    while (tcdrain(fd) != 0) {
        if (errno == EINTR) continue;
        return fail(errno);
    }
    return true;
}

int serial_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
                std::uint32_t* error) {
    int fd = static_cast<int>(h.value);
    auto fail = [error](int e) {
        if (error) *error = static_cast<std::uint32_t>(e);
        return -1;
    };
    if (n == 0) return 0;
    // The clock as the wait begins; turned into milliseconds only when a signal
    // or an empty wake-up makes the wait go on for the time left.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int wait =
        timeout_ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0) {
            if (errno != EINTR) return fail(errno);
            wait = ms_left(start, timeout_ms);
            continue;
        }
        if (r == 0) return 0;
        if (p.revents & POLLNVAL) return fail(EBADF);
        if (!(p.revents & POLLIN)) return fail(EIO);  // hung up, nothing left to read

        ssize_t got = read(fd, buf, n > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : n);
        if (got > 0) return static_cast<int>(got);
        // Readable but no byte: the end of a hung-up terminal.
        if (got == 0) return fail(EIO);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
        wait = ms_left(start, timeout_ms);
    }
}

void serial_close(SerialHandle h) {
    if (!h.valid()) return;
    int fd = static_cast<int>(h.value);
    // A pseudo-terminal keeps its tty, and with it the exclusive mark, while
    // the master side is open; clear it so the port can be opened again.
    (void)ioctl(fd, TIOCNXCL);
    (void)close(fd);
}

ErrorKind classify_error(std::uint32_t error) {
    switch (error) {
    case EACCES:
    case EPERM: return ErrorKind::AccessDenied;
    case EBADF: return ErrorKind::InvalidHandle;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE: return ErrorKind::GenFailure;
    default: return ErrorKind::Other;
    }
}

}  // namespace platform
}  // namespace zm
