// One zet command: its name, its help, and the function that runs it.
#pragma once

#include <vector>

#include "args.h"
#include "session.h"

namespace zet {

struct Command {
    const char* name;
    const char* summary;  // one line, for "zet --help"
    const char* help;     // the whole text, for "zet <command> --help"
    // Runs with the command's own words (global options already taken out);
    // returns the exit code or throws ToolError.
    int (*run)(const Globals& g, ArgList& args);
};

extern const Command kScanCommand;
extern const Command kStatusCommand;
extern const Command kServoCommand;
extern const Command kMoveCommand;
extern const Command kParamCommand;
extern const Command kIoCommand;
extern const Command kTableCommand;
extern const Command kInfoCommand;
extern const Command kFlashCommand;
extern const Command kLogCommand;
extern const Command kRegCommand;
#if defined(ZET_HAVE_SIM)
extern const Command kSimCommand;
#endif

const std::vector<const Command*>& AllCommands();
const Command* FindCommand(const std::string& name);

}  // namespace zet
