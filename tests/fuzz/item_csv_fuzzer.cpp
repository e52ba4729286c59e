// Fuzz target: zet's reader of position-table CSV files. Any text is read;
// content it cannot take must be refused with a file error (exit code 6), and
// what it accepts must come back unchanged when written out as CSV again and
// read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "item_csv.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::vector<zet::CsvItem> Parse(const std::string& text) {
    std::istringstream in(text);
    return zet::ParseItemCsv(in, "fuzz.csv");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<zet::CsvItem> items;
    try {
        items = Parse(text);
    } catch (const zet::ToolError& e) {
        if (e.exitCode() != zet::kExitFile) Fail(std::string("not a file error: ") + e.what());
        return 0;
    }

    std::string again = zet::CsvHeader() + "\r\n";
    for (const zet::CsvItem& item : items) again += zet::CsvRow(item.itemNo, item.values) + "\n";
    std::vector<zet::CsvItem> back;
    try {
        back = Parse(again);
    } catch (const zet::ToolError& e) {
        Fail(std::string("its own output refused: ") + e.what());
    }
    if (back.size() != items.size()) Fail("a different number of items read back");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (back[i].itemNo != items[i].itemNo ||
            std::memcmp(&back[i].values, &items[i].values, sizeof items[i].values) != 0) {
            Fail("item " + std::to_string(items[i].itemNo) + " read back with other values");
        }
        if (!back[i].Complete()) Fail("a written row lacks a field");
    }
    return 0;
}
