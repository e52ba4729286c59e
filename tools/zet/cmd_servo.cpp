// zet servo: servo on and off, alarm reset.
#include <cstdio>

#include "command.h"
#include "errors.h"
#include "zetmotion.h"

namespace zet {

namespace {

int RunServo(const Globals& g, ArgList& args) {
    const std::string what = args.NeedPositional("on, off or reset");
    if (what != "on" && what != "off" && what != "reset")
        throw UsageError("zet servo takes on, off or reset, not '" + what + "'");
    args.Finish("zet servo " + what);

    Session s(g);
    s.Attach();
    if (what == "reset") {
        s.Check("ZET_ServoAlarmReset", ZET_ServoAlarmReset(g.port, g.slave), 500);
        std::printf("%s: alarm reset\n", s.DriveText().c_str());
    } else {
        s.Check("ZET_ServoEnable", ZET_ServoEnable(g.port, g.slave, what == "on" ? 1 : 0), 500);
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
    "  reset     ZET_ServoAlarmReset: clears the drive's alarm.\n",
    RunServo};

}  // namespace zet
