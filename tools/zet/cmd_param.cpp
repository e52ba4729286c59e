// zet param: read, write and save drive parameters.
#include <cstdio>

#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Reads, changes or stores drive parameters, one branch per subcommand. A parameter has a working
// value and a stored one in ROM: get reads the first and on request the second, set changes the
// working value, and save copies all working values to ROM. A lasting change therefore takes set
// followed by save. The branches finish with their arguments before they attach to the drive.
int RunParam(const Globals& g, ArgList& args) {
    const std::string what = args.NeedPositional("get, set or save");
    const std::string name = "zet param " + what;
    if (what == "get") {
        const bool rom = args.TakeFlag("--rom");
        const bool json = args.TakeFlag("--json");
        const Range range =
            ParseRange(args.NeedPositional("the parameter number (0 to 255, or A-B)"), 0, 255,
                       "parameter number");
        args.Finish(name);
        Session s(g);
        s.Attach();
        // Both ends are included, so 20-23 reads four parameters, or makes eight calls with --rom.
        // Output is printed as it goes: when a read fails partway, the lines before it are already
        // out.
        for (int64_t p = range.first; p <= range.last; ++p) {
            const int32_t n = static_cast<int32_t>(p);
            int32_t value = 0;
            s.Check("ZET_GetParameter", ZET_GetParameter(g.port, g.slave, n, &value));
            int32_t stored = 0;
            if (rom)
                s.Check("ZET_GetROMParameter", ZET_GetROMParameter(g.port, g.slave, n, &stored));
            if (json) {
                // One object per line rather than an array, so a range can be processed line by
                // line. The "rom" key is absent, not zero, when --rom was not given.
                JsonObject o = JsonObject().Int("parameter", n).Int("value", value);
                if (rom) o.Int("rom", stored);
                std::printf("%s\n", o.Str().c_str());
            } else if (rom) {
                std::printf("parameter %d: %d (ROM %d)\n", n, value, stored);
            } else {
                std::printf("parameter %d: %d\n", n, value);
            }
        }
        return kExitOk;
    }
    if (what == "set") {
        const int32_t n = static_cast<int32_t>(ParseInteger(
            args.NeedPositional("the parameter number (0 to 255)"), 0, 255, "parameter number"));
        // Accepts a signed number or raw hex digits and stores the 32-bit pattern: 0xFFFFFFFF is
        // sent as -1.
        const int32_t value =
            static_cast<int32_t>(ParseWord32(args.NeedPositional("the value"), "value"));
        args.Finish(name);
        Session s(g);
        s.Attach();
        s.Check("ZET_SetParameter", ZET_SetParameter(g.port, g.slave, n, value));
        std::printf("parameter %d set to %d (working value; 'zet param save' stores it)\n", n,
                    value);
        return kExitOk;
    }
    if (what == "save") {
        args.Finish(name);
        Session s(g);
        s.Attach();
        // Passes Check a limit of 5000, in line with the 5 s the usage text allows for storing all
        // the values.
        s.Check("ZET_SaveAllParameters", ZET_SaveAllParameters(g.port, g.slave), 5000);
        std::printf("%s: parameters saved to ROM\n", s.DriveText().c_str());
        return kExitOk;
    }
    throw UsageError("zet param takes get, set or save, not '" + what + "'");
}

}  // namespace

const Command kParamCommand = {
    "param", "read, write and save drive parameters",
    "usage: zet param get N|A-B [--rom] [--json]\n"
    "       zet param set N VALUE\n"
    "       zet param save\n"
    "\n"
    "  get    prints \"parameter N: VALUE\" for parameter N (or N = A to B) from the\n"
    "         working values (ZET_GetParameter); --rom adds the stored value\n"
    "         (ZET_GetROMParameter); --json: one object per parameter\n"
    "         ({\"parameter\": N, \"value\": V, \"rom\": R})\n"
    "  set    writes the working value (ZET_SetParameter); VALUE is a signed 32-bit\n"
    "         number, or 0x followed by up to 8 hex digits\n"
    "  save   stores all working values in the drive's ROM (ZET_SaveAllParameters,\n"
    "         up to 5 s)\n"
    "\n"
    "Parameter numbers are 0 to 255; the drive decides which exist.\n",
    RunParam};

}  // namespace zet
