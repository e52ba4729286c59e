/*
 * Turns the library's result codes into the names and exit codes that zet reports.
 */
#include "errors.h"

#include "zetmotion.h"
#include "zetmotion_text.h"

namespace zet {

std::string ResultName(int32_t code) {
    const std::string name = ZET_ResultName(code);
    return name == "RETURN_UNKNOWN" ? "result " + std::to_string(code) : name;
}

int ExitCodeFor(int32_t code) {
    switch (code) {
    case RETURN_OK: return kExitOk;
    case RETURN_NO_PORT_OPEN:
    case RETURN_INVALID_PORT: return kExitPort;
    case RETURN_INVALID_SLAVE: return kExitNoDrive;
    case RETURN_COMMAND_ERROR: return kExitRefused;
    // Codes without a case of their own, including ones the header does not name, end here.
    default: return kExitNoAnswer;
    }
}

}  // namespace zet
