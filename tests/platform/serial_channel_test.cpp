// The serial channel on a pseudo-terminal: the test holds the master side.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "support.h"
#include "zetmotion.h"

namespace zp = zm::platform;
using zm_test::now_ms;
using zm_test::Pty;

namespace {

// Exercises the serial calls of zm::platform on a real pseudo-terminal: the channel opens the
// slave by path while the test sends and receives on the master. The fixture maps one port number
// to that path, open_channel keeps the opened handle in h, and TearDown closes it and removes the
// mapping. Besides the bytes, tests check the error left in err and the time a call took, and they
// query the kernel through the same descriptor. Loops that open the port repeatedly close each
// handle themselves, since the port can be held only once.
constexpr std::uint8_t kPort = 42;

class SerialChannel : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs against an
    // unmapped port.
    void SetUp() override { ASSERT_EQ(ZET_SetPortDevice(kPort, pty.slave()), 1); }
    void TearDown() override {
        // A test that closes h itself must reset it to an empty handle, or it would be closed
        // again here.
        if (h.valid()) zp::serial_close(h);
        ZET_SetPortDevice(kPort, nullptr);
    }

    // h is assigned only after both checks, so a failed opening leaves it as it was and TearDown
    // has nothing new to close.
    void open_channel(std::uint32_t baud = 115200) {
        zp::OpenResult r = zm_test::open_mapped(kPort, baud);
        ASSERT_EQ(r.failedStep, zp::OpenStep::None) << "error " << r.error;
        ASSERT_TRUE(r.handle.valid());
        h = r.handle;
    }
    // The handle's value is the file descriptor itself, which lets tests call tcgetattr and ioctl
    // on the very opening under test.
    int fd() const { return static_cast<int>(h.value); }

    // Outlives TearDown, so the master stays open until the channel is closed, unless a test hangs
    // up earlier on purpose.
    Pty pty;
    zp::SerialHandle h;
};

// Includes the bytes a terminal that is not raw would act on, such as 0x03, 0x0D, 0x11 and 0x13.
// The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
std::vector<std::uint8_t> every_byte_value() {
    std::vector<std::uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST_F(SerialChannel, ConfiguresRaw8N1WithoutFlowControl) {
    open_channel();
    termios t{};
    ASSERT_EQ(tcgetattr(fd(), &t), 0);
    // CSIZE is a field of several bits, so the whole field is compared with CS8.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Each of these flags would change or swallow input: ICRNL turns 0x0D into 0x0A, ISTRIP clears
    // the top bit, IXON consumes 0x11 and 0x13.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0, read() returns at once with whatever is queued, so the terminal
    // adds no waiting of its own to the caller's timeout.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
}

TEST_F(SerialChannel, StandardRatesAreSetAsAsked) {
    const struct {
        std::uint32_t baud;
        speed_t code;
    } cases[] = {{1200, B1200},   {9600, B9600},     {19200, B19200},   {38400, B38400},
                 {57600, B57600}, {115200, B115200}, {230400, B230400}, {921600, B921600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        zp::OpenResult r = zm_test::open_mapped(kPort, c.baud);
        ASSERT_EQ(r.failedStep, zp::OpenStep::None) << "error " << r.error;
        termios t{};
        ASSERT_EQ(tcgetattr(static_cast<int>(r.handle.value), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.code);
        // Must happen inside the loop: the port is held exclusively, so the next rate could not be
        // opened otherwise.
        zp::serial_close(r.handle);
    }
}

TEST_F(SerialChannel, EveryByteValuePassesUnchangedBothWays) {
    open_channel();
    const std::vector<std::uint8_t> all = every_byte_value();
    std::uint32_t err = 0;
    ASSERT_TRUE(zp::serial_write(h, all.data(), static_cast<std::uint32_t>(all.size()), &err))
        << err;
    // Asking for 257 bytes keeps receive listening for the full 300 ms, so one stray byte would
    // make the result differ.
    EXPECT_EQ(pty.receive(all.size() + 1, 300), all);  // and nothing more (no echo, no CR LF)

    pty.send(all);
    std::vector<std::uint8_t> got;
    std::uint8_t buf[64];
    // A read may return less than the buffer holds; with 64 bytes at a time, the 256 take at least
    // four rounds.
    while (got.size() < all.size()) {
        int n = zp::serial_read(h, buf, sizeof buf, 1000, &err);
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes, error " << err;
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, all);
}

// More than the terminal's queue holds, so the write meets a full queue and has
// to wait for room.
TEST_F(SerialChannel, LongWriteCompletesWhileTheFarEndReadsSlowly) {
    open_channel();
    std::vector<std::uint8_t> data(256 * 1024);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, index
    // 256 gives 1. A lost or doubled block therefore shows.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    std::vector<std::uint8_t> got;
    std::thread far_end([&] {
        while (got.size() < data.size()) {
            // Never asks for more than is still due, because receive would wait out its 5 s for
            // the rest: after 262 parts of 1000 bytes, the last request is for 144.
            std::vector<std::uint8_t> part =
                pty.receive(std::min<std::size_t>(1000, data.size() - got.size()), 5000);
            if (part.empty()) return;
            got.insert(got.end(), part.begin(), part.end());
            usleep(200);
        }
    });
    std::uint32_t err = 0;
    bool ok = zp::serial_write(h, data.data(), static_cast<std::uint32_t>(data.size()), &err);
    // got belongs to the far-end thread until this join; only then may it be compared.
    far_end.join();
    EXPECT_TRUE(ok) << err;
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();
}

TEST_F(SerialChannel, ReadReturnsZeroAfterTheTimeoutWhenNothingComes) {
    open_channel();
    for (std::uint32_t timeout : {0u, 20u, 150u}) {
        SCOPED_TRACE(timeout);
        std::uint8_t buf[8];
        std::uint32_t err = 0;
        std::int64_t t0 = now_ms();
        EXPECT_EQ(zp::serial_read(h, buf, sizeof buf, timeout, &err), 0);
        std::int64_t took = now_ms() - t0;
        // Allows 1 ms short and just under a second over: for a timeout of 20, between 19 and 1019
        // ms pass.
        EXPECT_GE(took, static_cast<std::int64_t>(timeout) - 1);
        EXPECT_LT(took, static_cast<std::int64_t>(timeout) + 1000);
    }
}

TEST_F(SerialChannel, ReadTakesQueuedBytesWithoutWaiting) {
    open_channel();
    pty.send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The pty delivers asynchronously; without this wait the first read could find fewer than 4
    // bytes.
    ASSERT_TRUE(zm_test::wait_queued(fd(), 10));

    std::uint8_t buf[16] = {};
    std::uint32_t err = 0;
    std::int64_t t0 = now_ms();
    ASSERT_EQ(zp::serial_read(h, buf, 4, 5000, &err), 4);  // no more than asked
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Six bytes are left for a buffer of 16: the read must hand them over rather than wait 5 s for
    // more.
    ASSERT_EQ(zp::serial_read(h, buf, sizeof buf, 5000, &err), 6);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 6),
              (std::vector<std::uint8_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_LT(now_ms() - t0, 1000);
}

TEST_F(SerialChannel, ReadReturnsAByteThatArrivesDuringTheWait) {
    open_channel();
    std::thread drive([&] {
        usleep(50 * 1000);
        pty.send({0x5A});
    });
    std::uint8_t b = 0;
    std::uint32_t err = 0;
    std::int64_t t0 = now_ms();
    int n = zp::serial_read(h, &b, 1, 5000, &err);
    std::int64_t took = now_ms() - t0;
    // Joined before the checks, since leaving the test with a joinable thread would terminate the
    // program.
    drive.join();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(b, 0x5A);
    EXPECT_LT(took, 4000);
}

// Does nothing, but has to exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt poll.
void on_signal(int) {}

// Signals interrupt poll; the wait must go on for the time left, neither
// ending early nor failing.
TEST_F(SerialChannel, ReadKeepsWaitingThroughSignals) {
    open_channel();
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: poll returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<bool> stop{false};
    // Signals are aimed at this thread, the one inside serial_read; one sent to the process could
    // be taken by the other thread.
    pthread_t reader = pthread_self();
    std::thread pest([&] {
        const std::int64_t give_up = now_ms() + 3000;  // a wait restarted in full would never end
        while (!stop.load() && now_ms() < give_up) {
            pthread_kill(reader, SIGUSR1);
            usleep(5000);
        }
    });
    std::uint8_t buf[4];
    std::uint32_t err = 0;
    std::int64_t t0 = now_ms();
    int n = zp::serial_read(h, buf, sizeof buf, 200, &err);
    std::int64_t took = now_ms() - t0;
    stop = true;
    pest.join();
    // Only after the join, because a SIGUSR1 arriving under the restored default action would kill
    // the test program.
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(n, 0) << "error " << err;
    EXPECT_GE(took, 199);
    // A wait that began its 200 ms anew after each signal would last until the signals stop at
    // 3000 ms, about 3200 in all, and fail here.
    EXPECT_LT(took, 2000);
}

TEST_F(SerialChannel, PurgeDropsReceivedBytes) {
    open_channel();
    pty.send({9, 8, 7, 6, 5});
    // All five must have arrived before the purge, or late ones would survive it and be read
    // afterwards.
    ASSERT_TRUE(zm_test::wait_queued(fd(), 5));
    std::uint32_t err = 0;
    ASSERT_TRUE(zp::serial_purge(h, &err)) << err;
    std::uint8_t buf[8];
    EXPECT_EQ(zp::serial_read(h, buf, sizeof buf, 50, &err), 0);

    pty.send({0x11});  // later bytes still come through
    ASSERT_EQ(zp::serial_read(h, buf, sizeof buf, 1000, &err), 1);
    EXPECT_EQ(buf[0], 0x11);
}

// The device going away (a USB adapter unplugged; here the master closed) must
// end every operation with a give-up error at once, never with an endless
// series of empty reads.
TEST_F(SerialChannel, FarEndGoneFailsReadAndWriteAsGenFailure) {
    open_channel();
    pty.close_master();

    std::uint8_t buf[4];
    std::uint32_t err = 0;
    // Repeated because the failure has to last: a later call returning 0 would look like an
    // ordinary timeout. err is cleared each round so that an old value cannot pass the check.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int64_t t0 = now_ms();
        err = 0;
        EXPECT_EQ(zp::serial_read(h, buf, sizeof buf, 5000, &err), -1);
        EXPECT_LT(now_ms() - t0, 1000);
        EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::GenFailure) << "error " << err;
    }
    const std::uint8_t frame[] = {1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    err = 0;
    EXPECT_FALSE(zp::serial_write(h, frame, sizeof frame, &err));
    EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::GenFailure) << "error " << err;
}

TEST_F(SerialChannel, FarEndGoneWakesAWaitingRead) {
    open_channel();
    // Unlike the test before, the hang-up comes about 50 ms later, when the read is normally
    // already waiting.
    std::thread unplug([&] {
        usleep(50 * 1000);
        pty.close_master();
    });
    std::uint8_t buf[4];
    std::uint32_t err = 0;
    std::int64_t t0 = now_ms();
    int n = zp::serial_read(h, buf, sizeof buf, 10000, &err);
    std::int64_t took = now_ms() - t0;
    unplug.join();
    EXPECT_EQ(n, -1);
    EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::GenFailure) << "error " << err;
    EXPECT_LT(took, 5000);
}

TEST_F(SerialChannel, PortIsHeldExclusivelyUntilClosed) {
    open_channel();
    int excl = 0;
    ASSERT_EQ(ioctl(fd(), TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);

    zp::OpenResult second = zm_test::open_mapped(kPort, 115200);
    EXPECT_EQ(second.failedStep, zp::OpenStep::CreateFile);
    EXPECT_FALSE(second.handle.valid());
    // The exclusive mark makes open() fail with EBUSY, but a privileged process gets past it; a
    // lock then reports EWOULDBLOCK.
    EXPECT_TRUE(second.error == EBUSY || second.error == EWOULDBLOCK) << "error " << second.error;

    // The first opening still works.
    const std::uint8_t b = 0x42;
    std::uint32_t err = 0;
    EXPECT_TRUE(zp::serial_write(h, &b, 1, &err));
    EXPECT_EQ(pty.receive(1, 1000), std::vector<std::uint8_t>{0x42});

    zp::serial_close(h);
    h = zp::SerialHandle{};
    // The pseudo-terminal outlives the close: it must not stay marked exclusive.
    int probe = open(pty.slave(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    // Read directly, since a privileged process could open the terminal even if it were still
    // marked.
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    close(probe);

    zp::OpenResult again = zm_test::open_mapped(kPort, 115200);
    EXPECT_EQ(again.failedStep, zp::OpenStep::None) << "error " << again.error;
    h = again.handle;
}

TEST_F(SerialChannel, RefusedOpeningsLeaveNothingHeld) {
    zm_test::TempDir dir;
    const std::string plain_file = dir / "not-a-tty";
    {
        std::FILE* f = std::fopen(plain_file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string missing = dir / "no-such-device";

    const struct {
        const char* what;
        std::uint8_t port;
        const char* device;  // nullptr: unmapped
        std::uint32_t baud;
        zp::OpenStep step;
        int error;  // 0: any
    } cases[] = {
        {"port 0 has no default device", 0, nullptr, 9600, zp::OpenStep::CreateFile, ENOENT},
        {"mapped device missing", 43, missing.c_str(), 9600, zp::OpenStep::CreateFile, ENOENT},
        {"not a terminal", 43, plain_file.c_str(), 9600, zp::OpenStep::CreateFile, ENOTTY},
        {"baud rate 0", kPort, pty.slave(), 0, zp::OpenStep::SetCommState, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // kPort keeps the mapping from SetUp, which the baud rate row and the final open_channel
        // rely on; other ports are mapped for one row only.
        if (c.port != kPort) ZET_SetPortDevice(c.port, c.device);
        // The count must be the same afterwards. The plain file, for one, has to be opened before
        // it can turn out to be no terminal, and that descriptor must be closed again.
        int before = zm_test::open_descriptors();
        zp::OpenResult r = zm_test::open_mapped(c.port, c.baud);
        EXPECT_EQ(r.failedStep, c.step);
        EXPECT_FALSE(r.handle.valid());
        if (c.error != 0) {
            EXPECT_EQ(r.error, static_cast<std::uint32_t>(c.error));
        }
        EXPECT_EQ(zm_test::open_descriptors(), before);
        if (c.port != kPort) ZET_SetPortDevice(c.port, nullptr);
    }
    // Neither the lock nor the exclusive mark of the refused pty opening stayed.
    open_channel();
}

TEST(SerialErrors, ClassifiesErrnoValues) {
    // An error of 0 is Other, so a failing call that leaves err at 0 cannot pass for GenFailure or
    // InvalidHandle in the other tests.
    const struct {
        std::uint32_t error;
        zp::ErrorKind kind;
    } cases[] = {
        {EACCES, zp::ErrorKind::AccessDenied},
        {EPERM, zp::ErrorKind::AccessDenied},
        {EBADF, zp::ErrorKind::InvalidHandle},
        {EIO, zp::ErrorKind::GenFailure},
        {ENXIO, zp::ErrorKind::GenFailure},
        {ENODEV, zp::ErrorKind::GenFailure},
        {EPIPE, zp::ErrorKind::GenFailure},
        {EAGAIN, zp::ErrorKind::Other},
        {EINVAL, zp::ErrorKind::Other},
        {ENOENT, zp::ErrorKind::Other},
        {0, zp::ErrorKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zp::classify_error(c.error), c.kind) << "errno " << c.error;
}

TEST(SerialErrors, ClosedHandleIsAnInvalidHandle) {
    Pty pty;
    ASSERT_EQ(ZET_SetPortDevice(kPort, pty.slave()), 1);
    zp::OpenResult r = zm_test::open_mapped(kPort, 9600);
    ASSERT_EQ(r.failedStep, zp::OpenStep::None);
    zp::serial_close(r.handle);
    ZET_SetPortDevice(kPort, nullptr);

    std::uint8_t b = 0;
    std::uint32_t err = 0;
    // Nothing may open a descriptor between the close and these calls: the kernel reuses the
    // lowest free number, and the old handle could then name another file.
    EXPECT_FALSE(zp::serial_write(r.handle, &b, 1, &err));
    EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::InvalidHandle);
    err = 0;
    EXPECT_EQ(zp::serial_read(r.handle, &b, 1, 10, &err), -1);
    EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::InvalidHandle);
    err = 0;
    EXPECT_FALSE(zp::serial_purge(r.handle, &err));
    EXPECT_EQ(zp::classify_error(err), zp::ErrorKind::InvalidHandle);
}

// The framing asked for reaches the terminal's settings: 8N1 by default, two
// stop bits, parity generated and checked. A device that does not keep the
// framing (some kernels keep no parity on a pseudo-terminal) is refused at
// SetCommState, never left at another framing than asked.
TEST_F(SerialChannel, FramingReachesTheTerminal) {
    const struct {
        const char* what;
        zp::LineSettings line;
        tcflag_t set, clear;
    } cases[] = {
        {"8N1", {zp::Parity::None, 1}, CS8, PARENB | CSTOPB},
        {"8N2", {zp::Parity::None, 2}, CS8 | CSTOPB, PARENB},
        {"8E1", {zp::Parity::Even, 1}, CS8 | PARENB, PARODD | CSTOPB},
        {"8O2", {zp::Parity::Odd, 2}, CS8 | PARENB | PARODD | CSTOPB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zp::OpenResult r = zm_test::open_mapped(kPort, 9600, c.line);
        // Only the parity rows may be refused; 8N1 and 8N2 have to open.
        if (r.failedStep == zp::OpenStep::SetCommState && c.line.parity != zp::Parity::None) {
            EXPECT_EQ(r.error, static_cast<std::uint32_t>(EINVAL));
            continue;
        }
        ASSERT_EQ(r.failedStep, zp::OpenStep::None) << "error " << r.error;
        termios t{};
        ASSERT_EQ(tcgetattr(static_cast<int>(r.handle.value), &t), 0);
        // Bits in set must be on and those in clear off. For 8E1 the mask covers CSIZE, PARENB,
        // PARODD and CSTOPB, and the result must be exactly CS8 | PARENB.
        EXPECT_EQ(t.c_cflag & (c.set | c.clear | CSIZE), c.set);
        // PARENB alone does not make the terminal check received parity; INPCK turns that on.
        if (c.line.parity != zp::Parity::None) {
            EXPECT_NE(t.c_iflag & INPCK, 0u);
        }
        zp::serial_close(r.handle);
    }
}

}  // namespace
