// A stream line after a fault: the next request waits until the line can be
// trusted again (the states are channel.h's, the rule docs/network.md's).
//
// A device server that was held up sends, once it goes on, the replies to
// every request it had queued, one after another, and may send them to the
// connection that is there by then; two reads of the same shape cannot be
// told apart. So after a fault the connection is made again and must prove
// itself: drained, asked for the slave's identification - a reply of a shape
// no read or write has - and read until that answer, all before it dropped,
// then drained again until quiet. Only then does the request go out.
#include "transport/crc16.h"
#include "transport/function_codes.h"
#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

// The identification reply: slave, 0x11, byte count 3, three bytes, CRC.
constexpr std::uint32_t kIdentifyReply = 8;

bool IsIdentifyReply(const std::uint8_t* w, std::uint8_t slave) {
    if (w[0] != slave || w[1] != kReportSlaveId || w[2] != 3) return false;
    const std::uint16_t crc = Crc16(w, kIdentifyReply - 2);
    return w[6] == static_cast<std::uint8_t>(crc & 0xFF) &&
           w[7] == static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace

std::int32_t CModBusCB::ReadyStream(const ModbusRequest& rq) {
    if (channel_.State() == Channel::LineState::Known) return RETURN_OK;  // every serial line
    // Closed by another thread's failure meanwhile: the reattach rule, not a
    // reconnection here.
    if (!IsChannelOpen()) return RETURN_DISCONNECTED;
    for (int connection = 0;; ++connection) {
        if (channel_.State() == Channel::LineState::Unknown) {
            const Channel::OpenOutcome r = channel_.Reconnect(port_, address_, baud_);
            if (!channel_.IsOpen()) {
                LogOpenFailure(r);
                WriteClosingLines();
                return RETURN_DISCONNECTED;
            }
            log_.Line("OpenPort(P%d) Connection made again (%s)", port_, addressText_);
        }
        if (channel_.Negotiating()) {
            const char* cause =
                channel_.FinishNegotiation(kStreamProbeBudgetMs + channel_.LatencyMs());
            const bool waiting = cause == Rfc2217::kNotConfirmed;
            if (cause != nullptr && !(waiting && rq.quiet)) {
                log_.ErrorLineFlushed("OpenPort(P%d) RFC 2217 server %s port %u: %s", port_,
                                      address_.target, static_cast<unsigned>(address_.tcpPort),
                                      cause);
            }
            // Not confirmed yet: this command fails, the connection waits on.
            if (cause != nullptr) return waiting ? RETURN_R_NORESPONSE : RETURN_DISCONNECTED;
        }
        const bool unproven = channel_.State() == Channel::LineState::Unproven;
        std::uint32_t error = 0;
        Channel::PurgeResult p = channel_.DrainUntilQuiet(kStreamQuietMs, &error);
        if (p == Channel::PurgeResult::Done && unproven) {
            const std::int32_t proof = ProveStream(rq);
            if (proof != RETURN_OK) return proof;
            p = channel_.DrainUntilQuiet(kStreamSettleMs, &error);
        }
        switch (p) {
        case Channel::PurgeResult::Done: channel_.MarkKnown(); return RETURN_OK;
        case Channel::PurgeResult::Failed:
            log_.ErrorLineFlushed("OpenPort(P%d) PurgeComm failed. (Last Error %d)", port_,
                                  static_cast<int>(error));
            return RETURN_DISCONNECTED;
        case Channel::PurgeResult::NeverQuiet: break;
        }
        // Bytes keep coming: once more on a new connection, then give up.
        if (connection > 0) {
            log_.ErrorLineFlushed("OpenPort(P%d) The line did not fall quiet within %u ms", port_,
                                  static_cast<unsigned>(kStreamDrainLimitMs));
            return RETURN_DISCONNECTED;
        }
        channel_.MarkUnknown();
    }
}

std::int32_t CModBusCB::ProveStream(const ModbusRequest& rq) {
    std::uint8_t probe[4] = {rq.slave, kReportSlaveId, 0, 0};
    const std::uint16_t crc = Crc16(probe, 2);
    probe[2] = static_cast<std::uint8_t>(crc & 0xFF);
    probe[3] = static_cast<std::uint8_t>(crc >> 8);
    const std::uint32_t budget = kStreamProbeBudgetMs + channel_.LatencyMs();
    std::uint32_t error = 0;
    if (!channel_.Write(probe, sizeof probe, budget, &error)) {
        WriteFailed(error);
        return RETURN_DISCONNECTED;
    }
    // The last eight bytes seen, until they are the answer. Every byte starts
    // the budget again, within the drain's limit in all.
    std::uint8_t window[kIdentifyReply] = {};
    std::uint32_t seen = 0;
    const std::uint32_t start = platform::tick_ms();
    while (platform::tick_ms() - start < kStreamDrainLimitMs + budget) {
        std::uint8_t got[64];
        const int n = channel_.Read(got, sizeof got, budget, &error);
        if (n < 0) {
            ReadFailed(error);
            return RETURN_DISCONNECTED;
        }
        if (n == 0) break;
        for (int k = 0; k < n; ++k) {
            for (std::uint32_t i = 1; i < kIdentifyReply; ++i) window[i - 1] = window[i];
            window[kIdentifyReply - 1] = got[k];
            if (++seen >= kIdentifyReply && IsIdentifyReply(window, rq.slave)) {
                // Bytes after the answer in the same read are the drain's.
                return RETURN_OK;
            }
        }
    }
    // No answer: the line stays unproven, this connection is kept (asking
    // again adds only identification requests to what it queued).
    if (!rq.quiet) {
        log_.ErrorLine("RecvPacket(P%d, S%d, C0x%02X) No answer on the new connection.", port_,
                       rq.slave, rq.function);
    }
    return RETURN_R_NORESPONSE;
}

}  // namespace transport
}  // namespace zm
