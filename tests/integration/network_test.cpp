// Ports whose line is behind a network: the simulated bus reached through
// ser2net (raw TCP and Telnet RFC 2217), through pyserial's RFC 2217 server,
// a pymodbus slave that speaks RTU over TCP, and a proxy that breaks the
// connection in the ways networks do.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/drive_bus.h"
#include "support/network_servers.h"
#include "zetmotion.h"

namespace zmtest {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A register the drive gives no meaning to, holding 0xFFFF: its read reply
// carries the Telnet escape byte twice.
constexpr int kAllOnesRegister = 4000;

class NetworkLine : public DriveBusTest {
protected:
    NetworkLine() { openOnSetUp_ = false; }

    void SetUp() override {
        DriveBusTest::SetUp();
        drive().set_register(kAllOnesRegister, 0xFFFF);
    }

    void Map(const std::string& address) {
        ASSERT_EQ(ZET_SetPortDevice(kPort, address.c_str()), 1);
    }

    // An address with room in its reply budgets for a loaded machine (two hops
    // of processes and threads), for a test that does not measure a budget.
    static std::string Patient(const std::string& address) { return address + "?latency=2000"; }

    // One call of every family; the results and the values read, as text.
    std::vector<std::string> EveryFamily() {
        std::vector<std::string> seen;
        auto note = [&](const char* name, int32_t r, long long value) {
            seen.push_back(std::string(name) + " " + std::to_string(r) + " " +
                           std::to_string(value));
        };
        note("OpenPort", ZET_OpenPort(kPort, kBaud), 0);
        note("AttachSlave", ZET_AttachSlave(kPort, 1), 0);
        note("IsSlaveExist", ZET_IsSlaveExist(kPort, 1), 0);
        uint32_t u = 0;
        note("GetAxisStatus", ZET_GetAxisStatus(kPort, 1, &u), u);
        int32_t i = 0;
        note("GetActualPos", ZET_GetActualPos(kPort, 1, &i), i);
        note("MoveStop", ZET_MoveStop(kPort, 1), 0);
        // All ones out and back: 0xFF bytes in the request and in the reply.
        note("SetParameter", ZET_SetParameter(kPort, 1, 3, -1), 0);
        note("GetParameter", ZET_GetParameter(kPort, 1, 3, &i), i);
        note("GetIOInput", ZET_GetIOInput(kPort, 1, &u), u);
        uint8_t b = 0;
        note("GetInputAssignMap", ZET_GetInputAssignMap(kPort, 1, 0, &u, &b), u * 256 + b);
        note("PosTableWriteOneItem", ZET_PosTableWriteOneItem(kPort, 1, 5, 0, 123456), 0);
        note("PosTableReadOneItem", ZET_PosTableReadOneItem(kPort, 1, 5, 0, &i), i);
        uint16_t w = 0;
        note("ReadWordRegister", ZET_ReadWordRegister(kPort, 1, kAllOnesRegister, &w), w);
        ZET_SlaveInfo info{};
        note("GetSlaveInfoEx", ZET_GetSlaveInfoEx(kPort, 1, &info), info.identity);
        note("IsROMErased", ZET_IsROMErased(kPort, 1, &u), u);
        return seen;
    }

    // The log's lines without stamps, apart from the line that tells where
    // the port was opened; the log is removed.
    std::vector<std::string> LogWithoutOpening(std::string* opening) {
        std::vector<std::string> out;
        for (const std::string& t : Texts(CloseAndReadLog())) {
            if (t.compare(0, 21, "OpenPort(P3) Port ope") == 0)
                *opening = t;
            else
                out.push_back(t);
        }
        std::filesystem::remove(LogPath());
        return out;
    }

    std::vector<std::string> Log() { return Texts(CloseAndReadLog()); }
};

class ThroughSer2net : public NetworkLine, public ::testing::WithParamInterface<Ser2net::Mode> {};

// The same calls give the same results, values and log lines on the serial
// device and through ser2net; only the opening line names the address.
TEST_P(ThroughSer2net, EveryFamilyAsOnTheSerialDevice) {
    ZET_SetLogLevel(3);
    Map(bus().device_path());
    const std::vector<std::string> direct = EveryFamily();
    std::string opening;
    const std::vector<std::string> directLog = LogWithoutOpening(&opening);
    EXPECT_EQ(opening, "OpenPort(P3) Port opened");
    // The port and slave functions answer yes (1), the drive functions RETURN_OK.
    for (std::size_t k = 0; k < direct.size(); ++k)
        EXPECT_EQ(direct[k].substr(direct[k].find(' '), 3), k < 3 ? " 1 " : " 0 ") << direct[k];

    Ser2net server(LogDir(), GetParam(), bus().device_path());
    ASSERT_TRUE(server.Running()) << server.Output();
    Map(server.Address());
    EXPECT_EQ(EveryFamily(), direct);
    EXPECT_EQ(LogWithoutOpening(&opening), directLog);
    EXPECT_EQ(opening, "OpenPort(P3) Port opened (" + server.Address() + ")");
}

INSTANTIATE_TEST_SUITE_P(Modes, ThroughSer2net,
                         ::testing::Values(Ser2net::Mode::Raw, Ser2net::Mode::Rfc2217),
                         [](const ::testing::TestParamInfo<Ser2net::Mode>& p) {
                             return p.param == Ser2net::Mode::Raw ? "Raw" : "Rfc2217";
                         });

TEST_F(NetworkLine, RefusedAddressesNameTheirCause) {
    const int nobody = FreeTcpPort();
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(nobody);
    const struct {
        std::string address;
        std::string line;
    } cases[] = {
        {refused, "OpenPort(P3) Connect to 127.0.0.1 port " + std::to_string(nobody) +
                      " failed: Connection refused"},
        {"tcp://127.0.0.1", "port number missing"},
        {"tcp://127.0.0.1:70000", "port number must be 1 to 65535"},
        {"tcp://127.0.0.1:502?parity=even", "parity and stop are set on the device server"},
        {"udp://127.0.0.1:502", "unknown kind of line"},
        {bus().device_path() + "?baud=9600", "unknown option"},
        {bus().device_path() + "?stop=3", "stop must be 1 or 2"},
        {bus().device_path() + "?latency=-5", "latency must be milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::filesystem::remove(LogPath());
        Map(c.address);
        ClearRequests();
        EXPECT_EQ(ZET_OpenPort(kPort, kBaud), 0);
        uint32_t status = 0;
        EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &status), RETURN_NO_PORT_OPEN);
        EXPECT_TRUE(Requests().empty());
        std::vector<std::string> refusals;
        for (const std::string& t : Texts(LogText()))
            if (t.compare(0, 20, "[Error]OpenPort(P3) ") == 0) refusals.push_back(t);
        ASSERT_EQ(refusals.size(), 1u) << ::testing::PrintToString(Texts(LogText()));
        EXPECT_NE(refusals[0].find(c.line), std::string::npos) << refusals[0];
    }
}

// A host that does not answer the connection: the opening gives up after the
// connect time-out. (A listener whose queue is full drops further attempts
// unanswered, as an unreachable host does.)
TEST_F(NetworkLine, UnansweredConnectionGivesUpAfterTheConnectTimeOut) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int port = ntohs(a.sin_port);

    Map("tcp://127.0.0.1:" + std::to_string(port));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ZET_OpenPort(kPort, kBaud), 0);
    const long ms = MsSince(start);
    close(queued);
    close(listener);
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(HasLineOf(Texts(LogText()), "[Error]OpenPort(P3) Connect to 127.0.0.1 port " +
                                                std::to_string(port) +
                                                " failed: Connection timed out"));
}

// The connection dropping in the middle of a reply is RETURN_DISCONNECTED; the
// port then serves again once an attach has reconnected it.
TEST_F(NetworkLine, DropInTheMiddleOfAReplyThenReattach) {
    Ser2net server(LogDir(), Ser2net::Mode::Raw, bus().device_path());
    ASSERT_TRUE(server.Running()) << server.Output();
    FaultProxy proxy(server.Port());
    Map(Patient("tcp://127.0.0.1:" + std::to_string(proxy.Port())));
    ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));

    proxy.SetFault(FaultProxy::Fault::CutReply);
    uint32_t status = 0xDEADBEEF;
    EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &status), RETURN_DISCONNECTED);
    EXPECT_EQ(status, 0xDEADBEEFu);
    EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &status),
              RETURN_DISCONNECTED);  // closed until reattached

    // ser2net takes a moment to let the device go after its client left.
    int32_t attached = 0;
    for (int i = 0; i < 100 && attached == 0; ++i) {
        attached = ZET_AttachSlave(kPort, 1);
        if (attached == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(attached, 1);
    EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &status), RETURN_OK);
    EXPECT_GE(proxy.Connections(), 2);

    const std::vector<std::string> texts = Log();
    EXPECT_TRUE(HasLineOf(texts, "[Error](P3) ReadFile Error : (Last Error 104)"));
    EXPECT_TRUE(HasLineOf(texts, "[Error]Command(P3, S1, C0x03) return RETURN_DISCONNECTED"));
    EXPECT_TRUE(HasLineOf(texts, "ClosePort(P3) Port closed"));
}

// A server that accepts and never answers: no reply within the budget plus
// the address's latency, and never a hang.
TEST_F(NetworkLine, StalledServerTimesOutAfterBudgetPlusLatency) {
    Ser2net server(LogDir(), Ser2net::Mode::Raw, bus().device_path());
    ASSERT_TRUE(server.Running()) << server.Output();
    FaultProxy proxy(server.Port());
    Map("tcp://127.0.0.1:" + std::to_string(proxy.Port()) + "?latency=250");
    ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));
    proxy.SetFault(FaultProxy::Fault::Stall);
    uint32_t status = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ZET_GetAxisStatus(kPort, 1, &status), RETURN_R_NORESPONSE);
    const long ms = MsSince(start);
    EXPECT_GE(ms, 350);   // 100 ms budget + 250 ms latency
    EXPECT_LT(ms, 5000);  // and no hang
    proxy.SetFault(FaultProxy::Fault::None);
}

// A reply trickling in one byte per segment is read whole.
TEST_F(NetworkLine, ReplyOneBytePerSegment) {
    Ser2net server(LogDir(), Ser2net::Mode::Raw, bus().device_path());
    ASSERT_TRUE(server.Running()) << server.Output();
    FaultProxy proxy(server.Port());
    Map(Patient("tcp://127.0.0.1:" + std::to_string(proxy.Port())));
    ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));
    proxy.SetFault(FaultProxy::Fault::OneByteEach);
    ZET_SlaveInfo info{};
    EXPECT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_OK);
    uint16_t w = 0;
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, kAllOnesRegister, &w), RETURN_OK);
    EXPECT_EQ(w, 0xFFFF);
}

// pymodbus's TCP server with its RTU framer: a slave nobody here wrote.
TEST_F(NetworkLine, PymodbusSlaveSpeakingRtuOverTcp) {
    PythonServer slave(LogDir(), "rtu_over_tcp_slave.py", {"--unit", "7"});
    ASSERT_TRUE(slave.Running()) << slave.Output();
    Map("tcp://127.0.0.1:" + std::to_string(slave.Port()));
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    ASSERT_EQ(ZET_AttachSlave(kPort, 7), 1);
    uint16_t w = 0;
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 7, 100, &w), RETURN_OK);
    EXPECT_EQ(w, 1100);
    uint32_t dw = 0;
    EXPECT_EQ(ZET_ReadDwordRegister(kPort, 7, 200, &dw), RETURN_OK);
    EXPECT_EQ(dw, (1200u << 16) | 1201u);
}

// The drives run at two stop bits: a master at 8N1 is not heard, one that
// asks for two stop bits is - on the terminal itself, and through both RFC
// 2217 servers, which set the terminal as the address asks.
TEST_F(NetworkLine, TwoStopBitsReachTheFarSide) {
    zetsim::BusOptions options;
    options.stop_bits = 2;
    zetsim::Bus strict(options);
    strict.add_drive(1);
    strict.start();
    const std::string pty = strict.device_path();

    Map(pty);
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 0);
    Map(pty + "?stop=2");
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 1);
    ZET_Close(kPort);

    Ser2net server(LogDir(), Ser2net::Mode::Rfc2217, pty);
    ASSERT_TRUE(server.Running()) << server.Output();
    Map(server.Address() + "?stop=2");
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 1);
    ZET_Close(kPort);
    server.Stop();

    PythonServer manager(LogDir(), "rfc2217_port_server.py", {"--device", pty});
    ASSERT_TRUE(manager.Running()) << manager.Output();
    Map("rfc2217://127.0.0.1:" + std::to_string(manager.Port()) + "?stop=2");
    EXPECT_EQ(ZET_Connect(kPort, 57600), 1);
    ZET_Close(kPort);
    manager.Stop();
    EXPECT_NE(manager.Output().find("settings 57600 N 2"), std::string::npos) << manager.Output();
}

// Baud rate and parity asked through RFC 2217 reach the far side's line
// (a pyserial loop line: a pseudo-terminal here may refuse parity).
TEST_F(NetworkLine, BaudAndParityReachPyserialsLine) {
    PythonServer manager(LogDir(), "rfc2217_port_server.py", {"--device", "loop://"});
    ASSERT_TRUE(manager.Running()) << manager.Output();
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(manager.Port());
    const struct {
        const char* options;
        uint32_t baud;
        const char* far;
    } cases[] = {{"?parity=even", 19200, "settings 19200 E 1"},
                 {"?parity=odd&stop=2", 38400, "settings 38400 O 2"},
                 {"", 9600, "settings 9600 N 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Map(address + c.options);
        EXPECT_EQ(ZET_OpenPort(kPort, c.baud), 1);
        ZET_Close(kPort);
        // The server prints the line's settings once it has set them.
        for (int i = 0; i < 500 && manager.Output().find(c.far) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(manager.Output().find(c.far), std::string::npos) << manager.Output();
    }
}

// A bus whose drives use even parity; skipped where the kernel keeps no
// parity setting on a pseudo-terminal (then the framing cannot be told).
TEST_F(NetworkLine, EvenParityDrivesAreReachedOnlyWithEvenParity) {
    {
        zetsim::Bus probe;
        const int fd = open(probe.device_path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        t.c_cflag |= PARENB;
        const bool kept = tcsetattr(fd, TCSANOW, &t) == 0;
        close(fd);
        if (!kept) GTEST_SKIP() << "this kernel refuses parity on pseudo-terminals";
    }
    zetsim::BusOptions options;
    options.parity = 'E';
    zetsim::Bus strict(options);
    strict.add_drive(1);
    strict.start();
    Map(strict.device_path());
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 0);
    Map(strict.device_path() + "?parity=even");
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 1);
    ZET_Close(kPort);
    Ser2net server(LogDir(), Ser2net::Mode::Raw, strict.device_path(), "115200e81");
    ASSERT_TRUE(server.Running()) << server.Output();
    Map(server.Address());
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 1);
}

}  // namespace
}  // namespace zmtest
