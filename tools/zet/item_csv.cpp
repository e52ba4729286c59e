/*
 * Converts position-table records to CSV rows and back. One field table, giving name, byte offset
 * and width, drives both directions: the writer walks it in order, and the reader maps each header
 * cell to an index in it and stores the values through the same offsets. Reading first turns the
 * whole input into UTF-8, then takes the header, then the rows; the header fixes the separator and
 * the column map used for the rest. The first error ends the read with an exception, so a caller
 * gets all items or none.
 */
#include "item_csv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "args.h"
#include "errors.h"

namespace zet {

namespace {

// Takes the name and the offset from one token, so the two cannot disagree. The width is given by
// hand and has to match the member's type, because GetField and SetField copy four or two bytes on
// its word.
#define ZET_FIELD(name, wide) \
    ItemField { #name, offsetof(ZET_PosTableItem, name), wide }

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of UTF-8 text are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string t = s.substr(b, e - b);
    // Takes off one pair of quotes and trims again, so blanks inside the quotes go as well: " 12 "
    // in quotes becomes 12. The size test keeps a lone quote from counting as both ends.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = Trim(t.substr(1, t.size() - 2));
    return t;
}

// Gives one cell more than there are separators, keeping empty ones: "0,,5," is "0", "", "5" and
// "". The positions matter, since cells are matched to columns by index.
std::vector<std::string> SplitCells(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(separator, start);
        cells.push_back(Trim(
            line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

// Readable column names, as spreadsheets carry them, for the fields whose use
// the drive (as the simulator models it) defines. Compared after Readable().
const struct {
    // Must be written as Readable() leaves a name, in lower case without blanks or punctuation, or
    // it can never match.
    const char* alias;
    const char* field;
} kAliases[] = {
    {"position", "dw0"}, {"velocity", "dw4"}, {"incremental", "w12"},
    {"next", "w14"},     {"dwell", "w16"},    {"dwellms", "w16"},
};

// Lower case without blanks, '_', '-', '.', '(' and ')': "Dwell (ms)" is "dwellms".
std::string Readable(const std::string& name) {
    std::string out;
    for (const char c : Lower(name))
        if (c != ' ' && c != '_' && c != '-' && c != '.' && c != '(' && c != ')') out += c;
    return out;
}

const char kBom[] = "\xEF\xBB\xBF";

// Writes one code point in one to four bytes, the first byte telling the length and each later one
// carrying six bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The file's text as UTF-8: a UTF-16 file (byte-order mark FF FE or FE FF, as
// spreadsheets save "Unicode text") is converted, anything else kept as it is.
std::string AsUtf8(const std::string& bytes) {
    if (bytes.size() < 2) return bytes;
    const unsigned char b0 = static_cast<unsigned char>(bytes[0]);
    const unsigned char b1 = static_cast<unsigned char>(bytes[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF)) return bytes;
    std::string out;
    // Puts two bytes together in the order the mark announced; the caller makes sure that at + 1
    // is inside the text.
    auto unit = [&](std::size_t at) {
        const unsigned lo = static_cast<unsigned char>(bytes[at + (little ? 0 : 1)]);
        const unsigned hi = static_cast<unsigned char>(bytes[at + (little ? 1 : 0)]);
        return static_cast<uint32_t>(hi << 8 | lo);
    };
    // Starts at 2 to leave out the byte-order mark. An odd byte at the end makes no unit and is
    // dropped.
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        uint32_t c = unit(at);
        // Characters above 0xFFFF come as two units, a high and a low surrogate, with ten bits
        // each: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
        // keeps the low half from being read again.
        if (c >= 0xD800 && c < 0xDC00 && at + 3 < bytes.size()) {
            const uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

const std::vector<ItemField>& ItemFields() {
    // Built once and not changed afterwards, so pointers into it stay good and an index into it
    // can identify a field elsewhere.
    static const std::vector<ItemField> fields = {
        ZET_FIELD(dw0, true),  ZET_FIELD(dw4, true),  ZET_FIELD(dw8, true),  ZET_FIELD(w12, false),
        ZET_FIELD(w14, false), ZET_FIELD(w16, false), ZET_FIELD(w18, false), ZET_FIELD(w20, false),
        ZET_FIELD(w22, false), ZET_FIELD(w24, false), ZET_FIELD(w26, false), ZET_FIELD(w28, false),
        ZET_FIELD(w30, false), ZET_FIELD(w32, false), ZET_FIELD(w34, false), ZET_FIELD(w36, false),
        ZET_FIELD(w38, false), ZET_FIELD(dw40, true), ZET_FIELD(w44, false), ZET_FIELD(w46, false),
        ZET_FIELD(dw48, true), ZET_FIELD(dw52, true), ZET_FIELD(w56, false),
    };
    return fields;
}

const ItemField* FindItemField(const std::string& name) {
    // Real names are tried before aliases, and only the alias comparison drops punctuation: "DW0"
    // is found, "dw-0" is not.
    const std::string n = Lower(name);
    for (const ItemField& f : ItemFields())
        if (n == f.name) return &f;
    const std::string r = Readable(name);
    // Calls itself with a real field name, which the first loop finds, so it goes one level deep.
    for (const auto& a : kAliases)
        if (r == a.alias) return FindItemField(a.field);
    return nullptr;
}

std::string ItemFieldAliases() {
    return "position (dw0), velocity (dw4), incremental (w12), next (w14), dwell or dwell_ms (w16)";
}

int64_t GetField(const ZET_PosTableItem& item, const ItemField& f) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&item);
    if (f.wide) {
        // memcpy avoids reading through a cast pointer, which would break the alignment and
        // aliasing rules. The signed type makes bits FFFFFFFF read as -1, while a 16-bit field
        // reads as 0 to 65535.
        int32_t v;
        std::memcpy(&v, base + f.offset, sizeof v);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, base + f.offset, sizeof v);
    return v;
}

// Does no range check: a value that does not fit loses its upper bits, so callers check it first,
// as ParseItemCsv does.
void SetField(ZET_PosTableItem& item, const ItemField& f, int64_t value) {
    unsigned char* base = reinterpret_cast<unsigned char*>(&item);
    if (f.wide) {
        const uint32_t v = static_cast<uint32_t>(value);  // 0x80000000 and above: the same bits
        std::memcpy(base + f.offset, &v, sizeof v);
    } else {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(base + f.offset, &v, sizeof v);
    }
}

int64_t ParseFieldValue(const ItemField& f, const std::string& text, const std::string& where) {
    const std::string what = where + std::string(where.empty() ? "" : ": ") + f.name;
    // The range joins the signed and unsigned 32-bit ranges, so -1 and 4294967295 are both
    // accepted and store the same bits.
    if (f.wide) return ParseInteger(text, INT32_MIN, UINT32_MAX, what);
    return ParseInteger(text, 0, 65535, what);
}

std::string CsvHeader() {
    std::string h = "item";
    for (const ItemField& f : ItemFields()) h += std::string(",") + f.name;
    return h;
}

std::string CsvRow(int32_t itemNo, const ZET_PosTableItem& item) {
    std::string row = std::to_string(itemNo);
    // Runs through the fields in the same order as CsvHeader, which is what keeps values under
    // their titles. Wide fields are written signed, and the reader takes them back to the same
    // bits.
    for (const ItemField& f : ItemFields()) row += "," + std::to_string(GetField(item, f));
    return row;
}

bool CsvItem::Complete() const {
    // True for an empty list as well, so the answer means something only once given has been sized
    // to the fields, as ParseItemCsv does.
    return std::all_of(given.begin(), given.end(), [](bool b) { return b; });
}

std::vector<CsvItem> ParseItemCsv(std::istream& file, const std::string& source) {
    std::istringstream in(AsUtf8(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())));
    const std::vector<ItemField>& fields = ItemFields();
    std::vector<int> column;          // per column: -1 item, else the field index
    std::vector<std::string> titles;  // per column: the name the file gives it
    std::vector<CsvItem> items;
    std::set<int32_t> seen;
    std::string line;
    int lineNo = 0;
    char separator = ',';
    // Captures lineNo by reference, so an error names the line being read when it is raised. It
    // returns the exception and leaves the throw to the caller.
    auto fail = [&](const std::string& why) {
        return ToolError(kExitFile, source + ":" + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Has to go before the header is looked at, or the mark would stick to the first title and
        // "item" would not be recognised.
        if (lineNo == 1 && line.compare(0, 3, kBom) == 0)
            line.erase(0, 3);  // UTF-8 byte-order mark
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Used just for the test below. The cells are split from the untrimmed line, because
        // trimming would remove the leading tab of an empty first cell and the outer quotes of a
        // row like "1","2".
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // The header decides the separator: a tab when it has one (a spreadsheet's
        // text export), ';' when it has one (where ',' is the decimal comma),
        // else ','.
        if (column.empty() && line.find('\t') != std::string::npos) {
            separator = '\t';
        } else if (column.empty() && line.find(';') != std::string::npos) {
            separator = ';';
        }
        const std::vector<std::string> cells = SplitCells(line, separator);
        // An empty column list means the header is still to come. A header that is accepted has at
        // least the item column, so this branch is taken once.
        if (column.empty()) {
            bool haveItem = false;
            std::vector<bool> used(fields.size(), false);
            for (const std::string& c : cells) {
                if (Readable(c) == "item" || Readable(c) == "itemno") {
                    if (haveItem) throw fail("the column item appears twice");
                    haveItem = true;
                    column.push_back(-1);
                    titles.push_back(c);
                    continue;
                }
                const ItemField* f = FindItemField(c);
                if (f == nullptr)
                    throw fail("unknown column '" + c +
                               "' (the header names item and fields dw0 to w56, or " +
                               ItemFieldAliases() + ")");
                // The pointer came from the same vector, so the subtraction gives its index.
                // Checking that index instead of the title catches "dw0" beside "Position", which
                // are both field 0.
                const int index = static_cast<int>(f - fields.data());
                if (used[static_cast<std::size_t>(index)])
                    throw fail("the column " + c + " appears twice");
                used[static_cast<std::size_t>(index)] = true;
                column.push_back(index);
                titles.push_back(c);
            }
            if (!haveItem) throw fail("the header has no column item");
            continue;
        }
        // The loop below uses k for cells, column and titles alike, so the counts have to agree
        // before it starts.
        if (cells.size() != column.size()) {
            throw fail(std::to_string(cells.size()) + " cells where the header has " +
                       std::to_string(column.size()));
        }
        CsvItem item;
        item.line = lineNo;
        item.given.assign(fields.size(), false);
        bool haveNo = false;
        // A number that does not parse is reported without its place in the file; the handler adds
        // source and line and turns the exit code into kExitFile.
        try {
            for (std::size_t k = 0; k < cells.size(); ++k) {
                // An empty cell leaves given false and the value 0, which lets a caller tell "not
                // in the file" from a 0 that was written there.
                if (cells[k].empty()) continue;
                if (column[k] < 0) {
                    item.itemNo =
                        static_cast<int32_t>(ParseInteger(cells[k], 0, INT32_MAX, titles[k]));
                    haveNo = true;
                    continue;
                }
                const ItemField& f = fields[static_cast<std::size_t>(column[k])];
                // Named as the file names it, with the field when that differs:
                // "Position (dw0): 'five' is not a number".
                const std::string title =
                    Lower(titles[k]) == f.name ? titles[k] : titles[k] + " (" + f.name + ")";
                const int64_t value = f.wide ? ParseInteger(cells[k], INT32_MIN, UINT32_MAX, title)
                                             : ParseInteger(cells[k], 0, 65535, title);
                SetField(item.values, f, value);
                item.given[static_cast<std::size_t>(column[k])] = true;
            }
        } catch (const ToolError& e) {
            throw fail(e.what());
        }
        if (!haveNo) throw fail("the item number is empty");
        // insert reports false when the number is already in the set, so a repeated item is an
        // error and does not replace the earlier row.
        if (!seen.insert(item.itemNo).second)
            throw fail("item " + std::to_string(item.itemNo) + " appears twice");
        items.push_back(item);
    }
    // Reached with no columns when the input has nothing but blank and comment lines. A header
    // without rows is accepted and gives an empty list.
    if (column.empty()) throw ToolError(kExitFile, source + ": no header line (item,dw0,dw4,...)");
    return items;
}

}  // namespace zet
