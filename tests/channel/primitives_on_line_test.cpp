// The command primitives over a real pseudo-terminal against the simulated bus:
// what goes on the wire, what comes back, and how failures end and are logged.
#include <chrono>
#include <cstring>
#include <thread>

#include "channel_fixture.h"
#include "transport/convert_words.h"
#include "zetmotion.h"

namespace zmchannel {
namespace {

using zm::transport::kModeRaw;
using zm::transport::kModeSwap16;
using zm::transport::kModeSwap32;
using zmfaults::BadCrc;
using zmfaults::CutShort;
using zmfaults::Delayed;
using zmfaults::Refusing;
using zmfaults::Silent;

TEST_F(ChannelTest, PrimitivesPutTheirFramesOnTheWire) {
    std::uint16_t word = 0;
    std::uint16_t one = 1;
    std::uint32_t value = 0x12345678;
    std::uint16_t idWord = 0;
    std::uint8_t idByte = 0;
    // Each primitive once; the bus must have received exactly these frames.
    ASSERT_EQ(port().ReadRegisters(1, 0, 1, &word, kModeSwap16), RETURN_OK);
    // The register count picks the function: one register goes out as 0x06, two as 0x10 with a
    // byte count of 4.
    ASSERT_EQ(port().WriteRegisters(1, 2034, 1, &one, 100, kModeSwap16), RETURN_OK);
    ASSERT_EQ(port().WriteRegisters(1, 2000, 2, &value, 100, kModeSwap32), RETURN_OK);
    ASSERT_EQ(port().ReportSlaveId(1, &idWord, &idByte, 100, 0), RETURN_OK);
    // Register 287 is 0x011F and fills both address fields of the 0x64 frame. The read count is 0,
    // which is why no destination is needed, and the one word written follows its byte count of 2.
    ASSERT_EQ(port().VendorCommand(1, 287, 0, nullptr, 1, &one, 0, kModeSwap16), RETURN_OK);

    // The first frame has its CRC, 84 0A, spelled out, so one checksum is compared with a constant
    // and not with the result of a helper.
    const std::vector<Bytes> expected = {
        {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A},
        WithCrc({0x01, 0x06, 0x07, 0xF2, 0x00, 0x01}),
        WithCrc({0x01, 0x10, 0x07, 0xD0, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}),
        WithCrc({0x01, 0x11}),
        WithCrc({0x01, 0x64, 0x01, 0x1F, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x01, 0x02, 0x00, 0x01}),
    };
    bus().wait_for_requests(expected.size(), 3000);  // the send-only frame may still be in flight
    const std::vector<zetsim::Request> got = Requests();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Hex(got[i].bytes), Hex(expected[i])) << "request " << i;
    }
    EXPECT_EQ(idWord, zetsim::kIdentityD0 * 256 + zetsim::kIdentityD1);
    EXPECT_EQ(idByte, zetsim::kIdentityD2);
}

TEST_F(ChannelTest, RepliesAreConvertedIntoHostValues) {
    drive(1).set_register32(3000, 100000);  // 00 01 86 A0 on the wire
    drive(1).set_register(3002, 0xBEEF);
    std::int32_t v32 = 0;
    std::uint16_t v16 = 0;
    std::uint8_t raw[4] = {};
    ASSERT_EQ(port().ReadRegisters(1, 3000, 2, &v32, kModeSwap32), RETURN_OK);
    ASSERT_EQ(port().ReadRegisters(1, 3002, 1, &v16, kModeSwap16), RETURN_OK);
    // Raw mode keeps the wire order, so the two registers that gave 100000 above now come back as
    // four bytes, high byte first.
    ASSERT_EQ(port().ReadRegisters(1, 3000, 2, raw, kModeRaw), RETURN_OK);
    EXPECT_EQ(v32, 100000);
    EXPECT_EQ(v16, 0xBEEF);
    EXPECT_EQ(Hex(Bytes(raw, raw + 4)), "00 01 86 A0");
}

TEST_F(ChannelTest, SendOnlyVendorCommandSucceedsWithASilentDrive) {
    drive(1).set_faults(Silent());
    std::uint16_t one = 1;
    // With a read count of 0 the command does not wait for an answer. A read from the same silent
    // drive would end in RETURN_R_NORESPONSE and count as a failure.
    EXPECT_EQ(port().VendorCommand(1, 286, 0, nullptr, 1, &one, 0, kModeSwap16), RETURN_OK);
    EXPECT_EQ(port().StatisticsSnapshot().failures, 0u);
}

TEST_F(ChannelTest, AReplyBeyondTheReceiveBufferOverflows) {
    // The reply to 254 registers is 3 header bytes, 508 data bytes and 2 CRC bytes, 513 in all:
    // one more than the 512 the receive buffer holds.
    std::uint8_t sink[2 * 254] = {};
    EXPECT_EQ(port().ReadRegisters(1, 0, 254, sink, kModeRaw), RETURN_R_DATAOVERFLOW);
    const std::vector<std::string> log = CloseAndReadLogTexts();
    EXPECT_TRUE(Contains(log, "[Error]RecvPacket(P3, S1, C0x03) Recv. queue was overflowed."));
    EXPECT_TRUE(Contains(log, "[Error]Command(P3, S1, C0x03) return RETURN_R_DATAOVERFLOW"));
    bool dump = false;
    for (const std::string& l : log) {
        // The prefix is 13 characters and each dumped byte adds a space and two digits, so 512
        // bytes make a line of 1549 characters.
        if (l.rfind("Recv_Buffer :", 0) == 0) dump = l.size() == 13 + 3 * 512;
    }
    EXPECT_TRUE(dump) << "a dump of the 512 bytes received";
}

TEST_F(ChannelTest, TimeOutsAreLoggedCountedAndReportedAtClosing) {
    drive(1).set_register(3000, 0x0A0B);
    drive(1).set_faults(Silent(1));
    std::uint16_t w = 0x7777;
    EXPECT_EQ(port().ReadRegisters(1, 3000, 1, &w, kModeSwap16), RETURN_R_NORESPONSE);
    // The starting value 0x7777 shows that a read which times out leaves the caller's variable
    // alone.
    EXPECT_EQ(w, 0x7777);

    drive(1).set_faults(CutShort(2, 1));  // 7-byte reply, 5 arrive
    // The five bytes that arrive are 01 03 02 0A 0B, the whole reply except its CRC. The data is
    // complete, yet the command must still fail.
    EXPECT_EQ(port().ReadRegisters(1, 3000, 1, &w, kModeSwap16), RETURN_R_NORESPONSE);

    EXPECT_EQ(port().ReadRegisters(1, 3000, 1, &w, kModeSwap16), RETURN_OK);

    const std::vector<std::string> log = CloseAndReadLogTexts();
    const std::vector<std::string> expected = {
        "[Error]RecvPacket(P3, S1, C0x03) Recv Timeout [Nothing Received]",
        "[Error]Command(P3, S1, C0x03) return RETURN_R_NORESPONSE",
        "[Error]RecvPacket(P3, S1, C0x03) Recv Timeout [Read:5]",
    };
    std::size_t at = 0;
    for (const std::string& l : log) {
        // The index moves on only when a line equals the next expected one, so other lines may lie
        // between them but the order must hold.
        if (at < expected.size() && l == expected[at]) ++at;
    }
    EXPECT_EQ(at, expected.size()) << "the time-out lines in order";
    bool nothingDump = false;
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i] == expected[0]) nothingDump = log[i + 1].rfind("Recv_Buffer", 0) == 0;
    }
    EXPECT_FALSE(nothingDump) << "no dump when nothing came";
    EXPECT_TRUE(Contains(log, "Recv_Buffer : 01 03 02 0A 0B"));
    EXPECT_TRUE(Contains(log, "ClosePort(P3) Port closed"));
    // Three commands ran and two of them timed out. Contains compares whole lines, so the port's
    // totals and those of slave 1 are two separate lines.
    EXPECT_TRUE(Contains(log, "Comm=3(E2 F2)"));
    EXPECT_TRUE(Contains(log, "S1 Comm=3(E2 F2)"));
    EXPECT_EQ(log.back(), "LOG CLOSE");
}

TEST_F(ChannelTest, ALateReplyIsPurgedBeforeTheNextRequest) {
    drive(1).set_register(5, 111);
    drive(1).set_register(6, 222);
    drive(1).set_faults(Delayed(150, 1));  // beyond the 100 ms read budget
    std::uint16_t w = 0;
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_R_NORESPONSE);
    bus().wait_idle(3000);  // the late reply to the first request is now queued
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(port().ReadRegisters(1, 6, 1, &w, kModeSwap16), RETURN_OK);
    // The late reply has the same slave, function and length as the one wanted, so nothing in the
    // frame gives it away. Without the purge this read would return 111.
    EXPECT_EQ(w, 222);
}

TEST_F(ChannelTest, ADamagedReplyFailsAndTheNextCommandSucceeds) {
    // The fault covers one reply, so the second read also shows that nothing of the damaged frame
    // is left in its way.
    drive(1).set_faults(BadCrc(1));
    std::uint16_t w = 0;
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_A_CORRUPTRECVDATA);
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_OK);
    const auto stats = port().StatisticsSnapshot();
    EXPECT_EQ(stats.errors, 0u) << "a CRC mismatch is not a reception error";
    EXPECT_EQ(stats.failures, 1u);
}

TEST_F(ChannelTest, AnExceptionReplyEndsTheCommandWithItsDump) {
    // Register 100 alone is refused, with exception code 2. The reply is 01 83 02 plus its CRC,
    // where 0x83 is the read function 0x03 with the exception bit 0x80.
    drive(1).set_faults(Refusing(2, 100, 100));
    std::uint16_t w = 0x1234;
    EXPECT_EQ(port().ReadRegisters(1, 100, 1, &w, kModeSwap16), RETURN_COMMAND_ERROR);
    EXPECT_EQ(w, 0x1234);
    const std::vector<std::string> log = CloseAndReadLogTexts();
    EXPECT_TRUE(Contains(log, "[Error]RecvPacket(P3, S1, C0x03) Packet Command Error."));
    EXPECT_TRUE(Contains(log, "Recv_Buffer : " + Hex(WithCrc({0x01, 0x83, 0x02}))));
    EXPECT_TRUE(Contains(log, "[Error]Command(P3, S1, C0x03) return RETURN_COMMAND_ERROR"));
}

TEST_F(ChannelTest, AReplyFromAnotherSlaveIsNotTaken) {
    zetsim::Faults other;
    other.other_slave = 2;
    other.count = 1;
    drive(1).set_faults(other);
    std::uint16_t w = 0;
    // A frame from slave 2 does not end the wait; the command runs out of time as if nothing had
    // come, and only the log tells the two cases apart.
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_R_NORESPONSE);
    const std::vector<std::string> log = CloseAndReadLogTexts();
    EXPECT_TRUE(
        Contains(log, "[Error]RecvPacket(P3, S1, C0x03) Different Slave Number. (Recv_Slave 2)"));
}

TEST_F(ChannelTest, ADeviceThatDisappearsEndsInDisconnectedWithoutHanging) {
    std::uint16_t w = 0;
    ASSERT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_OK);
    bus().hang_up();
    const auto start = std::chrono::steady_clock::now();
    // This call finds the line dead and closes the channel. The next one is refused because the
    // channel is already closed, before it is counted or logged, so the totals below are two
    // commands and one line.
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_DISCONNECTED);
    EXPECT_FALSE(port().IsChannelOpen());
    EXPECT_EQ(port().ReadRegisters(1, 5, 1, &w, kModeSwap16), RETURN_DISCONNECTED);
    // The limit covers both calls together, so neither may wait on the dead device for long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const auto stats = port().StatisticsSnapshot();
    EXPECT_EQ(stats.commands, 2u) << "the refused command is not counted";
    const std::vector<std::string> log = CloseAndReadLogTexts();
    int disconnectedLines = 0;
    for (const std::string& l : log) {
        // The comparison adds 1 for an equal line and 0 for another.
        disconnectedLines += l == "[Error]Command(P3, S1, C0x03) return RETURN_DISCONNECTED";
    }
    EXPECT_EQ(disconnectedLines, 1) << "the second command answers without a line";
}

}  // namespace
}  // namespace zmchannel
