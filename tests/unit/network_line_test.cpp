// Port addresses and the lines they name, on the scripted channel and the fake
// clock: parsing and refusing addresses, the Windows port map's text, latency
// added to the reply budget, and the RFC 2217 layer (its opening negotiation
// and the 0xFF escape in both directions).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/port_map_text.h"
#include "support/frames.h"
#include "support/log_files.h"
#include "support/scripted_channel.h"
#include "transport/modbus_cb.h"
#include "transport/port_address.h"
#include "zetmotion.h"

namespace zm {
namespace test {
namespace {

using transport::LineKind;
using transport::ParsePortAddress;
using transport::PortAddress;
using Parity = platform::Parity;
using Lines = std::vector<std::string>;

TEST(PortAddresses, WellFormedAddresses) {
    const struct {
        const char* text;
        LineKind kind;
        const char* target;
        std::uint16_t port;
        Parity parity;
        int stop;
        std::uint32_t latency;
    } cases[] = {
        {"/dev/ttyUSB0", LineKind::Serial, "/dev/ttyUSB0", 0, Parity::None, 1, 0},
        {"COM3", LineKind::Serial, "COM3", 0, Parity::None, 1, 0},
        {"/dev/ttyUSB0?parity=even", LineKind::Serial, "/dev/ttyUSB0", 0, Parity::Even, 1, 0},
        {"/dev/ttyS1?stop=2&parity=odd&latency=5", LineKind::Serial, "/dev/ttyS1", 0, Parity::Odd,
         2, 5},
        {"tcp://10.0.0.7:4001?latency=20", LineKind::Tcp, "10.0.0.7", 4001, Parity::None, 1, 20},
        {"tcp://bus-gateway.local:502", LineKind::Tcp, "bus-gateway.local", 502, Parity::None, 1,
         0},
        {"tcp://[::1]:502", LineKind::Tcp, "::1", 502, Parity::None, 1, 0},
        {"rfc2217://127.0.0.1:7000?parity=none&stop=1", LineKind::Rfc2217, "127.0.0.1", 7000,
         Parity::None, 1, 0},
        {"rfc2217://h:65535?parity=even&stop=2&latency=60000", LineKind::Rfc2217, "h", 65535,
         Parity::Even, 2, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PortAddress a;
        // A null return means the address was accepted; otherwise the return value is the text of
        // the cause. ASSERT stops the test here because the fields are only worth comparing after
        // an accepted address.
        ASSERT_EQ(ParsePortAddress(c.text, &a), nullptr);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_STREQ(a.target, c.target);
        EXPECT_EQ(a.tcpPort, c.port);
        EXPECT_EQ(a.line.parity, c.parity);
        EXPECT_EQ(a.line.stopBits, c.stop);
        EXPECT_EQ(a.latencyMs, c.latency);
    }
}

TEST(PortAddresses, MalformedAddressesAreRefusedWithTheirCause) {
    // Exactly kAddressCap characters are already too many, so the cap itself is not an allowed
    // length. The string has to outlive the table below, which keeps only its c_str() pointer.
    const std::string tooLong(transport::kAddressCap, 'a');
    // The number rows sit just outside the accepted ranges: stop 0, latency 60001, ports 0 and
    // 65536. An option with an empty value is refused like a wrong one. The last row shows that
    // stop, valid on a serial or rfc2217 address, is refused on a tcp one, which does accept
    // latency.
    const struct {
        const char* text;
        const char* cause;
    } cases[] = {
        {"", "empty address"},
        {tooLong.c_str(), "address too long"},
        {"/dev/ttyS0\r\n[Error]forged", "control character"},
        {"?parity=even", "device path missing"},
        {"/dev/ttyS0?", "nothing after '?'"},
        {"/dev/ttyS0?parity", "without '='"},
        {"/dev/ttyS0?parity=mark", "parity must be none, even or odd"},
        {"/dev/ttyS0?stop=0", "stop must be 1 or 2"},
        {"/dev/ttyS0?stop=1.5", "stop must be 1 or 2"},
        {"/dev/ttyS0?latency=60001", "latency must be"},
        {"/dev/ttyS0?latency=", "latency must be"},
        {"/dev/ttyS0?baud=9600", "unknown option"},
        {"/dev/ttyS0?parity=even&parity=odd", "given twice"},
        {"/dev/ttyS0?parity=even&", "empty option"},
        {"serial:///dev/ttyS0", "unknown kind of line"},
        {"tcp://host", "port number missing"},
        {"tcp://:502", "host missing"},
        {"tcp://host:0", "1 to 65535"},
        {"tcp://host:65536", "1 to 65535"},
        {"tcp://host:50x", "1 to 65535"},
        {"tcp://user@host:502", "bad character in host"},
        {"tcp://[::1:502", "']' missing"},
        {"tcp://h:502?stop=2", "set on the device server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PortAddress a;
        const char* cause = ParsePortAddress(c.text, &a);
        ASSERT_NE(cause, nullptr);
        // The table holds fragments of the causes, so "latency must be" serves both for a value
        // out of range and for an empty one.
        EXPECT_NE(std::strstr(cause, c.cause), nullptr) << cause;
    }
}

TEST(PortMapText, FindsThePortsLineAndRefusesAFileItCannotRead) {
    using platform::PortMapVerdict;
    // The second row packs the tolerated variations into one text: a UTF-8 byte-order mark, a
    // comment, a blank line, CRLF endings, and blanks or tabs around the number and the address. A
    // port missing from a readable file is NotListed, which also holds for an empty file; Refused
    // is kept for text that breaks the format.
    const struct {
        const char* text;
        unsigned port;
        PortMapVerdict verdict;
        const char* out;  // the address, or a part of the reason
    } cases[] = {
        {"3 = tcp://10.0.0.7:4001\n", 3, PortMapVerdict::Found, "tcp://10.0.0.7:4001"},
        {"\xEF\xBB\xBF# drives\r\n\r\n  4\t=  COM7?parity=even  \r\n3=COM1\r\n", 4,
         PortMapVerdict::Found, "COM7?parity=even"},
        {"3 = COM1\n", 5, PortMapVerdict::NotListed, ""},
        {"", 1, PortMapVerdict::NotListed, ""},
        // A line that cannot be read refuses the whole file, whichever port it meant.
        {"3 = COM1\nport 5 = COM2\n", 3, PortMapVerdict::Refused,
         "line 2: expected \"n = address\""},
        {"3 COM1\n", 3, PortMapVerdict::Refused, "line 1"},
        {"3 =\n", 3, PortMapVerdict::Refused, "address missing"},
        {"256 = COM1\n", 3, PortMapVerdict::Refused, "above 255"},
        {"3 = COM1\n3 = COM2\n", 3, PortMapVerdict::Refused, "listed twice"},
        {"3 = COM\x01"
         "1\n",
         3, PortMapVerdict::Refused, "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64] = "unchanged";
        char reason[96] = {};
        const PortMapVerdict v = platform::FindInPortMap(c.text, std::strlen(c.text), c.port, out,
                                                         sizeof out, reason, sizeof reason);
        EXPECT_EQ(v, c.verdict);
        // The out column has two meanings: for Found it is the whole address and must match
        // exactly, for Refused it is a fragment to look for in the reason. NotListed is checked by
        // its verdict alone.
        if (v == PortMapVerdict::Found) {
            EXPECT_STREQ(out, c.out);
        } else if (v == PortMapVerdict::Refused) {
            EXPECT_NE(std::strstr(reason, c.out), nullptr) << reason;
        }
    }
    // A run of '#' is a single comment line, so the size, one byte over the limit, is the only
    // ground for refusing this text.
    const std::string big(platform::kPortMapMaxBytes + 1, '#');
    char out[16], reason[96];
    EXPECT_EQ(
        platform::FindInPortMap(big.data(), big.size(), 1, out, sizeof out, reason, sizeof reason),
        PortMapVerdict::Refused);
    // The 40 characters cannot fit the 16-byte out buffer. The answer has to be a refusal and not
    // a shortened address, which could name another line.
    const std::string tooLong = "1 = " + std::string(40, 'x') + "\n";
    EXPECT_EQ(platform::FindInPortMap(tooLong.data(), tooLong.size(), 1, out, sizeof out, reason,
                                      sizeof reason),
              PortMapVerdict::Refused);
}

// Puts nothing between the parts, so frames joined here reach the reader as one unbroken run of
// bytes.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A port 1 whose address is set for the test, on the scripted channel.
class AddressedPort : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannel(1000);
        UseLogFolder(dir_);
    }
    void TearDown() override {
        // The port object is destroyed before the device setting of port 1 changes, so no open
        // channel is left while its address is replaced. The setting lives outside the fixture and
        // would otherwise carry over into the next test.
        cb_.reset();
        ZET_SetPortDevice(1, nullptr);
    }
    // Opens port 1 at the address; the answer of OpenChannel.
    std::int32_t Open(const char* address, std::uint32_t baud = 9600) {
        // The address must be set before OpenChannel runs, since the constructor receives only the
        // port number and the baud rate.
        ZET_SetPortDevice(1, address);
        // When a test opens twice, the new object is built before reset() destroys the previous
        // one, so two objects for port 1 exist for a moment.
        cb_.reset(new transport::CModBusCB(1, baud));
        // Must come before OpenChannel, which writes the first log line: the name decides the
        // file, Logfile_Port1.txt, that tail_ reads.
        cb_->Log().SetPortName(L"Port1");
        return cb_->OpenChannel();
    }
    // Asks station 1 for register 16, so a scripted reply has to come from station 1 and carry one
    // register, two data bytes.
    std::int32_t ReadOne(std::uint16_t* value) { return cb_->ReadRegisters(1, 16, 1, value, 1); }

    // Declared first because tail_ takes its path from it, and therefore destroyed last, after the
    // port object whose log lies in this folder.
    TempDir dir_;
    std::unique_ptr<transport::CModBusCB> cb_;
    LogTail tail_{dir_.File("Logfile_Port1.txt")};
    ScriptedPort line_ = Port(1);
};

// The port opened as before: the same opening, the same line, whatever the
// mapping says when it adds nothing.
TEST_F(AddressedPort, PlainDeviceOpensAtEightNOneWithTheUsualLine) {
    ASSERT_EQ(Open("/dev/zm-plain"), 1);
    const std::vector<OpenCall> opens = line_.Opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].target, "/dev/zm-plain");
    EXPECT_EQ(opens[0].tcpPort, 0);
    EXPECT_EQ(opens[0].line.parity, Parity::None);
    EXPECT_EQ(opens[0].line.stopBits, 1);
    // No address follows the text here, whereas the line of an RFC 2217 port adds it in
    // parentheses.
    EXPECT_EQ(tail_.Next(), (Lines{"LOG START", "OpenPort(P1) Port opened"}));
}

TEST_F(AddressedPort, OptionsReachTheSerialOpening) {
    ASSERT_EQ(Open("/dev/zm-plain?parity=odd&stop=2"), 1);
    ASSERT_EQ(line_.Opens().size(), 1u);
    EXPECT_EQ(line_.Opens()[0].line.parity, Parity::Odd);
    EXPECT_EQ(line_.Opens()[0].line.stopBits, 2);
}

TEST_F(AddressedPort, ARefusedAddressOpensNothingAndSaysWhy) {
    EXPECT_EQ(Open("tcp://h:502?latency=lots"), 0);
    // The address is parsed before anything is opened, so even a bad option after a valid host and
    // port leaves the channel untouched.
    EXPECT_TRUE(line_.Opens().empty());
    EXPECT_EQ(
        tail_.Next(),
        (Lines{"LOG START",
               "[Error]OpenPort(P1) Bad address \"tcp://h:502?latency=lots\": latency must be "
               "milliseconds from 0 to 60000"}));
    // This address is not quoted in the log, unlike the one above, because its line break would
    // split the entry in two.
    EXPECT_EQ(Open("/dev/x\r\nforged"), 0);
    EXPECT_EQ(tail_.Next().back(), "[Error]OpenPort(P1) Bad address: control character in address");
}

TEST_F(AddressedPort, FailedConnectionsNameHostAndCause) {
    // The failures are used up in order: the first Open fails while connecting with code 111, the
    // second while resolving the name with code 2.
    line_.FailOpen(platform::OpenStep::Connect, 111).FailOpen(platform::OpenStep::Resolve, 2);
    EXPECT_EQ(Open("tcp://10.1.2.3:4001"), 0);
    EXPECT_EQ(
        tail_.Next().back(),
        "[Error]OpenPort(P1) Connect to 10.1.2.3 port 4001 failed: error 111 (Last Error 111)");
    EXPECT_EQ(Open("tcp://no-such-host:4001"), 0);
    EXPECT_EQ(tail_.Next().back(),
              "[Error]OpenPort(P1) Cannot resolve host no-such-host: error 2 (Last Error 2)");
}

// Latency lengthens the wait for the first byte and between bytes.
TEST_F(AddressedPort, LatencyIsAddedToEveryReplyBudget) {
    ASSERT_EQ(Open("tcp://gw:4001?latency=40"), 1);
    EXPECT_EQ(line_.Opens()[0].tcpPort, 4001);
    // First byte after 130 ms and the next 130 ms later: too late for the
    // 100 ms budget, in time for 140.
    const Bytes reply = ReadReply(1, {0x12, 0x34});
    // The second delay counts from the first segment, so the whole reply takes 260 ms. It is still
    // accepted because the wait starts anew after received bytes, and each gap of 130 ms stays
    // below 100 + 40 = 140.
    line_.Reply({At(130, Bytes(reply.begin(), reply.begin() + 1)),
                 At(130, Bytes(reply.begin() + 1, reply.end()))});
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 0x1234);

    line_.Silence();
    const std::uint32_t before = FakeClock::Now();
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    EXPECT_EQ(FakeClock::Now() - before, 141u);  // a gap equal to the budget is not yet a time-out
}

// A stream delivers segments, not frames: a stray reply and the awaited one
// in one segment, and a reply split in the middle, are read by their counts.
TEST_F(AddressedPort, RepliesAreReadByCountWhateverTheSegments) {
    ASSERT_EQ(Open("tcp://gw:4001"), 1);
    const Bytes stray = ReadReply(9, {0x00, 0x01});
    const Bytes good = ReadReply(1, {0x00, 0x07});
    // Station 9's reply comes first in the segment and has to be passed over: the value read must
    // be 7, not the stray 1.
    line_.ReplyFrame(Join({stray, good}));
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 7);
    // Both frames have been consumed, so no remnant is left that the next read could meet.
    EXPECT_EQ(line_.PendingBytes(), 0u);

    // The cut falls after station and function, before the byte count that tells how long the
    // reply is.
    line_.Reply(
        {At(1, Bytes(good.begin(), good.begin() + 2)), At(3, Bytes(good.begin() + 2, good.end()))});
    // Clears the 7 of the first read; a second read that stored nothing would otherwise pass.
    v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 7);
}

TEST_F(AddressedPort, NoLatencyKeepsTheDocumentedBudget) {
    ASSERT_EQ(Open("tcp://gw:4001"), 1);
    line_.Silence();
    std::uint16_t v = 0;
    const std::uint32_t before = FakeClock::Now();
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    // The bare 100 ms plus the one millisecond needed to exceed it, against 141 with a latency of
    // 40.
    EXPECT_EQ(FakeClock::Now() - before, 101u);
}

// ---------------------------------------------------------------- RFC 2217

constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, DO = 0xFD, DONT = 0xFE;

// The server's confirmation of one COM-PORT-OPTION setting.
Bytes Confirm(std::uint8_t command, Bytes value) {
    // A server answers with the client's command number plus 100. Confirm(2, {8}) gives FF FA 2C
    // 66 08 FF F0: 44 is 2C and 102 is 66.
    Bytes b{IAC, SB, 44, static_cast<std::uint8_t>(command + 100)};
    for (std::uint8_t v : value) {
        b.push_back(v);
        // Inside the parameters a 0xFF value must be doubled, or the reader would take it for the
        // start of the closing IAC SE. The closing IAC itself stays single.
        if (v == IAC) b.push_back(IAC);
    }
    b.push_back(IAC);
    b.push_back(SE);
    return b;
}

// Doubles every 0xFF, as a Telnet server sends data.
Bytes Escaped(const Bytes& data) {
    Bytes out;
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

// The full set of answers for an opening that succeeds: consent to option 44, then baud rate, data
// size, parity and stop bits. The rate goes out high byte first, so 115200 becomes 00 01 C2 00.
// The defaults fit an address without options, where parity 1 means none; even parity is 3.
Bytes Confirmations(std::uint32_t baud, std::uint8_t parity = 1, std::uint8_t stop = 1) {
    return Join(
        {{IAC, DO, 44},
         Confirm(1, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                     static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)}),
         Confirm(2, {8}),
         Confirm(3, {parity}),
         Confirm(4, {stop})});
}

TEST_F(AddressedPort, Rfc2217OpeningSetsTheFarLine) {
    // Scripted before Open, because the opening waits for these confirmations before it reports
    // success.
    line_.ReplyFrame(Confirmations(115200, 3, 2));
    ASSERT_EQ(Open("rfc2217://ts:7000?parity=even&stop=2", 115200), 1);
    const std::vector<Bytes> sent = line_.Sent();
    // The whole negotiation leaves in a single write, without waiting for an answer between the
    // steps.
    ASSERT_EQ(sent.size(), 1u);
    // The options come first, then the settings as commands 1 to 5. The scripted server confirms
    // only 1 to 4, so the opening must succeed without an answer to command 5.
    const Bytes expected =
        Join({{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44},
              {IAC, SB, 44, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE},
              {IAC, SB, 44, 2, 8, IAC, SE},
              {IAC, SB, 44, 3, 3, IAC, SE},
              {IAC, SB, 44, 4, 2, IAC, SE},
              {IAC, SB, 44, 5, 1, IAC, SE}});
    EXPECT_EQ(Hex(sent[0]), Hex(expected));
    EXPECT_EQ(
        tail_.Next(),
        (Lines{"LOG START", "OpenPort(P1) Port opened (rfc2217://ts:7000?parity=even&stop=2)"}));
}

TEST_F(AddressedPort, Rfc2217OpeningRefusals) {
    // The address asks for even parity (3), 2 stop bits and 9600 baud. Some rows differ in more
    // than one setting, which fixes the order of the causes: "other baud" also has the wrong
    // parity and stop bits but is reported as baud rate, and "other parity" also has the wrong
    // stop bits but is reported as parity.
    const struct {
        const char* name;
        Bytes answer;
        const char* cause;
    } cases[] = {
        {"refused", {IAC, DONT, 44}, "the server refuses COM port control (COM-PORT-OPTION)"},
        {"silent", {}, "the server did not confirm the line settings"},
        {"other parity", Confirmations(9600, 1), "the server did not take the parity"},
        {"other baud", Confirmations(4800), "the server did not take the baud rate"},
        {"other stop bits", Confirmations(9600, 3, 1), "the server did not take the stop bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty answer stands for a server that accepts the connection and then says nothing.
        if (c.answer.empty()) {
            line_.Silence();
        } else {
            line_.Reply({At(2, c.answer)});
        }
        EXPECT_EQ(Open("rfc2217://ts:7000?parity=even&stop=2", 9600), 0);
        const Lines lines = tail_.Next();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  std::string("[Error]OpenPort(P1) RFC 2217 server ts port 7000: ") + c.cause);
        EXPECT_FALSE(line_.HandleOpen());  // nothing stays connected
    }
}

// 0xFF bytes arrive intact both ways: doubled in the request, undoubled in
// the reply even when a doubled pair is split between two segments, with
// Telnet commands among the reply's bytes dropped.
TEST_F(AddressedPort, Rfc2217EscapesTheFFByteBothWays) {
    line_.ReplyFrame(Confirmations(9600));
    ASSERT_EQ(Open("rfc2217://ts:7000"), 1);

    const std::uint16_t allOnes = 0xFFFF;
    // The plain frame of the write below: function 6, register 16, value FFFF. The CRC is computed
    // over these undoubled bytes, and the doubling is applied afterwards to the finished frame.
    const Bytes request = WithCrc({0x01, 0x06, 0x00, 0x10, 0xFF, 0xFF});
    const Bytes echo = Escaped(request);
    // The cut after five bytes, 01 06 00 10 FF, separates the first doubled pair, so the reader
    // has to remember the pending 0xFF from one segment to the next.
    line_.Reply(
        {At(1, Bytes(echo.begin(), echo.begin() + 5)), At(1, Bytes(echo.begin() + 5, echo.end()))});
    EXPECT_EQ(cb_->WriteRegisters(1, 16, 1, &allOnes, 100, 1), RETURN_OK);
    // The same bytes serve as the expected request, since the drive echoes a single write and both
    // directions use the same doubling.
    EXPECT_EQ(Hex(line_.Sent().back()), Hex(echo));

    // The reply's data FF FF: the first 0xFF of the doubled pair ends a segment.
    const Bytes reply = Escaped(ReadReply(1, {0xFF, 0xFF}));
    // A server message about option 44 and a bare two-byte command. Neither may reach the Modbus
    // reader; a byte left over, such as 0x30, would end up in front of the reply.
    const Bytes notice = {IAC, SB, 44, 107, 0x30, IAC, SE, IAC, 0xF1 /* NOP */};
    line_.Reply({At(1, Join({notice, Bytes(reply.begin(), reply.begin() + 4)})),
                 At(1, Bytes(reply.begin() + 4, reply.end()))});
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 0xFFFF);
}

}  // namespace
}  // namespace test
}  // namespace zm
