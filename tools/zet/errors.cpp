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
    default: return kExitNoAnswer;
    }
}

std::string ResultMeaning(int32_t code, unsigned budgetMs) {
    switch (code) {
    case RETURN_NO_PORT_OPEN: return "cannot be reached: no port is open";
    case RETURN_INVALID_PORT: return "cannot be reached: the port is not open";
    case RETURN_INVALID_SLAVE: return "is not attached (slave numbers 0 to 30 can be attached)";
    case RETURN_DISCONNECTED:
        return "cannot be reached: the connection failed (device gone, or a write or read failed)";
    case RETURN_R_NORESPONSE:
        return "did not answer within " + std::to_string(budgetMs) + " ms";
    case RETURN_A_CORRUPTRECVDATA: return "sent a damaged reply (CRC mismatch)";
    case RETURN_R_DATAOVERFLOW: return "sent a reply longer than 512 bytes";
    case RETURN_COMMAND_ERROR:
        return "refused the request (Modbus exception reply, or a request the library does not send)";
    default: return ZET_ResultText(code);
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
    default: return "an exception code Modbus does not define";
    }
}

}  // namespace zet
