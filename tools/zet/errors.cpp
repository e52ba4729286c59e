#include "errors.h"

#include "zetmotion.h"

namespace zet {

std::string ResultName(int32_t code) {
    switch (code) {
    case RETURN_OK: return "RETURN_OK";
    case RETURN_NO_PORT_OPEN: return "RETURN_NO_PORT_OPEN";
    case RETURN_INVALID_PORT: return "RETURN_INVALID_PORT";
    case RETURN_INVALID_SLAVE: return "RETURN_INVALID_SLAVE";
    case RETURN_DISCONNECTED: return "RETURN_DISCONNECTED";
    case RETURN_R_NORESPONSE: return "RETURN_R_NORESPONSE";
    case RETURN_A_CORRUPTRECVDATA: return "RETURN_A_CORRUPTRECVDATA";
    case RETURN_R_DATAOVERFLOW: return "RETURN_R_DATAOVERFLOW";
    case RETURN_R_RECVFILEERROR: return "RETURN_R_RECVFILEERROR";
    case RETURN_A_INCORRECTTARGET: return "RETURN_A_INCORRECTTARGET";
    case RETURN_A_RECVNOTENOUGH: return "RETURN_A_RECVNOTENOUGH";
    case RETURN_COMMAND_ERROR: return "RETURN_COMMAND_ERROR";
    default: return "result " + std::to_string(code);
    }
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
    default: return "failed";
    }
}

}  // namespace zet
