// One status snapshot of a drive (ZET_GetAllStatus), and how it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_out.h"
#include "session.h"

namespace zet {

struct Snapshot {
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint32_t axis = 0;
    int32_t command = 0;
    int32_t actual = 0;
    int32_t error = 0;
    int32_t velocity = 0;
    uint16_t word = 0;
};

// Reads it; throws the failure in words.
Snapshot ReadSnapshot(const Session& s);
// The result code, leaving `out` as it was on failure.
int32_t TryReadSnapshot(const Session& s, Snapshot& out);

// The labelled lines of "zet status".
std::vector<std::string> SnapshotLines(const Snapshot& s);
// One line: "axis 0x00000009 (servo-on in-position) cmd 0 act 0 ...".
std::string SnapshotLine(const Snapshot& s);
// Its fields added to a JSON object: axis, axis_bits, command, actual,
// following_error, velocity, inputs, outputs, status_word.
JsonObject& AddSnapshot(JsonObject& o, const Snapshot& s);
// CSV: the header of those columns, and one row.
std::string SnapshotCsvHeader();
std::string SnapshotCsvRow(const Snapshot& s);
// "drive 1 on port ..." in JSON: port, device, slave.
JsonObject DriveJson(const Session& s);

}  // namespace zet
