// The transaction engine with its retry rule, and the command frame that every
// command primitive runs around its exchange.
#include <cstring>

#include "transport/modbus_cb.h"
#include "transport/retry_rule.h"

namespace zm {
namespace transport {

namespace {

const char* ResultName(std::int32_t r) {
    switch (r) {
    case RETURN_DISCONNECTED: return "RETURN_DISCONNECTED";
    case RETURN_R_NORESPONSE: return "RETURN_R_NORESPONSE";
    case RETURN_A_CORRUPTRECVDATA: return "RETURN_A_CORRUPTRECVDATA";
    case RETURN_R_DATAOVERFLOW: return "RETURN_R_DATAOVERFLOW";
    case RETURN_A_INCORRECTTARGET: return "RETURN_A_INCORRECTTARGET";
    case RETURN_COMMAND_ERROR: return "RETURN_COMMAND_ERROR";
    default: return "RETURN_UNKNOWN";
    }
}

}  // namespace

std::int32_t CModBusCB::Transact(const ModbusRequest& rq) {
    RetryRule retry(rq.attempts);
    ClearBuffers();
    for (;;) {
        if (SendPacket(rq) == 0) return RETURN_DISCONNECTED;
        const std::int32_t r = ReceiveReply(rq);
        if (r == RETURN_R_RECVFILEERROR) return RETURN_DISCONNECTED;
        if (r == RETURN_R_DATAOVERFLOW) return RETURN_R_DATAOVERFLOW;
        if (!retry.Again(r)) return r;
    }
}

std::int32_t CModBusCB::ReceiveReply(const ModbusRequest& rq) {
    std::int32_t r = RecvPacket(rq);
    // The stray limit counts from the start of the first wait, right after the
    // request went out.
    StrayLimit strays(rxWaitStartMs_, rq.replyBudgetMs);
    for (;; r = RecvPacket(rq)) {
        if (r != RETURN_OK && r != RETURN_COMMAND_ERROR) return r;
        r = CheckPacket(rq);
        if (r != RETURN_A_INCORRECTTARGET) return r;
        // A reply meant for someone else: wait for the next one under a fresh
        // budget, without sending again, within the stray limit.
        if (!strays.MayWaitAgain(platform::tick_ms())) {
            log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Gave up after %u stray replies.", port_,
                           rq.slave, rq.function, static_cast<unsigned>(strays.Count()));
            return RETURN_A_INCORRECTTARGET;
        }
    }
}

void CModBusCB::ClearSendBuffer() {
    std::memset(txBuffer_, 0, txUsed_);
    txUsed_ = 0;
}

void CModBusCB::ClearBuffers() {
    std::memset(rxBuffer_, 0, rxUsed_);
    rxUsed_ = 0;
    ClearSendBuffer();
}

std::int32_t CModBusCB::SendOnly(const ModbusRequest& rq) {
    ClearSendBuffer();
    return SendPacket(rq) == 1 ? RETURN_OK : RETURN_DISCONNECTED;
}

std::int32_t CModBusCB::RunCommand(const ModbusRequest& rq, Exchange exchange, bool* started) {
    *started = false;
    if (!IsChannelOpen()) return RETURN_DISCONNECTED;
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    *started = true;
    stats_.CountCommand(rq.slave);

    const std::int32_t r = exchange == Exchange::SendOnly ? SendOnly(rq) : Transact(rq);
    if (r != RETURN_OK) {
        const bool quietIdentify = rq.function == 0x11 && rq.quiet != 0;
        if (!quietIdentify) stats_.CountFailure(rq.slave);
        if (!(quietIdentify && r == RETURN_R_NORESPONSE)) {
            log_.ErrorLineFlushed("Command(P%d, S%d, C0x%02X) return %s", port_, rq.slave,
                                  rq.function, ResultName(r));
        }
        if (r == RETURN_DISCONNECTED) ClosePort();
    }
    return r;
}

}  // namespace transport
}  // namespace zm
