// Opening and closing ports.
#include "registry/modbus_master.h"
#include "zetmotion.h"

using zm::registry::Registry;

extern "C" {

// Also 1 for a port already open, which keeps its first baud rate.
ZET_API int32_t ZET_CALL ZET_OpenPort(int32_t port, uint32_t baud) {
    try {
        return Registry().AddPort(static_cast<uint8_t>(port), baud);
    } catch (...) {
        return 0;
    }
}

// Waits for the port's command lock, so a running command ends first.
ZET_API void ZET_CALL ZET_Close(int32_t port) {
    try {
        Registry().RemovePort(static_cast<uint8_t>(port));
    } catch (...) {
    }
}

}  // extern "C"
