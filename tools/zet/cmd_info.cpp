// zet info: a drive's identity and information block.
#include <cstdio>

#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "snapshot.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Reads a drive's information record with one library call and prints it as a JSON object or as an
// aligned text listing. RunInfo parses the arguments, attaches a session, fills the record and
// does both renderings; Word prints one numeric line of the listing in decimal and hex. The two
// renderings are written out separately, so a field added to one has to be added to the other by
// hand.
void Word(const char* label, unsigned v) { std::printf("  %-17s %5u  (0x%04X)\n", label, v, v); }

int RunInfo(const Globals& g, ArgList& args) {
    const bool json = args.TakeFlag("--json");
    args.Finish("zet info");
    Session s(g);
    s.Attach();
    // Value-initialised, so the fields hold zeros rather than stack contents until the library
    // fills them.
    ZET_SlaveInfo info{};
    s.Check("ZET_GetSlaveInfoEx", ZET_GetSlaveInfoEx(g.port, g.slave, &info));
    if (json) {
        JsonObject o = DriveJson(s);
        o.Int("identity", info.identity).Text("text", PrintableText(info.text, sizeof info.text));
        // Joins two byte fields into one word. The mask keeps a low byte of signed type from
        // spreading its sign over the upper bits: high 0x01 and low 0x9C give 0x019C, which is
        // 412.
        o.Int("register4", (static_cast<unsigned>(info.reg4High) << 8) | (info.reg4Low & 0xFFu));
        o.Int("register5", (static_cast<unsigned>(info.reg5High) << 8) | (info.reg5Low & 0xFFu));
        o.Int("register6", info.reg6).Int("register8", info.reg8).Int("register9", info.reg9);
        o.Int("register10", info.reg10).Int("register11", info.reg11);
        o.Text("registers37to39", HexBytes(info.tail, sizeof info.tail));
        std::printf("%s\n", o.Str().c_str());
        return kExitOk;
    }
    std::printf("%s\n", s.DriveText().c_str());
    std::printf("  %-17s 0x%04X\n", "identity", static_cast<unsigned>(info.identity));
    std::printf("  %-17s %s\n", "text", PrintableText(info.text, sizeof info.text).c_str());
    Word("register 4", (static_cast<unsigned>(info.reg4High) << 8) | (info.reg4Low & 0xFFu));
    Word("register 5", (static_cast<unsigned>(info.reg5High) << 8) | (info.reg5Low & 0xFFu));
    Word("register 6", info.reg6);
    Word("register 8", info.reg8);
    Word("register 9", info.reg9);
    Word("register 10", info.reg10);
    Word("register 11", info.reg11);
    // The same bytes are shown twice, exactly in hex and readably as text. The length comes from
    // sizeof, not from a terminator in the data.
    std::printf("  %-17s %s  \"%s\"\n", "registers 37-39",
                HexBytes(info.tail, sizeof info.tail).c_str(),
                PrintableText(info.tail, sizeof info.tail).c_str());
    return kExitOk;
}

}  // namespace

const Command kInfoCommand = {
    "info", "show a drive's identity and information block",
    "usage: zet info [--json]\n"
    "\n"
    "Reads the drive's information record (ZET_GetSlaveInfoEx): the identity word of\n"
    "the identification reply, the text area (registers 20 to 34) as text, and the\n"
    "information registers 4, 5, 6 and 8 to 11 and 37 to 39. Their meaning is the\n"
    "drive's. --json prints them as one object.\n",
    RunInfo};

}  // namespace zet
