/*
 * Reads a drive's status in one library call and turns it into labelled lines, one text line, JSON
 * fields or a CSV row. TryReadSnapshot hands back the result code, while ReadSnapshot goes through
 * it and throws on failure; the formatting functions then work on the filled Snapshot alone. JSON
 * and CSV share names and order, but only JSON carries axis_bits.
 */
#include "snapshot.h"

#include "axis_bits.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

int32_t TryReadSnapshot(const Session& s, Snapshot& out) {
    // The call writes into a copy, so a failed read cannot leave the caller with partly changed
    // fields.
    Snapshot v = out;
    const int32_t r = ZET_GetAllStatus(s.port(), s.slave(), &v.inputs, &v.outputs, &v.axis,
                                       &v.command, &v.actual, &v.error, &v.velocity, &v.word);
    if (r == RETURN_OK) out = v;
    return r;
}

Snapshot ReadSnapshot(const Session& s) {
    Snapshot v;
    s.Check("ZET_GetAllStatus", TryReadSnapshot(s, v));
    return v;
}

// The redrawn watch view has room for exactly these eight lines plus two of its own, so a line
// added here needs a larger kLines there.
std::vector<std::string> SnapshotLines(const Snapshot& s) {
    return {
        Format("axis status     0x%08X  %s", s.axis, AxisBitNames(s.axis).c_str()),
        Format("command pos     %d", s.command),
        Format("actual pos      %d", s.actual),
        Format("position error  %d", s.error),
        Format("actual vel      %d", s.velocity),
        Format("inputs          0x%08X  on: %s", s.inputs, SetBitList(s.inputs).c_str()),
        Format("outputs         0x%08X  on: %s", s.outputs, SetBitList(s.outputs).c_str()),
        Format("status word     %u", static_cast<unsigned>(s.word)),
    };
}

std::string SnapshotLine(const Snapshot& s) {
    return Format("axis 0x%08X (%s) cmd %d act %d err %d vel %d in 0x%08X out 0x%08X word %u",
                  s.axis, AxisBitNames(s.axis).c_str(), s.command, s.actual, s.error, s.velocity,
                  s.inputs, s.outputs, static_cast<unsigned>(s.word));
}

JsonObject& AddSnapshot(JsonObject& o, const Snapshot& s) {
    std::vector<std::string> bits;
    const std::string names = s.axis == 0 ? "" : AxisBitNames(s.axis);
    // Splits the names at blanks: in "servo-on in-position" the first blank is at 8, so the next
    // piece starts at 9, and finding no further blank ends the loop.
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t blank = names.find(' ', at);
        bits.push_back(JsonString(
            names.substr(at, blank == std::string::npos ? std::string::npos : blank - at)));
        at = blank == std::string::npos ? names.size() : blank + 1;
    }
    return o.Int("axis", s.axis)
        .Raw("axis_bits", JsonArray(bits))
        .Int("command", s.command)
        .Int("actual", s.actual)
        .Int("following_error", s.error)
        .Int("velocity", s.velocity)
        .Int("inputs", s.inputs)
        .Int("outputs", s.outputs)
        .Int("status_word", s.word);
}

std::string SnapshotCsvHeader() {
    return "axis,command,actual,following_error,velocity,inputs,outputs,status_word";
}

// The values must stay in the column order of SnapshotCsvHeader.
std::string SnapshotCsvRow(const Snapshot& s) {
    // Numbers as the JSON form gives them (decimal), so a spreadsheet reads them.
    return Format("%u,%d,%d,%d,%d,%u,%u,%u", s.axis, s.command, s.actual, s.error, s.velocity,
                  s.inputs, s.outputs, static_cast<unsigned>(s.word));
}

JsonObject DriveJson(const Session& s) {
    JsonObject o;
    o.Int("port", s.port()).Text("device", PortDevice(s.globals())).Int("slave", s.slave());
    return o;
}

}  // namespace zet
