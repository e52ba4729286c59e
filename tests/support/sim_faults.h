// Faults of a simulated drive, built in one expression for set_faults; shared by
// the channel and integration tests. A count above 0 lets the faults cover that
// many requests to the drive; -1 keeps them until changed.
#pragma once

#include <cstdint>

#include "zetsim/simulator.h"

namespace zmfaults {

// Faults set by set(f), covering count requests.
template <class Set>
zetsim::Faults MakeFaults(int count, Set set) {
    zetsim::Faults f;
    set(f);
    f.count = count;
    return f;
}

// No reply: the request is ignored.
inline zetsim::Faults Silent(int count = -1) {
    return MakeFaults(count, [](zetsim::Faults& f) { f.silent = true; });
}

// The reply comes after ms milliseconds (written even when late).
inline zetsim::Faults Delayed(unsigned ms, int count = -1) {
    return MakeFaults(count, [ms](zetsim::Faults& f) { f.delay_ms = ms; });
}

// The reply's CRC bytes inverted.
inline zetsim::Faults BadCrc(int count = -1) {
    return MakeFaults(count, [](zetsim::Faults& f) { f.bad_crc = true; });
}

// The last bytes of the reply are not sent.
inline zetsim::Faults CutShort(unsigned bytes, int count = -1) {
    return MakeFaults(count, [bytes](zetsim::Faults& f) { f.cut_bytes = bytes; });
}

// Requests touching registers first to last get an exception reply with code.
inline zetsim::Faults Refusing(std::uint8_t code, std::uint16_t first, std::uint16_t last,
                               int count = -1) {
    return MakeFaults(count, [=](zetsim::Faults& f) {
        f.exception_code = code;
        f.exception_first = first;
        f.exception_last = last;
    });
}

// A babbling line: before each reply, strays frames for slave asSlave (-1: the
// drive's number + 1), gapMs apart. zetsim::kBabbleForever: a stream of them until
// the next request, and no reply.
inline zetsim::Faults Babbling(int strays, int asSlave = -1, unsigned gapMs = 2, int count = -1) {
    return MakeFaults(count, [=](zetsim::Faults& f) {
        f.babble = strays;
        f.babble_slave = asSlave;
        f.babble_gap_ms = gapMs;
    });
}

}  // namespace zmfaults
