// Position-table items as CSV: one item per row, the record's fields as columns.
//
//   item,dw0,dw4,dw8,w12,w14,...,w38,dw40,w44,w46,dw48,dw52,w56
//   0,10000,5000,0,0,0,...
//
// Reading: blank lines and lines starting with # are skipped; the first other
// line is the header, naming "item" and any of the fields in any order (case does
// not matter); an empty cell or a missing column leaves that field as the drive
// has it. Readable names stand for some fields (ItemFieldAliases). A UTF-8
// byte-order mark is skipped, a UTF-16 file (with its byte-order mark) is read
// as text, and a header with a tab or ';' makes that the separator, as
// spreadsheets save them. Errors name a column as the header does. dw fields take -2147483648 to
// 4294967295 (0x hex too; both halves of the range give the same 32 bits), w fields 0 to 65535.
// Cells may be quoted; CR LF line ends are fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "zetmotion.h"

namespace zet {

struct ItemField {
    const char* name;    // "dw0", "w12", ...
    std::size_t offset;  // byte offset in ZET_PosTableItem, the field's selector
    bool wide;           // 32-bit (signed) or 16-bit (unsigned)
};

// The 23 fields in record order.
const std::vector<ItemField>& ItemFields();
// By name, case-insensitive, or by a readable alias ("Position", "dwell (ms)").
const ItemField* FindItemField(const std::string& name);
// The aliases in words: "position (dw0), velocity (dw4), ...".
std::string ItemFieldAliases();

int64_t GetField(const ZET_PosTableItem& item, const ItemField& f);
void SetField(ZET_PosTableItem& item, const ItemField& f, int64_t value);
// Parses a value for the field; a usage error naming `where` when it does not fit.
int64_t ParseFieldValue(const ItemField& f, const std::string& text, const std::string& where);

std::string CsvHeader();
std::string CsvRow(int32_t itemNo, const ZET_PosTableItem& item);

struct CsvItem {
    int32_t itemNo = 0;
    ZET_PosTableItem values{};
    std::vector<bool> given;  // per field of ItemFields(): a value was in the file
    int line = 0;
    bool Complete() const;
};

// Throws ToolError with kExitFile, naming source and line, for content it cannot take.
std::vector<CsvItem> ParseItemCsv(std::istream& in, const std::string& source);

}  // namespace zet
