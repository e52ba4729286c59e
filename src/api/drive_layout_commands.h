// Commands laid out by the drive's register map, each made of several command
// primitives: the slave information record (ZET_GetSlaveInfoEx) and one whole
// position-table item (ZET_PosTableReadItem, ZET_PosTableWriteItem). Each
// primitive takes the command lock for its own command, so another thread's
// command may run between two steps; the first failing step ends the
// operation with its result and leaves the caller's record unchanged.
#pragma once

#include <cstdint>

#include "transport/modbus_cb.h"
#include "zetmotion.h"

namespace zm {
namespace api {

std::int32_t ReadSlaveInfo(transport::CModBusCB& port, std::uint8_t slave, ZET_SlaveInfo* record);
std::int32_t ReadRegisterBlock(transport::CModBusCB& port, std::uint8_t slave, std::uint16_t item,
                               ZET_PosTableItem* record);
std::int32_t WriteRegisterBlock(transport::CModBusCB& port, std::uint8_t slave, std::uint16_t item,
                                const ZET_PosTableItem* record);

}  // namespace api
}  // namespace zm
