/*
 * zetmotion_text.h: the result codes of zetmotion in words, for messages.
 *
 *   #include "zetmotion.h"
 *   #include "zetmotion_text.h"
 *
 *   int32_t r = ZET_GetActualPos(3, 1, &pos);
 *   if (r != RETURN_OK) fprintf(stderr, "%s (%s, code %d)\n",
 *                               ZET_ResultText(r), ZET_ResultName(r), (int)r);
 *
 * Header only: the functions are static inline, so nothing is added to the
 * library or its export table. Valid C (C99 and later) and C++. The texts are
 * plain ASCII, start in lower case and have no final full stop, so they fit
 * after "drive 1 on port 3: ". A code the header does not know gives
 * "unknown result code" and the name "RETURN_UNKNOWN". ZET_ExceptionName names
 * the Modbus exception code of a drive's refusal.
 */
#ifndef ZETMOTION_TEXT_H
#define ZETMOTION_TEXT_H

#include "zetmotion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the result means. */
static inline const char* ZET_ResultText(int32_t code) {
    switch (code) {
    case RETURN_OK: return "success";
    case RETURN_NO_PORT_OPEN: return "no port is open";
    case RETURN_INVALID_PORT: return "the port is not open";
    case RETURN_INVALID_SLAVE:
        return "the slave is not attached (slave numbers 0 to 30 can be attached)";
    case RETURN_DISCONNECTED:
        return "the connection failed (the device is gone, or a write or read failed)";
    case RETURN_R_NORESPONSE: return "no complete reply within the reply budget";
    case RETURN_A_CORRUPTRECVDATA: return "the reply was damaged (CRC mismatch)";
    case RETURN_R_DATAOVERFLOW: return "the reply was longer than the 512-byte receive buffer";
    case RETURN_R_RECVFILEERROR: return "reading the serial device failed";
    case RETURN_A_INCORRECTTARGET:
        return "the line kept delivering replies from another slave or for another function";
    case RETURN_A_RECVNOTENOUGH: return "the reply was too short";
    case RETURN_COMMAND_ERROR:
        return "the drive refused the request (Modbus exception reply), or the library refused to "
               "send it";
    default: return "unknown result code";
    }
}

/* The code's name in zetmotion.h, e.g. "RETURN_R_NORESPONSE". */
static inline const char* ZET_ResultName(int32_t code) {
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
    default: return "RETURN_UNKNOWN";
    }
}

/* The Modbus name of a drive's exception code (what ZET_GetLastExceptionCode
 * gives after RETURN_COMMAND_ERROR), e.g. "illegal data address" for 2; "an
 * exception code Modbus does not define" for one without a name. */
static inline const char* ZET_ExceptionName(unsigned code) {
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "slave device failure";
    case 5: return "acknowledge";
    case 6: return "slave device busy";
    case 7: return "negative acknowledge";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    default: return "an exception code Modbus does not define";
    }
}

#ifdef __cplusplus
}
#endif

#endif /* ZETMOTION_TEXT_H */
