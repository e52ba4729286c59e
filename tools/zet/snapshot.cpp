#include "snapshot.h"

#include "axis_bits.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

int32_t TryReadSnapshot(const Session& s, Snapshot& out) {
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
    return Format("axis 0x%08X (%s) cmd %d act %d err %d vel %d in 0x%08X out 0x%08X word %u", s.axis,
                  AxisBitNames(s.axis).c_str(), s.command, s.actual, s.error, s.velocity, s.inputs,
                  s.outputs, static_cast<unsigned>(s.word));
}

}  // namespace zet
