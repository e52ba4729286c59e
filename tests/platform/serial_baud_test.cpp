// Rates without a B-constant on a pseudo-terminal. Kept apart from the other
// channel tests: <asm/termbits.h>, which reads such rates back, clashes with
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/platform.h"
#include "support.h"
#include "zetmotion.h"

namespace zp = zm::platform;

namespace {

constexpr std::uint8_t kPort = 44;

// A pseudo-terminal keeps whatever rate it is given, so on Linux these rates
// open and read back exactly; a system without an arbitrary-rate interface
// refuses them as SetCommState with nothing left open.
TEST(SerialBaud, UnusualRatesOpenOnLinuxAndAreRefusedCleanlyElsewhere) {
    zm_test::Pty pty;
    ASSERT_EQ(ZET_SetPortDevice(kPort, pty.slave()), 1);
    for (std::uint32_t baud : {250000u, 12345u, 93750u, 31250u, 7000000u}) {
        SCOPED_TRACE(baud);
        int before = zm_test::open_descriptors();
        zp::OpenResult r = zm_test::open_mapped(kPort, baud);
#if defined(__linux__)
        ASSERT_EQ(r.failedStep, zp::OpenStep::None) << "error " << r.error;
        termios2 t{};
        ASSERT_EQ(ioctl(static_cast<int>(r.handle.value), TCGETS2, &t), 0);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_ospeed, baud);
        EXPECT_EQ(t.c_ispeed, baud);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));  // the line settings survive
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        zp::serial_close(r.handle);
#else
        EXPECT_EQ(r.failedStep, zp::OpenStep::SetCommState);
        EXPECT_EQ(r.error, static_cast<std::uint32_t>(EINVAL));
        EXPECT_FALSE(r.handle.valid());
#endif
        EXPECT_EQ(zm_test::open_descriptors(), before);
    }
    ZET_SetPortDevice(kPort, nullptr);
}

}  // namespace
