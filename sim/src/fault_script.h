// The faults set on one drive, and what they make of a request and its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zetsim/simulator.h"

namespace zetsim::detail {

// What the bus thread writes back for one request.
struct Served {
    bool reply = false;
    std::vector<uint8_t> bytes;  // the whole reply frame as it goes on the line
    unsigned delay_ms = 0;
    unsigned byte_delay_ms = 0;
    // Babbling: `strays` copies of `stray` (kBabbleForever: a stream) before the reply.
    std::vector<uint8_t> stray;
    int strays = 0;
    unsigned stray_gap_ms = 0;
    unsigned babble_ms = 0;
};

class FaultScript {
public:
    const Faults& faults() const { return faults_; }
    void set(const Faults& f) { faults_ = f; }
    // The faults that cover the request now arriving; a count runs down with it.
    Faults take();

private:
    Faults faults_;
};

// How a request (CRC checked) meets the exception range of f: not at all, refused
// with f.exception_code, or refused without an answer (a send-only request).
enum class Refusal { None, Answered, Unanswered };
Refusal refusal(const Faults& f, const uint8_t* frame, size_t n);

// The reply of the drive numbered `address` with `pdu` (function code and
// payload), spoiled as f says, with its stray frames when f babbles.
Served shape_reply(const Faults& f, uint8_t address, const std::vector<uint8_t>& pdu);

}  // namespace zetsim::detail
