// A stream line (tcp://, and rfc2217:// where it differs) on the scripted
// stream peer and the fake clock: what a reception that did not end in its
// reply leaves behind, and the next request's wait for a line it can trust -
// the connection made again, drained, proved by an identification request
// and drained again, or only drained after a scan's silent probe - with its
// bounds; the end of the stream, a peer that takes no more bytes, and a
// reconnection that fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/log_files.h"
#include "support/scripted_channel.h"
#include "support/transport_peer.h"
#include "transport/channel.h"
#include "transport/modbus_cb.h"
#include "zetmotion.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, DO = 0xFD;

class StreamLine : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannel(1000);
        UseLogFolder(dir_);
    }
    void TearDown() override {
        cb_.reset();
        ZET_SetPortDevice(1, nullptr);
    }
    void Open(const char* address = "tcp://gw:4001") {
        ZET_SetPortDevice(1, address);
        cb_.reset(new transport::CModBusCB(1, 9600));
        cb_->Log().SetPortName(L"Port1");
        ASSERT_EQ(cb_->OpenChannel(), 1);
        tail_.Next();
    }
    std::int32_t ReadOne(std::uint16_t* value) { return cb_->ReadRegisters(1, 16, 1, value, 1); }
    std::int32_t Probe(std::uint8_t slave) {
        std::uint16_t w = 0;
        std::uint8_t b = 0;
        return cb_->ReportSlaveId(slave, &w, &b, 50, 1);
    }

    TempDir dir_;
    std::unique_ptr<transport::CModBusCB> cb_;
    LogTail tail_{dir_.File("Logfile_Port1.txt")};
    ScriptedPort line_ = Port(1);
};

const char* kReconnected = "OpenPort(P1) Connection made again (tcp://gw:4001)";

// The identification request that proves a new connection, and its answer.
const Bytes kProbe = WithCrc({0x01, 0x11});
const Bytes kIdentity = WithCrc({0x01, 0x11, 0x03, 0x5A, 0x42, 0xFF});

// How a reception ends, and whether the next request goes out on a new
// connection that proved itself first. The device server sends a late reply
// of the same shape on the new connection, before the drain and again before
// the proof's answer: both are dropped, and the next read gets its own value.
TEST_F(StreamLine, ARequestAfterAFailedReplyGoesOutOnATrustedLine) {
    const Bytes late = ReadReply(1, {0x00, 0x0A});
    const struct {
        const char* name;
        std::vector<Chunk> reply;
        std::int32_t result;
        bool reconnects;
    } cases[] = {
        {"the reply came after the budget", {At(150, late)}, RETURN_R_NORESPONSE, true},
        {"the reply stopped after 3 bytes",
         {At(1, Bytes(late.begin(), late.begin() + 3))},
         RETURN_R_NORESPONSE,
         true},
        {"a damaged reply",
         {At(1, WithBadCrc({0x01, 0x03, 0x02, 0x00, 0x0A}))},
         RETURN_A_CORRUPTRECVDATA,
         true},
        {"a reply to another request, then nothing",
         {At(1, WithCrc({0x01, 0x03, 0x04, 0, 10}))},
         RETURN_R_NORESPONSE,
         true},
        {"an exception reply", {At(1, WithCrc({0x01, 0x83, 0x02}))}, RETURN_COMMAND_ERROR, false},
        {"its own reply", {At(1, late)}, RETURN_OK, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cb_.reset();
        ResetChannel(1000);
        Open();
        line_.Reply(c.reply);
        std::uint16_t v = 0;
        EXPECT_EQ(ReadOne(&v), c.result);
        tail_.Next();

        if (c.reconnects) {
            line_.OnNextOpen({At(4, late)});
            line_.Reply({At(1, late), At(1, kIdentity)});
        }
        line_.ReplyFrame(ReadReply(1, {0x00, 0x14}));
        v = 0;
        EXPECT_EQ(ReadOne(&v), RETURN_OK);
        EXPECT_EQ(v, 0x14);
        EXPECT_EQ(line_.Opens().size(), c.reconnects ? 2u : 1u);
        EXPECT_EQ(tail_.Next(), c.reconnects ? Lines{kReconnected} : Lines{});
        const std::vector<Bytes> sent = line_.Sent();
        ASSERT_EQ(sent.size(), c.reconnects ? 3u : 2u);
        if (c.reconnects) {
            EXPECT_EQ(Hex(sent[1]), Hex(kProbe));
        }
        EXPECT_EQ(Hex(sent.back()), Hex(sent[0]));
        EXPECT_EQ(line_.PendingBytes(), 0u);
    }
}

// While the device server is still held up the proof gets no answer: the
// command fails without sending its request, on the same connection, and
// the next command asks again there.
TEST_F(StreamLine, AnUnansweredProofKeepsTheConnection) {
    Open();
    line_.Silence();
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    tail_.Next();
    line_.Silence();
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    EXPECT_EQ(
        tail_.Next(),
        (Lines{kReconnected, "[Error]RecvPacket(P1, S1, C0x03) No answer on the new connection.",
               "[Error]Command(P1, S1, C0x03) return RETURN_R_NORESPONSE"}));
    line_.ReplyFrame(kIdentity).ReplyFrame(ReadReply(1, {0x00, 0x14}));
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 0x14);
    EXPECT_EQ(line_.Opens().size(), 2u);
    EXPECT_EQ(HexFrames(line_.Sent()),
              HexFrames({line_.Sent()[0], kProbe, kProbe, line_.Sent()[0]}));
}

// A scan's probe that hears nothing costs only a quiet frame gap before the
// next probe, on the same connection: 31 silent slave numbers take 31 x
// (50 + 1 + 10) ms. A late identification reply names its slave, so the
// next probe waits past it.
TEST_F(StreamLine, AScanStaysOnItsConnection) {
    Open();
    line_.Silence();
    EXPECT_EQ(Probe(0), RETURN_R_NORESPONSE);
    line_.Reply(
        {At(3, WithCrc({0x00, 0x11, 0x03, 1, 2, 3})), At(5, WithCrc({0x01, 0x11, 0x03, 1, 2, 3}))});
    EXPECT_EQ(Probe(1), RETURN_OK);
    const std::vector<WriteCall> w = line_.Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].at - w[0].at, 50u + 1 + transport::kStreamQuietMs);
    EXPECT_EQ(line_.Opens().size(), 1u);

    for (std::uint8_t s = 2; s <= 30; ++s) line_.Silence();
    const std::uint32_t start = FakeClock::Now();
    for (std::uint8_t s = 2; s <= 30; ++s) EXPECT_EQ(Probe(s), RETURN_R_NORESPONSE);
    EXPECT_LE(FakeClock::Now() - start, 29u * (50 + 1 + transport::kStreamQuietMs));
    EXPECT_EQ(line_.Opens().size(), 1u);
}

// A line that keeps sending bytes is given up after the drain's limit on two
// connections: RETURN_DISCONNECTED, the port closed, the reattach rule then.
TEST_F(StreamLine, ALineThatNeverFallsQuietIsClosed) {
    Open();
    line_.Silence();
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    tail_.Next();
    std::vector<Chunk> chatter;
    for (int k = 0; k < 400; ++k) chatter.push_back(At(5, {0x55}));
    line_.OnNextOpen(chatter).OnNextOpen(chatter);
    const std::uint32_t start = FakeClock::Now();
    EXPECT_EQ(ReadOne(&v), RETURN_DISCONNECTED);
    EXPECT_LE(FakeClock::Now() - start, 2 * (transport::kStreamDrainLimitMs + 10));
    EXPECT_FALSE(cb_->IsChannelOpen());
    EXPECT_EQ(line_.Sent().size(), 1u);  // nothing went out on the chattering line
    const Lines lines = tail_.Next();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], kReconnected);
    EXPECT_EQ(lines[1], kReconnected);
    EXPECT_EQ(lines[2], "[Error]OpenPort(P1) The line did not fall quiet within 1000 ms");
    EXPECT_EQ(lines[3], "[Error]Command(P1, S1, C0x03) return RETURN_DISCONNECTED");
    EXPECT_EQ(lines[4], "ClosePort(P1) Port closed");
    EXPECT_EQ(ReadOne(&v), RETURN_DISCONNECTED);
    EXPECT_EQ(tail_.Next(), Lines{});
}

// A peer that takes no more bytes fails the write after the reply budget;
// the far end closing the stream is a reset; a connection that cannot be
// made again closes the port: each RETURN_DISCONNECTED with its lines. A
// stream opened again after one of them proves itself first, as a new
// connection does.
TEST_F(StreamLine, StalledWriteEndOfStreamAndFailedReconnection) {
    Open();
    line_.StallWrites(true);
    std::uint16_t v = 0;
    std::uint32_t start = FakeClock::Now();
    EXPECT_EQ(ReadOne(&v), RETURN_DISCONNECTED);
    EXPECT_EQ(FakeClock::Now() - start, 100u);  // the read's reply budget
    Lines lines = tail_.Next();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Error]SendPacket(P1) WriteFile error : (Last Error 110)");
    EXPECT_EQ(lines[2], "ClosePort(P1) Port closed");
    line_.StallWrites(false);

    ASSERT_EQ(cb_->OpenChannel(), 1);
    tail_.Next();
    line_.ReplyFrame(kIdentity).Reply({At(2, {0x01, 0x03}), StreamEnds(1)});
    EXPECT_EQ(ReadOne(&v), RETURN_DISCONNECTED);
    EXPECT_EQ(Hex(line_.Sent()[0]), Hex(kProbe));
    lines = tail_.Next();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Error](P1) ReadFile Error : (Last Error 104)");
    EXPECT_EQ(lines[1], "[Error]Command(P1, S1, C0x03) return RETURN_DISCONNECTED");
    EXPECT_EQ(lines[2], "ClosePort(P1) Port closed");

    ASSERT_EQ(cb_->OpenChannel(), 1);
    tail_.Next();
    line_.ReplyFrame(kIdentity).Silence();
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    tail_.Next();
    line_.FailOpen(platform::OpenStep::Connect, 111);
    EXPECT_EQ(ReadOne(&v), RETURN_DISCONNECTED);
    lines = tail_.Next();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "[Error]OpenPort(P1) Connect to gw port 4001 failed: error 111 (Last Error 111)");
    EXPECT_EQ(lines[1], "ClosePort(P1) Port closed");
    EXPECT_EQ(lines.back(), "[Error]Command(P1, S1, C0x03) return RETURN_DISCONNECTED");
    EXPECT_FALSE(cb_->IsChannelOpen());
    EXPECT_FALSE(line_.HandleOpen());
}

Bytes Confirmations() {
    return {IAC, DO,  44, IAC, SB, 44, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE, IAC, SB, 44,  102,
            8,   IAC, SE, IAC, SB, 44, 103, 1,    IAC,  SE,   IAC,  SB,  44, 104, 1,  IAC, SE};
}

// RFC 2217: the new connection is negotiated again before the drain, and a
// Telnet command split between two segments during the drain is no data.
TEST_F(StreamLine, Rfc2217NegotiatesTheNewConnection) {
    line_.ReplyFrame(Confirmations());
    Open("rfc2217://ts:7000");
    line_.Silence();
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    line_.ReplyFrame(Confirmations());
    line_.OnNextOpen({At(2, {IAC}), At(2, {0xF1})});  // a NOP in two segments
    Bytes identity;  // its 0xFF doubled, as a Telnet server sends data
    for (std::uint8_t b : kIdentity) {
        identity.push_back(b);
        if (b == IAC) identity.push_back(IAC);
    }
    line_.ReplyFrame(identity).ReplyFrame(ReadReply(1, {0x00, 0x14}));
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 0x14);
    const std::vector<Bytes> sent = line_.Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2][0], IAC);  // the negotiation first
    EXPECT_EQ(Hex(sent[3]), Hex(kProbe));
    EXPECT_EQ(Hex(sent[4]), Hex(sent[1]));
    EXPECT_EQ(line_.Opens().size(), 2u);
}

// RFC 2217: a server held up takes the new connection but confirms nothing.
// The connection is kept, not dropped and made again for every command: the
// commands fail meanwhile, and once the confirmations come the line proves
// itself and serves.
TEST_F(StreamLine, Rfc2217KeepsAnUnconfirmedConnection) {
    line_.ReplyFrame(Confirmations());
    Open("rfc2217://ts:7000");
    line_.Silence();
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    tail_.Next();
    line_.Silence();  // the negotiation of the new connection: no answer
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    const std::string waiting =
        "[Error]OpenPort(P1) RFC 2217 server ts port 7000: the server did not confirm the line "
        "settings";
    EXPECT_EQ(tail_.Next(),
              (Lines{"OpenPort(P1) Connection made again (rfc2217://ts:7000)", waiting,
                     "[Error]Command(P1, S1, C0x03) return RETURN_R_NORESPONSE", waiting,
                     "[Error]Command(P1, S1, C0x03) return RETURN_R_NORESPONSE"}));
    EXPECT_EQ(line_.Opens().size(), 2u);
    EXPECT_EQ(line_.Sent().size(), 3u);  // nothing but the two negotiations and the first request

    line_.Incoming({At(1, Confirmations())});
    Bytes identity;
    for (std::uint8_t b : kIdentity) {
        identity.push_back(b);
        if (b == IAC) identity.push_back(IAC);
    }
    line_.ReplyFrame(identity).ReplyFrame(ReadReply(1, {0x00, 0x14}));
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(v, 0x14);
    EXPECT_EQ(line_.Opens().size(), 2u);
}

// On a serial line nothing of this happens: no drain wait, no reopening.
TEST_F(StreamLine, SerialLinesKeepTheirPurge) {
    Open("/dev/zm-plain");
    line_.Reply({At(150, ReadReply(1, {0x00, 0x0A}))});
    std::uint16_t v = 0;
    EXPECT_EQ(ReadOne(&v), RETURN_R_NORESPONSE);
    line_.ReplyFrame(ReadReply(1, {0x00, 0x14}));
    const std::uint32_t before = FakeClock::Now();
    EXPECT_EQ(ReadOne(&v), RETURN_OK);
    EXPECT_EQ(line_.Writes().back().at, before);
    EXPECT_EQ(line_.Opens().size(), 1u);
    EXPECT_EQ(line_.Purges(), 2);
}

}  // namespace
}  // namespace test
}  // namespace zm
