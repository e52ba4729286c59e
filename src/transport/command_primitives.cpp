// The four command primitives, the only way the rest of the library talks to a
// drive. Each builds one request on its stack and runs it in the command frame.
#include <cstring>

#include "transport/byte_order.h"
#include "transport/convert_words.h"
#include "transport/function_codes.h"
#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

// ReadRegisters takes no budget from its caller. RecvPacket adds the channel's latency to this
// figure.
constexpr std::uint32_t kReadBudgetMs = 100;

}  // namespace

std::int32_t CModBusCB::ReadRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                      void* destination, std::int32_t mode) {
    std::uint8_t data[4];
    PutU16(data, start);
    PutU16(data + 2, count);
    ModbusRequest rq;
    rq.slave = slave;
    rq.function = kReadHoldingRegisters;
    rq.data = data;
    rq.dataLength = 4;
    rq.destination = destination;
    // One byte count, then two bytes per register: 3 registers give 7, and RecvPacket adds 4 for
    // slave, function and CRC, so it waits for 11 bytes.
    rq.expectedReplyLength = 2u * count + 1u;
    rq.replyBudgetMs = kReadBudgetMs;
    rq.conversionMode = mode;
    bool started;
    return RunCommand(rq, Exchange::Transact, &started);
}

std::int32_t CModBusCB::WriteRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t count,
                                       const void* source, std::uint32_t budgetMs,
                                       std::int32_t mode) {
    std::uint8_t data[kMaxRequestData];
    ModbusRequest rq;
    rq.slave = slave;
    rq.data = data;
    rq.expectedReplyLength = 4;
    rq.replyBudgetMs = budgetMs;
    rq.conversionMode = mode;
    PutU16(data, start);
    // A single register goes out as a plain value in its own function, so mode plays no part here.
    // The memcpy lets source be unaligned.
    if (count == 1) {
        std::uint16_t value;
        std::memcpy(&value, source, sizeof value);
        rq.function = kWriteSingleRegister;
        PutU16(data + 2, value);
        rq.dataLength = 4;
    } else {
        // More registers than one request frame can carry are refused unsent.
        const std::int32_t bytes = 2 * static_cast<std::int32_t>(count);
        // Five bytes precede the values, so 251 registers (502 + 5 = 507) still fit and 252 (509)
        // do not. The check also keeps ConvertWords inside data.
        if (bytes + 5 > kMaxRequestData) return RefuseUnsent(slave);
        rq.function = kWriteMultipleRegisters;
        PutU16(data + 2, count);
        data[4] = static_cast<std::uint8_t>(bytes & 0xFF);
        // With kModeSwap32 an odd count loses its last register: 3 registers are 6 bytes, of which
        // the last two are sent as 0.
        ConvertWords(source, data + 5, static_cast<std::uint32_t>(bytes), mode);
        rq.dataLength = bytes + 5;
    }
    bool started;
    return RunCommand(rq, Exchange::Transact, &started);
}

std::int32_t CModBusCB::ReportSlaveId(std::uint8_t slave, std::uint16_t* word, std::uint8_t* byte,
                                      std::uint32_t budgetMs, std::int32_t quiet) {
    // Must hold the whole payload, which CheckPacket copies without knowing this size: expected
    // length 4 is the byte count plus these 3 bytes. Change both together.
    std::uint8_t reply[3] = {0, 0, 0};
    ModbusRequest rq;
    rq.slave = slave;
    rq.function = kReportSlaveId;
    rq.destination = reply;
    rq.expectedReplyLength = 4;
    rq.replyBudgetMs = budgetMs;
    rq.quiet = quiet;
    bool started;
    const std::int32_t r = RunCommand(rq, Exchange::Transact, &started);
    // On a closed channel the outputs stay untouched. After a failed exchange they may receive
    // zeros or unverified bytes, so the result decides whether they count.
    if (started) {
        if (word != nullptr) *word = static_cast<std::uint16_t>(reply[0] * 256 + reply[1]);
        if (byte != nullptr) *byte = reply[2];
    }
    return r;
}

std::int32_t CModBusCB::VendorCommand(std::uint8_t slave, std::uint16_t reg,
                                      std::uint16_t readCount, void* destination,
                                      std::uint16_t writeCount, const void* source,
                                      std::uint32_t budgetMs, std::int32_t mode) {
    const std::int32_t bytes = 2 * static_cast<std::int32_t>(writeCount);
    // Nine bytes precede the values here, so the limit is 249 registers (498 + 9 = 507).
    if (bytes + 9 > kMaxRequestData) return RefuseUnsent(slave);
    std::uint8_t data[kMaxRequestData];
    PutU16(data, reg);
    PutU16(data + 2, readCount);
    PutU16(data + 4, reg);
    PutU16(data + 6, writeCount);
    data[8] = static_cast<std::uint8_t>(bytes & 0xFF);
    // With writeCount 0 source is never read and may be null.
    if (bytes > 0) ConvertWords(source, data + 9, static_cast<std::uint32_t>(bytes), mode);
    ModbusRequest rq;
    rq.slave = slave;
    rq.function = kVendorWriteRead;
    rq.data = data;
    rq.dataLength = bytes + 9;
    rq.destination = destination;
    rq.expectedReplyLength = 2u * readCount + 1u;
    rq.replyBudgetMs = budgetMs;
    rq.conversionMode = mode;
    bool started;
    // A null destination selects the exchange, not just where the payload goes: readCount is still
    // sent, but the command runs as SendOnly.
    return RunCommand(rq, destination != nullptr ? Exchange::Transact : Exchange::SendOnly,
                      &started);
}

}  // namespace transport
}  // namespace zm
