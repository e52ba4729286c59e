// The command primitives and composites: the frames they write, byte for byte,
// and what they deliver from the replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/drive_layout_commands.h"
#include "support/transport_fixture.h"
#include "transport/convert_words.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// Common fixture for the primitives: line_ scripts the replies and records what was sent, cb_ is
// the port under test, and tail_ hands over log lines for comparison.
class Primitives : public TransportTest {
protected:
    // Collects each frame sent since the start of the test, so a comparison with it checks number
    // and order of the requests as well as their bytes.
    std::vector<std::string> Frames() { return HexFrames(line_.Sent()); }
};

// ---------------------------------------------------------------- register reads

TEST_F(Primitives, ReadRegistersFrames) {
    // Replies are queued ahead and taken in order, one per command. The data bytes 00 2A, high
    // byte first, make 42.
    line_.ReplyFrame(ReadReply(1, {0x00, 0x2A}));
    // Twenty bytes fill ten registers. Both bytes of each are equal, so ten[9] only proves that
    // the last register is reached; the byte order is proved by the value 42.
    line_.ReplyFrame(ReadReply(1, Bytes(20, 0x11)));
    std::uint16_t one = 0;
    std::uint16_t ten[10] = {};
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &one, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 10, ten, transport::kModeSwap16), RETURN_OK);
    // These frames are literals with their CRC bytes, so this comparison does not lean on WithCrc,
    // which the later expectations use.
    EXPECT_EQ(Frames(), (Lines{"01 03 00 00 00 01 84 0A", "01 03 00 00 00 0A C5 CD"}));
    EXPECT_EQ(one, 42);
    EXPECT_EQ(ten[9], 0x1111);
}

TEST_F(Primitives, ReadRegistersPairInto32BitValue) {
    // The first register is the upper half: 0x0001 and 0x86A0 give 0x000186A0, which is 65536 +
    // 34464 = 100000.
    line_.ReplyFrame(ReadReply(1, {0x00, 0x01, 0x86, 0xA0}));
    std::uint32_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 1002, 2, &v, transport::kModeSwap32), RETURN_OK);
    EXPECT_EQ(v, 100000u);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x01, 0x03, 0x03, 0xEA, 0x00, 0x02}))});
}

TEST_F(Primitives, ReadRegistersNegativeValueAndHighAddress) {
    line_.ReplyFrame(ReadReply(7, {0xFF, 0xFF, 0xFF, 0xFE}));
    std::int32_t v = 0;
    // Two registers from 0xFFFE reach exactly the last address, 0xFFFF. The reply FF FF FF FE is
    // 0xFFFFFFFE, which is -2 as a signed value.
    EXPECT_EQ(cb_->ReadRegisters(7, 0xFFFE, 2, &v, transport::kModeSwap32), RETURN_OK);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x07, 0x03, 0xFF, 0xFE, 0x00, 0x02}))});
}

TEST_F(Primitives, ReadRegistersUseAFixedBudgetOf100Ms) {
    // The second argument is the delay of the reply in milliseconds. The limit is inclusive: 100
    // is still accepted, 101 is too late.
    line_.ReplyFrame(ReadReply(1, {0, 1}), 100);
    line_.ReplyFrame(ReadReply(1, {0, 1}), 101);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_R_NORESPONSE);
}

// ---------------------------------------------------------------- register writes

class SingleWrite : public Primitives, public ::testing::WithParamInterface<std::int32_t> {};

// A single register leaves no halves to order, so the mode must not alter the frame. The value 1
// travels as 00 01 in each case; a mode that left the bytes in the order of a little-endian host
// would show up as 01 00.
TEST_P(SingleWrite, OneRegisterIsFunction6WhateverTheMode) {
    const Bytes frame = WithCrc({0x01, 0x06, 0x07, 0xF2, 0x00, 0x01});
    line_.ReplyFrame(frame);  // the drive echoes the request
    const std::uint16_t value = 1;
    EXPECT_EQ(cb_->WriteRegisters(1, 2034, 1, &value, 100, GetParam()), RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(frame)});
}

// Includes 0 and 7 beside the two modes used by the other tests, so that values without a named
// constant here also take the function 6 path.
INSTANTIATE_TEST_SUITE_P(Primitives, SingleWrite, ::testing::Values(0, 1, 2, 7),
                         [](const ::testing::TestParamInfo<std::int32_t>& p) {
                             return "mode" + std::to_string(p.param);
                         });

TEST_F(Primitives, TwoRegistersInMode2CarryTheValueUpperHalfFirst) {
    // The reply to function 0x10 repeats only the address and the register count, not the data.
    line_.ReplyFrame(WithCrc({0x01, 0x10, 0x07, 0xF2, 0x00, 0x02}));
    // Four different bytes make both kinds of mistake visible: swapped halves would give 56 78 12
    // 34, swapped bytes within the registers 34 12 78 56.
    const std::uint32_t value = 0x12345678;
    EXPECT_EQ(cb_->WriteRegisters(1, 2034, 2, &value, 100, transport::kModeSwap32), RETURN_OK);
    EXPECT_EQ(
        Frames(),
        Lines{Hex(WithCrc({0x01, 0x10, 0x07, 0xF2, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}))});
}

TEST_F(Primitives, SeveralRegistersInMode1) {
    line_.ReplyFrame(WithCrc({0x03, 0x10, 0x00, 0x10, 0x00, 0x03}));
    // Three registers make a byte count of 6. Each is sent high byte first and the registers keep
    // their array order.
    const std::uint16_t values[3] = {0x0102, 0xA0B0, 0xFFFF};
    EXPECT_EQ(cb_->WriteRegisters(3, 16, 3, values, 100, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x03, 0x10, 0x00, 0x10, 0x00, 0x03, 0x06, 0x01, 0x02,
                                           0xA0, 0xB0, 0xFF, 0xFF}))});
}

TEST_F(Primitives, WritesUseTheCallersBudget) {
    const Bytes echo = WithCrc({0x01, 0x06, 0x00, 0x05, 0x00, 0x09});
    // 250 ms fits the budget of 300 but exceeds the fixed 100 ms of the reads, so the budget
    // passed in must be the one that counts. The second echo comes 1 ms after a budget of 30.
    line_.ReplyFrame(echo, 250);
    line_.ReplyFrame(echo, 31);
    const std::uint16_t v = 9;
    EXPECT_EQ(cb_->WriteRegisters(1, 5, 1, &v, 300, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(cb_->WriteRegisters(1, 5, 1, &v, 30, transport::kModeSwap16), RETURN_R_NORESPONSE);
    // Only the second write may leave lines here; the successful first one logs nothing.
    EXPECT_EQ(tail_.Next(),
              (Lines{"[Error]RecvPacket(P1, S1, C0x06) Recv Timeout [Nothing Received]",
                     "[Error]Command(P1, S1, C0x06) return RETURN_R_NORESPONSE"}));

    // A budget of 0 takes only what arrives within the same millisecond.
    line_.ReplyFrame(echo, 0);
    line_.ReplyFrame(echo, 1);
    EXPECT_EQ(cb_->WriteRegisters(1, 5, 1, &v, 0, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(cb_->WriteRegisters(1, 5, 1, &v, 0, transport::kModeSwap16), RETURN_R_NORESPONSE);
}

// ---------------------------------------------------------------- identification

TEST_F(Primitives, ReportSlaveIdFrameAndPlaces) {
    // The byte count 3 covers a word, sent high byte first, and one further byte. The request
    // carries no data, only slave and function.
    line_.ReplyFrame(WithCrc({0x05, 0x11, 0x03, 0x12, 0x34, 0x56}));
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(cb_->ReportSlaveId(5, &word, &byte, 50, 0), RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x05, 0x11}))});
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(byte, 0x56);
}

TEST_F(Primitives, ReportSlaveIdWritesItsPlacesWhateverTheResult) {
    // Marker values show whether the places were written. The test fixes only that the markers are
    // gone, so a caller must neither keep an earlier value there nor use the content after a
    // failure.
    std::uint16_t word = 0xBEEF;
    std::uint8_t byte = 0xEE;
    EXPECT_EQ(cb_->ReportSlaveId(5, &word, &byte, 50, 1), RETURN_R_NORESPONSE);
    EXPECT_NE(word, 0xBEEF);
    EXPECT_NE(byte, 0xEE);
}

TEST_F(Primitives, ReportSlaveIdAcceptsNullPlaces) {
    line_.ReplyFrame(WithCrc({0x05, 0x11, 0x03, 0x12, 0x34, 0x56}));
    // The places are optional: with null for both, the reply is still awaited and its result
    // returned.
    EXPECT_EQ(cb_->ReportSlaveId(5, nullptr, nullptr, 50, 0), RETURN_OK);
}

// ---------------------------------------------------------------- vendor command

TEST_F(Primitives, VendorCommandFrameAndReply) {
    line_.ReplyFrame(WithCrc({0x01, 0x64, 0x04, 0x00, 0x01, 0x00, 0x02}));
    const std::uint16_t out[1] = {0xABCD};
    std::uint16_t in[2] = {};
    // The frame holds a read part and a write part, and 0x1234 appears in both: first with the
    // count 2 of the registers to read, then with the count 1 to write, followed by the byte count
    // and AB CD.
    EXPECT_EQ(cb_->VendorCommand(1, 0x1234, 2, in, 1, out, 200, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x01, 0x64, 0x12, 0x34, 0x00, 0x02, 0x12, 0x34, 0x00,
                                           0x01, 0x02, 0xAB, 0xCD}))});
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 2);
}

TEST_F(Primitives, VendorCommandWithoutDestinationIsDoneOnceWritten) {
    const std::uint32_t out = 0x00010002;
    line_.Silence();
    const std::uint32_t t0 = FakeClock::Now();
    // With a null destination and a read count of 0, the budget of 5000 must not matter: the clock
    // has to stand still and no read may be issued.
    EXPECT_EQ(cb_->VendorCommand(2, 0x0200, 0, nullptr, 2, &out, 5000, transport::kModeSwap32),
              RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x02, 0x64, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                           0x02, 0x04, 0x00, 0x01, 0x00, 0x02}))});
    EXPECT_TRUE(line_.Reads().empty()) << "no reply is awaited";
    EXPECT_EQ(FakeClock::Now(), t0);
    EXPECT_TRUE(tail_.Next().empty());
    EXPECT_EQ(line_.Purges(), 1) << "the send still purges first";
}

TEST_F(Primitives, VendorCommandWithoutDestinationThatCannotBeWritten) {
    const std::uint16_t out = 1;
    // The next write fails with this system error. Unlike a missing reply, that closes the
    // channel, so the error lines are followed by the close line and the counters of the port and
    // of slave 2.
    line_.FailWrite(1784);
    EXPECT_EQ(cb_->VendorCommand(2, 0x0200, 0, nullptr, 1, &out, 100, transport::kModeSwap16),
              RETURN_DISCONNECTED);
    EXPECT_EQ(tail_.Next(),
              (Lines{"[Error]SendPacket(P1) WriteFile error : (Last Error 1784)",
                     "[Error]Command(P1, S2, C0x64) return RETURN_DISCONNECTED",
                     "ClosePort(P1) Port closed", "Comm=1(E0 F1)", "S2 Comm=1(E0 F1)"}));
    EXPECT_FALSE(cb_->IsChannelOpen());
}

// ---------------------------------------------------------------- slave information

// The eight replies of the information sequence, in order.
void ScriptSlaveInfo(ScriptedPort& line, std::size_t replies) {
    // Forty distinct characters, 'A' to 'h', fill 20 registers, so that a swapped pair or a
    // shifted field shows in the text.
    Bytes text(40);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('A' + i);
    // The order must follow the requests in kSlaveInfoFrames, because a reply is matched to a
    // request by its position only.
    const std::vector<Bytes> all{
        ReadReply(1, {0xA1, 0xB2, 0xC3, 0xD4}),
        ReadReply(1, text),
        WithCrc({0x01, 0x11, 0x03, 0x12, 0x34, 0x56}),
        ReadReply(1, {0x01, 0x02}),
        ReadReply(1, {0x03, 0x04}),
        ReadReply(1, {0x05, 0x06}),
        ReadReply(1, {0x07, 0x08}),
        ReadReply(1, {0x09, 0x0A}),
    };
    // With fewer than eight replies the next request of the sequence goes unanswered, which places
    // a failure at a chosen step.
    for (std::size_t i = 0; i < replies && i < all.size(); ++i) line.ReplyFrame(all[i]);
}

// Registers 4 and 5, then 20 to 39, the identification, then 8, 9, 10 and 11 singly. Register 6
// comes last, out of numerical order, and its reply must be scripted last too.
const Lines kSlaveInfoFrames{
    Hex(WithCrc({0x01, 0x03, 0x00, 0x04, 0x00, 0x02})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x14, 0x00, 0x14})),
    Hex(WithCrc({0x01, 0x11})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x08, 0x00, 0x01})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x09, 0x00, 0x01})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x0A, 0x00, 0x01})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x0B, 0x00, 0x01})),
    Hex(WithCrc({0x01, 0x03, 0x00, 0x06, 0x00, 0x01})),
};

TEST_F(Primitives, ReadSlaveInfoFillsTheRecord) {
    ScriptSlaveInfo(line_, 8);
    ZET_SlaveInfo info;
    // The fill makes a field that was never written visible; the reserved bytes in particular must
    // be set to 0 by the call.
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(api::ReadSlaveInfo(*cb_, 1, &info), RETURN_OK);
    EXPECT_EQ(Frames(), kSlaveInfoFrames);
    EXPECT_EQ(info.reg4Low, 0xB2);
    EXPECT_EQ(info.reg4High, 0xA1);
    EXPECT_EQ(info.reg5Low, 0xD4);
    EXPECT_EQ(info.reg5High, 0xC3);
    // The 30 characters are registers 20 to 34 in wire order. The length is given because nothing
    // promises a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.text), 30),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^");
    EXPECT_EQ(info.identity, 0x1234);
    EXPECT_EQ(info.reg8, 0x0102);
    // Registers 37 to 39 stay as on the wire.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.tail), 6), "cdefgh");
    for (std::uint8_t b : info.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(info.reg9, 0x0304);
    EXPECT_EQ(info.reg10, 0x0506);
    EXPECT_EQ(info.reg11, 0x0708);
    EXPECT_EQ(info.reg6, 0x090A);
}

TEST_F(Primitives, ReadSlaveInfoWithoutRecordMakesAllEightCommands) {
    ScriptSlaveInfo(line_, 8);
    EXPECT_EQ(api::ReadSlaveInfo(*cb_, 1, nullptr), RETURN_OK);
    EXPECT_EQ(Frames(), kSlaveInfoFrames);
}

TEST_F(Primitives, ReadSlaveInfoStopsAtTheFirstFailureAndLeavesTheRecord) {
    ScriptSlaveInfo(line_, 2);  // the identification request goes unanswered
    ZET_SlaveInfo info;
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(api::ReadSlaveInfo(*cb_, 1, &info), RETURN_R_NORESPONSE);
    // Three frames, not two: the third request was sent and only its reply is missing. Nothing may
    // follow it.
    EXPECT_EQ(Frames(), Lines(kSlaveInfoFrames.begin(), kSlaveInfoFrames.begin() + 3));
    // Two replies had already arrived by then, yet no byte may change: the record is filled only
    // when the whole sequence has succeeded.
    for (std::size_t i = 0; i < sizeof info; ++i) {
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&info)[i], 0xCC) << "byte " << i;
    }
}

// ---------------------------------------------------------------- position-table items

// The item record in wire order, from the field table: 32-bit fields at 0, 4,
// 8, 40, 48 and 52 upper half first, all others one register; registers 29 to
// 31 of the block follow.
Bytes ItemWire(const ZET_PosTableItem& r, std::uint8_t tailFill) {
    Bytes w;
    // Converting to unsigned first keeps the shifts free of sign extension. For example -100000 is
    // 0xFFFE7960 and is sent as FF FE 79 60.
    auto put32 = [&](std::int32_t v) {
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) w.push_back(static_cast<std::uint8_t>(u >> s));
    };
    auto put16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v >> 8));
        w.push_back(static_cast<std::uint8_t>(v));
    };
    put32(r.dw0);
    put32(r.dw4);
    put32(r.dw8);
    for (std::uint16_t v : {r.w12, r.w14, r.w16, r.w18, r.w20, r.w22, r.w24, r.w26, r.w28, r.w30,
                            r.w32, r.w34, r.w36, r.w38}) {
        put16(v);
    }
    put32(r.dw40);
    put16(r.w44);
    put16(r.w46);
    put32(r.dw48);
    put32(r.dw52);
    put16(r.w56);
    // The fields end at byte 58; the 6 bytes added are the three registers that have no field. The
    // caller chooses their value: arbitrary for a reply, zero for what a write must send.
    w.resize(64, tailFill);
    return w;
}

ZET_PosTableItem SampleItem() {
    ZET_PosTableItem r;
    r.dw0 = -100000;
    r.dw4 = 0x01020304;
    r.dw8 = 7;
    // The fourteen fields run from 0x1110 to 0x1E1D in steps of 0x0101. All differ, and so do the
    // two bytes of each, so an exchanged field or byte pair cannot go unnoticed.
    std::uint16_t n = 0x1110;
    for (std::uint16_t* p : {&r.w12, &r.w14, &r.w16, &r.w18, &r.w20, &r.w22, &r.w24, &r.w26, &r.w28,
                             &r.w30, &r.w32, &r.w34, &r.w36, &r.w38}) {
        *p = n;
        n = static_cast<std::uint16_t>(n + 0x0101);
    }
    r.dw40 = -1;
    r.w44 = 0xA0A1;
    r.w46 = 0xB0B1;
    // The largest and the smallest 32-bit value check that the sign bit survives the conversion.
    r.dw48 = 0x7FFFFFFF;
    r.dw52 = static_cast<std::int32_t>(0x80000000u);
    r.w56 = 0xC0C1;
    return r;
}

TEST_F(Primitives, ReadRegisterBlockTurnsEveryFieldIntoHostOrder) {
    const ZET_PosTableItem expected = SampleItem();
    // The 0x99 in the trailing registers must not reach the record.
    line_.ReplyFrame(ReadReply(1, ItemWire(expected, 0x99)));
    ZET_PosTableItem got;
    std::memset(&got, 0, sizeof got);
    ASSERT_EQ(api::ReadRegisterBlock(*cb_, 1, 2, &got), RETURN_OK);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc({0x01, 0x03, 0x27, 0x50, 0x00, 0x20}))});  // 10064
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
        << Hex(Bytes(reinterpret_cast<const std::uint8_t*>(&got),
                     reinterpret_cast<const std::uint8_t*>(&got) + sizeof got));
}

TEST_F(Primitives, ReadRegisterBlockLeavesTheRecordOnFailure) {
    // An exception reply: function 3 with its high bit set, then an exception code. It yields a
    // command error, not a missing reply.
    line_.ReplyFrame(WithCrc({0x01, 0x83, 0x02}));
    ZET_PosTableItem got;
    std::memset(&got, 0x42, sizeof got);
    EXPECT_EQ(api::ReadRegisterBlock(*cb_, 1, 0, &got), RETURN_COMMAND_ERROR);
    for (std::size_t i = 0; i < sizeof got; ++i) {
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&got)[i], 0x42) << "byte " << i;
    }
    // Without a record the block is still requested and the reply accepted; the data is just
    // dropped.
    line_.ReplyFrame(ReadReply(1, Bytes(64, 1)));
    EXPECT_EQ(api::ReadRegisterBlock(*cb_, 1, 0, nullptr), RETURN_OK);
}

TEST_F(Primitives, WriteRegisterBlockSendsTheFieldsHighByteFirst) {
    const ZET_PosTableItem item = SampleItem();
    line_.ReplyFrame(WithCrc({0x01, 0x10, 0x27, 0x30, 0x00, 0x20}));
    EXPECT_EQ(api::WriteRegisterBlock(*cb_, 1, 1, &item), RETURN_OK);
    Bytes frame{0x01, 0x10, 0x27, 0x30, 0x00, 0x20, 0x40};  // 10032, 32 registers, 64 bytes
    // The record does not cover the last three registers of the block, so the write has to send
    // them as zeros.
    const Bytes wire = ItemWire(item, 0x00);
    frame.insert(frame.end(), wire.begin(), wire.end());
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc(frame))});
}

TEST_F(Primitives, WriteRegisterBlockWithoutRecordWrites32ZeroRegisters) {
    line_.ReplyFrame(WithCrc({0x01, 0x10, 0x26, 0xF0, 0x00, 0x20}));
    EXPECT_EQ(api::WriteRegisterBlock(*cb_, 1, 65535, nullptr), RETURN_OK);
    // 10000 + 32 * 65535 taken modulo 65536 is 9968.
    Bytes frame{0x01, 0x10, 0x26, 0xF0, 0x00, 0x20, 0x40};
    frame.insert(frame.end(), 64, 0x00);
    EXPECT_EQ(Frames(), Lines{Hex(WithCrc(frame))});
}

TEST_F(Primitives, ItemWrittenThenReadBackIsTheSame) {
    const ZET_PosTableItem item = SampleItem();
    line_.ReplyFrame(WithCrc({0x01, 0x10, 0x27, 0x10, 0x00, 0x20}));
    ASSERT_EQ(api::WriteRegisterBlock(*cb_, 1, 0, &item), RETURN_OK);
    const Bytes sent = line_.Sent().back();
    // The drive hands the 64 data bytes back as they were written.
    line_.ReplyFrame(ReadReply(1, Bytes(sent.begin() + 7, sent.begin() + 71)));
    ZET_PosTableItem back;
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(api::ReadRegisterBlock(*cb_, 1, 0, &back), RETURN_OK);
    // Shows that both directions agree with each other. An error made alike in both would pass
    // here; the frame comparisons above are what catch it.
    EXPECT_EQ(std::memcmp(&back, &item, sizeof item), 0);
}

}  // namespace
}  // namespace test
}  // namespace zm
