/*
 * Turns drive result codes and Modbus exception codes into words, and result codes into the exit
 * codes scripts test.
 */
#include "errors.h"

#include "zetmotion.h"
#include "zetmotion_text.h"

namespace zet {

std::string ResultName(int32_t code) {
    const std::string name = ZET_ResultName(code);
    // The library's name for unknown codes would hide the number, so the number is shown instead:
    // 42 gives "result 42".
    return name == "RETURN_UNKNOWN" ? "result " + std::to_string(code) : name;
}

int ExitCodeFor(int32_t code) {
    switch (code) {
    case RETURN_OK: return kExitOk;
    case RETURN_NO_PORT_OPEN:
    case RETURN_INVALID_PORT: return kExitPort;
    case RETURN_INVALID_SLAVE: return kExitNoDrive;
    case RETURN_COMMAND_ERROR: return kExitRefused;
    // Any code without a case of its own, including one added to the library later, counts as no
    // answer.
    default: return kExitNoAnswer;
    }
}

std::string ExceptionName(unsigned code) {
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "slave device failure";
    case 5: return "acknowledge: the drive works on it, ask again later";
    case 6: return "slave device busy";
    case 7: return "negative acknowledge";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    // Code 9 lands here too, as the cases go from 8 to 10.
    default: return "an exception code Modbus does not define";
    }
}

}  // namespace zet
