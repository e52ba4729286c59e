// Errors of the zet tool: what went wrong in words, and the exit code scripts test.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zet {

// Exit codes (docs/reference.md, "Exit codes").
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,         // bad command line
    kExitPort = 2,          // the port did not open, or is not open
    kExitNoDrive = 3,       // the drive did not answer the identification request / not attached
    kExitNoAnswer = 4,      // no reply, damaged reply, connection lost
    kExitRefused = 5,       // the drive refused the request (exception reply) or raised an alarm
    kExitFile = 6,          // a file could not be read or written, or its content is wrong
    kExitWait = 7,          // a wait ran out, or the motion ended elsewhere than asked
    kExitSim = 8,           // the simulator could not start
    kExitInterrupted = 130  // Ctrl-C during a wait (the drive was told to stop)
};

// Thrown inside the tool and caught in main: printed as "zet: <message>".
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

inline ToolError UsageError(const std::string& message) { return ToolError(kExitUsage, message); }

// "RETURN_R_NORESPONSE" for 6, "result 42" for a code the header does not name.
std::string ResultName(int32_t code);

// The exit code for a failed drive function result.
int ExitCodeFor(int32_t code);

}  // namespace zet
