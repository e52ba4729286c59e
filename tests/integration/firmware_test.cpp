// Firmware memory and vendor functions through the public functions, against
// the simulated drive 1 on port 3: the 0x64 request layouts byte for byte, the
// flash block, the send-only restarts and the memory state registers.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmtest::Bytes;
using zmtest::DriveBusTest;
using zmtest::HasLineOf;
using zmtest::Hex;
using zmtest::WithCrc;

using FirmwareTest = DriveBusTest;

// A 0x64 request: register, read count, register again, write count, byte
// count, then the write data.
Bytes VendorFrame(std::uint16_t reg, std::uint16_t readCount, const Bytes& data) {
    // The count is in 16-bit registers, so data must have an even number of bytes. The 70-byte
    // flash block gives 35.
    const std::uint16_t writeCount = static_cast<std::uint16_t>(data.size() / 2);
    // The slave number is fixed at 1. For the flash block (register 285, read count 1) the header
    // is 01 64 01 1D 00 01 01 1D 00 23 46: 0x23 is 35 registers and 0x46 is 70 bytes.
    Bytes f = {0x01,
               0x64,
               static_cast<std::uint8_t>(reg >> 8),
               static_cast<std::uint8_t>(reg),
               static_cast<std::uint8_t>(readCount >> 8),
               static_cast<std::uint8_t>(readCount),
               static_cast<std::uint8_t>(reg >> 8),
               static_cast<std::uint8_t>(reg),
               static_cast<std::uint8_t>(writeCount >> 8),
               static_cast<std::uint8_t>(writeCount),
               static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    // The CRC covers header and data, so it has to be added after the data is in place.
    return WithCrc(f);
}

// The 70-byte flash block: address, 0, length byte, 64-byte data area.
Bytes FlashBlock(std::uint32_t address, std::uint8_t length, const Bytes& data) {
    // The address goes high byte first: 0x00010000 becomes 00 01 00 00.
    Bytes b = {static_cast<std::uint8_t>(address >> 24),
               static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address),
               0x00,
               length};
    b.insert(b.end(), data.begin(), data.end());
    // Fills the data area with zeros up to 6 + 64 = 70 bytes; three data bytes are followed by 61
    // zeros. Longer data would be cut off here, so callers pass at most 64 bytes.
    b.resize(70, 0x00);
    return b;
}

// Waits, with a generous deadline, until a restarting drive listens again.
bool WaitUntilBack(zetsim::Drive& d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms and gives up after 10 s, so a drive that does not come back fails the test
    // instead of hanging it.
    while (d.rebooting()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(FirmwareTest, WriteFLASHSendsTheBlockAndTheDriveStoresIt) {
    const std::uint8_t data[] = {0x0A, 0x0B, 0x0C};
    ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0x00010000, data, 3), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(VendorFrame(285, 1, FlashBlock(0x00010000, 3, {0x0A, 0x0B, 0x0C}))));
    // Reads one byte more than was written. The 0xFF shows that the drive stored three bytes, as
    // the length byte says, and not the zero padding that travelled with them.
    EXPECT_EQ(drive().read_flash(0x00010000, 4),
              (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0xFF}));
}

TEST_F(FirmwareTest, WriteFLASHUsesTheLowEightBitsOfTheLength) {
    std::uint8_t data[70];
    // Gives each byte its own value, 0x40 to 0x85, so that shifted or shortened data shows up in
    // the comparison.
    for (int i = 0; i < 70; ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
    struct Case {
        int32_t length;
        std::uint8_t sent;
    };
    // 256 + 4 = 260 has the low byte 4, and 512 + 1 = 513 has the low byte 1. The lengths 0 and 64
    // are the two ends of what the block can hold.
    const Case cases[] = {{256 + 4, 4}, {0, 0}, {64, 64}, {512 + 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // OnlyRequest is meant for a single request, so the one from the previous case has to go
        // first.
        ClearRequests();
        ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0x200, data, c.length), RETURN_OK);
        EXPECT_EQ(Hex(OnlyRequest()),
                  Hex(VendorFrame(285, 1, FlashBlock(0x200, c.sent, Bytes(data, data + c.sent)))));
    }
    // No data is needed for a block of length 0.
    ClearRequests();
    // The low byte of 256 is 0, so the null pointer is accepted. With a length of 3 it is refused,
    // as the next test shows.
    ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0x300, nullptr, 256), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(VendorFrame(285, 1, FlashBlock(0x300, 0, {}))));
}

TEST_F(FirmwareTest, WriteFLASHRefusesWhatTheBlockCannotHold) {
    std::uint8_t data[256] = {};
    struct Case {
        const char* what;
        const std::uint8_t* data;
        int32_t length;
    };
    // 65 is the first length that does not fit. 256 + 65 = 321 has the low byte 65, so the limit
    // is applied to the low byte and not to the full length.
    const Case cases[] = {{"65 bytes", data, 65},
                          {"255 bytes", data, 255},
                          {"low byte 65", data, 256 + 65},
                          {"null data", nullptr, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZET_WriteFLASH(kPort, 1, 0, c.data, c.length), RETURN_COMMAND_ERROR);
    }
    // Checked once after the loop: none of the refused calls put a frame on the line.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FirmwareTest, EraseThenWriteChangesTheMemoryFlags) {
    // Both start at 7, a value neither flag takes here, so a call that stored nothing could not
    // pass for a flag of 0 or 1.
    uint32_t erased = 7, runRom = 7;
    ASSERT_EQ(ZET_EraseFLASH(kPort, 1), RETURN_OK);
    // Erasing is a write of the value 1 to register 284.
    EXPECT_EQ(Hex(OnlyRequest()), Hex(VendorFrame(284, 1, {0x00, 0x01})));
    ASSERT_EQ(ZET_IsROMErased(kPort, 1, &erased), RETURN_OK);
    ASSERT_EQ(ZET_IsRunROMExist(kPort, 1, &runRom), RETURN_OK);
    EXPECT_EQ(erased, 1u);
    EXPECT_EQ(runRom, 0u);

    const std::uint8_t data[] = {1, 2};
    // Writing two bytes is enough to turn both flags round: erased goes from 1 to 0 and run ROM
    // from 0 to 1.
    ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0, data, 2), RETURN_OK);
    ClearRequests();
    ASSERT_EQ(ZET_IsROMErased(kPort, 1, &erased), RETURN_OK);
    ASSERT_EQ(ZET_IsRunROMExist(kPort, 1, &runRom), RETURN_OK);
    EXPECT_EQ(erased, 0u);
    EXPECT_EQ(runRom, 1u);
    const std::vector<zetsim::Request> rq = Requests();
    ASSERT_EQ(rq.size(), 2u);
    // 0x011A is register 282 (erased) and 0x011B is 283 (run ROM). Each is a plain 0x03 read of
    // one register.
    EXPECT_EQ(Hex(rq[0].bytes), Hex(WithCrc({0x01, 0x03, 0x01, 0x1A, 0x00, 0x01})));
    EXPECT_EQ(Hex(rq[1].bytes), Hex(WithCrc({0x01, 0x03, 0x01, 0x1B, 0x00, 0x01})));
}

TEST_F(FirmwareTest, MemoryFlagsWidenWithZeros) {
    // Both values have the top bit set. Widening with the sign would give 0xFFFFFFFF and
    // 0xFFFF8000 instead of 65535 and 0x8000.
    drive().set_register(282, 0xFFFF);
    drive().set_register(283, 0x8000);
    uint32_t erased = 0, runRom = 0;
    ASSERT_EQ(ZET_IsROMErased(kPort, 1, &erased), RETURN_OK);
    ASSERT_EQ(ZET_IsRunROMExist(kPort, 1, &runRom), RETURN_OK);
    EXPECT_EQ(erased, 65535u);
    EXPECT_EQ(runRom, 0x8000u);
}

TEST_F(FirmwareTest, RestartsAreSentAndNotAwaited) {
    struct Case {
        const char* what;
        int32_t (*call)(int32_t, int32_t);
        std::uint16_t reg;
        bool bootRom;
    };
    const Case cases[] = {{"boot ROM", ZET_RebootBootROM, 286, true},
                          {"run ROM", ZET_RebootRunROM, 287, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRequests();
        // The counter keeps running across the cases, so each one compares with its own starting
        // value.
        const unsigned before = drive().reboots();
        ASSERT_EQ(c.call(kPort, 1), RETURN_OK);
        // The call returns once the frame is written, maybe before the bus read it.
        ASSERT_TRUE(bus().wait_for_requests(1, 5000));
        const std::vector<zetsim::Request> rq = Requests();
        ASSERT_EQ(rq.size(), 1u);
        // The read count is 0, unlike the 1 or 3 of the other 0x64 requests, and the drive sends
        // no reply.
        EXPECT_EQ(Hex(rq[0].bytes), Hex(VendorFrame(c.reg, 0, {0x00, 0x01})));
        EXPECT_TRUE(rq[0].reply.empty());
        EXPECT_EQ(drive().reboots(), before + 1);
        EXPECT_EQ(drive().in_boot_rom(), c.bootRom);
        // The library keeps the drive attached: once back, it answers as before.
        ASSERT_TRUE(WaitUntilBack(drive()));
        // ZET_IsSlaveExist asks attached slaves only, so a 1 without a new ZET_AttachSlave shows
        // that the restart left the attachment alone.
        EXPECT_EQ(ZET_IsSlaveExist(kPort, 1), 1);
    }
}

TEST_F(FirmwareTest, RestartSucceedsWithASilentDrive) {
    drive().set_faults(zmfaults::Silent());
    EXPECT_EQ(ZET_RebootRunROM(kPort, 1), RETURN_OK);
    EXPECT_EQ(ZET_RebootBootROM(kPort, 1), RETURN_OK);
    // Both calls may return before the simulated bus has read their frames, so the requests are
    // counted only after this wait.
    ASSERT_TRUE(bus().wait_for_requests(2, 5000));
    EXPECT_EQ(Requests().size(), 2u);
    // The silent drive received both frames but did not restart. RETURN_OK therefore says that the
    // frame was sent, not that the drive acted on it.
    EXPECT_EQ(drive().reboots(), 0u);
}

TEST_F(FirmwareTest, RestartOnAClosedChannelIsDisconnectedAndSendsNothing) {
    // The device going away closes the channel at the next command; the port
    // and its slave stay in the library.
    bus().hang_up();
    uint32_t v = 0;
    // This read is what makes the library notice the lost device. The restarts must come after it
    // to meet a channel already closed.
    ASSERT_EQ(ZET_IsROMErased(kPort, 1, &v), RETURN_DISCONNECTED);
    // Taken before the restarts, so that it holds the lines of the failed read alone.
    const std::string before = LogText();

    EXPECT_EQ(ZET_RebootRunROM(kPort, 1), RETURN_DISCONNECTED);
    EXPECT_EQ(ZET_RebootBootROM(kPort, 1), RETURN_DISCONNECTED);
    // Refused before the command frame: no transport line, nothing counted.
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    EXPECT_FALSE(HasLineOf(texts, "C0x64")) << LogText();
    // The read did leave a transport line, so the missing 0x64 lines are not the effect of an
    // empty log.
    EXPECT_TRUE(HasLineOf(Texts(before), "C0x03"));
}

TEST_F(FirmwareTest, Drive2SetParamSendsParameterAndValueHighFirst) {
    // The parameter number is cut to 16 bits, so 0x10001 is sent as 00 01 and the drive stores
    // parameter 1. The value -1 goes out as four FF bytes.
    ASSERT_EQ(ZET_Drive2SetParam(kPort, 1, 0x10001, -1), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(VendorFrame(183, 1, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(drive().get_parameter(1), -1);
}

TEST_F(FirmwareTest, Drive2FunctionSendsItsArgumentsAndStoresBothResults) {
    uint16_t r16 = 0;
    uint32_t r32 = 0;
    // The function number is cut to 8 bits (0x105 becomes 5) and the first argument to 16 (0x10002
    // becomes 2), while the second keeps all 32. The reply takes three registers: one for r16 and
    // two for r32.
    ASSERT_EQ(ZET_Drive2Function(kPort, 1, 0x105, 0x10002, 7, &r16, &r32), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(VendorFrame(184, 3, {0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07})));
    // The simulated drive answers fn * 0x100 + (arg16 & 0xFF) and arg32 + 1.
    EXPECT_EQ(r16, 0x0502);
    // 7 + 1 = 8. The 16-bit result above is 5 * 0x100 + 2 = 0x0502.
    EXPECT_EQ(r32, 8u);

    ClearRequests();
    // These arguments fit their fields, and their bytes differ, so a wrong byte order would show.
    // The results are 0xAB00 + 0xCD = 0xABCD and 0x01020304 + 1.
    ASSERT_EQ(ZET_Drive2Function(kPort, 1, 0xAB, 0x12CD, 0x01020304, &r16, &r32), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(VendorFrame(184, 3, {0x00, 0xAB, 0x12, 0xCD, 0x01, 0x02, 0x03, 0x04})));
    EXPECT_EQ(r16, 0xABCD);
    EXPECT_EQ(r32, 0x01020305u);
}

TEST_F(FirmwareTest, Drive2FunctionWithNullResultsStillExchanges) {
    // Each result pointer may be null on its own. The three calls leave out both, then the first,
    // then the second, and the request count at the end shows that each was still sent.
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, nullptr, nullptr), RETURN_OK);
    uint32_t r32 = 0;
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, nullptr, &r32), RETURN_OK);
    EXPECT_EQ(r32, 4u);
    uint16_t r16 = 0;
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, &r16, nullptr), RETURN_OK);
    EXPECT_EQ(r16, 0x0102);
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(FirmwareTest, FailuresPassThroughAndStoreNothing) {
    drive().set_faults(zmfaults::Silent());
    // Arbitrary marks: if they are still there after a failed call, nothing was stored.
    uint32_t erased = 0x77, runRom = 0x88;
    EXPECT_EQ(ZET_IsROMErased(kPort, 1, &erased), RETURN_R_NORESPONSE);
    EXPECT_EQ(ZET_IsRunROMExist(kPort, 1, &runRom), RETURN_R_NORESPONSE);
    const std::uint8_t data[] = {1};
    EXPECT_EQ(ZET_WriteFLASH(kPort, 1, 0, data, 1), RETURN_R_NORESPONSE);
    EXPECT_EQ(erased, 0x77u);
    EXPECT_EQ(runRom, 0x88u);

    // The long waits are not run down here: the drive refuses at once.
    drive().set_faults(zmfaults::Refusing(4, 183, 287));
    uint16_t r16 = 0x1111;
    uint32_t r32 = 0x2222;
    // The calls in this part use registers 184, 183, 284 and 282, and the drive's refusal of each
    // comes back as RETURN_COMMAND_ERROR.
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, &r16, &r32), RETURN_COMMAND_ERROR);
    EXPECT_EQ(r16, 0x1111);
    EXPECT_EQ(r32, 0x2222u);
    EXPECT_EQ(ZET_Drive2SetParam(kPort, 1, 1, 2), RETURN_COMMAND_ERROR);
    EXPECT_EQ(ZET_EraseFLASH(kPort, 1), RETURN_COMMAND_ERROR);
    EXPECT_EQ(ZET_IsROMErased(kPort, 1, &erased), RETURN_COMMAND_ERROR);
    EXPECT_EQ(erased, 0x77u);

    // Here a reply does arrive and might carry plausible results, so the check below shows that
    // nothing is stored from a reply with a wrong CRC.
    drive().set_faults(zmfaults::BadCrc());
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, &r16, &r32), RETURN_A_CORRUPTRECVDATA);
    EXPECT_EQ(r16, 0x1111);
    EXPECT_EQ(r32, 0x2222u);
}

TEST_F(FirmwareTest, SlowCommandsWaitForTheirLongReplies) {
    // Erasing and the two drive functions may take far longer than a flash
    // block (1 s), which in turn may take longer than a register read (100 ms).
    drive().set_faults(zmfaults::Delayed(1500));
    uint16_t r16 = 0;
    EXPECT_EQ(ZET_EraseFLASH(kPort, 1), RETURN_OK);
    EXPECT_EQ(ZET_Drive2SetParam(kPort, 1, 2, 3), RETURN_OK);
    EXPECT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, &r16, nullptr), RETURN_OK);
    EXPECT_EQ(r16, 0x0102);
    // 600 ms lies between the two shorter limits: within the 1 s of a flash block but past the 100
    // ms of a register read. So the write succeeds and the read after it times out.
    drive().set_faults(zmfaults::Delayed(600));
    const std::uint8_t data[] = {1};
    EXPECT_EQ(ZET_WriteFLASH(kPort, 1, 0, data, 1), RETURN_OK);
    uint32_t v = 0;
    EXPECT_EQ(ZET_IsROMErased(kPort, 1, &v), RETURN_R_NORESPONSE);
}

TEST_F(FirmwareTest, NoResultLinesAtAnyLevel) {
    // Raised before the calls, so that any result lines belonging to a higher level would be
    // written.
    ZET_SetLogLevel(3);
    uint32_t v = 0;
    uint16_t r16 = 0;
    const std::uint8_t data[] = {1};
    ASSERT_EQ(ZET_IsROMErased(kPort, 1, &v), RETURN_OK);
    ASSERT_EQ(ZET_IsRunROMExist(kPort, 1, &v), RETURN_OK);
    ASSERT_EQ(ZET_EraseFLASH(kPort, 1), RETURN_OK);
    ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0, data, 1), RETURN_OK);
    ASSERT_EQ(ZET_Drive2SetParam(kPort, 1, 2, 3), RETURN_OK);
    ASSERT_EQ(ZET_Drive2Function(kPort, 1, 1, 2, 3, &r16, &v), RETURN_OK);
    // A length of 100 does not fit the 64-byte data area. This adds a refused call to the
    // successful ones, since a failure must not leave a result line either.
    ASSERT_EQ(ZET_WriteFLASH(kPort, 1, 0, data, 100), RETURN_COMMAND_ERROR);
    // The restart stands last because the drive does not listen while it restarts, and a command
    // sent after it could time out.
    ASSERT_EQ(ZET_RebootRunROM(kPort, 1), RETURN_OK);
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    EXPECT_FALSE(HasLineOf(texts, "ZET_")) << LogText();
}

TEST_F(FirmwareTest, FrameCodesComeWithoutTrafficOrOutput) {
    uint32_t v = 0xAAAA;
    uint16_t r16 = 0xBBBB;
    uint32_t r32 = 0xCCCC;
    const std::uint8_t data[] = {1, 2, 3};
    // The lambdas capture the outputs by reference, so the marks set above are checked once for
    // the whole table. A new entry should write to marked variables too.
    const std::vector<zmtest::PortSlaveCall> calls = {
        {"ZET_IsROMErased", [&](int32_t p, int32_t s) { return ZET_IsROMErased(p, s, &v); }},
        {"ZET_IsRunROMExist", [&](int32_t p, int32_t s) { return ZET_IsRunROMExist(p, s, &v); }},
        {"ZET_EraseFLASH", [&](int32_t p, int32_t s) { return ZET_EraseFLASH(p, s); }},
        {"ZET_WriteFLASH", [&](int32_t p, int32_t s) { return ZET_WriteFLASH(p, s, 0, data, 3); }},
        // The frame's codes come before the length is judged.
        {"ZET_WriteFLASH, 100 bytes",
         [&](int32_t p, int32_t s) { return ZET_WriteFLASH(p, s, 0, data, 100); }},
        {"ZET_RebootBootROM", [&](int32_t p, int32_t s) { return ZET_RebootBootROM(p, s); }},
        {"ZET_RebootRunROM", [&](int32_t p, int32_t s) { return ZET_RebootRunROM(p, s); }},
        {"ZET_Drive2SetParam",
         [&](int32_t p, int32_t s) { return ZET_Drive2SetParam(p, s, 1, 2); }},
        {"ZET_Drive2Function",
         [&](int32_t p, int32_t s) { return ZET_Drive2Function(p, s, 1, 2, 3, &r16, &r32); }},
    };
    ExpectCallsRefusedByTheFrame(calls);
    // Both flag reads share v, so this one check covers the two of them.
    EXPECT_EQ(v, 0xAAAAu);
    EXPECT_EQ(r16, 0xBBBB);
    EXPECT_EQ(r32, 0xCCCCu);
    // The table includes both restart calls, and none of the refused ones reached the drive.
    EXPECT_EQ(drive().reboots(), 0u);
}

}  // namespace
