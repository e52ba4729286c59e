// zetmotion-bench DEVICE N WORKLOAD [BAUD]: N timed transactions through the
// library against slave 1 on DEVICE, after a few untimed ones.
//   read16     16 registers from 1000 (command primitive)
//   read2      2 registers from 1000 (command primitive)
//   write5     5 registers to 2000 (command primitive)
//   read2-api  2 registers from 1000 through the exported ZET_ReadDwordRegister
// Every reply is checked against what the simulator was told to hold.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_stats.h"
#include "registry/modbus_master.h"
#include "transport/convert_words.h"
#include "zetmotion.h"

namespace {

constexpr int kPort = 3;
constexpr int kWarmUp = 20;

int Fail(const char* what, int code) {
    std::fprintf(stderr, "zetmotion-bench: %s (result %d)\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zetmotion-bench DEVICE N read16|read2|write5|read2-api [BAUD]\n");
        return 2;
    }
    const char* device = argv[1];
    const long n = std::strtol(argv[2], nullptr, 10);
    const std::string workload = argv[3];
    const unsigned baud = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 115200;
    if (n <= 0) return Fail("N must be positive", 0);

    ZET_EnableLog(0);
    ZET_SetPortDevice(kPort, device);
    if (ZET_OpenPort(kPort, baud) != 1) return Fail("cannot open the device", 0);
    if (ZET_AttachSlave(kPort, 1) != 1) return Fail("slave 1 does not answer", 0);
    zm::registry::PortRef port = zm::registry::Registry().FindPort(kPort);

    // The simulator's status block is the drive's own; check replies against a
    // first read, and the writes against the echo the primitive verifies.
    std::uint16_t expect16[16] = {};
    std::int32_t r = port->ReadRegisters(1, 1000, 16, expect16, zm::transport::kModeSwap16);
    if (r != RETURN_OK) return Fail("first read", r);

    std::uint16_t values[16] = {};
    std::uint16_t writeData[5] = {1, 2, 3, 4, 5};
    auto once = [&]() -> std::int32_t {
        if (workload == "read16") {
            r = port->ReadRegisters(1, 1000, 16, values, zm::transport::kModeSwap16);
            if (r == RETURN_OK && std::memcmp(values, expect16, sizeof values) != 0) return -1;
        } else if (workload == "read2") {
            r = port->ReadRegisters(1, 1000, 2, values, zm::transport::kModeSwap16);
            if (r == RETURN_OK && std::memcmp(values, expect16, 4) != 0) return -1;
        } else if (workload == "write5") {
            r = port->WriteRegisters(1, 2000, 5, writeData, 100, zm::transport::kModeSwap16);
        } else if (workload == "read2-api") {
            std::uint32_t v = 0;
            r = ZET_ReadDwordRegister(kPort, 1, 1000, &v);
            const std::uint32_t want = (static_cast<std::uint32_t>(expect16[0]) << 16) | expect16[1];
            if (r == RETURN_OK && v != want) return -1;
        } else {
            return -2;
        }
        return r;
    };

    for (int i = 0; i < kWarmUp; ++i) {
        const std::int32_t w = once();
        if (w == -2) return Fail("unknown workload", 0);
        if (w != RETURN_OK) return Fail("warm-up transaction failed", w);
    }
    zmbench::Run run(static_cast<std::size_t>(n));
    run.Start();
    for (long i = 0; i < n; ++i) {
        const std::uint64_t t0 = zmbench::NowNs();
        const std::int32_t result = once();
        run.Add(zmbench::NowNs() - t0);
        if (result != RETURN_OK) return Fail(result == -1 ? "wrong reply data" : "transaction failed", result);
    }
    run.Stop();
    run.Print("zetmotion", workload.c_str());
    port.reset();
    ZET_Close(kPort);
    return 0;
}
