// The position table as a table run sees it: one item at a time, read when the
// run reaches it, so that the table may change while it runs.
#pragma once

#include <cstdint>

namespace zetsim::detail {

struct TableItem {
    double position = 0;
    uint32_t velocity = 0;
    bool incremental = false;
    bool chained = false;   // mode 1 goes on with the next item
    unsigned dwell_ms = 0;  // before the next item
};

class PositionTable {
public:
    virtual TableItem item(int index) const = 0;

protected:
    ~PositionTable() = default;
};

}  // namespace zetsim::detail
