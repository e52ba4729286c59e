// One request frame out, one reply in: building and sending the frame, the
// receive loop with its per-byte reply budget, and the checks of the reply.
#include <cstring>

#include "transport/convert_words.h"
#include "transport/crc16.h"
#include "transport/function_codes.h"
#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

const char* SendErrorText(platform::ErrorKind kind) {
    switch (kind) {
    case platform::ErrorKind::AccessDenied:
        return "SendPacket(P%d) WriteFile error : (ERROR_ACCESS_DENIED : Access is denied.)";
    case platform::ErrorKind::InvalidHandle:
        return "SendPacket(P%d) WriteFile error : (ERROR_INVALID_HANDLE : The handle is invalid.)";
    case platform::ErrorKind::GenFailure:
        return "SendPacket(P%d) WriteFile error : (ERROR_GEN_FAILURE : A device attached to the "
               "system is not functioning.)";
    case platform::ErrorKind::Other: break;
    }
    return nullptr;
}

const char* ReadErrorText(platform::ErrorKind kind) {
    switch (kind) {
    case platform::ErrorKind::AccessDenied:
        return "(P%d) ReadFile Error : (ERROR_ACCESS_DENIED : Access is denied.)";
    case platform::ErrorKind::InvalidHandle:
        return "(P%d) ReadFile Error : (ERROR_INVALID_HANDLE : The handle is invalid.)";
    case platform::ErrorKind::GenFailure:
        return "(P%d) ReadFile Error : (ERROR_GEN_FAILURE : A device attached to the system is "
               "not functioning.)";
    case platform::ErrorKind::Other: break;
    }
    return nullptr;
}

}  // namespace

std::int32_t CModBusCB::SendPacket(const ModbusRequest& rq) {
    std::int32_t n = rq.dataLength;
    if (n < 0) n = 0;
    if (n > kMaxRequestData) n = kMaxRequestData;
    txBuffer_[0] = rq.slave;
    txBuffer_[1] = rq.function;
    if (n > 0) std::memcpy(txBuffer_ + 2, rq.data, static_cast<std::size_t>(n));
    const std::uint16_t crc = Crc16(txBuffer_, static_cast<std::size_t>(n) + 2);
    txBuffer_[n + 2] = static_cast<std::uint8_t>(crc & 0xFF);
    txBuffer_[n + 3] = static_cast<std::uint8_t>(crc >> 8);
    const std::uint32_t frameLength = static_cast<std::uint32_t>(n) + 4;
    if (frameLength > txUsed_) txUsed_ = frameLength;

    if (!IsChannelOpen()) return 0;
    std::uint32_t error = 0;
    if (channel_.Purge(&error) == Channel::PurgeResult::Failed) {
        log_.ErrorLineFlushed("OpenPort(P%d) PurgeComm failed. (Last Error %d)", port_,
                              static_cast<int>(error));
        return 0;
    }
    // A stream's write is bounded by the reply budget: a peer that takes no
    // more bytes must not hold the command lock.
    const std::uint32_t writeBudget = rq.replyBudgetMs + channel_.LatencyMs();
    if (channel_.Write(txBuffer_, frameLength,
                       writeBudget < kMinWriteBudgetMs ? kMinWriteBudgetMs : writeBudget, &error))
        return 1;

    WriteFailed(error);
    return 0;
}

void CModBusCB::WriteFailed(std::uint32_t error) {
    const platform::ErrorKind kind = platform::classify_error(error);
    if (kind != platform::ErrorKind::Other) GiveUp();
    if (const char* text = SendErrorText(kind)) {
        log_.ErrorLineFlushed(text, port_);
    } else {
        log_.ErrorLineFlushed("SendPacket(P%d) WriteFile error : (Last Error %d)", port_,
                              static_cast<int>(error));
    }
}

void CModBusCB::ReadFailed(std::uint32_t error) {
    const platform::ErrorKind kind = platform::classify_error(error);
    if (kind != platform::ErrorKind::Other) GiveUp();
    if (const char* text = ReadErrorText(kind)) {
        log_.ErrorLineFlushed(text, port_);
    } else {
        log_.ErrorLineFlushed("(P%d) ReadFile Error : (Last Error %d)", port_,
                              static_cast<int>(error));
    }
}

std::int32_t CModBusCB::RecvPacket(const ModbusRequest& rq) {
    // The count is kept in a register while the loop runs and stored on
    // every way out.
    std::uint32_t count = 0;
    // A link that delays bytes (the address's latency) lengthens every wait.
    const std::uint64_t longBudget =
        static_cast<std::uint64_t>(rq.replyBudgetMs) + channel_.LatencyMs();
    const std::uint32_t budget =
        longBudget > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(longBudget);
    const std::uint64_t complete = static_cast<std::uint64_t>(rq.expectedReplyLength) + 4;
    std::uint32_t last = platform::tick_ms();
    rxWaitStartMs_ = last;
    // The tick read after each read serves the next wait too: reading the
    // clock again right away would tell the same.
    std::uint32_t now = last;
    bool overflowed = false;

    for (;;) {
        // Wait until one more millisecond would exceed the budget: a gap equal
        // to the budget is not yet a time-out.
        const std::uint32_t elapsed = now - last;
        std::uint32_t wait = 0;
        if (elapsed <= budget) {
            wait = budget - elapsed;
            if (wait < 0xFFFFFFFFu) ++wait;  // the largest budget must not wrap to 0 and spin
        }
        std::uint64_t missing = complete - count;
        std::uint32_t room = kFrameBufferSize - count;
        std::uint8_t spill = 0;
        std::uint8_t* into = rxBuffer_ + count;
        std::uint32_t want = missing < room ? static_cast<std::uint32_t>(missing) : room;
        if (want == 0) {  // buffer full and more expected: one more byte overflows
            into = &spill;
            want = 1;
        }

        std::uint32_t error = 0;
        const int got = channel_.Read(into, want, wait, &error);
        if (got < 0) {
            rxCount_ = count;
            ReadFailed(error);
            return RETURN_R_RECVFILEERROR;
        }

        if (got > 0 && into != &spill) {  // in the buffer, even if dropped below
            const std::uint32_t end = count + static_cast<std::uint32_t>(got);
            if (end > rxUsed_) rxUsed_ = end;
        }
        now = platform::tick_ms();
        if (now - last > budget) {  // checked before the bytes: late bytes are dropped
            break;
        }
        if (got == 0) continue;
        if (into == &spill) {
            overflowed = true;
            break;
        }
        // Bytes landed in place. An exception reply is recognised at its fifth
        // byte: when this read reaches it, the count stops there.
        const std::uint32_t before = count;
        count = before + static_cast<std::uint32_t>(got);
        if (before < 5 && count >= 5 && (rxBuffer_[1] & 0x80) != 0) {
            rxCount_ = 5;
            return RETURN_COMMAND_ERROR;
        }
        last = now;
        if (count >= complete) {
            rxCount_ = count;
            return 0;
        }
    }
    rxCount_ = count;

    if (overflowed) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Recv. queue was overflowed.", port_, rq.slave,
                       rq.function);
        log_.WriteRecvBuffer(rxBuffer_, kFrameBufferSize);
        stats_.CountReceptionError(rq.slave);
        return RETURN_R_DATAOVERFLOW;
    }
    if (rq.quiet) return RETURN_R_NORESPONSE;
    if (rxCount_ > 0) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Recv Timeout [Read:%d]", port_, rq.slave,
                       rq.function, static_cast<int>(rxCount_));
    } else {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Recv Timeout [Nothing Received]", port_,
                       rq.slave, rq.function);
    }
    log_.WriteRecvBuffer(rxBuffer_, rxCount_);
    stats_.CountReceptionError(rq.slave);
    return RETURN_R_NORESPONSE;
}

bool CModBusCB::ShowsItsRequest(const ModbusRequest& rq) const {
    switch (rq.function) {
    case kReadHoldingRegisters:
    case kVendorWriteRead:
    case kReportSlaveId:
        // The byte count: the data bytes that follow it (one byte on the wire).
        return rxBuffer_[2] == static_cast<std::uint8_t>(rq.expectedReplyLength - 1);
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
        // The echo: the register, then the value written or the count.
        return rq.dataLength >= 4 && std::memcmp(rxBuffer_ + 2, rq.data, 4) == 0;
    default: return true;
    }
}

std::int32_t CModBusCB::CheckPacket(const ModbusRequest& rq) {
    const std::uint32_t c = rxCount_;
    if (c < 5) return RETURN_A_CORRUPTRECVDATA;  // RecvPacket never hands over less

    // The payload is delivered before the checks; callers read it only after
    // RETURN_OK.
    const std::uint32_t payload = c - 5;
    if (rq.destination != nullptr && payload > 0) {
        if (rq.function == kReadHoldingRegisters || rq.function == kVendorWriteRead) {
            ConvertWords(rxBuffer_ + 3, rq.destination, payload, rq.conversionMode);
        } else if (rq.function == kReportSlaveId) {
            std::memcpy(rq.destination, rxBuffer_ + 3, payload);
        }
    }

    const std::uint16_t crc = Crc16(rxBuffer_, c - 2);
    if (rxBuffer_[c - 2] != static_cast<std::uint8_t>(crc & 0xFF) ||
        rxBuffer_[c - 1] != static_cast<std::uint8_t>(crc >> 8)) {
        return RETURN_A_CORRUPTRECVDATA;
    }

    if (c < static_cast<std::uint64_t>(rq.expectedReplyLength) + 4) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Packet Command Error.", port_, rq.slave,
                       rq.function);
        log_.WriteRecvBuffer(rxBuffer_, c);
        stats_.CountReceptionError(rq.slave);
        return RETURN_COMMAND_ERROR;
    }

    if (rxBuffer_[0] == rq.slave && rxBuffer_[1] == rq.function) {
        if (ShowsItsRequest(rq)) return RETURN_OK;
        // From the drive asked, for the function asked, but not for this
        // request: a late reply to an earlier one. Waited past as a stray.
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Reply to another request.", port_, rq.slave,
                       rq.function);
        log_.WriteRecvBuffer(rxBuffer_, c);
        stats_.CountReceptionError(rq.slave);
        return RETURN_A_INCORRECTTARGET;
    }

    if (rxBuffer_[0] != rq.slave) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Different Slave Number. (Recv_Slave %d)",
                       port_, rq.slave, rq.function, rxBuffer_[0]);
    }
    if (rxBuffer_[1] != rq.function) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) Different Command. (Recv_Cmd 0x%02X)", port_,
                       rq.slave, rq.function, rxBuffer_[1]);
    }
    stats_.CountReceptionError(rq.slave);
    return RETURN_A_INCORRECTTARGET;
}

}  // namespace transport
}  // namespace zm
