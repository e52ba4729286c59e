// zet io: the drive's input and output words, and its output registers.
#include <cstdio>

#include "axis_bits.h"
#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "snapshot.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Shows a drive's input and output words or writes one of its output registers. The first word of
// the arguments picks the branch, which settles its arguments, then attaches a session, then calls
// the library. Nothing is sent to the drive when an argument is refused.
int RunIo(const Globals& g, ArgList& args) {
    const std::string what = args.TakePositional().value_or("show");
    const std::string name = "zet io " + what;
    // Without a subcommand the first word may be the flag itself, so "zet io --json" is taken as
    // show with JSON output.
    if (what == "show" || what == "--json") {
        const bool json = what == "--json" || args.TakeFlag("--json");
        args.Finish(name);
        Session s(g);
        s.Attach();
        uint32_t in = 0;
        uint32_t out = 0;
        // Inputs and outputs come from two separate calls, so the pair is not a picture of a
        // single instant.
        s.Check("ZET_GetIOInput", ZET_GetIOInput(g.port, g.slave, &in));
        s.Check("ZET_GetIOOutput", ZET_GetIOOutput(g.port, g.slave, &out));
        if (json) {
            std::printf("%s\n", DriveJson(s).Int("inputs", in).Int("outputs", out).Str().c_str());
            return kExitOk;
        }
        std::printf("%s\n", s.DriveText().c_str());
        std::printf("  inputs   0x%08X  on: %s\n", in, SetBitList(in).c_str());
        std::printf("  outputs  0x%08X  on: %s\n", out, SetBitList(out).c_str());
        return kExitOk;
    }
    if (what == "set") {
        // The register is taken before the value because both are positional: "set 3 255" writes
        // 255 to register 3. Both ranges fit in int32_t, so the casts lose nothing.
        const int32_t index = static_cast<int32_t>(ParseInteger(
            args.NeedPositional("the output register (0 to 8)"), 0, 8, "output register"));
        const int32_t value = static_cast<int32_t>(
            ParseInteger(args.NeedPositional("the value (0 to 65535)"), 0, 65535, "value"));
        args.Finish(name);
        Session s(g);
        s.Attach();
        s.Check("ZET_SetIOOutput", ZET_SetIOOutput(g.port, g.slave, index, value));
        std::printf("output register %d set to %d\n", index, value);
        return kExitOk;
    }
    throw UsageError("zet io takes show or set, not '" + what + "'");
}

}  // namespace

const Command kIoCommand = {
    "io", "show the inputs and outputs, set an output register",
    "usage: zet io [show] [--json]\n"
    "       zet io set K VALUE\n"
    "\n"
    "  show   the input and output status words (ZET_GetIOInput, ZET_GetIOOutput),\n"
    "         in hex and as the list of bits that are on\n"
    "  set    writes VALUE (0 to 65535) to output register K (0 to 8)\n"
    "         (ZET_SetIOOutput)\n",
    RunIo};

}  // namespace zet
