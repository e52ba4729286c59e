// Ports whose line is behind a network: the simulated bus reached through
// ser2net (raw TCP and Telnet RFC 2217), through pyserial's RFC 2217 server,
// a pymodbus slave that speaks RTU over TCP, and a proxy that breaks the
// connection in the ways networks do.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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
    const RefusingTcpPort closed;  // held for the test: no other program can listen there
    ASSERT_NE(closed.Port(), 0);
    const int nobody = closed.Port();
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

// ---------------------------------------------------------------- links as in the field

// The fault proxy of tests/integration/servers (a device server that stalls,
// delivers a reply late or twice on command), with its control connection.
class FaultyDeviceServer {
public:
    FaultyDeviceServer(const std::string& folder, const std::vector<std::string>& args)
        : server_(folder, "fault_proxy.py", args), control_(server_.Reported("control")) {}
    ~FaultyDeviceServer() {
        if (fd_ >= 0) close(fd_);
    }
    bool Running() const { return server_.Running() && control_ > 0; }
    int Port() const { return server_.Port(); }
    std::string Output() const { return server_.Output(); }
    // Sends one command and waits for its answer (generously: the proxy may be
    // slow on a loaded machine); "" when none came.
    std::string Command(const std::string& line) {
        if (fd_ < 0) {
            for (int i = 0; i < 200 && fd_ < 0; ++i) {
                fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(control_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    close(fd_);
                    fd_ = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            if (fd_ < 0) return "";
        }
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "";
        std::string answer;
        char c = 0;
        while (answer.empty() || answer.back() != '\n') {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1 || recv(fd_, &c, 1, 0) != 1) return "";
            answer += c;
        }
        answer.pop_back();
        return answer;
    }

private:
    PythonServer server_;
    int control_;
    int fd_ = -1;
};

// Parameters with different values, read in turn as a program that polls
// does: a read answered with another parameter's value is a wrong value. Three
// of them, so that a reply two requests late is wrong too. After
// RETURN_DISCONNECTED the program follows the reattach rule.
class AlternateReads {
public:
    explicit AlternateReads(int port) : port_(port) {}
    static constexpr int kParameters[3] = {3, 4, 5};
    static constexpr int32_t kValues[3] = {111111, 222222, 333333};

    struct Tally {
        long ok = 0, wrong = 0, failed = 0, reattaches = 0;
        std::map<int32_t, long> codes;
        std::string Codes() const {
            std::string s;
            for (const auto& c : codes)
                s += (s.empty() ? "" : ", ") + std::to_string(c.second) + " x " +
                     std::to_string(c.first);
            return s.empty() ? "none" : s;
        }
    };

    // One read; false when it failed.
    bool ReadOne(Tally& t) {
        const int k = static_cast<int>(next_++ % 3);
        int32_t v = 0;
        const int32_t r = ZET_GetParameter(port_, 1, kParameters[k], &v);
        if (r == RETURN_OK) {
            if (v != kValues[k])
                ++t.wrong;
            else
                ++t.ok;
            return true;
        }
        ++t.failed;
        ++t.codes[r];
        if (r == RETURN_DISCONNECTED) {
            ++t.reattaches;
            const Clock::time_point start = Clock::now();
            while (ZET_AttachSlave(port_, 1) != 1 && MsSince(start) < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Reads for ms milliseconds, 2 ms apart.
    void For(Tally& t, long ms) {
        const Clock::time_point start = Clock::now();
        while (MsSince(start) < ms) {
            ReadOne(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Reads until 40 in a row succeeded; false when that did not happen
    // within 60 s.
    bool UntilSteady(Tally& t) {
        const Clock::time_point start = Clock::now();
        int run = 0;
        while (run < 40 && MsSince(start) < 60000) {
            run = ReadOne(t) ? run + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return run >= 40;
    }

private:
    int port_;
    long next_ = 0;
};

class FieldLink : public NetworkLine, public ::testing::WithParamInterface<Ser2net::Mode> {
protected:
    const char* Kind() const { return GetParam() == Ser2net::Mode::Raw ? "tcp://" : "rfc2217://"; }
    void SetParameters() {
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(ZET_SetParameter(kPort, 1, AlternateReads::kParameters[k],
                                       AlternateReads::kValues[k]),
                      RETURN_OK);
    }
    // Prints a figure for the record and keeps it in the test's properties.
    void Figure(const std::string& what, const AlternateReads::Tally& t) {
        std::printf("[ figure   ] %s %s: %ld reads, %ld wrong, %ld failed (%s), %ld reattaches\n",
                    Kind(), what.c_str(), t.ok + t.wrong + t.failed, t.wrong, t.failed,
                    t.Codes().c_str(), t.reattaches);
        RecordProperty(what,
                       std::to_string(t.failed) + " failed, " + std::to_string(t.wrong) + " wrong");
    }
};

// A device server held up for 0.3, 1.5, 3 and 10 s, a reply delivered after
// its budget, a reply delivered twice: not one read answered with the other
// parameter's value, and the line steady again after each. Over tcp:// the
// proxy holds the serial line itself and sends what it receives to whichever
// client is connected now, the hardest case; over rfc2217:// it passes each
// connection to pyserial's RFC 2217 port manager.
TEST_P(FieldLink, FaultsNeverGiveAnotherRequestsValue) {
    std::vector<std::string> args;
    std::unique_ptr<PythonServer> telnet;
    if (GetParam() == Ser2net::Mode::Raw) {
        args = {"--device", bus().device_path()};
    } else {
        // One client at a time, the next served once the last one left.
        telnet.reset(new PythonServer(LogDir(), "rfc2217_port_server.py",
                                      {"--device", bus().device_path()}));
        ASSERT_TRUE(telnet->Running()) << telnet->Output();
        args = {"--upstream", std::to_string(telnet->Port())};
    }
    FaultyDeviceServer proxy(LogDir(), args);
    ASSERT_TRUE(proxy.Running()) << proxy.Output();
    Map(std::string(Kind()) + "127.0.0.1:" + std::to_string(proxy.Port()));
    ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));
    ASSERT_NO_FATAL_FAILURE(SetParameters());

    AlternateReads reads(kPort);
    AlternateReads::Tally all;
    reads.For(all, 200);
    ASSERT_EQ(all.failed, 0) << all.Codes();
    for (int stallMs : {300, 1500, 3000, 10000}) {
        AlternateReads::Tally t;
        ASSERT_EQ(proxy.Command("stall " + std::to_string(stallMs)), "ok");
        reads.For(t, stallMs + 300);
        const bool steady = reads.UntilSteady(t);
        EXPECT_TRUE(steady) << stallMs;
        if (!steady) {
            const std::vector<std::string> texts = Texts(LogText());
            for (std::size_t k = texts.size() > 60 ? texts.size() - 60 : 0; k < texts.size(); ++k)
                std::printf("  %s\n", texts[k].c_str());
        }
        Figure("stall " + std::to_string(stallMs) + " ms", t);
        EXPECT_EQ(t.wrong, 0) << stallMs;
        all.wrong += t.wrong;
    }
    for (const char* fault : {"late 250", "dup"}) {
        AlternateReads::Tally t;
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(proxy.Command(fault), "ok");
            reads.For(t, 400);
        }
        EXPECT_TRUE(reads.UntilSteady(t)) << fault;
        Figure(std::string(fault) + " (5 times)", t);
        EXPECT_EQ(t.wrong, 0) << fault;
    }
}

// ser2net itself held up (SIGSTOP) for 3 s, as a busy device server is, then
// let go: no wrong value, and the line steady again.
TEST_P(FieldLink, Ser2netStoppedAndLetGo) {
    Ser2net server(LogDir(), GetParam(), bus().device_path());
    ASSERT_TRUE(server.Running()) << server.Output();
    Map(server.Address());
    ASSERT_NO_FATAL_FAILURE(OpenAndAttach(1));
    ASSERT_NO_FATAL_FAILURE(SetParameters());
    AlternateReads reads(kPort);
    AlternateReads::Tally t;
    reads.For(t, 200);
    ASSERT_EQ(t.failed, 0) << t.Codes();
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    reads.For(t, 3000);
    ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
    EXPECT_TRUE(reads.UntilSteady(t));
    Figure("ser2net stopped 3 s", t);
    EXPECT_EQ(t.wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FieldLink,
                         ::testing::Values(Ser2net::Mode::Raw, Ser2net::Mode::Rfc2217),
                         [](const ::testing::TestParamInfo<Ser2net::Mode>& p) {
                             return p.param == Ser2net::Mode::Raw ? "Tcp" : "Rfc2217";
                         });

// A peer that answers the identification request and then never reads again:
// a loop of send-only frames fills the connection's window, and a stop from
// a second thread returns within its budget plus the write bound, not when
// TCP gives up minutes later.
TEST_F(NetworkLine, AStopIsNotHeldByAPeerThatStopsReading) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048, segment = 536;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::atomic<int> peer{-1};
    std::thread answerer([&] {
        const int c = accept(listener, nullptr, nullptr);
        std::uint8_t request[4];
        std::size_t got = 0;
        while (c >= 0 && got < sizeof request) {
            const ssize_t n = recv(c, request + got, sizeof request - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const std::uint8_t reply[] = {0x01, 0x11, 0x03, 0x5A, 0x42, 0xFF, 0xAD, 0x7E};
        if (c >= 0) (void)!send(c, reply, sizeof reply, MSG_NOSIGNAL);
        peer = c;  // kept open, never read again
    });
    Map("tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    const int32_t attached = ZET_AttachSlave(kPort, 1);
    answerer.join();
    ASSERT_EQ(attached, 1) << "the identification reply's CRC";

    std::atomic<long> frames{0};
    std::atomic<long> lastCallMs{0};
    std::atomic<int32_t> loopResult{RETURN_OK};
    std::atomic<bool> looping{true};
    std::thread loop([&] {
        const Clock::time_point start = Clock::now();
        int32_t r = RETURN_OK;
        while (r == RETURN_OK && MsSince(start) < 60000) {
            const Clock::time_point call = Clock::now();
            r = ZET_RebootRunROM(kPort, 1);
            lastCallMs = MsSince(call);
            if (r == RETURN_OK) ++frames;
        }
        loopResult = r;
        looping = false;
    });
    // The stop goes in once the loop stops moving: its write is held by the
    // full window (for up to 100 ms, the write bound of a send-only frame).
    long seen = -1;
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < 60000 && looping) {
        const long now = frames.load();
        if (now == seen && now > 0) break;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Clock::time_point stopAt = Clock::now();
    const int32_t stop = ZET_MoveStop(kPort, 1);
    const long stopMs = MsSince(stopAt);
    loop.join();
    std::printf(
        "[ figure   ] window filled after %ld frames, the last write held %ld ms; "
        "the stop returned %d after %ld ms\n",
        frames.load(), lastCallMs.load(), stop, stopMs);
    // However the two met - the stop behind a write held by the full window,
    // or the stop's own frame going out unanswered first - both end in a
    // failure, the stop within the write bound plus its own 100 ms budget
    // (with a margin for load), not in the minutes TCP takes to give up. The
    // exact bound of a held write is the unit tests' (fake clock).
    const int32_t loopEnd = loopResult.load();
    EXPECT_TRUE(loopEnd == RETURN_DISCONNECTED || loopEnd == RETURN_R_NORESPONSE) << loopEnd;
    EXPECT_TRUE(stop == RETURN_DISCONNECTED || stop == RETURN_R_NORESPONSE) << stop;
    EXPECT_LT(stopMs, 2000);
    EXPECT_LT(lastCallMs.load(), 3000);
    if (peer >= 0) close(peer);
    close(listener);
}

}  // namespace
}  // namespace zmtest
