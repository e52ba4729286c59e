// The tool's number and range parsing, and its CSV reader, case by case.
#include <gtest/gtest.h>

#include <sstream>

#include "args.h"
#include "errors.h"
#include "item_csv.h"

namespace {

using zet::ParseInteger;
using zet::ToolError;

// The limits are inclusive, as "10" in 0 to 10 shows. The prefix and the hex digits may be in
// either case, and a sign may stand before the prefix. The last row is the edge case: the
// magnitude 9223372036854775808 does not fit in int64_t until the minus sign is applied.
TEST(ParseInteger, AcceptsDecimalHexAndSignsWithinTheRange) {
    const struct {
        const char* text;
        int64_t min, max, value;
    } cases[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"-7", -10, 10, -7},
        {"+7", -10, 10, 7},
        {"0x1F", 0, 100, 31},
        {"0XfF", 0, 1000, 255},
        {"-0x10", -100, 0, -16},
        {"007", 0, 10, 7},
        {"4294967295", 0, UINT32_MAX, 4294967295},
        {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text, c.min, c.max, "v"), c.value) << c.text;
}

// Two kinds of refusal are kept apart. 9223372036854775808 is one above the int64_t maximum but
// still fits in 64 unsigned bits, and is called out of range; twenty nines do not fit in 64 bits
// at all and are called not a number. Spaces, a second sign and a sign after 0x are refused as
// well.
TEST(ParseInteger, RefusesWhatIsNotAWholeNumberInTheRange) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "v: '' is not a number"},
        {"-", "is not a number"},
        {"0x", "is not a number"},
        {"12a", "is not a number"},
        {"1.5", "is not a number"},
        {" 5", "is not a number"},
        {"5 ", "is not a number"},
        {"--5", "is not a number"},
        {"-+5", "is not a number"},
        {"0x-5", "is not a number"},
        {"11", "v: 11 is out of range 0 to 10"},
        {"-1", "v: -1 is out of range 0 to 10"},
        {"99999999999999999999", "is not a number"},
        {"9223372036854775808", "is out of range"},
    };
    for (const auto& c : cases) {
        // The failure after the call is reached only if nothing was thrown; an exception of
        // another type would escape and fail the test.
        try {
            ParseInteger(c.text, 0, 10, "v");
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const ToolError& e) {
            EXPECT_EQ(e.exitCode(), zet::kExitUsage);
            // Only a part is searched for, since the full message also holds the label and the
            // text that was refused.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
}

// Both ends are inclusive, and a single number is a range whose ends are equal.
TEST(ParseRange, TakesOneNumberOrTwoEnds) {
    const struct {
        const char* text;
        int64_t first, last;
    } cases[] = {{"5", 5, 5}, {"3-9", 3, 9}, {"0-0", 0, 0}, {"0x10-0x11", 16, 17}};
    for (const auto& c : cases) {
        const zet::Range r = zet::ParseRange(c.text, 0, 100, "r");
        EXPECT_EQ(r.first, c.first) << c.text;
        EXPECT_EQ(r.last, c.last) << c.text;
    }
    // In turn: descending ends, a missing second end, a missing first end, an end above the limit,
    // ends that are not numbers, and too many parts.
    for (const char* bad : {"9-3", "3-", "-3", "1-200", "a-b", "1-2-3"})
        EXPECT_THROW(zet::ParseRange(bad, 0, 100, "r"), ToolError) << bad;
}

TEST(ArgList, TakesOptionsAnywhereAndPositionalsInOrder) {
    // The options are mixed with positionals on purpose. Once --vel, --wait and --pos with its 5
    // have been taken, what remains is x, -3, the separator and --literal.
    zet::ArgList a({"x", "--pos", "5", "-3", "--wait", "--vel=7", "--", "--literal"});
    EXPECT_EQ(a.TakeValue("--vel"), std::optional<std::string>("7"));
    EXPECT_TRUE(a.TakeFlag("--wait"));
    // Taking removes the argument, so a flag given once is found once.
    EXPECT_FALSE(a.TakeFlag("--wait"));
    EXPECT_EQ(a.TakeValue("--pos"), std::optional<std::string>("5"));
    EXPECT_EQ(a.TakePositional(), std::optional<std::string>("x"));
    EXPECT_EQ(a.TakePositional(),
              std::optional<std::string>("-3"));  // a negative number, not an option
    // The bare "--" is not handed out itself; it makes what follows a positional even if it starts
    // with dashes.
    EXPECT_EQ(a.TakePositional(), std::optional<std::string>("--literal"));
    EXPECT_FALSE(a.TakePositional());
    // Finish throws if something is left over, as the last case below shows, so passing here means
    // that all arguments were used.
    EXPECT_NO_THROW(a.Finish("t"));

    // Three misuses: a flag given a value, an option at the end without its value, and an option
    // nobody took.
    zet::ArgList b({"--wait=yes"});
    EXPECT_THROW(b.TakeFlag("--wait"), ToolError);
    zet::ArgList c({"--pos"});
    EXPECT_THROW(c.TakeValue("--pos"), ToolError);
    zet::ArgList d({"--other"});
    EXPECT_THROW(d.Finish("t"), ToolError);
}

TEST(ItemCsv, FieldsAreTheRecordsFieldsAtTheirOffsets) {
    const std::vector<zet::ItemField>& fields = zet::ItemFields();
    ASSERT_EQ(fields.size(), 23u);
    // Together the fields cover bytes 0 to 57 of the record without a gap.
    std::size_t next = 0;
    // The next field must start exactly where the last one ended, so a gap, an overlap or a wrong
    // order fails at the first field concerned. The names are derived from width and offset, such
    // as dw40 or w46.
    for (const zet::ItemField& f : fields) {
        EXPECT_EQ(f.offset, next) << f.name;
        EXPECT_EQ(std::string(f.name), (f.wide ? "dw" : "w") + std::to_string(f.offset));
        next += f.wide ? 4 : 2;
    }
    // 23 fields in 58 bytes means 6 wide and 17 narrow ones. Padding at the end of the record
    // would also fail here.
    EXPECT_EQ(next, sizeof(ZET_PosTableItem));

    ZET_PosTableItem item{};
    item.dw40 = -5;
    item.w46 = 65535;
    // Names are found in either case. Wide fields read as signed and narrow ones as unsigned, so
    // -5 stays -5 and 65535 does not become -1.
    EXPECT_EQ(zet::GetField(item, *zet::FindItemField("DW40")), -5);
    EXPECT_EQ(zet::GetField(item, *zet::FindItemField("w46")), 65535);
    // A wide field also takes the unsigned form of its bits: 0xFFFFFFFF is stored as -1.
    zet::SetField(item, *zet::FindItemField("dw52"), 0xFFFFFFFFll);
    EXPECT_EQ(item.dw52, -1);
    // Byte 42 lies inside dw40, where no field begins, so the lookup gives a null pointer that
    // callers must check before use.
    EXPECT_EQ(zet::FindItemField("dw42"), nullptr);
}

TEST(ItemCsv, RowsKeepTrackOfWhichFieldsTheyGive) {
    // The columns are not in record order, and each row leaves one cell empty. An empty cell means
    // "not given", which is different from giving 0.
    std::istringstream in("item,w12,dw0\n5,3,\n6,,-1\n");
    const std::vector<zet::CsvItem> items = zet::ParseItemCsv(in, "x.csv");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].itemNo, 5);
    EXPECT_EQ(items[0].values.w12, 3);
    // The index follows the order of ItemFields: dw0, dw4 and dw8 fill the first 12 bytes, so w12
    // is number 3.
    EXPECT_TRUE(items[0].given[3]);
    EXPECT_FALSE(items[0].given[0]);
    EXPECT_EQ(items[0].line, 2);
    EXPECT_EQ(items[1].values.dw0, -1);
    EXPECT_TRUE(items[1].given[0]);
    EXPECT_FALSE(items[1].Complete());

    // The tool's own header and row, read back, must give every field, even when all the values
    // are zero.
    std::istringstream full(zet::CsvHeader() + "\n" + zet::CsvRow(2, ZET_PosTableItem{}) + "\n");
    EXPECT_TRUE(zet::ParseItemCsv(full, "y.csv").at(0).Complete());
}

// UTF-16 in either byte order, with a spreadsheet's tabs ("Unicode text"), and
// the other separators read the same rows.
std::string Utf16(const std::string& ascii, bool little) {
    // The byte order mark comes first: FF FE for little endian, FE FF for big endian.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
        // An ASCII character has a zero upper byte, so 'I' becomes 49 00 or 00 49. The zero is
        // appended as a counted character, because a "\0" literal would end at once and add
        // nothing.
        out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
    }
    return out;
}

// The same row in five spellings must give the same item; column names also vary in case, and
// quotes may surround any cell.
TEST(ItemCsv, ReadsUtf16AndTabsSemicolonsOrCommas) {
    const std::string tabs = "Item\tPosition\tw12\r\n7\t-300\t2\r\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"utf-16 le, tabs", Utf16(tabs, true)},
        {"utf-16 be, tabs", Utf16(tabs, false)},
        {"utf-8 bom, tabs", "\xEF\xBB\xBF" + tabs},
        {"semicolons", "item;position;w12\n7;-300;2\n"},
        {"commas, quoted", "\"item\",\"Position\",\"w12\"\n7,-300,\"2\"\n"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        const std::vector<zet::CsvItem> items = zet::ParseItemCsv(in, "t.csv");
        // The size is asserted because items[0] is read next.
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(items[0].itemNo, 7) << c.name;
        EXPECT_EQ(items[0].values.dw0, -300) << c.name;
        EXPECT_EQ(items[0].values.w12, 2) << c.name;
    }
}

// A bad cell names the column as the file names it, and the field behind it.
TEST(ItemCsv, ABadCellNamesTheUsersColumn) {
    // An alias is followed by the field name in brackets, while DW4 differs from the field only in
    // case and stands alone. The item column has no field behind it, so only its own name appears.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"item,Position\n1,five\n", "t.csv:2: Position (dw0): 'five' is not a number"},
        {"item,Dwell (ms)\n1,70000\n",
         "t.csv:2: Dwell (ms) (w16): 70000 is out of range 0 to 65535"},
        {"item,DW4\n1,x\n", "t.csv:2: DW4: 'x' is not a number"},
        {"Item No,dw0\n-1,0\n", "t.csv:2: Item No: -1 is out of range"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        try {
            zet::ParseItemCsv(in, "t.csv");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const zet::ToolError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the expected text; what follows may differ.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
