// Modbus CRC-16 (reflected polynomial 0xA001, initial value 0xFFFF, no final
// inversion), computed through the standard 256-entry table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm {
namespace transport {

std::uint16_t Crc16(const std::uint8_t* data, std::size_t n);

}  // namespace transport
}  // namespace zm
