/*
 * Keeps the table of command objects in one list and looks commands up in it by exact,
 * case-sensitive name; an unknown name gives nullptr, which a caller has to test before use.
 */
#include "command.h"

namespace zet {

const std::vector<const Command*>& AllCommands() {
    static const std::vector<const Command*> all = {
        &kScanCommand,
        &kStatusCommand,
        &kServoCommand,
        &kMoveCommand,
        &kParamCommand,
        &kIoCommand,
        &kRegCommand,
        &kTableCommand,
        &kInfoCommand,
        &kFlashCommand,
        &kLogCommand,
#if defined(ZET_HAVE_SIM)
        &kSimCommand,
#endif
    };
    return all;
}

const Command* FindCommand(const std::string& name) {
    for (const Command* c : AllCommands())
        if (name == c->name) return c;
    return nullptr;
}

}  // namespace zet
