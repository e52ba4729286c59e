// Cuts the bytes the master writes into request frames, by the length their
// function code implies (request_frame.h); frames of other codes end at a silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "request_frame.h"

namespace zetsim::detail {

class RequestFramer {
public:
    void add(const uint8_t* bytes, size_t n) { buf_.insert(buf_.end(), bytes, bytes + n); }
    bool empty() const { return buf_.empty(); }
    const uint8_t* data() const { return buf_.data(); }

    // The size of the frame at the start when all of it is there, else 0.
    size_t complete() const;
    // Drops that frame: after one with a good CRC the line is in step, after a bad
    // one everything up to the next silence is dropped.
    void drop(size_t len);
    // At a silence: the size of what is buffered when it is a frame that only
    // silence ends and its CRC is good, else 0. clear() follows in either case.
    size_t at_silence() const;
    void clear() { buf_.clear(); }

private:
    std::vector<uint8_t> buf_;
};

}  // namespace zetsim::detail
