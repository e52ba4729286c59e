// The lock-order table of src/registry/lock_order.h stays a table that reads
// as an order: every row whole, numbered in turn, each lock taken only inside
// locks of earlier rows, and the leaves the note names are those no lock is
// taken inside.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZM_SOURCE_DIR
#error ZM_SOURCE_DIR must name the source tree
#endif

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Takes what follows the first bar, so the comment signs before it drop out. A bar that ends the
// line adds no empty cell: "// | 1 | A | x | y | nothing |" gives five cells.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line.substr(line.find('|') + 1));
    std::string cell;
    while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
    return cells;
}

struct Row {
    int number;
    std::string lock;
    std::vector<std::string> takenInside;
};

TEST(LockOrder, TheTableReadsAsAnOrder) {
    std::ifstream file(std::string(ZM_SOURCE_DIR) + "/src/registry/lock_order.h");
    ASSERT_TRUE(file.good());
    std::vector<Row> rows;
    std::string line, note;
    bool formatterOff = false;
    while (std::getline(file, line)) {
        if (line == "// clang-format off") formatterOff = true;
        // The note may stand before or after the table; if several lines start this way, the last
        // one counts.
        if (line.rfind("// Rows ", 0) == 0) note = line;
        if (line.rfind("// |", 0) != 0) continue;
        ASSERT_TRUE(formatterOff) << "the table must be kept from the formatter";
        const std::vector<std::string> cells = Cells(line);
        ASSERT_EQ(cells.size(), 5u) << line;
        if (cells[0] == "#" || cells[0].find("---") == 0) continue;
        // Such a line may only continue the third and fourth cells, so a lock's name and its list
        // of outer locks must fit on the row's first line.
        if (cells[0].empty()) {  // a row's second line
            ASSERT_FALSE(rows.empty()) << line;
            EXPECT_TRUE(cells[1].empty() && cells[4].empty()) << line;
            continue;
        }
        // A first cell that doesn't start with a number makes stoi throw, which fails the test.
        Row r{std::stoi(cells[0]), cells[1], {}};
        std::stringstream inside(cells[4]);
        std::string name;
        while (std::getline(inside, name, ','))
            if (Trim(name) != "nothing") r.takenInside.push_back(Trim(name));
        rows.push_back(r);
    }
    // Without a minimum, a table whose lines were not recognised would leave the loops below
    // nothing to check.
    ASSERT_GE(rows.size(), 9u);

    std::map<std::string, int> rowOf;
    std::set<int> holders;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].number, static_cast<int>(k) + 1) << rows[k].lock;
        for (const std::string& outer : rows[k].takenInside) {
            ASSERT_TRUE(rowOf.count(outer))
                << rows[k].lock << " is taken inside " << outer << ", which is not an earlier row";
            holders.insert(rowOf[outer]);
        }
        // Entered only after the row's own outer locks were looked up, so a lock that names itself
        // or a later row fails above.
        rowOf[rows[k].lock] = rows[k].number;
    }
    std::string leaves;
    for (const Row& r : rows) {
        if (holders.count(r.number)) continue;
        leaves += (leaves.empty() ? "" : ", ") + std::to_string(r.number);
    }
    // Turns the last comma into the note's wording: "7, 8, 9" becomes "7, 8 and 9", while a single
    // number stays as it is.
    const auto last = leaves.rfind(", ");
    if (last != std::string::npos) leaves.replace(last, 2, " and ");
    // Matches only at position 0, so a missing note, left empty, fails too.
    EXPECT_EQ(note.rfind("// Rows " + leaves + " are leaves", 0), 0u) << note;
}

}  // namespace
