// Fuzz target: the simulator's side of a request. Frames are cut from the bytes
// the way the bus cuts them (by the length each function code implies, or the
// whole burst when only silence can end it), checked for their CRC, and handed
// to one simulated drive, whose registers, flash, motion and faults carry over
// from frame to frame. A reply must be a well-formed frame from that drive.
//
// Input:
//   byte 0   the drive's address
//   byte 1   faults: bit 0 an exception range (code, first and last register
//            follow, 5 bytes); bit 1 the fault covers only the next few requests
//   then per burst: milliseconds that pass before it (x 10), its length, flags
//            (bit 0: the CRC is appended; bit 1: the length counts 4 bytes), bytes
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drive_model.h"
#include "request_frame.h"
#include "support/byte_reader.h"
#include "wire.h"

namespace {

using zetsim::Clock;
using zetsim::detail::DriveModel;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A reply carries the drive's number, the request's function (with the
// exception bit, then one exception code), and a valid CRC.
void CheckReply(const std::vector<std::uint8_t>& reply, std::uint8_t address, std::uint8_t fn) {
    if (reply.size() < 4 || !zetsim::wire::crc_ok(reply.data(), reply.size())) Fail("reply frame damaged");
    if (reply[0] != address) Fail("reply under another slave number");
    if (reply[1] == (fn | 0x80)) {
        if (reply.size() != 5) Fail("exception reply of the wrong length");
    } else if (reply[1] != fn) {
        Fail("reply with another function code");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zm::fuzz::ByteReader in(data, size);
    DriveModel drive(in.Byte());
    const std::uint8_t faultFlags = in.Byte();
    zetsim::Faults faults;
    if ((faultFlags & 1) != 0) {
        faults.exception_code = in.Byte();
        faults.exception_first = static_cast<std::uint16_t>(in.Byte() << 8 | in.Byte());
        faults.exception_last = static_cast<std::uint16_t>(in.Byte() << 8 | in.Byte());
        if ((faultFlags & 2) != 0) faults.count = 1 + in.Byte() % 4;
        drive.set_faults(faults);
    }
    // Time moves only as the input says, from the moment the drive was made.
    Clock::time_point now = Clock::now();

    while (!in.Empty()) {
        now += std::chrono::milliseconds(10 * in.Byte());
        const std::uint8_t length = in.Byte();
        const std::uint8_t flags = in.Byte();
        std::vector<std::uint8_t> frame = in.Bytes((flags & 2) != 0 ? 4u * length : length);
        if ((flags & 1) != 0) zetsim::wire::append_crc(frame);

        std::size_t n = zetsim::detail::frame_length(frame);
        if (n == SIZE_MAX) n = frame.size();         // ended by silence
        if (n == 0 || n > frame.size()) continue;    // incomplete: dropped at the silence
        if (!zetsim::wire::crc_ok(frame.data(), n)) continue;
        const std::uint8_t address = drive.address();
        if (frame[0] != address || !drive.listening(now)) continue;

        // The only fault injected here, the exception range, keeps replies
        // well-formed.
        const zetsim::detail::Served served = drive.serve(frame.data(), n, now);
        if (served.reply) CheckReply(served.bytes, address, frame[1]);
    }
    return 0;
}
