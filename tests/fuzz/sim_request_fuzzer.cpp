// Fuzz target: the simulator's side of a request. The bytes a master writes are
// cut into frames by the bus's own framer (by the length each function code
// implies, or at a silence for the other codes), checked for their CRC, and
// handed to one simulated drive whose registers, flash, motion and faults carry
// over from frame to frame. A reply must be a well-formed frame from that drive.
//
// Input:
//   byte 0   the drive's address
//   byte 1   faults: bit 0 an exception range (code, first and last register
//            follow, 5 bytes); bit 1 the fault covers only the next few requests
//   then per burst: milliseconds that pass before it (x 10), its length, flags
//            (bit 0: the CRC is appended; bit 1: the length counts 4 bytes;
//            bit 2: the line falls silent after it), bytes
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drive_model.h"
#include "request_framer.h"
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
// exception bit, then one exception code), and a valid CRC. The only fault
// injected here, the exception range, keeps replies well-formed.
void CheckReply(const std::vector<std::uint8_t>& reply, std::uint8_t address, std::uint8_t fn) {
    if (reply.size() < 4 || !zetsim::wire::crc_ok(reply.data(), reply.size()))
        Fail("reply frame damaged");
    if (reply[0] != address) Fail("reply under another slave number");
    if (reply[1] == (fn | 0x80)) {
        if (reply.size() != 5) Fail("exception reply of the wrong length");
    } else if (reply[1] != fn) {
        Fail("reply with another function code");
    }
}

// What the bus does with one frame: a good CRC and the drive's number, while it
// listens, get it served.
void Handle(DriveModel& drive, const std::uint8_t* frame, std::size_t n, Clock::time_point now) {
    if (!zetsim::wire::crc_ok(frame, n)) return;
    const std::uint8_t address = drive.address();
    if (frame[0] != address || !drive.listening(now)) return;
    const zetsim::detail::Served served = drive.serve(frame, n, now, now);
    if (served.reply) CheckReply(served.bytes, address, frame[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from a copy of one fresh drive at one fixed moment:
    // the same run every time, and far cheaper than building its registers and
    // flash anew.
    static const DriveModel fresh(1);
    static const Clock::time_point start = Clock::now() + std::chrono::seconds(1);
    DriveModel drive = fresh;

    zm::fuzz::ByteReader in(data, size);
    drive.set_reg(1021, in.Byte());  // the register of the drive's own number
    const std::uint8_t faultFlags = in.Byte();
    if ((faultFlags & 1) != 0) {
        zetsim::Faults faults;
        faults.exception_code = in.Byte();
        faults.exception_first = static_cast<std::uint16_t>(in.Byte() << 8 | in.Byte());
        faults.exception_last = static_cast<std::uint16_t>(in.Byte() << 8 | in.Byte());
        if ((faultFlags & 2) != 0) faults.count = 1 + in.Byte() % 4;
        drive.set_faults(faults);
    }

    zetsim::detail::RequestFramer framer;
    Clock::time_point now = start;
    while (!in.Empty()) {
        now += std::chrono::milliseconds(10 * in.Byte());
        const std::uint8_t length = in.Byte();
        const std::uint8_t flags = in.Byte();
        std::vector<std::uint8_t> burst = in.Bytes((flags & 2) != 0 ? 4u * length : length);
        if ((flags & 1) != 0) zetsim::wire::append_crc(burst);
        framer.add(burst.data(), burst.size());
        for (std::size_t len; (len = framer.complete()) != 0;) {
            Handle(drive, framer.data(), len, now);
            framer.drop(len);
        }
        if ((flags & 4) != 0) {
            if (const std::size_t len = framer.at_silence()) Handle(drive, framer.data(), len, now);
            framer.clear();
        }
    }
    return 0;
}
