// The transaction engine with its retry rule, and the command frame that every
// command primitive runs around its exchange.
#include <cstring>

#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

const char* ResultName(std::int32_t r) {
    switch (r) {
    case RETURN_DISCONNECTED: return "RETURN_DISCONNECTED";
    case RETURN_R_NORESPONSE: return "RETURN_R_NORESPONSE";
    case RETURN_A_CORRUPTRECVDATA: return "RETURN_A_CORRUPTRECVDATA";
    case RETURN_R_DATAOVERFLOW: return "RETURN_R_DATAOVERFLOW";
    case RETURN_COMMAND_ERROR: return "RETURN_COMMAND_ERROR";
    default: return "RETURN_UNKNOWN";
    }
}

}  // namespace

std::int32_t CModBusCB::Transact(const ModbusRequest& rq) {
    std::int32_t remaining = rq.attempts;
    std::int32_t previous = 0;
    std::memset(rxBuffer_, 0, sizeof rxBuffer_);
    std::memset(txBuffer_, 0, sizeof txBuffer_);
    for (;;) {
        if (SendPacket(rq) == 0) return RETURN_DISCONNECTED;
        std::int32_t r;
        for (;;) {
            r = RecvPacket(rq);
            if (r == RETURN_R_RECVFILEERROR) return RETURN_DISCONNECTED;
            if (r == RETURN_R_DATAOVERFLOW) return RETURN_R_DATAOVERFLOW;
            if (r == RETURN_OK || r == RETURN_COMMAND_ERROR) {
                r = CheckPacket(rq);
                // A reply meant for someone else: wait for the next one under a
                // fresh budget, without sending again.
                if (r == RETURN_A_INCORRECTTARGET) continue;
            }
            break;
        }
        // From the second attempt on, a failure of another kind than the one
        // before restores the full budget.
        if (previous != 0 && previous != RETURN_COMMAND_ERROR && previous != r) {
            remaining = rq.attempts;
        } else {
            // Never below 0: lowering the lowest int would wrap into a huge budget.
            remaining = remaining > 0 ? remaining - 1 : 0;
        }
        previous = r;
        if (r == RETURN_OK || r == RETURN_COMMAND_ERROR) return r;
        if (remaining > 0) continue;
        return r;
    }
}

std::int32_t CModBusCB::SendOnly(const ModbusRequest& rq) {
    std::memset(txBuffer_, 0, sizeof txBuffer_);
    return SendPacket(rq) == 1 ? RETURN_OK : RETURN_DISCONNECTED;
}

std::int32_t CModBusCB::RunCommand(const ModbusRequest& rq, Exchange exchange, bool* started) {
    *started = false;
    if (!IsChannelOpen()) return RETURN_DISCONNECTED;
    platform::LockGuard<platform::Mutex> g(commandLock_);
    *started = true;
    if (stats_.commands < 0xFFFFFFFFu) ++stats_.commands;
    if (rq.slave < kSlaveSlots && stats_.slaveCommands[rq.slave] < 0xFFFFFFFFu) {
        ++stats_.slaveCommands[rq.slave];
    }

    const std::int32_t r = exchange == Exchange::SendOnly ? SendOnly(rq) : Transact(rq);
    if (r != RETURN_OK) {
        const bool quietIdentify = rq.function == 0x11 && rq.quiet != 0;
        if (!quietIdentify) {
            if (stats_.failures < 0xFFFF) ++stats_.failures;
            if (rq.slave < kSlaveSlots && stats_.slaveFailures[rq.slave] < 0xFFFF) {
                ++stats_.slaveFailures[rq.slave];
            }
        }
        if (!(quietIdentify && r == RETURN_R_NORESPONSE)) {
            log_.WriteLine(1, 1, "Command(P%d, S%d, C0x%02X) return %s", port_, rq.slave,
                           rq.function, ResultName(r));
        }
        if (r == RETURN_DISCONNECTED) ClosePort();
    }
    return r;
}

}  // namespace transport
}  // namespace zm
