// ZET_GetLastExceptionCode: the exception code of a drive's latest exception
// reply, kept by the transport for every command. An extra of the POSIX
// library only (the build adds this folder there): the Windows DLLs keep
// their export tables.
#include "api/api_support.h"

using namespace zm::api;

extern "C" {

ZET_API int32_t ZET_CALL ZET_GetLastExceptionCode(int32_t port, int32_t slave, uint8_t* code) {
    return DriveCall(port, slave, [&](CallContext& c) {
        StoreIfSet(code, c.port.LastExceptionCode(c.slave));
        return static_cast<int32_t>(RETURN_OK);
    });
}

}  // extern "C"
