// zetmotion-parallel-bench SECONDS ROUNDS DEVICE...: ports used in parallel.
// Port k is mapped to the k-th device (each a simulated slave 1 of its own);
// for 1, 2, 4 and 8 ports (as many as there are devices), one thread per port
// calls ZET_ReadDwordRegister as fast as it can for SECONDS. Prints the
// aggregate transactions per second of each count as a JSON line: the best of
// ROUNDS, the counts alternating so that all see the same machine.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "zetmotion.h"

namespace {

using zmbench::NowNs;

constexpr int kFirstPort = 30;
constexpr int kCounts[] = {1, 2, 4, 8};

struct Result {
    double txPerS = 0;
    long failures = 0;
};

// K threads, one per port, for `seconds`.
Result RunPorts(int k, double seconds) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(static_cast<std::size_t>(k), 0), failures(static_cast<std::size_t>(k), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < k; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            std::uint32_t v = 0;
            long n = 0, bad = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (ZET_ReadDwordRegister(kFirstPort + i, 1, 1000, &v) != RETURN_OK) ++bad;
                ++n;
            }
            counts[static_cast<std::size_t>(i)] = n;
            failures[static_cast<std::size_t>(i)] = bad;
        });
    }
    const std::uint64_t t0 = NowNs();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = static_cast<double>(NowNs() - t0) / 1e9;
    Result r;
    long total = 0;
    for (int i = 0; i < k; ++i) {
        total += counts[static_cast<std::size_t>(i)];
        r.failures += failures[static_cast<std::size_t>(i)];
    }
    r.txPerS = static_cast<double>(total) / elapsed;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zetmotion-parallel-bench SECONDS ROUNDS DEVICE...\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const int devices = argc - 3;
    ZET_EnableLog(0);
    for (int i = 0; i < devices; ++i) {
        const int port = kFirstPort + i;
        ZET_SetPortDevice(port, argv[3 + i]);
        if (ZET_OpenPort(port, 115200) != 1 || ZET_AttachSlave(port, 1) != 1) {
            std::fprintf(stderr, "zetmotion-parallel-bench: cannot open %s with slave 1\n", argv[3 + i]);
            return 1;
        }
    }
    std::vector<int> counts;
    for (int k : kCounts) {
        if (k <= devices) counts.push_back(k);
    }
    std::vector<Result> best(counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const Result r = RunPorts(counts[c], seconds);
            if (r.txPerS > best[c].txPerS) best[c].txPerS = r.txPerS;
            best[c].failures += r.failures;
        }
    }
    for (std::size_t c = 0; c < counts.size(); ++c) {
        std::printf("{\"bench\":\"ports\",\"library\":\"zetmotion\",\"ports\":%d,\"tx_per_s\":%.1f,"
                    "\"failures\":%ld,\"cores\":%u}\n",
                    counts[c], best[c].txPerS, best[c].failures, std::thread::hardware_concurrency());
    }
    for (int i = 0; i < devices; ++i) ZET_Close(kFirstPort + i);
    return 0;
}
