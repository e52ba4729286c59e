// zet table: the CSV format against the drive's item registers, and running items.
#include <gtest/gtest.h>

#include "zet_fixture.h"

namespace zettest {
namespace {

// An item takes 32 registers, so item 4 starts at 10000 + 128 = 10128.
constexpr uint16_t ItemRegister(int item) { return static_cast<uint16_t>(10000 + 32 * item); }

// The number in a column name is the field's byte offset in the record, and half of it is the
// register: w12 is register 6 and w56 register 28. A dw field takes two registers, a w field one.
const char kHeader[] =
    "item,dw0,dw4,dw8,w12,w14,w16,w18,w20,w22,w24,w26,w28,w30,w32,w34,w36,w38,dw40,w44,w46,dw48,"
    "dw52,w56\n";

// Registers of an item whose every field has its own value: field k holds k + 1
// (dw0 = -2 to show the sign); registers 29 to 31 hold junk no field shows.
std::vector<uint16_t> DistinctItem() {
    // A dw field has its high word first, so 0x0001, 0x0000 in dw40 reads 65536. dw40 and dw48
    // leave the k + 1 pattern: the first shows swapped words, the second is the smallest signed
    // 32-bit value.
    return {0xFFFF, 0xFFFE, 0,      2,      0,  3,  4,  5,      6,      7,      8,
            9,      10,     11,     12,     13, 14, 15, 16,     17,     0x0001, 0x0000,
            19,     20,     0x8000, 0x0000, 0,  22, 23, 0xAAAA, 0xBBBB, 0xCCCC};
}
// DistinctItem as the row of item 4: the item number, then the 23 fields in header order, with dw0
// and dw48 shown signed.
const char kDistinctRow[] =
    "4,-2,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,65536,19,20,-2147483648,22,23\n";

TEST_F(ZetTest, TableDumpWritesTheHeaderAndOneRowPerItemInRecordOrder) {
    drive(1).set_registers(ItemRegister(4), DistinctItem());
    // Item 3 was never set in this test, so its row is all zeros and shows that unused items are
    // written too.
    const Outcome o = Zet({"table", "dump", "--items", "3-4"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, std::string(kHeader) + "3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n" +
                         kDistinctRow);

    const Outcome toFile = Zet({"table", "dump", dir().File("t.csv"), "--items", "4"});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(ReadFile(dir().File("t.csv")), std::string(kHeader) + kDistinctRow);

    // Default: items 0 to 31.
    const Outcome all = Zet({"table", "dump"});
    // One header line and 32 item rows make 33 line ends.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 33);
}

TEST_F(ZetTest, TableLoadWritesEveryFieldToTheDrive) {
    WriteFile(dir().File("in.csv"), std::string(kHeader) + kDistinctRow);
    const Outcome o = Zet({"table", "load", dir().File("in.csv")});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(o.out.find("wrote 1 item from") != std::string::npos) << o.out;
    std::vector<uint16_t> expected = DistinctItem();
    expected[29] = expected[30] = expected[31] = 0;  // no field: written as 0
    EXPECT_EQ(drive(1).get_registers(ItemRegister(4), 32), expected);
    // A whole row needs no read of the item first.
    EXPECT_TRUE(RequestsOf(0x03).empty());
}

TEST_F(ZetTest, TableLoadTakesColumnsInAnyOrderAndKeepsWhatTheFileLeavesOut) {
    drive(1).set_registers(ItemRegister(1), DistinctItem());
    drive(1).set_registers(ItemRegister(2), DistinctItem());
    // The file mixes what a load has to accept: CRLF ends, a comment, an empty line, a quoted
    // name, blanks around cells, capitals in names and a hexadecimal number. Its columns are w12,
    // item, dw0, so the first row sets w12 = 700 and dw0 = 16 in item 1.
    WriteFile(dir().File("part.csv"),
              "# a partial table, as a spreadsheet might save it\r\n"
              "\r\n"
              "W12, \"Item\" ,dw0\r\n"
              "700,1,0x10\r\n"
              ",2,-7\r\n");
    const Outcome o = Zet({"table", "load", dir().File("part.csv"), "--save"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(o.out.find("wrote 2 items") != std::string::npos) << o.out;
    EXPECT_TRUE(o.out.find("position table saved to ROM") != std::string::npos) << o.out;

    std::vector<uint16_t> one = DistinctItem();
    // dw0 fills registers 0 and 1 and w12 is register 6; the other fields keep their earlier
    // values, and the three registers without a field become 0.
    one[0] = 0, one[1] = 0x10, one[6] = 700, one[29] = one[30] = one[31] = 0;
    EXPECT_EQ(drive(1).get_registers(ItemRegister(1), 32), one);
    std::vector<uint16_t> two = DistinctItem();
    // -7 is 0xFFFFFFF9, split into 0xFFFF and 0xFFF9. The w12 cell of this row is empty, which
    // keeps the drive's value 4 and does not write 0.
    two[0] = 0xFFFF, two[1] = 0xFFF9, two[29] = two[30] = two[31] = 0;
    EXPECT_EQ(drive(1).get_registers(ItemRegister(2), 32), two);
    // With --save the ROM copy has to match the registers, kept fields included.
    EXPECT_EQ(drive(1).get_rom_item(2), two);
}

TEST_F(ZetTest, ADumpLoadsBackUnchanged) {
    drive(1).set_registers(ItemRegister(0), DistinctItem());
    drive(1).set_registers(ItemRegister(5), {0, 100, 0, 200});
    ASSERT_EQ(Zet({"table", "dump", dir().File("saved.csv"), "--items", "0-5"}).exitCode, 0);
    // Every register is overwritten between dump and load, so the second dump can match the first
    // only if the load wrote each field back.
    for (int i = 0; i <= 5; ++i)
        drive(1).set_registers(ItemRegister(i), std::vector<uint16_t>(32, 0x5555));
    ASSERT_EQ(Zet({"table", "load", dir().File("saved.csv")}).exitCode, 0);
    const Outcome again = Zet({"table", "dump", "--items", "0-5"});
    EXPECT_EQ(again.out, ReadFile(dir().File("saved.csv")));
}

TEST_F(ZetTest, TableLoadRefusesContentItCannotTakeNamingTheLine) {
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no header", "", ": no header line"},
        {"no item column", "dw0,dw4\n1,2\n", ":1: the header has no column item"},
        {"unknown column", "item,dw0,speed\n", ":1: unknown column 'speed'"},
        {"column twice", "item,dw0,DW0\n", ":1: the column DW0 appears twice"},
        {"short row", "item,dw0,dw4\n0,1\n", ":2: 2 cells where the header has 3"},
        {"long row", "item,dw0\n0,1,2\n", ":2: 3 cells where the header has 2"},
        {"empty item", "item,dw0\n,5\n", ":2: the item number is empty"},
        {"negative item", "item,dw0\n-1,5\n", ":2: item: -1 is out of range"},
        {"item twice", "item,dw0\n3,1\n# again\n3,2\n", ":4: item 3 appears twice"},
        {"w too big", "item,w14\n0,65536\n", ":2: w14: 65536 is out of range 0 to 65535"},
        {"w negative", "item,w14\n0,-1\n", ":2: w14: -1 is out of range"},
        {"dw too big", "item,dw8\n0,4294967296\n", ":2: dw8: 4294967296 is out of range"},
        {"not a number", "item,dw8\n0,12abc\n", ":2: dw8: '12abc' is not a number"},
        {"no rows", "item,dw0\n", ": no items after the header"},
    };
    for (const auto& c : cases) {
        WriteFile(dir().File("bad.csv"), c.text);
        const Outcome o = Zet({"table", "load", dir().File("bad.csv")});
        EXPECT_EQ(o.exitCode, 6) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find(dir().File("bad.csv") + c.message), std::string::npos)
            << c.name << ": " << o.err;
    }
    // None of the refused files caused a write (function 0x10), not even "item twice", whose first
    // row is valid: the whole file is checked before the first item is sent.
    EXPECT_TRUE(RequestsOf(0x10).empty());
}

TEST_F(ZetTest, TableLoadReadsStandardInput) {
    WriteFile(dir().File("stdin.csv"), "item,dw0\n9,-9\n");
    // The file name "-" stands for standard input, which ZetBare connects to the prepared file.
    const Outcome o = ZetBare({"--device", bus().device_path(), "table", "load", "-"}, 60000,
                              dir().File("stdin.csv"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // -9 as a 32-bit word is 0xFFFFFFF7.
    EXPECT_EQ(drive(1).get_register32(ItemRegister(9)), 0xFFFFFFF7u);
}

TEST_F(ZetTest, TableSetChangesOnlyTheNamedFields) {
    drive(1).set_registers(ItemRegister(6), DistinctItem());
    const Outcome o = Zet({"table", "set", "6", "dw4=-5", "w56=0xFFFF"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The values are echoed in decimal whatever their form on the command line: 0xFFFF comes back
    // as 65535.
    EXPECT_EQ(o.out, "item 6: dw4=-5 w56=65535\n");
    std::vector<uint16_t> expected = DistinctItem();
    // dw4 = -5 is 0xFFFB in register 3 under a high word of 0xFFFF, and w56 is register 28. The
    // other fields keep their values.
    expected[2] = 0xFFFF, expected[3] = 0xFFFB, expected[28] = 0xFFFF,
    expected[29] = expected[30] = expected[31] = 0;
    EXPECT_EQ(drive(1).get_registers(ItemRegister(6), 32), expected);
}

TEST_F(ZetTest, TableRunMovesToTheItemsTargetInEachMode) {
    // The servo is switched on once for all cases, and each case starts from the position where
    // the one before it ended.
    ASSERT_EQ(Zet({"servo", "on"}).exitCode, 0);
    const struct {
        const char* mode;
        int32_t target;
    } cases[] = {{"1", 4000}, {"2", -3000}, {"3", 1500}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            Zet({"table", "set", "12", "dw0=" + std::to_string(c.target), "dw4=100000", "w12=0"})
                .exitCode,
            0);
        const Outcome o = Zet({"table", "run", "12", "--mode", c.mode, "--wait"});
        ASSERT_EQ(o.exitCode, 0) << c.mode << o.err;
        EXPECT_NE(o.out.find("item 12 done, in position at " + std::to_string(c.target)),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(drive(1).state().actual_pos, c.target) << c.mode;
        // The run request: item 12 and the mode, to registers 2038-2039.
        const std::vector<zetsim::Request> writes = RequestsOf(0x10);
        // The run request is the last write of the command. In a Modbus write of several
        // registers, bytes 2 and 3 are the first register and the data starts at byte 7, after the
        // count and the byte count, so two registers need at least 11 bytes.
        ASSERT_FALSE(writes.empty());
        const std::vector<uint8_t>& f = writes.back().bytes;
        ASSERT_GE(f.size(), 11u);
        EXPECT_EQ((f[2] << 8) | f[3], 2038);
        EXPECT_EQ((f[7] << 8) | f[8], 12);
        EXPECT_EQ((f[9] << 8) | f[10], std::stoi(c.mode));
        // Without the clear, writes of an earlier mode could stand in for a run request that was
        // not sent.
        bus().clear_requests();
    }
}

}  // namespace
}  // namespace zettest
