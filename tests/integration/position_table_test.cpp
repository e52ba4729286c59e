// Position table through the public functions, against the simulated drive 1
// on port 3: the 58-byte item record against its 32-register wire image,
// single fields by selector, ROM save and reload, running items.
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
using zmtest::Hex;
using zmtest::LinesOf;
using zmtest::WithCrc;

using PositionTableTest = DriveBusTest;

// The record's fields in register order: byte offset and width, as the drive
// lays them out (32-bit fields upper half first).
struct Field {
    // Halved, this is the field's register within the item, so offset 40 starts at register 20.
    // The same number serves as the selector of the single-field functions.
    unsigned offset;
    // A wide field takes four bytes and two registers, any other field two bytes and one register.
    bool wide;
};
// The six wide and seventeen narrow fields cover bytes 0 to 57 without a gap: 6 x 4 + 17 x 2 = 58.
// They fill registers 0 to 28 of an item. A field dropped from this table would go unchecked by
// the helpers that loop over it.
const Field kFields[] = {
    {0, true},   {4, true},   {8, true},   {12, false}, {14, false}, {16, false},
    {18, false}, {20, false}, {22, false}, {24, false}, {26, false}, {28, false},
    {30, false}, {32, false}, {34, false}, {36, false}, {38, false}, {40, true},
    {44, false}, {46, false}, {48, true},  {52, true},  {56, false},
};

// Copies the bytes out with memcpy, so no alignment is assumed and the value is in the host's byte
// order. A 16-bit field widens with zeros: 0xFFFF comes back as 65535, not -1.
std::uint32_t FieldValue(const ZET_PosTableItem& item, const Field& f) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(&item);
    if (f.wide) {
        std::uint32_t v;
        std::memcpy(&v, base + f.offset, 4);
        return v;
    }
    std::uint16_t v;
    std::memcpy(&v, base + f.offset, 2);
    return v;
}

// A record whose every field holds a different value with every byte distinct.
ZET_PosTableItem DistinctItem() {
    // Starts uninitialised; the loop over kFields gives the record its bytes. That matters because
    // later tests compare such records whole with memcmp.
    ZET_PosTableItem item;
    auto* base = reinterpret_cast<std::uint8_t*>(&item);
    for (const Field& f : kFields) {
        if (f.wide) {
            // Offset 4 gives 0x80040104. The two halves differ, so registers stored in the wrong
            // order change the value.
            const std::uint32_t v = 0x80000000u | (f.offset << 16) | (0x100u + f.offset);
            std::memcpy(base + f.offset, &v, 4);
        } else {
            // Offset 12 gives 0x8C7F. The high byte carries the offset and differs from the low
            // one, so swapped bytes or a neighbouring field's value show up.
            const std::uint16_t v = static_cast<std::uint16_t>(0x8000u | (f.offset << 8) | 0x7F);
            std::memcpy(base + f.offset, &v, 2);
        }
    }
    return item;
}

// The 32 registers of an item as the drive holds them.
std::vector<std::uint16_t> RegistersOf(const ZET_PosTableItem& item) {
    // The last field, at offset 56, lands in register 28, so registers 29 to 31 keep this zero.
    std::vector<std::uint16_t> regs(32, 0);
    for (const Field& f : kFields) {
        const std::uint32_t v = FieldValue(item, f);
        if (f.wide) {
            // The upper half goes into the lower-numbered register: 100000 (0x000186A0) at offset
            // 40 gives register 20 = 0x0001 and register 21 = 0x86A0.
            regs[f.offset / 2] = static_cast<std::uint16_t>(v >> 16);
            regs[f.offset / 2 + 1] = static_cast<std::uint16_t>(v);
        } else {
            regs[f.offset / 2] = static_cast<std::uint16_t>(v);
        }
    }
    return regs;
}

// Goes field by field with EXPECT rather than memcmp, so one run reports every field that differs,
// each with its offset.
void ExpectSameItem(const ZET_PosTableItem& got, const ZET_PosTableItem& want) {
    for (const Field& f : kFields)
        EXPECT_EQ(FieldValue(got, f), FieldValue(want, f)) << "field at offset " << f.offset;
}

// Items lie 32 registers apart, so item 7 starts at 10224. The cast keeps the low 16 bits, as the
// wire address does.
std::uint16_t ItemBase(int item) { return static_cast<std::uint16_t>(10000 + 32 * item); }

TEST_F(PositionTableTest, WriteItemSendsTheWireImage) {
    ZET_PosTableItem item;
    // The fields not set below must be zero, because the whole record is compared on the wire.
    std::memset(&item, 0, sizeof item);
    item.dw0 = -1;
    item.dw4 = 1;
    item.w12 = 0x0102;
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 0, &item), RETURN_OK);
    // Slave 1, function 0x10, start 0x2710 = 10000, 0x20 registers, 0x40 data bytes. Then follow
    // dw0, dw4, dw8 and w12, each most significant byte first.
    Bytes frame = {0x01, 0x10, 0x27, 0x10, 0x00, 0x20, 0x40, 0xFF, 0xFF, 0xFF, 0xFF,
                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02};
    // Fourteen of the 64 data bytes are spelled out above; the other 50 are the remaining fields
    // and the three spare registers.
    frame.resize(frame.size() + 50, 0x00);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc(frame)));
}

TEST_F(PositionTableTest, WriteItemPutsEveryFieldInItsRegisters) {
    const ZET_PosTableItem item = DistinctItem();
    // Filled with a nonzero pattern first, so a register the write skipped would still hold 0xEEEE
    // and the zeros in the spare ones must come from the write.
    drive().set_registers(ItemBase(7), std::vector<std::uint16_t>(32, 0xEEEE));
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 7, &item), RETURN_OK);
    // Registers 29 to 31 belong to no field and are written as 0.
    EXPECT_EQ(drive().get_registers(ItemBase(7), 32), RegistersOf(item));
    EXPECT_EQ(Requests().size(), 1u);  // one transaction for the whole item
}

TEST_F(PositionTableTest, ReadItemFillsEveryFieldAndIgnoresTheSpareRegisters) {
    const ZET_PosTableItem want = DistinctItem();
    std::vector<std::uint16_t> regs = RegistersOf(want);
    regs[29] = regs[30] = regs[31] = 0xEEEE;
    drive().set_registers(ItemBase(9), regs);
    ZET_PosTableItem got;
    // No field of the expected record equals this fill pattern, so a field the read left out would
    // fail the comparison.
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(ZET_PosTableReadItem(kPort, 1, 9, &got), RETURN_OK);
    ExpectSameItem(got, want);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(WithCrc({0x01, 0x03, Hi(ItemBase(9)), Lo(ItemBase(9)), 0x00, 0x20})));
}

TEST_F(PositionTableTest, WrittenItemReadsBackTheSame) {
    ZET_PosTableItem item;
    std::memset(&item, 0, sizeof item);
    item.dw0 = -1;
    item.dw4 = 1;
    item.w12 = 0x0102;
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 0, &item), RETURN_OK);
    // Changes only the spare registers after the write; the values read back must not depend on
    // them.
    drive().set_registers(ItemBase(0) + 29, {0x1111, 0x2222, 0x3333});
    ZET_PosTableItem back;
    std::memset(&back, 0x77, sizeof back);
    ASSERT_EQ(ZET_PosTableReadItem(kPort, 1, 0, &back), RETURN_OK);
    ExpectSameItem(back, item);
}

TEST_F(PositionTableTest, ItemNumbersAddressModulo65536) {
    struct Case {
        int32_t item;
        // The low 16 bits of the start register. Item 1736 gives 10000 + 55552 = 65552 = 0x10010,
        // sent as 0x0010; item -1 gives 9968 = 0x26F0; item 2048 adds exactly 65536 and lands on
        // item 0 again.
        std::uint16_t start;
    };
    // 10000 + 32 x item, computed in 32 bits and sent as 16.
    const Case cases[] = {{0, 0x2710},  {5, 0x27B0},         {1736, 0x0010},
                          {-1, 0x26F0}, {65536 + 5, 0x27B0}, {2048, 0x2710}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // OnlyRequest() accepts exactly one request, so those of earlier rounds have to go first.
        ClearRequests();
        ZET_PosTableItem item;
        ASSERT_EQ(ZET_PosTableReadItem(kPort, 1, c.item, &item), RETURN_OK);
        EXPECT_EQ(Hex(OnlyRequest()),
                  Hex(WithCrc({0x01, 0x03, Hi(c.start), Lo(c.start), 0x00, 0x20})));
    }
}

TEST_F(PositionTableTest, NullRecordReadsAndWritesZeros) {
    ZET_SetLogLevel(3);
    // With these values in the drive, zeros in the read's log line cannot have come from the
    // registers, and zeros in the drive afterwards must have come from the null write.
    drive().set_registers(ItemBase(3), std::vector<std::uint16_t>(32, 0xABCD));
    // A null record does not stop the call: the request still goes out and the result is
    // RETURN_OK.
    ASSERT_EQ(ZET_PosTableReadItem(kPort, 1, 3, nullptr), RETURN_OK);
    EXPECT_EQ(Requests().size(), 1u);

    ClearRequests();
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 3, nullptr), RETURN_OK);
    Bytes frame = {0x01, 0x10, Hi(ItemBase(3)), Lo(ItemBase(3)), 0x00, 0x20, 0x40};
    // Seven header bytes and 64 data bytes, all zero: a null record is sent as an empty item, not
    // refused.
    frame.resize(frame.size() + 64, 0x00);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc(frame)));
    EXPECT_EQ(drive().get_registers(ItemBase(3), 32), std::vector<std::uint16_t>(32, 0));

    // Closing the port flushes the log, so this comes after the last call on it.
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableReadItem"),
              std::vector<std::string>{
                  "ZET_PosTableReadItem(P3, S1, 3, [0, 0, 0, 0, 0, 0, ...]) return 0"});
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableWriteItem"),
              std::vector<std::string>{
                  "ZET_PosTableWriteItem(P3, S1, 3, [0, 0, 0, 0, 0, 0, ...]) return 0"});
}

TEST_F(PositionTableTest, WholeItemLinesShowTheFirstSixFields) {
    ZET_SetLogLevel(3);
    ZET_PosTableItem item;
    std::memset(&item, 0, sizeof item);
    item.dw0 = -5;
    item.dw4 = 70000;
    item.dw8 = 3;
    item.w12 = 0xFFFF;  // widened with zeros
    item.w14 = 1;
    item.w16 = 250;
    item.w18 = 9;  // not shown
    // The item number is reduced to 16 bits before it is logged: 65540 appears as 4 in the line
    // expected below.
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 65536 + 4, &item), RETURN_OK);

    // A failed read leaves the record as it was, and the line shows it.
    drive().set_faults(zmfaults::Silent());
    ZET_PosTableItem before = item;
    // Makes this record differ from the one written above, so 42 in the log line shows that the
    // caller's own record was printed.
    before.dw0 = 42;
    ZET_PosTableItem got = before;
    EXPECT_EQ(ZET_PosTableReadItem(kPort, 1, 4, &got), RETURN_R_NORESPONSE);
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);

    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableWriteItem"),
              std::vector<std::string>{
                  "ZET_PosTableWriteItem(P3, S1, 4, [-5, 70000, 3, 65535, 1, 250, ...]) return 0"});
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableReadItem"),
              std::vector<std::string>{
                  "ZET_PosTableReadItem(P3, S1, 4, [42, 70000, 3, 65535, 1, 250, ...]) return 6"});
}

TEST_F(PositionTableTest, ReadOneItemReadsTheFieldsRegisters) {
    struct Case {
        int32_t item;
        // Byte offset of the field in the record. The start register is 10000 + 32 x item +
        // selector / 2.
        int32_t selector;
        std::uint16_t start;
        std::uint16_t count;
        std::vector<std::uint16_t> regs;
        int32_t value;
    };
    // Item 2, selector 56 gives 10000 + 64 + 28 = 10092. For a wide field the first register is
    // the upper half, so 0x0001 and 0x86A0 make 100000.
    const Case cases[] = {
        {0, 12, 10006, 1, {0x0102}, 258},
        {0, 40, 10020, 2, {0x0001, 0x86A0}, 100000},
        {0, 0, 10000, 2, {0xFFFF, 0xFFFE}, -2},
        {2, 56, 10000 + 64 + 28, 1, {0xFFFF}, 65535},  // 16-bit fields widen with zeros
        {2, 44, 10000 + 64 + 22, 1, {0x8001}, 0x8001},
        {1, 52, 10000 + 32 + 26, 2, {0x1234, 0x5678}, 0x12345678},
        {1, 65536 + 38, 10000 + 32 + 19, 1, {0x0042}, 0x42},  // low 16 bits of the selector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        drive().set_registers(c.start, c.regs);
        ClearRequests();
        // All four bytes start nonzero, so a 16-bit field stored into only half of the variable
        // would not give the expected value.
        int32_t value = 0x5A5A5A5A;
        ASSERT_EQ(ZET_PosTableReadOneItem(kPort, 1, c.item, c.selector, &value), RETURN_OK);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(Hex(OnlyRequest()),
                  Hex(WithCrc({0x01, 0x03, Hi(c.start), Lo(c.start), 0x00, Lo(c.count)})));
    }
}

TEST_F(PositionTableTest, WriteOneItemWritesTheFieldsRegisters) {
    ZET_SetLogLevel(1);
    // A 16-bit field goes as function 0x06 with the low 16 bits.
    ASSERT_EQ(ZET_PosTableWriteOneItem(kPort, 1, 0, 14, 65536 + 3), RETURN_OK);
    // Register 0x2717 is 10000 + 14 / 2 = 10007, and 65539 = 0x10003 goes out as 0x0003.
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x06, 0x27, 0x17, 0x00, 0x03})));
    EXPECT_EQ(drive().get_register(10007), 3);

    // A 32-bit field as function 0x10, most significant byte first.
    ClearRequests();
    ASSERT_EQ(ZET_PosTableWriteOneItem(kPort, 1, 2, 48, -2), RETURN_OK);
    const unsigned reg = 10000 + 64 + 24;
    EXPECT_EQ(
        Hex(OnlyRequest()),
        Hex(WithCrc({0x01, 0x10, Hi(reg), Lo(reg), 0x00, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFE})));
    EXPECT_EQ(drive().get_register32(static_cast<std::uint16_t>(reg)), 0xFFFFFFFEu);

    const std::vector<std::string> lines =
        LinesOf(Texts(CloseAndReadLog()), "ZET_PosTableWriteOneItem");
    // The log shows the value as the caller passed it, 65539, not the 3 that was sent.
    const std::vector<std::string> expected = {
        "ZET_PosTableWriteOneItem(P3, S1, 0, 14, 65539) return 0",
        "ZET_PosTableWriteOneItem(P3, S1, 2, 48, -2) return 0",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(PositionTableTest, SelectorsThatNameNoFieldAreRefusedWithoutTraffic) {
    ZET_SetLogLevel(3);
    // Inside a 32-bit field, odd, past the record.
    const int32_t selectors[] = {2, 6, 10, 42, 50, 54, 13, 1, 57, 58, 60, 64, 0xFFFF};
    // Checked after each pair of calls below: a refused read must leave the caller's variable
    // alone.
    int32_t value = 1234;
    for (int32_t s : selectors) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ZET_PosTableReadOneItem(kPort, 1, 0, s, &value), RETURN_COMMAND_ERROR);
        EXPECT_EQ(ZET_PosTableWriteOneItem(kPort, 1, 0, s, 7), RETURN_COMMAND_ERROR);
        EXPECT_EQ(value, 1234);
    }
    // The refusal comes before anything is sent, although its code is the one a refusing drive
    // also produces.
    EXPECT_TRUE(Requests().empty());
    // The lines are still written.
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    const std::vector<std::string> reads = LinesOf(texts, "ZET_PosTableReadOneItem");
    // Stops the test here if lines are missing, because the next check indexes into the list.
    ASSERT_EQ(reads.size(), sizeof selectors / sizeof selectors[0]);
    EXPECT_EQ(reads[3], "ZET_PosTableReadOneItem(P3, S1, 0, 42, [1234]) return 130");
    const std::vector<std::string> writes = LinesOf(texts, "ZET_PosTableWriteOneItem");
    ASSERT_EQ(writes.size(), sizeof selectors / sizeof selectors[0]);
    // Index 12 is the last selector, 0xFFFF, printed as 65535. RETURN_COMMAND_ERROR appears as
    // 130.
    EXPECT_EQ(writes[12], "ZET_PosTableWriteOneItem(P3, S1, 0, 65535, 7) return 130");
}

TEST_F(PositionTableTest, RunItemWritesItemAndRunMode) {
    ZET_SetLogLevel(2);
    struct Case {
        const char* what;
        // The call is stored, not made, while the table is built, so each one runs after its own
        // ClearRequests().
        std::function<int32_t()> call;
        std::uint16_t item;
        std::uint16_t mode;
    };
    // Mode 1 is expected from the plain run, 3 from a single run with a nonzero flag and 2 with
    // flag 0. Item 65541 is reduced to 5, as in the table addresses.
    const Case cases[] = {
        {"run 5", [] { return ZET_PosTableRunItem(kPort, 1, 5); }, 5, 1},
        {"run 65536 + 5", [] { return ZET_PosTableRunItem(kPort, 1, 65536 + 5); }, 5, 1},
        {"single, flag 1", [] { return ZET_PosTableSingleRunItem(kPort, 1, 1, 5); }, 5, 3},
        {"single, flag 0", [] { return ZET_PosTableSingleRunItem(kPort, 1, 0, 5); }, 5, 2},
        // Every bit of the flag counts, not only the low byte.
        {"single, flag 256", [] { return ZET_PosTableSingleRunItem(kPort, 1, 256, 7); }, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRequests();
        ASSERT_EQ(c.call(), RETURN_OK);
        // Item number and mode go out in one request, as two registers from 0x07F6, so the drive
        // never gets one without the other.
        EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x10, 0x07, 0xF6, 0x00, 0x02, 0x04,
                                                   Hi(c.item), Lo(c.item), 0x00, Lo(c.mode)})));
    }
    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    const std::vector<std::string> runs = {"ZET_PosTableRunItem(P3, S1, 5) return 0",
                                           "ZET_PosTableRunItem(P3, S1, 5) return 0"};
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableRunItem"), runs);
    const std::vector<std::string> singles = {"ZET_PosTableSingleRunItem(P3, S1, 1, 5) return 0",
                                              "ZET_PosTableSingleRunItem(P3, S1, 0, 5) return 0",
                                              "ZET_PosTableSingleRunItem(P3, S1, 256, 7) return 0"};
    EXPECT_EQ(LinesOf(texts, "ZET_PosTableSingleRunItem"), singles);
}

TEST_F(PositionTableTest, TableSavedToROMComesBackOnReload) {
    ZET_PosTableItem saved = DistinctItem();
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 1, &saved), RETURN_OK);
    ClearRequests();
    ASSERT_EQ(ZET_PosTableWriteROM(kPort, 1), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(WithCrc({0x01, 0x06, 0x07, 0xF5, Hi(ZET_STORE_WORD), Lo(ZET_STORE_WORD)})));

    // Overwrites item 1 with zeros in the drive. Without this step the final comparison would pass
    // even if the reload did nothing.
    ASSERT_EQ(ZET_PosTableWriteItem(kPort, 1, 1, nullptr), RETURN_OK);
    ClearRequests();
    ASSERT_EQ(ZET_PosTableReadROM(kPort, 1), RETURN_OK);
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(WithCrc({0x01, 0x06, 0x08, 0x2B, Hi(ZET_LOAD_WORD), Lo(ZET_LOAD_WORD)})));

    ZET_PosTableItem back;
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(ZET_PosTableReadItem(kPort, 1, 1, &back), RETURN_OK);
    ExpectSameItem(back, saved);
}

TEST_F(PositionTableTest, ROMCommandsWaitLongerThanAnOrdinaryCommand) {
    // The fixture's line allows 400 ms of extra latency, under which the 300 ms delay below would
    // not time out. The wrapper ends the test if reopening the port fails.
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    // Saving may take up to 2 s, reloading up to 5 s; ordinary writes 100 ms.
    drive().set_faults(zmfaults::Delayed(1200));
    EXPECT_EQ(ZET_PosTableWriteROM(kPort, 1), RETURN_OK);
    // Longer than the 2 s allowed for saving, so this passes only if reloading has a longer budget
    // of its own.
    drive().set_faults(zmfaults::Delayed(3000));
    EXPECT_EQ(ZET_PosTableReadROM(kPort, 1), RETURN_OK);
    // Three times an ordinary command's 100 ms, yet well inside both ROM budgets.
    drive().set_faults(zmfaults::Delayed(300));
    EXPECT_EQ(ZET_PosTableRunItem(kPort, 1, 0), RETURN_R_NORESPONSE);
}

TEST_F(PositionTableTest, FailuresPassThroughAndStoreNothing) {
    drive().set_faults(zmfaults::Silent());
    int32_t value = 99;
    // Selector 0 is a 32-bit field and selector 12 a 16-bit one, so both widths are tried without
    // an answer.
    EXPECT_EQ(ZET_PosTableReadOneItem(kPort, 1, 0, 0, &value), RETURN_R_NORESPONSE);
    EXPECT_EQ(ZET_PosTableReadOneItem(kPort, 1, 0, 12, &value), RETURN_R_NORESPONSE);
    EXPECT_EQ(value, 99);

    // The drive refusing the item's registers.
    drive().set_faults(
        zmfaults::Refusing(2, ItemBase(2), static_cast<std::uint16_t>(ItemBase(2) + 31)));
    ZET_PosTableItem item = DistinctItem();
    // Kept to compare all bytes after each failed read; a partly filled record would show.
    const ZET_PosTableItem before = item;
    EXPECT_EQ(ZET_PosTableReadItem(kPort, 1, 2, &item), RETURN_COMMAND_ERROR);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
    EXPECT_EQ(ZET_PosTableWriteItem(kPort, 1, 2, &item), RETURN_COMMAND_ERROR);
    EXPECT_EQ(ZET_PosTableWriteOneItem(kPort, 1, 2, 8, 1), RETURN_COMMAND_ERROR);
    EXPECT_EQ(ZET_PosTableReadOneItem(kPort, 1, 2, 56, &value), RETURN_COMMAND_ERROR);
    EXPECT_EQ(value, 99);

    // Replaces the refusing fault. The drive now answers, but a reply that fails its checksum must
    // not reach the record either.
    drive().set_faults(zmfaults::BadCrc());
    EXPECT_EQ(ZET_PosTableReadItem(kPort, 1, 2, &item), RETURN_A_CORRUPTRECVDATA);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
    EXPECT_EQ(ZET_PosTableSingleRunItem(kPort, 1, 0, 0), RETURN_A_CORRUPTRECVDATA);
}

using Call = zmtest::LoggedCall;

// The lambdas copy the two pointers, so the caller's item and value must outlive the returned
// list. The number beside each name is the lowest log level that writes its line: 1 for writes and
// both ROM commands, 2 for runs, 3 for reads.
std::vector<Call> AllCalls(ZET_PosTableItem* item, int32_t* value) {
    return {
        {"ZET_PosTableReadItem", 3,
         [=](int32_t p, int32_t s) { return ZET_PosTableReadItem(p, s, 0, item); }},
        {"ZET_PosTableWriteItem", 1,
         [=](int32_t p, int32_t s) { return ZET_PosTableWriteItem(p, s, 0, item); }},
        {"ZET_PosTableWriteROM", 1,
         [](int32_t p, int32_t s) { return ZET_PosTableWriteROM(p, s); }},
        {"ZET_PosTableReadROM", 1, [](int32_t p, int32_t s) { return ZET_PosTableReadROM(p, s); }},
        {"ZET_PosTableRunItem", 2,
         [](int32_t p, int32_t s) { return ZET_PosTableRunItem(p, s, 0); }},
        {"ZET_PosTableReadOneItem", 3,
         [=](int32_t p, int32_t s) { return ZET_PosTableReadOneItem(p, s, 0, 4, value); }},
        {"ZET_PosTableWriteOneItem", 1,
         [](int32_t p, int32_t s) { return ZET_PosTableWriteOneItem(p, s, 0, 4, 1); }},
        {"ZET_PosTableSingleRunItem", 2,
         [](int32_t p, int32_t s) { return ZET_PosTableSingleRunItem(p, s, 0, 0); }},
    };
}

TEST_F(PositionTableTest, FrameCodesComeWithoutTrafficLineOrOutput) {
    ZET_PosTableItem item = DistinctItem();
    const ZET_PosTableItem before = item;
    int32_t value = -77;
    const std::vector<Call> calls = AllCalls(&item, &value);
    // Runs all the calls once per frame case. The checks after it show that no round touched the
    // record or the value.
    ExpectCallsRefusedByTheFrame(calls);
    EXPECT_EQ(value, -77);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
}

TEST_F(PositionTableTest, EachResultLineWaitsForItsThreshold) {
    ZET_PosTableItem item;
    std::memset(&item, 0, sizeof item);
    int32_t value = 0;
    // The outputs are real variables here because every call must succeed, once just below its
    // level and once at it.
    ExpectOneLineEachAtItsThreshold(AllCalls(&item, &value));
}

}  // namespace
