/*
 * Decides what a drive's faults do to one request and its reply. take() hands out the faults that
 * cover the request and runs their count down, refusal() tests the request's registers against the
 * exception range, and shape_reply() turns a PDU into the bytes, stray frames and delays of a
 * Served. The last two work only on their arguments.
 */
#include "fault_script.h"

#include <algorithm>

#include "wire.h"

namespace zetsim::detail {

Faults FaultScript::take() {
    const Faults now = faults_;
    // The copy is made first, so the last counted request still gets its faults: a count of 1
    // returns them and leaves a default Faults behind. A count of 0 does not run down.
    if (faults_.count > 0 && --faults_.count == 0) faults_ = Faults{};
    return now;
}

Refusal refusal(const Faults& f, const uint8_t* frame, size_t n) {
    if (f.exception_code == 0) return Refusal::None;
    const uint8_t fn = frame[1];
    uint32_t first = 0, count = 0;
    bool send_only = false;
    if ((fn == 0x03 || fn == 0x06 || fn == 0x10) && n >= 6) {
        first = wire::be16(frame + 2);
        count = fn == 0x06 ? 1 : wire::be16(frame + 4);
    } else if (fn == 0x64 && n >= 10) {
        first = wire::be16(frame + 2);
        count = std::max(wire::be16(frame + 4), wire::be16(frame + 8));
        send_only = wire::be16(frame + 4) == 0;  // never answered
    } else {
        return Refusal::None;
    }
    // Both ends are inclusive, and a count of 0 is tested as one register: first 100 with count 3
    // gives last 102.
    uint32_t last = first + std::max<uint32_t>(count, 1) - 1;
    if (first > f.exception_last || last < f.exception_first) return Refusal::None;
    return send_only ? Refusal::Unanswered : Refusal::Answered;
}

Served shape_reply(const Faults& f, uint8_t address, const std::vector<uint8_t>& pdu) {
    Served out;
    std::vector<uint8_t> frame;
    frame.reserve(pdu.size() + 3 + f.extra.size());
    frame.push_back(f.other_slave >= 0 ? static_cast<uint8_t>(f.other_slave) : address);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (f.other_function >= 0) frame[1] = static_cast<uint8_t>(f.other_function);
    wire::append_crc(frame);
    if (f.bad_crc) {
        frame[frame.size() - 2] ^= 0xFF;
        frame[frame.size() - 1] ^= 0xFF;
    }
    frame.insert(frame.end(), f.extra.begin(), f.extra.end());
    // The cut comes after the extra bytes are added, so it takes those first. It is capped at the
    // frame's length, and a frame cut to nothing means no reply.
    frame.resize(frame.size() - std::min<size_t>(f.cut_bytes, frame.size()));

    // Stray frames are well formed whatever the faults do to the reply.
    if (f.babble != 0) {
        out.stray.push_back(
            static_cast<uint8_t>(f.babble_slave >= 0 ? f.babble_slave : address + 1));
        out.stray.insert(out.stray.end(), pdu.begin(), pdu.end());
        wire::append_crc(out.stray);
        out.strays = f.babble < 0 ? kBabbleForever : f.babble;
        out.stray_gap_ms = f.babble_gap_ms;
        out.babble_ms = f.babble_ms;
    }
    out.reply = !frame.empty() && f.babble >= 0;
    if (out.reply) out.bytes = std::move(frame);
    out.delay_ms = f.delay_ms;
    out.byte_delay_ms = f.byte_delay_ms;
    return out;
}

}  // namespace zetsim::detail
