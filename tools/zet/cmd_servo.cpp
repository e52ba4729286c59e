// zet servo: servo on and off, alarm reset.
#include <cstdio>

#include "command.h"
#include "axis_bits.h"
#include "errors.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

int RunServo(const Globals& g, ArgList& args) {
    const std::string what = args.NeedPositional("on, off or reset");
    if (what != "on" && what != "off" && what != "reset")
        throw UsageError("zet servo takes on, off or reset, not '" + what + "'");
    // The word is part of the name passed on, so a leftover argument is reported against "zet
    // servo on" and not just "zet servo". Everything is checked before the session attaches to the
    // drive.
    args.Finish("zet servo " + what);

    Session s(g);
    s.Attach();
    if (what == "reset") {
        s.Check("ZET_ServoAlarmReset", ZET_ServoAlarmReset(g.port, g.slave), 500);
        std::printf("%s: alarm reset\n", s.DriveText().c_str());
    } else {
        const int32_t r = ZET_ServoEnable(g.port, g.slave, what == "on" ? 1 : 0);
        // Put in words before the alarm is read, which replaces the exception code.
        const std::string failure = r == RETURN_OK ? "" : s.FailureText("ZET_ServoEnable", r, 500);
        // A drive in alarm refuses the servo: name the alarm and its cure rather
        // than the bare exception.
        uint32_t axis = 0;
        uint8_t type = 0;
        // The order matters: the alarm is looked up only after a refused "on", and its type only
        // when the alarm bit is set. If either read fails, the condition is false and the plain
        // failure is reported below.
        if (r == RETURN_COMMAND_ERROR && what == "on" &&
            ZET_GetAxisStatus(g.port, g.slave, &axis) == RETURN_OK &&
            (axis & ZET_AXIS_ALARM) != 0 && ZET_GetAlarmType(g.port, g.slave, &type) == RETURN_OK) {
            // The original failure text goes at the end, so the exception code is still shown next
            // to the cure.
            throw ToolError(
                kExitRefused,
                Format("the drive is in alarm %u (%s), so it refused the servo: clear the "
                       "alarm with 'zet servo reset', then switch the servo on: %s",
                       static_cast<unsigned>(type), AlarmName(type).c_str(), failure.c_str()));
        }
        // Reached for a failed "off", for failures other than a refusal, and for a refusal that no
        // alarm explains; the exit code then follows from the result itself.
        if (r != RETURN_OK) throw ToolError(ExitCodeFor(r), failure);
        std::printf("%s: servo %s\n", s.DriveText().c_str(), what.c_str());
    }
    return kExitOk;
}

}  // namespace

const Command kServoCommand = {
    "servo", "switch the servo on or off, reset an alarm",
    "usage: zet servo on|off|reset\n"
    "\n"
    "  on, off   ZET_ServoEnable: the drive holds its position (on) or lets the motor\n"
    "            go free (off). Motion commands need the servo on.\n"
    "  reset     ZET_ServoAlarmReset: clears the drive's alarm. A drive in alarm\n"
    "            refuses 'servo on' until then (zet names the alarm).\n",
    RunServo};

}  // namespace zet
