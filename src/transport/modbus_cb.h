// CModBusCB: the transport state of one port - its channel (serial, TCP or
// RFC 2217), the two frame buffers, the command lock, the traffic statistics
// and the port's log - and the operations on it: opening and closing the
// channel (serial_port.cpp), the frame exchange (frame_exchange.cpp), the
// transaction engine and command frame (transaction.cpp, with the stray limit
// of stray_limit.h) and the command primitives (command_primitives.cpp)
// through which all drive traffic passes.
#pragma once

#include <atomic>
#include <cstdint>

#include "log/port_log.h"
#include "platform/platform.h"
#include "transport/channel.h"
#include "transport/modbus_request.h"
#include "transport/statistics.h"
#include "zetmotion.h"

namespace zm {
namespace transport {

class CModBusCB {
public:
    CModBusCB(std::uint8_t port, std::uint32_t baud);
    virtual ~CModBusCB();
    CModBusCB(const CModBusCB&) = delete;
    CModBusCB& operator=(const CModBusCB&) = delete;

    std::uint8_t PortNumber() const { return port_; }
    std::uint32_t BaudRate() const { return baud_; }
    bool IsChannelOpen() const { return channel_.IsOpen(); }
    log::CFLog& Log() { return log_; }
    platform::QueuedMutex& CommandLock() { return commandLock_; }

    // Opens the channel (closing it first when open), under the command lock so
    // that no command of another thread uses or closes the channel meanwhile.
    // 1 opened, 0 failed.
    std::int32_t OpenChannel();
    // Closes an open channel and writes the closing and statistics lines. The
    // caller holds the command lock.
    void ClosePort();

    // ---- command primitives: each one command under the command lock
    std::int32_t ReadRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                               void* destination, std::int32_t mode);
    std::int32_t WriteRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                const void* source, std::uint32_t budgetMs, std::int32_t mode);
    std::int32_t ReportSlaveId(std::uint8_t slave, std::uint16_t* word, std::uint8_t* byte,
                               std::uint32_t budgetMs, std::int32_t quiet);
    std::int32_t VendorCommand(std::uint8_t slave, std::uint16_t reg, std::uint16_t readCount,
                               void* destination, std::uint16_t writeCount, const void* source,
                               std::uint32_t budgetMs, std::int32_t mode);

    // ---- statistics, a copy taken under the command lock
    using Statistics = transport::Statistics;
    Statistics StatisticsSnapshot();

    // The exception code of the latest command sent to slave, taken under the
    // command lock: the code its exception reply carried, else 0 (answered
    // otherwise, failed otherwise, refused unsent, or no command yet).
    std::uint8_t LastExceptionCode(std::uint8_t slave);
    // A request refused before it was sent: RETURN_COMMAND_ERROR, and the
    // slave's exception code cleared, so that the refusal is not taken for the
    // drive's answer to an earlier command.
    std::int32_t RefuseUnsent(std::uint8_t slave);

private:
    // The transport's own tests reach the exchange and the counters through it.
    friend class TransportPeer;

    std::int32_t SendPacket(const ModbusRequest& rq);
    std::int32_t RecvPacket(const ModbusRequest& rq);
    std::int32_t CheckPacket(const ModbusRequest& rq);
    // What a reply from the slave and for the function asked shows of its
    // request matches it: a read's byte count, a write's echoed register and
    // value or count.
    bool ShowsItsRequest(const ModbusRequest& rq) const;
    std::int32_t Transact(const ModbusRequest& rq);
    // Before a request on a stream that the last reception left in doubt:
    // waits for a line it can trust (channel.h, stream_recovery.cpp).
    // RETURN_OK to go on; else the command's result (the line closed, with
    // its lines written, for RETURN_DISCONNECTED).
    std::int32_t ReadyStream(const ModbusRequest& rq);
    // An identification request to the slave, and the stream read until its
    // answer; whatever came before it is dropped.
    std::int32_t ProveStream(const ModbusRequest& rq);
    // The lines (and the give-up) of a failed write or read.
    void WriteFailed(std::uint32_t error);
    void ReadFailed(std::uint32_t error);
    // The line of a failed opening or connection.
    void LogOpenFailure(const Channel::OpenOutcome& r);
    void WriteClosingLines();

    enum class Exchange { Transact, SendOnly };
    // The command frame around one exchange: open check, lock, counts, result
    // line, closing after RETURN_DISCONNECTED. *started tells whether it got past
    // the open check.
    std::int32_t RunCommand(const ModbusRequest& rq, Exchange exchange, bool* started);
    std::int32_t SendOnly(const ModbusRequest& rq);
    // One attempt's reception: replies until one is for this request, within
    // the stray limit.
    std::int32_t ReceiveReply(const ModbusRequest& rq, bool* strays);
    // The rest of a reception once a reply for another slave or function came.
    std::int32_t ReceiveAfterStray(const ModbusRequest& rq);
    // Forgets the channel at once after a fatal device error (no closing lines).
    void GiveUp();
    // Keeps the exception code of the command just run for its slave.
    void NoteExceptionCode(std::uint8_t slave, std::int32_t result);
    // Zero both buffers, or the send buffer, once per command.
    void ClearBuffers();
    void ClearSendBuffer();

    const std::uint8_t port_;
    const std::uint32_t baud_;
    Channel channel_;
    // The address of the latest opening, parsed (fixed buffers, under the
    // command lock).
    char addressText_[kAddressCap] = {};
    PortAddress address_;
    std::uint8_t rxBuffer_[kFrameBufferSize] = {};
    std::uint32_t rxCount_ = 0;
    std::uint8_t txBuffer_[kFrameBufferSize] = {};
    // How many leading bytes of each buffer an earlier command may have left
    // non-zero: clearing that many leaves a buffer as clear as clearing all
    // of it, for a few bytes instead of 512.
    std::uint32_t rxUsed_ = 0;
    std::uint32_t txUsed_ = 0;
    std::uint32_t rxWaitStartMs_ = 0;  // tick at which the latest RecvPacket began
    // The command lock guards all traffic on the port: the channel's opening,
    // use and closing, both buffers, the receive count and the statistics.
    // Served in arrival order. Its place in the lock order: registry/lock_order.h.
    platform::QueuedMutex commandLock_;
    log::CFLog log_;
    Statistics stats_;
    // Per slave number 0 to 30, under the command lock: the exception code of
    // the latest command sent to it, 0 when that one got no exception reply.
    std::uint8_t lastException_[kSlaveSlots] = {};
};

// The two classes of the port's chain between the transport and the port
// object; they add nothing of their own.
class CModbusInterface : public CModBusCB {
public:
    using CModBusCB::CModBusCB;
};

class CConfigMBInterface : public CModbusInterface {
public:
    using CModbusInterface::CModbusInterface;
};

}  // namespace transport
}  // namespace zm
