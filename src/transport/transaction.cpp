// The transaction engine and the command frame that every command primitive
// runs around its exchange.
#include <cstring>

#include "transport/function_codes.h"
#include "transport/modbus_cb.h"
#include "transport/stray_limit.h"
#include "zetmotion_text.h"

namespace zm {
namespace transport {

namespace {

// What a reception leaves a stream in. A reply that came and matched leaves it
// known. A scan's probe that heard nothing cannot be mistaken later: its
// reply, should it come late, names its slave and function, and a probe of
// the same slave would get the same identity. Anything else may leave a
// reply of the same shape as the next one on its way.
Channel::LineState LineStateAfter(const ModbusRequest& rq, std::int32_t r, std::uint32_t received,
                                  bool strays) {
    if (r == RETURN_OK || r == RETURN_COMMAND_ERROR)
        return strays ? Channel::LineState::Unsure : Channel::LineState::Known;
    if (r == RETURN_R_NORESPONSE && received == 0 && rq.function == kReportSlaveId && rq.quiet)
        return Channel::LineState::Unsure;
    return Channel::LineState::Unknown;
}

}  // namespace

// One attempt: the request goes out once, and whatever ends its reception is
// the command's result.
std::int32_t CModBusCB::Transact(const ModbusRequest& rq) {
    const std::int32_t ready = ReadyStream(rq);
    if (ready != RETURN_OK) return ready;
    ClearBuffers();
    if (SendPacket(rq) == 0) return RETURN_DISCONNECTED;
    bool strays = false;
    const std::int32_t r = ReceiveReply(rq, &strays);
    channel_.NoteReception(LineStateAfter(rq, r, rxCount_, strays));
    return r == RETURN_R_RECVFILEERROR ? RETURN_DISCONNECTED : r;
}

std::int32_t CModBusCB::ReceiveReply(const ModbusRequest& rq, bool* strays) {
    const std::int32_t r = RecvPacket(rq);
    if (r != RETURN_OK && r != RETURN_COMMAND_ERROR) return r;
    const std::int32_t checked = CheckPacket(rq);
    if (checked != RETURN_A_INCORRECTTARGET) return checked;
    *strays = true;
    return ReceiveAfterStray(rq);
}

std::int32_t CModBusCB::ReceiveAfterStray(const ModbusRequest& rq) {
    // The stray limit counts from the start of the first wait, right after the
    // request went out (no later wait has begun yet).
    StrayLimit strays(rxWaitStartMs_, rq.replyBudgetMs);
    for (;;) {
        // A reply meant for someone else: wait for the next one under a fresh
        // budget, without sending again, within the stray limit.
        if (!strays.MayWaitAgain(platform::tick_ms())) {
            log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Gave up after %u stray replies.", port_,
                           rq.slave, rq.function, static_cast<unsigned>(strays.Count()));
            return RETURN_A_INCORRECTTARGET;
        }
        std::int32_t r = RecvPacket(rq);
        if (r != RETURN_OK && r != RETURN_COMMAND_ERROR) return r;
        r = CheckPacket(rq);
        if (r != RETURN_A_INCORRECTTARGET) return r;
    }
}

namespace {

// Zeroes the first used bytes of a frame buffer whose later bytes are zero
// already. A short frame, the usual case, is cleared as a fixed 16 bytes:
// the compiler stores those directly instead of calling memset.
void ClearUsed(std::uint8_t* buffer, std::uint32_t used) {
    constexpr std::uint32_t kShort = 16;
    static_assert(kShort <= kFrameBufferSize, "a short clear stays inside the buffer");
    if (used <= kShort)
        std::memset(buffer, 0, kShort);
    else
        std::memset(buffer, 0, used);
}

}  // namespace

void CModBusCB::ClearSendBuffer() {
    ClearUsed(txBuffer_, txUsed_);
    txUsed_ = 0;
}

void CModBusCB::ClearBuffers() {
    ClearUsed(rxBuffer_, rxUsed_);
    rxUsed_ = 0;
    ClearSendBuffer();
}

std::int32_t CModBusCB::SendOnly(const ModbusRequest& rq) {
    const std::int32_t ready = ReadyStream(rq);
    if (ready != RETURN_OK) return ready;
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
    NoteExceptionCode(rq.slave, r);
    if (r != RETURN_OK) {
        const bool quietIdentify = rq.function == kReportSlaveId && rq.quiet != 0;
        if (!quietIdentify) stats_.CountFailure(rq.slave);
        if (!(quietIdentify && r == RETURN_R_NORESPONSE)) {
            log_.ErrorLineFlushed("Command(P%d, S%d, C0x%02X) return %s", port_, rq.slave,
                                  rq.function, ZET_ResultName(r));
        }
        if (r == RETURN_DISCONNECTED) {
            channel_.NoteReception(
                Channel::LineState::Unknown);  // a stream reopened must prove itself
            ClosePort();
        }
    }
    return r;
}

void CModBusCB::NoteExceptionCode(std::uint8_t slave, std::int32_t result) {
    if (slave >= kSlaveSlots) return;
    // Only an exception reply ends a reception with RETURN_COMMAND_ERROR; its
    // five bytes are still in the buffer, the code third.
    const bool exception =
        result == RETURN_COMMAND_ERROR && rxCount_ == 5 && (rxBuffer_[1] & 0x80) != 0;
    lastException_[slave] = exception ? rxBuffer_[2] : 0;
}

std::uint8_t CModBusCB::LastExceptionCode(std::uint8_t slave) {
    if (slave >= kSlaveSlots) return 0;
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    return lastException_[slave];
}

std::int32_t CModBusCB::RefuseUnsent(std::uint8_t slave) {
    if (slave < kSlaveSlots) {
        platform::LockGuard<platform::QueuedMutex> g(commandLock_);
        lastException_[slave] = 0;
    }
    return RETURN_COMMAND_ERROR;
}

}  // namespace transport
}  // namespace zm
