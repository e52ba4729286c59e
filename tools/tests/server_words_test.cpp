// What zet says when a device server stands between it and the drives: ser2net
// (the real program) held by another client, or a Telnet accepter reached with
// tcp://; and that a drive that is simply absent behind a free server is not
// blamed on the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "zet_fixture.h"

namespace zettest {
namespace {

// Whether something listens on the port of 127.0.0.1 (state 0A in /proc).
bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    std::string line;
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

std::string Ser2netProgram() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// ser2net in front of the test's bus, with the given accepter.
class Ser2net {
public:
    Ser2net(const TempDir& dir, const std::string& accepter, const std::string& device)
        : port_(ClosedLoopbackPort()) {
        const std::string config = dir.File("ser2net-" + std::to_string(port_) + ".yaml");
        std::ofstream(config) << "connection: &line\n"
                              << "  accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
                              << "  connector: serialdev," << device << ",115200n81,local\n"
                              << "  options:\n"
                              << "    chardelay: false\n";
        process_.reset(
            new Child({Ser2netProgram(), "-n", "-c", config, "-P", config + ".pid"}, dir.path()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Listening(port_) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool Running() const { return Listening(port_); }
    int port() const { return port_; }

private:
    int port_;
    std::unique_ptr<Child> process_;  // killed at the end
};

// A client of ser2net that holds the line: connected, and answered once by
// drive 1, so ser2net has given it the device.
class Holder {
public:
    explicit Holder(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const unsigned char identify[] = {0x01, 0x11, 0xC0, 0x2C};  // slave 1, 0x11, CRC
        if (send(fd_, identify, sizeof identify, 0) != static_cast<ssize_t>(sizeof identify))
            return;
        pollfd p{fd_, POLLIN, 0};
        unsigned char reply[64];
        holding_ = poll(&p, 1, 20000) == 1 && recv(fd_, reply, sizeof reply, 0) > 0 &&
                   reply[0] == 0x01 && reply[1] == 0x11;
    }
    ~Holder() { close(fd_); }
    bool holding() const { return holding_; }

private:
    int fd_;
    bool holding_ = false;
};

class ServerWordsTest : public ZetTest {
protected:
    void SetUp() override {
        if (Ser2netProgram().empty()) GTEST_SKIP() << "ser2net is not installed";
    }
    std::string Address(const std::string& scheme, const Ser2net& s) const {
        return scheme + "://127.0.0.1:" + std::to_string(s.port());
    }
};

TEST_F(ServerWordsTest, AServerHeldByAnotherClientIsSaidSo) {
    Ser2net raw(dir(), "tcp(nodelay)", bus().device_path());
    ASSERT_TRUE(raw.Running());
    Holder holder(raw.port());
    ASSERT_TRUE(holder.holding());
    const std::string address = Address("tcp", raw);
    const std::string held =
        "zet: the device server is held by another client (it sent \"Port already in use\")";
    const Outcome status = ZetBare({"--device", address, "status"});
    EXPECT_EQ(status.exitCode, 2) << status.err;
    EXPECT_NE(status.err.find(held + ": drive 1 on port 1 (" + address + ")"), std::string::npos)
        << status.err;
    EXPECT_EQ(status.err.find("not usably"), std::string::npos) << status.err;
    const Outcome scan = ZetBare({"--device", address, "scan", "--slaves", "1-2"});
    EXPECT_EQ(scan.exitCode, 2) << scan.err;
    EXPECT_NE(scan.err.find(held + ": no drive can be reached"), std::string::npos) << scan.err;
}

TEST_F(ServerWordsTest, ATelnetServerReachedWithTcpHintsAtRfc2217) {
    Ser2net telnet(dir(), "telnet(rfc2217),tcp(nodelay)", bus().device_path());
    ASSERT_TRUE(telnet.Running());
    const Outcome o = ZetBare({"--device", Address("tcp", telnet), "status"});
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("the device server speaks Telnet (it began with FF "), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("use " + Address("rfc2217", telnet) + ", not tcp://"), std::string::npos)
        << o.err;
    // The address it names works.
    const Outcome right = ZetBare({"--device", Address("rfc2217", telnet), "status"});
    EXPECT_EQ(right.exitCode, 0) << right.err;
}

// zet's own connection holds the free server while it asks: the look at the
// server comes after it let go, so an absent drive is just absent.
TEST_F(ServerWordsTest, AnAbsentDriveBehindAFreeServerIsNotBlamedOnIt) {
    Ser2net raw(dir(), "tcp(nodelay)", bus().device_path());
    ASSERT_TRUE(raw.Running());
    const Outcome absent = ZetBare({"--device", Address("tcp", raw), "--slave", "7", "status"});
    EXPECT_EQ(absent.exitCode, 3) << absent.err;
    EXPECT_NE(absent.err.find("no answer to the identification request: drive 7"),
              std::string::npos)
        << absent.err;
    EXPECT_EQ(absent.err.find("device server"), std::string::npos) << absent.err;
    const Outcome present = ZetBare({"--device", Address("tcp", raw), "status"});
    EXPECT_EQ(present.exitCode, 0) << present.err;
}

}  // namespace
}  // namespace zettest
