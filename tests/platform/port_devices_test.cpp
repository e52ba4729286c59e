// ZET_SetPortDevice and the address look-up of a port opening.
#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support.h"
#include "zetmotion.h"

namespace zp = zm::platform;

// Covers the table that assigns device paths to port numbers: setting, replacing and clearing
// entries, the default names, and what opening a port makes of them. Paths go in through
// ZET_SetPortDevice and come back through port_address, where only a default or mapped source
// counts as a device. The assignments outlast a single test, so each test that changes one clears
// it again before it ends; otherwise the checks of default names could see leftovers.
bool port_device_path(std::uint8_t port, char* out, std::size_t cap) {
    const zp::AddressLookup a = zp::port_address(port, out, cap);
    return a.source == zp::AddressSource::Default || a.source == zp::AddressSource::Mapped;
}

namespace {

// PATH_MAX counts the terminating null, so the longest accepted path still fits the buffer.
std::string device_of(std::uint8_t port) {
    char buf[PATH_MAX];
    return port_device_path(port, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
}

TEST(PortDevices, UnmappedPortsUseTheTtySNumbering) {
    const struct {
        std::uint8_t port;
        const char* device;
    } cases[] = {{0, "<none>"},
                 {1, "/dev/ttyS0"},
                 {2, "/dev/ttyS1"},
                 {10, "/dev/ttyS9"},
                 {255, "/dev/ttyS254"}};
    for (const auto& c : cases) EXPECT_EQ(device_of(c.port), c.device) << "port " << int(c.port);
}

TEST(PortDevices, OnlyTheLowEightBitsOfThePortCount) {
    // Each value reduces to port 9: 0x109 is 265, and 265 - 256 = 9; likewise -247 + 256 = 9.
    for (std::int32_t port : {9, 0x109, 0x7FFFFF09, -247 /* 0xFFFFFF09 */}) {
        SCOPED_TRACE(port);
        ASSERT_EQ(ZET_SetPortDevice(port, "/dev/zm-nine"), 1);
        EXPECT_EQ(device_of(9), "/dev/zm-nine");
        EXPECT_EQ(device_of(10), "/dev/ttyS9");
        // Clearing with the plain number proves that the wider value had set the same entry.
        ZET_SetPortDevice(9, nullptr);
        EXPECT_EQ(device_of(9), "/dev/ttyS8");
    }
}

TEST(PortDevices, NullOrEmptyPathClearsTheMapping) {
    const char* empty = "";
    for (const char* clear : {static_cast<const char*>(nullptr), empty}) {
        SCOPED_TRACE(clear ? "empty" : "null");
        ASSERT_EQ(ZET_SetPortDevice(5, "/dev/zm-five"), 1);
        // 0 is the normal answer to clearing; 1 is returned only when a path was stored.
        EXPECT_EQ(ZET_SetPortDevice(5, clear), 0);
        EXPECT_EQ(device_of(5), "/dev/ttyS4");
        EXPECT_EQ(ZET_SetPortDevice(5, clear), 0);  // clearing twice is harmless
    }
}

TEST(PortDevices, ClearedPortZeroOpensNothing) {
    zm_test::Pty pty;
    ASSERT_EQ(ZET_SetPortDevice(0, pty.slave()), 1);
    zp::OpenResult r = zm_test::open_mapped(0, 9600);
    ASSERT_EQ(r.failedStep, zp::OpenStep::None) << "error " << r.error;
    zp::serial_close(r.handle);

    // Port 0 has no default device to fall back on, so the open below fails at its first step with
    // ENOENT.
    EXPECT_EQ(ZET_SetPortDevice(0, ""), 0);
    r = zm_test::open_mapped(0, 9600);
    EXPECT_EQ(r.failedStep, zp::OpenStep::CreateFile);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(r.handle.valid());
}

TEST(PortDevices, PathTooLongIsRefusedAndTheOldMappingStays) {
    ASSERT_EQ(ZET_SetPortDevice(6, "/dev/zm-six"), 1);
    // With its terminating null this fills PATH_MAX exactly; one character more is refused.
    std::string longest(PATH_MAX - 1, 'a');
    std::string too_long(PATH_MAX, 'a');
    EXPECT_EQ(ZET_SetPortDevice(6, too_long.c_str()), 0);
    EXPECT_EQ(device_of(6), "/dev/zm-six");
    EXPECT_EQ(ZET_SetPortDevice(6, longest.c_str()), 1);
    EXPECT_EQ(device_of(6), longest);
    ZET_SetPortDevice(6, nullptr);
}

TEST(PortDevices, LookUpIntoASmallBufferFailsEmpty) {
    ASSERT_EQ(ZET_SetPortDevice(7, "/dev/zm-seven"), 1);
    // The path needs 14 bytes with its null. Filling the buffer first shows that a failed look-up
    // empties it and leaves no cut-off path.
    char buf[8] = "garbage";
    EXPECT_FALSE(port_device_path(7, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    char exact[sizeof "/dev/zm-seven"];
    EXPECT_TRUE(port_device_path(7, exact, sizeof exact));
    EXPECT_STREQ(exact, "/dev/zm-seven");
    ZET_SetPortDevice(7, nullptr);
}

// A look-up running beside changes sees one whole path or the other, never a
// mixture (and the thread sanitizer sees no race).
TEST(PortDevices, ConcurrentChangesAndLookUpsSeeWholePaths) {
    // 305 characters against 6, so a mixture of the two paths would match neither.
    const std::string a = "/dev/" + std::string(300, 'a');
    const std::string b = "/dev/b";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Cycles through the long path, the short path and no mapping; in the last state a
            // look-up gives the default /dev/ttyS7.
            ZET_SetPortDevice(8, (i % 3 == 0) ? a.c_str() : (i % 3 == 1) ? b.c_str() : nullptr);
        }
        stop = true;
    });
    int torn = 0;
    while (!stop.load()) {
        std::string got = device_of(8);
        if (got != a && got != b && got != "/dev/ttyS7") ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    ZET_SetPortDevice(8, nullptr);
}

}  // namespace
