// The Modbus function codes the library sends: the standard ones by their
// Modbus names, and the drive's own combined write and read.
#pragma once

#include <cstdint>

namespace zm {
namespace transport {

enum FunctionCode : std::uint8_t {
    kReadHoldingRegisters = 0x03,
    kWriteSingleRegister = 0x06,
    kWriteMultipleRegisters = 0x10,
    kReportSlaveId = 0x11,
    kVendorWriteRead = 0x64,  // laid out as 0x17, with one address to write and read
};

}  // namespace transport
}  // namespace zm
