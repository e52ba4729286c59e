#include "item_csv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "args.h"
#include "errors.h"

namespace zet {

namespace {

#define ZET_FIELD(name, wide) ItemField{#name, offsetof(ZET_PosTableItem, name), wide}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string t = s.substr(b, e - b);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = Trim(t.substr(1, t.size() - 2));
    return t;
}

std::vector<std::string> SplitCells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        cells.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

}  // namespace

const std::vector<ItemField>& ItemFields() {
    static const std::vector<ItemField> fields = {
        ZET_FIELD(dw0, true),   ZET_FIELD(dw4, true),   ZET_FIELD(dw8, true),  ZET_FIELD(w12, false),
        ZET_FIELD(w14, false),  ZET_FIELD(w16, false),  ZET_FIELD(w18, false), ZET_FIELD(w20, false),
        ZET_FIELD(w22, false),  ZET_FIELD(w24, false),  ZET_FIELD(w26, false), ZET_FIELD(w28, false),
        ZET_FIELD(w30, false),  ZET_FIELD(w32, false),  ZET_FIELD(w34, false), ZET_FIELD(w36, false),
        ZET_FIELD(w38, false),  ZET_FIELD(dw40, true),  ZET_FIELD(w44, false), ZET_FIELD(w46, false),
        ZET_FIELD(dw48, true),  ZET_FIELD(dw52, true),  ZET_FIELD(w56, false),
    };
    return fields;
}

const ItemField* FindItemField(const std::string& name) {
    const std::string n = Lower(name);
    for (const ItemField& f : ItemFields())
        if (n == f.name) return &f;
    return nullptr;
}

int64_t GetField(const ZET_PosTableItem& item, const ItemField& f) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&item);
    if (f.wide) {
        int32_t v;
        std::memcpy(&v, base + f.offset, sizeof v);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, base + f.offset, sizeof v);
    return v;
}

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
    for (const ItemField& f : ItemFields()) row += "," + std::to_string(GetField(item, f));
    return row;
}

bool CsvItem::Complete() const {
    return std::all_of(given.begin(), given.end(), [](bool b) { return b; });
}

std::vector<CsvItem> ParseItemCsv(std::istream& in, const std::string& source) {
    const std::vector<ItemField>& fields = ItemFields();
    std::vector<int> column;  // per column: -1 item, else the field index
    std::vector<CsvItem> items;
    std::set<int32_t> seen;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        return ToolError(kExitFile, source + ":" + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const std::vector<std::string> cells = SplitCells(line);
        if (column.empty()) {
            bool haveItem = false;
            std::vector<bool> used(fields.size(), false);
            for (const std::string& c : cells) {
                if (Lower(c) == "item") {
                    if (haveItem) throw fail("the column item appears twice");
                    haveItem = true;
                    column.push_back(-1);
                    continue;
                }
                const ItemField* f = FindItemField(c);
                if (f == nullptr)
                    throw fail("unknown column '" + c + "' (the header names item and fields dw0 to w56)");
                const int index = static_cast<int>(f - fields.data());
                if (used[static_cast<std::size_t>(index)]) throw fail("the column " + c + " appears twice");
                used[static_cast<std::size_t>(index)] = true;
                column.push_back(index);
            }
            if (!haveItem) throw fail("the header has no column item");
            continue;
        }
        if (cells.size() != column.size()) {
            throw fail(std::to_string(cells.size()) + " cells where the header has " +
                       std::to_string(column.size()));
        }
        CsvItem item;
        item.line = lineNo;
        item.given.assign(fields.size(), false);
        bool haveNo = false;
        try {
            for (std::size_t k = 0; k < cells.size(); ++k) {
                if (cells[k].empty()) continue;
                if (column[k] < 0) {
                    item.itemNo = static_cast<int32_t>(ParseInteger(cells[k], 0, INT32_MAX, "item"));
                    haveNo = true;
                    continue;
                }
                const ItemField& f = fields[static_cast<std::size_t>(column[k])];
                SetField(item.values, f, ParseFieldValue(f, cells[k], ""));
                item.given[static_cast<std::size_t>(column[k])] = true;
            }
        } catch (const ToolError& e) {
            throw fail(e.what());
        }
        if (!haveNo) throw fail("the item number is empty");
        if (!seen.insert(item.itemNo).second) throw fail("item " + std::to_string(item.itemNo) + " appears twice");
        items.push_back(item);
    }
    if (column.empty()) throw ToolError(kExitFile, source + ": no header line (item,dw0,dw4,...)");
    return items;
}

}  // namespace zet
