// The Modbus functions and the drive's register semantics, frame by frame.
#include <gtest/gtest.h>

#include "one_drive_fixture.h"
#include "zetmotion.h"
#include "zetsim/simulator.h"

using namespace simtest;

namespace {

// Gives the function tests the one-drive fixture. They send raw frames through line and then check
// the effect through drive's accessors, so a correct reply with a wrong register, or the reverse,
// is caught.
class FunctionTest : public OneDriveTest {};

TEST_F(FunctionTest, WriteSingleEchoesAndStores) {
    Bytes req = write1(1, 3000, 0xBEEF);
    // A single write is answered with an exact copy of the request, CRC included.
    EXPECT_EQ(line->transact(req, 8), req);
    EXPECT_EQ(drive->get_register(3000), 0xBEEF);
}

TEST_F(FunctionTest, WriteMultipleRepliesStartAndQuantity) {
    Bytes reply = line->transact(write_n(1, 3000, {1, 2, 3}), 8);
    // 3000 is 0x0BB8. The reply carries the start and the quantity but none of the values.
    EXPECT_EQ(reply, with_crc({1, 0x10, 0x0B, 0xB8, 0x00, 0x03}));
    EXPECT_EQ(drive->get_registers(3000, 3), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(FunctionTest, WriteMultipleOfMoreThan127RegistersUsesTheLowByteCount) {
    std::vector<uint16_t> values(200);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i + 1);
    Bytes req = write_n(1, 30000, values);  // byte count byte holds 400 & 0xFF
    // Byte 6 follows slave, function, start and quantity. 200 registers take 400 bytes, which
    // leaves 144 in one byte, so the drive has to take the length from the quantity. 127
    // registers, 254 bytes, are the most that fit.
    EXPECT_EQ(req[6], 400 & 0xFF);
    EXPECT_EQ(line->transact(req, 8), with_crc({1, 0x10, 0x75, 0x30, 0x00, 200}));
    EXPECT_EQ(drive->get_register(30199), 200);
}

TEST_F(FunctionTest, ReportSlaveId) {
    EXPECT_EQ(
        line->transact(with_crc({1, 0x11}), 8),
        with_crc({1, 0x11, 3, zetsim::kIdentityD0, zetsim::kIdentityD1, zetsim::kIdentityD2}));
    // The second query shows that a new identity takes effect at once, without a restart.
    drive->set_identity(0x12, 0x34, 0x56);
    EXPECT_EQ(line->transact(with_crc({1, 0x11}), 8), with_crc({1, 0x11, 3, 0x12, 0x34, 0x56}));
}

struct ExceptionCase {
    const char* name;
    Bytes request;
    Bytes expected;
};

// Code 1 refuses the function, 2 the address, 3 a count or value. Reading 2 registers from 65535
// would need register 65536, hence 2. The write to 1015-1018 is refused as a whole. A byte count
// of 3 cannot match one register, which needs 2.
const ExceptionCase kExceptionCases[] = {
    {"read_count_zero", read_req(1, 0, 0), exception(1, 3, 3)},
    {"read_past_65535", read_req(1, 65535, 2), exception(1, 3, 2)},
    {"write_status_block", write1(1, 1002, 5), exception(1, 6, 2)},
    {"write_info_register", write1(1, 4, 5), exception(1, 6, 2)},
    {"write_rom_window", write_n(1, 5200, {0, 1}), exception(1, 0x10, 2)},
    {"write_rom_erased_flag", write1(1, 282, 1), exception(1, 6, 2)},
    {"write_block_touching_read_only", write_n(1, 1015, {1, 2, 3, 4}), exception(1, 0x10, 2)},
    {"write_multiple_bad_byte_count", with_crc({1, 0x10, 0x0B, 0xB8, 0, 1, 3, 0, 1}),
     exception(1, 0x10, 3)},
    {"write_multiple_zero", with_crc({1, 0x10, 0x0B, 0xB8, 0, 0, 0}), exception(1, 0x10, 3)},
    {"vendor_bad_byte_count", with_crc({1, 0x64, 0, 1, 0, 1, 0, 1, 0, 1, 3, 0, 1}),
     exception(1, 0x64, 3)},
    {"unknown_function", with_crc({1, 0x05, 0, 0, 0xFF, 0}), exception(1, 5, 1)},
};

class ExceptionReply : public FunctionTest, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ExceptionReply, IsFiveBytes) {
    // An exception reply is slave, function with the top bit set, code and two CRC bytes, so
    // reading stops at 5 without waiting for quiet.
    EXPECT_EQ(line->transact(GetParam().request, 5), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionReply, ::testing::ValuesIn(kExceptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Command registers that take one fixed word: anything else is refused with 03 and
// the register keeps its value.
struct WordCase {
    uint16_t reg;
    uint16_t good;
};
const WordCase kWordCases[] = {
    {2031, 1},
    {2032, 1},
    {2034, 1},
    {2035, 1},
    {2036, ZET_STORE_WORD},
    {2037, ZET_STORE_WORD},
    {2090, ZET_LOAD_WORD},
    {2091, ZET_LOAD_WORD},
    {2015, 1},
    {1020, ZET_ID_UNLOCK_WORD},
};

TEST_F(FunctionTest, CommandWordsAreCheckedAndWrongOnesRefused) {
    command(2033, 1);  // servo on, so the motion words do not raise an alarm
    for (const WordCase& c : kWordCases) {
        uint16_t before = drive->get_register(c.reg);
        // For a good word of 1 these are 0, 2 and 0xFFFF. A table entry whose good word is 0 or
        // 0xFFFF would break the loop, as its own good word would be among the wrong ones.
        for (uint16_t wrong : {uint16_t(0), uint16_t(c.good + 1), uint16_t(0xFFFF)}) {
            EXPECT_EQ(line->transact(write1(1, c.reg, wrong), 5), exception(1, 6, 3))
                << c.reg << " with " << wrong;
        }
        // Read after all three refusals and before the good word is sent, so a change by any of
        // them shows.
        EXPECT_EQ(drive->get_register(c.reg), before) << c.reg;
        command(c.reg, c.good);
        command(2032, 1);
    }
    // Kinds and modes of the block commands.
    EXPECT_EQ(line->transact(write_n(1, 2004, {0, 1000, 0, 10, 3}), 5), exception(1, 0x10, 3));
    EXPECT_EQ(line->transact(write_n(1, 2038, {0, 4}), 5), exception(1, 0x10, 3));
    EXPECT_EQ(line->transact(write_n(1, 2038, {256, 1}), 5), exception(1, 0x10, 3));
    EXPECT_EQ(line->transact(write1(1, 2033, 2), 5), exception(1, 6, 3));
    EXPECT_EQ(line->transact(write1(1, 2045, 2), 5), exception(1, 6, 3));
}

TEST_F(FunctionTest, SaveParametersCopiesTheWorkingWindowToRom) {
    // Through the master's own write of parameter 3 (two registers, upper half first).
    line->transact(write_n(1, 5006, {0xFFFF, 0xFFFE}), 8);
    drive->set_parameter(99, 123456);
    // Parameter n occupies two registers from 5000 + 2n, so 5006 is parameter 3, and 0xFFFF 0xFFFE
    // is -2 in 32 bits.
    EXPECT_EQ(drive->get_parameter(3), -2);
    EXPECT_EQ(drive->get_rom_parameter(3), 0);
    command(2036, ZET_STORE_WORD);
    EXPECT_EQ(drive->get_rom_parameter(3), -2);
    EXPECT_EQ(drive->get_rom_parameter(99), 123456);
    // The ROM window is laid out the same way from 5200, so parameter 3 reads back at 5206.
    EXPECT_EQ(line->transact(read_req(1, 5206, 2), 9), with_crc({1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}));
    // A later change stays out of ROM until the next save.
    drive->set_parameter(3, 7);
    EXPECT_EQ(drive->get_rom_parameter(3), -2);
}

TEST_F(FunctionTest, AssignmentMapsReloadFromRom) {
    // Both maps lie inside the parameter window: 5082 is where parameter 41 sits and 5150
    // parameter 75. That is why the parameter save covers them.
    drive->set_register32(5082, 15);  // input entry 0
    drive->set_register32(5150, 1);   // output byte entry 0
    command(2036, ZET_STORE_WORD);    // maps are saved with the parameters
    drive->set_register32(5082, 99);
    drive->set_register32(5150, 98);
    drive->set_parameter(0, 5);  // not a map: untouched by the reload
    command(2090, ZET_LOAD_WORD);
    EXPECT_EQ(drive->get_register32(5082), 15u);
    EXPECT_EQ(drive->get_register32(5150), 1u);
    // Parameter 0 was changed after the save, so a reload of the whole window would have undone
    // the 5.
    EXPECT_EQ(drive->get_parameter(0), 5);
}

TEST_F(FunctionTest, PositionTableSaveAndReload) {
    std::vector<uint16_t> item(32);
    // Every word differs, so a copy that is shifted or cut short cannot pass.
    for (int k = 0; k < 32; ++k) item[k] = static_cast<uint16_t>(0x100 + k);
    line->transact(write_n(1, 10000 + 32 * 5, item), 8);
    EXPECT_EQ(drive->get_rom_item(5), std::vector<uint16_t>(32, 0));
    command(2037, ZET_STORE_WORD);
    EXPECT_EQ(drive->get_rom_item(5), item);
    // Clearing the working item first proves that the values read afterwards came from ROM.
    line->transact(write_n(1, 10000 + 32 * 5, std::vector<uint16_t>(32, 0)), 8);
    command(2091, ZET_LOAD_WORD);
    EXPECT_EQ(drive->get_registers(10000 + 32 * 5, 32), item);
}

TEST_F(FunctionTest, OutputRegistersShowInTheOutputStatus) {
    command(1041, 1);
    command(1049, 7);
    // Register 1041 + n drives bit n of the status: 1041 is bit 0 and 1049 is bit 8, giving
    // 0x0101. The 7 counts as on just as 1 does.
    EXPECT_EQ(line->transact(read_req(1, 1012, 2), 9), with_crc({1, 3, 4, 0, 0, 0x01, 0x01}));
    command(1041, 0);
    EXPECT_EQ(drive->get_register32(1012), 1u << 8);
    drive->set_inputs(0x00010002);
    // 32-bit values are sent upper half first, so 0x00010002 reads as 0, 1, 0, 2.
    EXPECT_EQ(line->transact(read_req(1, 1010, 2), 9), with_crc({1, 3, 4, 0, 1, 0, 2}));
}

TEST_F(FunctionTest, SlaveNumberChangeNeedsTheUnlockWord) {
    EXPECT_EQ(line->transact(write1(1, 1021, 5), 5), exception(1, 6, 4));
    command(1020, ZET_ID_UNLOCK_WORD);
    command(1021, 5);  // answered under the old number
    // The old number must be dead at once, and the lookups below show that the same drive object
    // moved to 5.
    EXPECT_TRUE(line->transact(read_req(1, 4, 1), 7, 100).empty());
    EXPECT_EQ(line->transact(read_req(5, 1021, 1), 7), with_crc({5, 3, 2, 0, 5}));
    EXPECT_EQ(bus.drive(5), drive);
    EXPECT_EQ(bus.drive(1), nullptr);
    // The unlock is spent by one change.
    EXPECT_EQ(line->transact(write1(5, 1021, 6), 5), exception(5, 6, 4));
    // A wrong word locks again.
    EXPECT_EQ(line->transact(write1(5, 1020, 1), 5), exception(5, 6, 3));
    EXPECT_EQ(line->transact(write1(5, 1021, 6), 5), exception(5, 6, 4));
}

TEST_F(FunctionTest, VendorOnPlainRegistersWritesThenReads) {
    Bytes reply = line->transact(vendor(1, 3000, 3, {0x11, 0x22, 0x33, 0x44}), 11);
    // Two registers are written and three are read from the same start, so the third, 3002, still
    // holds 0. Three header bytes, 6 of data and 2 of CRC make 11.
    EXPECT_EQ(reply, with_crc({1, 0x64, 6, 0x11, 0x22, 0x33, 0x44, 0, 0}));
    EXPECT_EQ(drive->get_register(3001), 0x3344);
}

TEST_F(FunctionTest, VendorFunction184) {
    // fn 5, arg16 0x0002, arg32 7: result16 = 5 * 0x100 + 0x02, result32 = 8.
    Bytes reply = line->transact(vendor(1, 184, 3, {0, 5, 0, 2, 0, 0, 0, 7}), 11);
    EXPECT_EQ(reply, with_crc({1, 0x64, 6, 0x05, 0x02, 0, 0, 0, 8}));
    // Only the low byte of arg16 is used, so 0x1234 gives 0xFF34, and 0xFFFFFFFF + 1 wraps to 0.
    reply = line->transact(vendor(1, 184, 3, {0, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}), 11);
    EXPECT_EQ(reply, with_crc({1, 0x64, 6, 0xFF, 0x34, 0, 0, 0, 0}));
}

TEST_F(FunctionTest, VendorSetParameter183) {
    Bytes reply = line->transact(vendor(1, 183, 1, {0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), 7);
    EXPECT_EQ(reply, with_crc({1, 0x64, 2, 0, 0}));
    EXPECT_EQ(drive->get_parameter(1), -1);
    // The first word is the parameter index; 0x0100 is 256, which is out of range and refused with
    // 3.
    EXPECT_EQ(line->transact(vendor(1, 183, 1, {0x01, 0x00, 0, 0, 0, 1}), 5),
              exception(1, 0x64, 3));
}

TEST_F(FunctionTest, FlashEraseAndWrite) {
    EXPECT_EQ(drive->get_register(282), 0);
    EXPECT_EQ(drive->get_register(283), 1);
    EXPECT_EQ(line->transact(vendor(1, 284, 1, {0, 1}), 7), with_crc({1, 0x64, 2, 0, 0}));
    // The erase swaps the two flags, 282 to 1 and 283 to 0; the write further down swaps them
    // back.
    EXPECT_EQ(line->transact(read_req(1, 282, 2), 9), with_crc({1, 3, 4, 0, 1, 0, 0}));

    // The block is a 4-byte address, 0x00010000, a 2-byte length, 3, and a data field padded to 64
    // bytes, 70 in all. The padding must not be written: the fourth byte read back is still 0xFF.
    Bytes block{0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x0B, 0x0C};
    block.resize(70, 0);
    EXPECT_EQ(line->transact(vendor(1, 285, 1, block), 7), with_crc({1, 0x64, 2, 0, 0}));
    EXPECT_EQ(drive->read_flash(0x10000, 4), (Bytes{0x0A, 0x0B, 0x0C, 0xFF}));
    EXPECT_EQ(drive->get_register(282), 0);
    EXPECT_EQ(drive->get_register(283), 1);

    Bytes too_long = block;
    // 65 is one more than the data field holds.
    too_long[5] = 65;
    EXPECT_EQ(line->transact(vendor(1, 285, 1, too_long), 5), exception(1, 0x64, 3));
    Bytes past_end = block;
    past_end[1] = 0x04;  // 0x00040000 is the end of the flash
    EXPECT_EQ(line->transact(vendor(1, 285, 1, past_end), 5), exception(1, 0x64, 2));
    // Here the block itself is 2 bytes short of the fixed 70.
    EXPECT_EQ(line->transact(vendor(1, 285, 1, Bytes(68, 0)), 5), exception(1, 0x64, 3));
}

TEST_F(FunctionTest, RebootIsSendOnlyThenSilentThenBackWithRomValues) {
    drive->set_reboot_ms(150);
    drive->set_rom_parameter(2, 77);
    // ROM and working values differ on purpose, so the 77 read after the restart can only have
    // come from ROM.
    drive->set_parameter(2, 5);
    command(2033, 1);
    EXPECT_TRUE(line->transact(vendor(1, 287, 0, {0, 1}), SIZE_MAX, 100).empty());
    EXPECT_TRUE(drive->rebooting());
    // The waits of 100 and 30 ms add up to less than the 150 ms restart; lengthening either could
    // let the drive answer here.
    EXPECT_TRUE(line->transact(read_req(1, 4, 1), 7, 30).empty());
    ASSERT_TRUE(eventually([&] { return line->transact(read_req(1, 4, 1), 7, 30).size() == 7; }));
    EXPECT_EQ(drive->reboots(), 1u);
    EXPECT_FALSE(drive->in_boot_rom());
    EXPECT_EQ(drive->get_parameter(2), 77);
    EXPECT_EQ(drive->state().status & zetsim::kServoOn, 0u);

    EXPECT_TRUE(line->transact(vendor(1, 286, 0, {0, 1}), SIZE_MAX, 50).empty());
    ASSERT_TRUE(eventually([&] { return !drive->rebooting(); }));
    // 286 also restarts the drive but leaves it in the boot ROM, unlike 287 above.
    EXPECT_TRUE(drive->in_boot_rom());
}

TEST_F(FunctionTest, TwoDrivesKeepTheirOwnRegisters) {
    zetsim::Drive& two = bus.add_drive(2);
    // Adding a number that exists returns the drive already there, not a fresh one.
    EXPECT_EQ(&bus.add_drive(2), &two);
    line->transact(write1(2, 3000, 22), 8);
    line->transact(write1(1, 3000, 11), 8);
    EXPECT_EQ(two.get_register(3000), 22);
    EXPECT_EQ(drive->get_register(3000), 11);
}

}  // namespace
