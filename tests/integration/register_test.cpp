// Raw register reads, the slave number change and the slave information record
// through the public functions, against the simulated drives on port 3.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmframes::Hi;
using zmframes::Lo;
using zmtest::Bytes;
using zmtest::DriveBusTest;
using zmtest::Frames;
using zmtest::HasLineOf;
using zmtest::Hex;
using zmtest::WithCrc;

using RegisterTest = DriveBusTest;

TEST_F(RegisterTest, ReadWordRegisterStoresAllSixteenBits) {
    // 300 is 0x012C, which the request below carries high byte first as 0x01, 0x2C. The value's
    // two bytes differ, so a swapped pair would read 0xFEFF, and a read that kept one byte would
    // lose the 0xFF.
    drive().set_register(300, 0xFFFE);
    uint16_t w = 0;
    ASSERT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_OK);
    EXPECT_EQ(w, 0xFFFE);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x03, 0x01, 0x2C, 0x00, 0x01})));

    // The register number is taken modulo 65536.
    drive().set_register(6, 0x0A0B);
    // Drops the first read's frame, so that OnlyRequest below sees the second read alone.
    ClearRequests();
    // 65542 is 0x10006. Its low 16 bits are 0x0006, so the frame asks for register 6.
    ASSERT_EQ(ZET_ReadWordRegister(kPort, 1, 65536 + 6, &w), RETURN_OK);
    EXPECT_EQ(w, 0x0A0B);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x03, 0x00, 0x06, 0x00, 0x01})));
}

TEST_F(RegisterTest, ReadDwordRegisterTakesTheLowerRegisterAsUpperHalf) {
    // Register 400 holds 0x89AB and 401 holds 0xCDEF, so the result is (0x89AB << 16) | 0xCDEF.
    // With the halves exchanged it would be 0xCDEF89AB.
    drive().set_registers(400, {0x89AB, 0xCDEF});
    uint32_t d = 0;
    ASSERT_EQ(ZET_ReadDwordRegister(kPort, 1, 400, &d), RETURN_OK);
    EXPECT_EQ(d, 0x89ABCDEFu);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x03, 0x01, 0x90, 0x00, 0x02})));
}

TEST_F(RegisterTest, ReadDwordOfTheActualPositionMatchesGetActualPos) {
    // -100000 is 0xFFFE7960 as 32 bits. The generic read returns this pattern unsigned, so it is
    // cast before being compared with the signed position.
    drive().set_register32(1002, static_cast<std::uint32_t>(-100000));
    int32_t pos = 0;
    ASSERT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_OK);
    uint32_t d = 0xFFFFFFFF;
    ASSERT_EQ(ZET_ReadDwordRegister(kPort, 1, 1002, &d), RETURN_OK);
    EXPECT_EQ(pos, -100000);
    EXPECT_EQ(static_cast<int32_t>(d), pos);
}

TEST_F(RegisterTest, SetIDValueUnlocksThenWritesTheLowByteOfTheNewNumber) {
    // 257 is 0x0101, so the low byte written is 1 and the drive keeps its number, which is why it
    // can still be found under 1 at the end. The 12345 shows up in neither expected frame.
    ASSERT_EQ(ZET_SetIDValue(kPort, 1, 257, 12345), RETURN_OK);
    // 0x03FC is register 1020, the unlock, and 0x03FD is register 1021, the new number. The
    // vectors are compared in order, so the unlock has to come first.
    const std::vector<Bytes> expected = {
        WithCrc({0x01, 0x06, 0x03, 0xFC, Hi(ZET_ID_UNLOCK_WORD), Lo(ZET_ID_UNLOCK_WORD)}),
        WithCrc({0x01, 0x06, 0x03, 0xFD, 0x00, 0x01}),
    };
    EXPECT_EQ(Frames(Requests()), expected);
    EXPECT_EQ(ZET_IsSlaveExist(kPort, 1), 1);
}

TEST_F(RegisterTest, SetIDValueLeavesTheLibrarysSlaveTableAlone) {
    ASSERT_EQ(ZET_SetIDValue(kPort, 1, 5, 0), RETURN_OK);
    ASSERT_NE(bus().drive(5), nullptr);  // the drive answers to 5 now
    // Still attached under 1 in the library: the call goes out and finds no one.
    uint16_t w = 0x1111;
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 8, &w), RETURN_R_NORESPONSE);
    EXPECT_EQ(w, 0x1111);
    // The library checks its own table, not the bus: 5 is refused although a drive now answers to
    // it, until ZET_AttachSlave adds it. That call reports success as 1, not as RETURN_OK.
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 5, 8, &w), RETURN_INVALID_SLAVE);
    ASSERT_EQ(ZET_AttachSlave(kPort, 5), 1);
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 5, 8, &w), RETURN_OK);
}

TEST_F(RegisterTest, SetIDValueStopsWhenTheUnlockFails) {
    // 1020 is the register of the unlock word. One request in the list means that the write to
    // 1021 was not sent after the refusal.
    drive().set_faults(zmfaults::Refusing(3, 1020, 1020));
    EXPECT_EQ(ZET_SetIDValue(kPort, 1, 6, 0), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 1u);

    // The second write failing: its code is returned.
    drive().set_faults(zmfaults::Refusing(3, 1021, 1021));
    ClearRequests();
    EXPECT_EQ(ZET_SetIDValue(kPort, 1, 6, 0), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 2u);
    // The unlock was accepted but the number was not, so the drive still answers to 1.
    EXPECT_EQ(drive().address(), 1);
}

// The drive's information registers set to values whose bytes are all distinct.
void SetInformation(zetsim::Drive& d) {
    d.set_register(4, 0xA1B2);
    d.set_register(5, 0xC3D4);
    d.set_register(6, 0x0606);
    d.set_register(8, 0x0808);
    d.set_register(9, 0x0909);
    d.set_register(10, 0x1010);
    d.set_register(11, 0x1111);
    // Register 20 becomes 0x1494: its own number in the high byte and the number plus 0x80 in the
    // low byte. At 39 the low byte is 0xA7, so the sum never spills into the high byte.
    for (std::uint16_t r = 20; r <= 39; ++r)
        d.set_register(r, static_cast<std::uint16_t>((r << 8) | (0x80 + r)));
    d.set_identity(0x12, 0x34, 0x56);
}

TEST_F(RegisterTest, GetSlaveInfoExFillsTheRecordFromEightTransactions) {
    SetInformation(drive());
    ZET_SlaveInfo info;
    // The 0xCD fill makes a member that the call does not write stand out. It also proves that the
    // zeros expected in reserved are written by the call.
    std::memset(&info, 0xCD, sizeof info);
    ASSERT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_OK);

    EXPECT_EQ(info.reg4Low, 0xB2);
    EXPECT_EQ(info.reg4High, 0xA1);
    EXPECT_EQ(info.reg5Low, 0xD4);
    EXPECT_EQ(info.reg5High, 0xC3);
    // Two bytes per register, high byte first: k = 0 and 1 come from register 20 (0x14, 0x94), and
    // k = 29 is the low byte of register 34 (0xA2).
    for (int k = 0; k < 30; ++k) {
        const unsigned reg = 20 + k / 2;
        EXPECT_EQ(info.text[k], k % 2 == 0 ? Lo(reg) : Lo(0x80 + reg)) << "text byte " << k;
    }
    EXPECT_EQ(info.identity, 0x1234);  // replaces register 35
    EXPECT_EQ(info.reg8, 0x0808);      // replaces register 36
    // The same layout goes on for registers 37 to 39, so k = 5 is 0xA7.
    for (int k = 0; k < 6; ++k) {
        const unsigned reg = 37 + k / 2;
        EXPECT_EQ(info.tail[k], k % 2 == 0 ? Lo(reg) : Lo(0x80 + reg)) << "tail byte " << k;
    }
    for (int k = 0; k < 14; ++k) EXPECT_EQ(info.reserved[k], 0) << "reserved byte " << k;
    EXPECT_EQ(info.reg9, 0x0909);
    EXPECT_EQ(info.reg10, 0x1010);
    EXPECT_EQ(info.reg11, 0x1111);
    EXPECT_EQ(info.reg6, 0x0606);

    // Registers 4 and 5 come first, then 20 to 39 in one read of 0x14 registers, then function
    // 0x11, which carries no register, then the single registers, with 6 last. The failure test
    // below depends on this order.
    const std::vector<Bytes> expected = {
        WithCrc({0x01, 0x03, 0x00, 0x04, 0x00, 0x02}),
        WithCrc({0x01, 0x03, 0x00, 0x14, 0x00, 0x14}),
        WithCrc({0x01, 0x11}),
        WithCrc({0x01, 0x03, 0x00, 0x08, 0x00, 0x01}),
        WithCrc({0x01, 0x03, 0x00, 0x09, 0x00, 0x01}),
        WithCrc({0x01, 0x03, 0x00, 0x0A, 0x00, 0x01}),
        WithCrc({0x01, 0x03, 0x00, 0x0B, 0x00, 0x01}),
        WithCrc({0x01, 0x03, 0x00, 0x06, 0x00, 0x01}),
    };
    EXPECT_EQ(Frames(Requests()), expected);
}

TEST_F(RegisterTest, GetSlaveInfoExWithANullRecordStillMakesAllEight) {
    EXPECT_EQ(ZET_GetSlaveInfoEx(kPort, 1, nullptr), RETURN_OK);
    EXPECT_EQ(Requests().size(), 8u);
}

TEST_F(RegisterTest, GetSlaveInfoExStopsAtTheFirstFailure) {
    // Registers 20 to 39 are the second transaction. Registers 4 and 5 have been read by then, yet
    // the record must stay as it was, so results may be copied out only after the whole sequence
    // succeeds.
    drive().set_faults(zmfaults::Refusing(2, 20, 39));
    ZET_SlaveInfo info;
    std::memset(&info, 0xCD, sizeof info);
    ZET_SlaveInfo before = info;
    EXPECT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // The last of the eight refused: nothing handed over either.
    drive().set_faults(zmfaults::Refusing(2, 6, 6));
    ClearRequests();
    EXPECT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 8u);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST_F(RegisterTest, ReadsLeaveTheOutputUntouchedOnTransportFailures) {
    ForEachFault({{"silent", zmfaults::Silent(), RETURN_R_NORESPONSE},
                  {"bad CRC", zmfaults::BadCrc(), RETURN_A_CORRUPTRECVDATA}},
                 [](int32_t result) {
                     // Set afresh for each fault, so one round cannot hide a write made in
                     // another.
                     uint16_t w = 0x1234;
                     uint32_t d = 0x56789ABC;
                     EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 8, &w), result);
                     EXPECT_EQ(ZET_ReadDwordRegister(kPort, 1, 8, &d), result);
                     EXPECT_EQ(w, 0x1234);
                     EXPECT_EQ(d, 0x56789ABCu);
                     // Asks for the number the drive already has, so slave 1 stays reachable for
                     // the next round.
                     EXPECT_EQ(ZET_SetIDValue(kPort, 1, 1, 0), result);
                 });
}

TEST_F(RegisterTest, NoResultLinesAtAnyLevel) {
    ZET_SetLogLevel(3);
    uint16_t w = 0;
    uint32_t d = 0;
    ZET_SlaveInfo info;
    ASSERT_EQ(ZET_ReadWordRegister(kPort, 1, 8, &w), RETURN_OK);
    ASSERT_EQ(ZET_ReadDwordRegister(kPort, 1, 8, &d), RETURN_OK);
    ASSERT_EQ(ZET_SetIDValue(kPort, 1, 1, 0), RETURN_OK);
    ASSERT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_OK);
    // One failing read gives the transport something to log. Finding that line shows that the log
    // was being written, so the missing ZET_ lines below mean something.
    drive().set_faults(zmfaults::Silent());
    EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 8, &w), RETURN_R_NORESPONSE);

    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    // Only the transport's own lines for the failure.
    EXPECT_TRUE(HasLineOf(texts, "Command(P3, S1, C0x03) return RETURN_R_NORESPONSE"));
    for (const char* name :
         {"ZET_ReadWordRegister", "ZET_ReadDwordRegister", "ZET_SetIDValue", "ZET_GetSlaveInfoEx"})
        EXPECT_FALSE(HasLineOf(texts, name)) << name;
}

TEST_F(RegisterTest, FrameCodesComeWithoutTrafficOrOutput) {
    uint16_t w = 0x1234;
    uint32_t d = 0x5678;
    ZET_SlaveInfo info;
    std::memset(&info, 0xCD, sizeof info);
    const ZET_SlaveInfo before = info;
    // The lambdas capture by reference, so the refused calls share one w, d and info, and a single
    // check after the run covers them all.
    const std::vector<zmtest::PortSlaveCall> calls = {
        {"ZET_ReadWordRegister",
         [&](int32_t p, int32_t s) { return ZET_ReadWordRegister(p, s, 8, &w); }},
        {"ZET_ReadDwordRegister",
         [&](int32_t p, int32_t s) { return ZET_ReadDwordRegister(p, s, 8, &d); }},
        {"ZET_SetIDValue", [&](int32_t p, int32_t s) { return ZET_SetIDValue(p, s, 4, 0); }},
        {"ZET_GetSlaveInfoEx",
         [&](int32_t p, int32_t s) { return ZET_GetSlaveInfoEx(p, s, &info); }},
    };
    ExpectCallsRefusedByTheFrame(calls);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0x5678u);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

}  // namespace
