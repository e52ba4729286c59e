// zet status --watch: a snapshot at every interval, shown as redrawn lines on a
// terminal, timed lines in a pipe, JSON or CSV; a drive whose device went away
// is attached again as soon as it answers.
#pragma once

#include "session.h"

namespace zet {

enum class WatchForm { kText, kJson, kCsv };

struct WatchOptions {
    unsigned interval = 200;  // ms between two snapshots
    long count = -1;          // snapshots; -1: until interrupted
    WatchForm form = WatchForm::kText;
};

// Runs until Ctrl-C or the count; the exit code is that of the last snapshot.
int WatchStatus(Session& s, const WatchOptions& w);

}  // namespace zet
