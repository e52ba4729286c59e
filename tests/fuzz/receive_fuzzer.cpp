// Fuzz target: the receive path. The exported drive functions, and the
// transport's primitives with any count (support/drive_calls.h), run on port 1
// against the scripted channel, and the input decides what comes back on the
// line: reply bytes in chunks with delays (so a reply may trickle, stall past
// its budget, overflow the receive buffer or end early), read failures, failed
// writes and purges, and bytes that arrive without any request.
//
// Input:
//   byte 0   bits 0-1: number of calls - 1; bit 2: the clock starts just before
//            its 32-bit wrap; bits 3-4: log level; bit 5: logging off
//   byte 1   the slave (mod 31), attached before the calls with a proper 0x11 reply
//   then per call: the function (low 6 bits, mod the table; bit 6: null outputs)
//            and three 32-bit little-endian arguments
//   then line events until the input ends, one header byte each:
//     00ck nnnn  the reply to the next write: n chunks of (delay, length, bytes);
//                length 0xFF: the read at that moment fails (next byte: error);
//                c: the CRC of the reply's bytes is appended to its last chunk
//     01ee eeee  the next write fails (error e)
//     10ee eeee  the next purge fails (error e)
//     11dd dddd  bytes arriving d ms from now without a request: length, bytes
//   A delay byte below 0xC0 is milliseconds, above it steps of 1.5 s.
//
// Checked besides the sanitizers: the scripted channel's contract (aborts on a
// misuse, see support/abort_on_test_failure.h), result codes from the public
// set, outputs untouched unless the result is RETURN_OK, and no handle left
// open once the port is closed. ZM_FUZZ_VERBOSE=1 prints each call, its result
// and the frames sent so far.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "log/log_settings.h"
#include "support/abort_on_test_failure.h"
#include "support/byte_reader.h"
#include "support/drive_calls.h"
#include "support/frames.h"
#include "support/log_files.h"
#include "support/scripted_channel.h"
#include "zetmotion.h"

namespace zm {
namespace fuzz {
namespace {

using test::Bytes;
using test::Chunk;
using test::ScriptedPort;

constexpr int kPort = 1;
constexpr int kMaxCalls = 4;

std::uint32_t DelayMs(std::uint8_t d) { return d < 0xC0 ? d : (d - 0xBFu) * 1500u; }

// Error numbers the core tells apart (access denied, invalid handle, device
// gone) and two it does not.
std::uint32_t ErrorNumber(std::uint8_t e) {
    static const std::uint32_t kErrors[] = {5, 6, 31, 87, 1167};
    return kErrors[e % 5];
}

std::vector<Chunk> DecodeReply(ByteReader& in, unsigned chunks, bool appendCrc) {
    std::vector<Chunk> out;
    Bytes all;
    for (unsigned k = 0; k < chunks && !in.Empty(); ++k) {
        const std::uint32_t delay = DelayMs(in.Byte());
        const std::uint8_t length = in.Byte();
        if (length == 0xFF) {
            out.push_back(test::ReadFails(delay, ErrorNumber(in.Byte())));
            continue;
        }
        Bytes bytes = in.Bytes(length);
        if (bytes.empty()) continue;  // a read returns 0 only when its wait ran out
        all.insert(all.end(), bytes.begin(), bytes.end());
        out.push_back(test::At(delay, std::move(bytes)));
    }
    if (appendCrc && !all.empty()) {
        const std::uint16_t crc = test::BitwiseCrc(all);
        Chunk* last = nullptr;
        for (Chunk& c : out) {
            if (c.readError == 0) last = &c;
        }
        last->bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        last->bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return out;
}

void DecodeLine(ByteReader& in, ScriptedPort& line) {
    while (!in.Empty()) {
        const std::uint8_t e = in.Byte();
        switch (e >> 6) {
        case 0: line.Reply(DecodeReply(in, e & 0x0F, (e & 0x10) != 0)); break;
        case 1: line.FailWrite(ErrorNumber(e & 0x3F)); break;
        case 2: line.FailPurge(ErrorNumber(e & 0x3F)); break;
        default: {
            Bytes bytes = in.Bytes(in.Byte());
            if (!bytes.empty()) line.Incoming({test::At(e & 0x3F, std::move(bytes))});
            break;
        }
        }
    }
}

bool KnownResult(std::int32_t r) {
    switch (r) {
    case RETURN_OK:
    case RETURN_NO_PORT_OPEN:
    case RETURN_INVALID_PORT:
    case RETURN_INVALID_SLAVE:
    case RETURN_DISCONNECTED:
    case RETURN_R_NORESPONSE:
    case RETURN_A_CORRUPTRECVDATA:
    case RETURN_R_DATAOVERFLOW:
    case RETURN_A_INCORRECTTARGET:
    case RETURN_COMMAND_ERROR: return true;
    default: return false;
    }
}

[[noreturn]] void Fail(const char* what, const DriveCall& call, std::int32_t r) {
    std::fprintf(stderr, "ZET_%s returned %d: %s\n", call.name, static_cast<int>(r), what);
    std::abort();
}

test::TempDir* g_logDir = nullptr;

void RemoveLogDir() {
    delete g_logDir;
    g_logDir = nullptr;
}

}  // namespace
}  // namespace fuzz
}  // namespace zm

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace zm;
    fuzz::AbortOnTestFailure();
    fuzz::g_logDir = new test::TempDir;
    std::atexit(fuzz::RemoveLogDir);
    test::UseLogFolder(*fuzz::g_logDir);
    // Small files, so that rotation runs too and the folder stays small.
    log::LogMaxFileSize.store(256 * 1024);
    log::LogBackupCount.store(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zm;
    using namespace zm::fuzz;
    static const bool verbose = std::getenv("ZM_FUZZ_VERBOSE") != nullptr;
    std::size_t tableSize = 0;
    const DriveCall* table = DriveCalls(&tableSize);

    ByteReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::uint8_t slave = static_cast<std::uint8_t>(in.Byte() % 31);
    struct Planned {
        const DriveCall* call;
        CallArgs args;
        bool nulls;
    };
    Planned calls[kMaxCalls];
    const int count = 1 + (flags & 3);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = in.Byte();
        calls[i].call = &table[(kind & 0x3F) % tableSize];
        calls[i].nulls = (kind & 0x40) != 0;
        calls[i].args.a = static_cast<std::int32_t>(in.U32());
        calls[i].args.b = static_cast<std::int32_t>(in.U32());
        calls[i].args.c = static_cast<std::int32_t>(in.U32());
    }

    test::ResetChannel((flags & 4) != 0 ? 0xFFFFFF00u : 1000u);
    log::LogEnabled.store((flags & 0x20) != 0 ? 0 : 1);
    log::LogLevel.store((flags >> 3) & 3);
    ScriptedPort line = test::Port(kPort);
    line.ReplyFrame(test::WithCrc({slave, 0x11, 0x03, 0x5A, 0x01, 0xFF}));
    if (ZET_OpenPort(kPort, 9600) != 1 || ZET_AttachSlave(kPort, slave) != 1) {
        std::fprintf(stderr, "the scripted port did not open or attach\n");
        std::abort();
    }
    DecodeLine(in, line);
    for (int i = 0; i < count; ++i) {
        const DriveCall& call = *calls[i].call;
        Outputs out(calls[i].nulls);
        const std::int32_t r = call.run(kPort, slave, calls[i].args, out);
        if (verbose) {
            std::fprintf(stderr, "ZET_%s(S%d, %d, %d, %d%s) = %d\n", call.name, slave,
                         static_cast<int>(calls[i].args.a), static_cast<int>(calls[i].args.b),
                         static_cast<int>(calls[i].args.c), calls[i].nulls ? ", null outputs" : "",
                         static_cast<int>(r));
            for (const Bytes& frame : line.Sent())
                std::fprintf(stderr, "  sent %s\n", test::Hex(frame).c_str());
        }
        if (call.yesNo ? (r != 0 && r != 1) : !KnownResult(r)) Fail("not a result code", call, r);
        if (!call.yesNo && r != RETURN_OK && !out.Untouched()) {
            Fail("outputs written without RETURN_OK", call, r);
        }
    }
    ZET_Close(kPort);
    if (line.HandleOpen()) {
        std::fprintf(stderr, "the port is closed but its channel handle is still open\n");
        std::abort();
    }
    return 0;
}
