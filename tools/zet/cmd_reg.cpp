// zet reg: raw registers, read as words or double words, and the writable ones
// written through the library function that owns them.
#include <cstdio>

#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "register_map.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Reads raw registers by number and writes those that a library function owns. Read walks a run of
// words or pairs, while Write looks the register up, learns its width and kind from the entry
// found, and calls the matching function. Views formats a value for both in decimal, hex and
// signed form. Its width flag has to match the register, since it decides from which bit the sign
// is taken.
std::string Views(uint32_t v, bool wide) {
    if (wide) return Format("%u  (0x%08X, signed %d)", v, v, static_cast<int32_t>(v));
    return Format("%u  (0x%04X, signed %d)", v, v, static_cast<int>(static_cast<int16_t>(v)));
}

int Read(const Globals& g, ArgList& args) {
    const bool wide = args.TakeFlag("--dword");
    const bool json = args.TakeFlag("--json");
    const uint32_t reg = static_cast<uint32_t>(
        ParseInteger(args.NeedPositional("the register (0 to 65535)"), 0, 65535, "register"));
    uint32_t count = 1;
    if (auto c = args.TakePositional())
        count = static_cast<uint32_t>(ParseInteger(*c, 1, 125, "count"));
    args.Finish("zet reg read");
    // A pair covers two register numbers, so both the end check and the loop advance by 2 when
    // --dword is given.
    const uint32_t step = wide ? 2 : 1;
    // The sum cannot wrap, as its largest value is 65535 + 2 x 125 = 65785. Register 65534 with
    // --dword gives 65536 and passes; 65535 gives 65537 and is refused.
    if (reg + step * count > 65536) throw UsageError("the registers run past 65535");

    Session s(g);
    s.Attach();
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t r = reg + step * k;
        uint32_t value = 0;
        if (wide) {
            s.Check("ZET_ReadDwordRegister",
                    ZET_ReadDwordRegister(g.port, g.slave, static_cast<int32_t>(r), &value));
        } else {
            // The library writes 16 bits through this pointer, so it gets a variable of that size;
            // the assignment below widens it with zeros on top.
            uint16_t word = 0;
            s.Check("ZET_ReadWordRegister",
                    ZET_ReadWordRegister(g.port, g.slave, static_cast<int32_t>(r), &word));
            value = word;
        }
        if (json) {
            JsonObject o = JsonObject().Int("register", r).Int("value", value);
            // The sign is taken at the register's own width: the word 0xFFFE has value 65534 and
            // signed -2, while in a pair the same number stays positive.
            o.Int("signed", wide ? static_cast<int64_t>(static_cast<int32_t>(value))
                                 : static_cast<int64_t>(static_cast<int16_t>(value)));
            std::printf("%s\n", o.Str().c_str());
        } else if (wide) {
            std::printf("registers %u-%u: %s\n", r, r + 1, Views(value, true).c_str());
        } else {
            std::printf("register %u: %s\n", r, Views(value, false).c_str());
        }
    }
    return kExitOk;
}

int Write(const Globals& g, ArgList& args) {
    const uint32_t reg = static_cast<uint32_t>(
        ParseInteger(args.NeedPositional("the register (0 to 65535)"), 0, 65535, "register"));
    // Kept as text until the register is known, because its width decides the permitted range.
    const std::string text = args.NeedPositional("the value");
    args.Finish("zet reg write");
    const std::optional<WritableRegister> w = FindWritableRegister(reg);
    if (!w)
        throw UsageError("register " + std::to_string(reg) +
                         " cannot be written: " + WritableRegisterRule());
    // The range spans the signed and unsigned readings together, so -1 and 65535 are both accepted
    // for a word. int64_t holds either reading of a pair.
    const int64_t value = w->wide ? ParseInteger(text, INT32_MIN, UINT32_MAX, "value")
                                  : ParseInteger(text, -32768, 65535, "value");

    Session s(g);
    s.Attach();
    // Reduces both readings to one 32-bit pattern: 4294967295 and -1 both become -1 here. A word
    // of 65535 stays 65535.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
    // There is no default branch, so a new kind of writable register needs its own case here
    // before the success line may be printed for it.
    switch (w->kind) {
    case WritableRegister::kParameter:
        s.Check("ZET_SetParameter", ZET_SetParameter(g.port, g.slave, w->index, v));
        break;
    case WritableRegister::kOutput:
        // Masked because the output function is given 0 to 65535: -1 goes out as 65535.
        s.Check("ZET_SetIOOutput", ZET_SetIOOutput(g.port, g.slave, w->index, v & 0xFFFF));
        break;
    case WritableRegister::kItemField:
        s.Check("ZET_PosTableWriteOneItem",
                ZET_PosTableWriteOneItem(g.port, g.slave, w->index, w->selector, v));
        break;
    }
    // Trims a word to 16 bits, so that -1 is shown as 65535 (0xFFFF, signed -1) and not as eight
    // hex digits.
    const uint32_t shown = w->wide ? static_cast<uint32_t>(v) : (static_cast<uint32_t>(v) & 0xFFFF);
    // Reports the value that was sent, without reading it back. A pair is named by both numbers:
    // parameter 2 is 5000 + 2 x 2, shown as "registers 5004-5005".
    std::printf("register%s %u%s (%s): %s\n", w->wide ? "s" : "", reg,
                w->wide ? Format("-%u", reg + 1).c_str() : "", w->name.c_str(),
                Views(shown, w->wide).c_str());
    return kExitOk;
}

int RunReg(const Globals& g, ArgList& args) {
    const std::string what = args.NeedPositional("read or write");
    if (what == "read") return Read(g, args);
    if (what == "write") return Write(g, args);
    throw UsageError("zet reg takes read or write, not '" + what + "'");
}

}  // namespace

const Command kRegCommand = {
    "reg", "read raw registers, write the writable ones",
    "usage: zet reg read REG [COUNT] [--dword] [--json]\n"
    "       zet reg write REG VALUE\n"
    "\n"
    "  read    COUNT (default 1, at most 125) registers from REG, each shown in\n"
    "          decimal, hex and signed (ZET_ReadWordRegister); --dword reads pairs\n"
    "          instead, the upper half in the first register (ZET_ReadDwordRegister)\n"
    "  write   writes VALUE to REG through the library function that owns it:\n"
    "          a parameter, register 5000 + 2p, a pair (ZET_SetParameter); an\n"
    "          output register, 1041 to 1049 (ZET_SetIOOutput); or a position-table\n"
    "          field, its first register 10000 + 32 x item + offset/2\n"
    "          (ZET_PosTableWriteOneItem). The library writes no other register.\n"
    "          A word takes -32768 to 65535, a pair -2147483648 to 4294967295.\n",
    RunReg};

}  // namespace zet
