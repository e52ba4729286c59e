// The description of one command, built by a command primitive on its own stack
// and read by the frame exchange and the transaction engine.
#pragma once

#include <cstdint>

namespace zm {
namespace transport {

struct ModbusRequest {
    std::uint8_t slave = 0;
    std::uint8_t function = 0;
    const std::uint8_t* data = nullptr;  // request data bytes, or none
    std::int32_t dataLength = 0;
    void* destination = nullptr;            // where the reply payload goes, or none
    std::uint32_t expectedReplyLength = 0;  // bytes after slave and function, CRC not counted
    std::uint32_t replyBudgetMs = 0;        // longest wait for the first byte and between bytes
    std::int32_t quiet = 0;  // nonzero: a missing reply is neither logged nor counted
    std::int32_t conversionMode = 0;
};

// Size of each of the port's two frame buffers.
constexpr std::uint32_t kFrameBufferSize = 512;
// A request frame carries at most this many data bytes (slave, function, CRC).
constexpr std::int32_t kMaxRequestData = 508;

}  // namespace transport
}  // namespace zm
