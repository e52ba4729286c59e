// The transport's own tests reach the frame exchange, its buffers and the
// statistics counters of a port through this friend of CModBusCB.
#pragma once

#include <cstdint>

#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

class TransportPeer {
public:
    static std::int32_t SendPacket(CModBusCB& cb, const ModbusRequest& rq) {
        return cb.SendPacket(rq);
    }
    static std::int32_t RecvPacket(CModBusCB& cb, const ModbusRequest& rq) {
        return cb.RecvPacket(rq);
    }
    static std::int32_t CheckPacket(CModBusCB& cb, const ModbusRequest& rq) {
        return cb.CheckPacket(rq);
    }
    static std::int32_t Transact(CModBusCB& cb, const ModbusRequest& rq) { return cb.Transact(rq); }
    static const std::uint8_t* ReceiveBuffer(const CModBusCB& cb) { return cb.rxBuffer_; }
    static std::uint32_t ReceiveCount(const CModBusCB& cb) { return cb.rxCount_; }
    static const std::uint8_t* SendBuffer(const CModBusCB& cb) { return cb.txBuffer_; }
    // Lets tests start the counters near their maximum.
    static Statistics& Stats(CModBusCB& cb) { return cb.stats_; }
};

}  // namespace transport
}  // namespace zm
