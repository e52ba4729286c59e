// zetmotion-parallel-bench [--smoke]: ports used in parallel. For 1, 2, 4 and 8
// ports, each with a simulated slave of its own, one thread per port calls
// ZET_ReadDwordRegister as fast as it can for a fixed time; prints the aggregate
// transactions per second of each count as a JSON line (best of the rounds, the
// counts alternating so that all see the same machine).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "sim_ports.h"

namespace {

using zmbench::NowNs;

constexpr int kFirstPort = 30;
constexpr int kCounts[] = {1, 2, 4, 8};
constexpr int kMaxPorts = 8;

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
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const double seconds = smoke ? 0.1 : 1.0;
    const int rounds = smoke ? 1 : 3;
    ZET_EnableLog(0);
    std::vector<std::unique_ptr<zmbench::SimPort>> sims;
    for (int i = 0; i < kMaxPorts; ++i) {
        sims.push_back(std::make_unique<zmbench::SimPort>(kFirstPort + i, 0));
        if (!sims.back()->Open()) return 1;
    }
    Result best[sizeof kCounts / sizeof kCounts[0]];
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < sizeof kCounts / sizeof kCounts[0]; ++c) {
            const Result r = RunPorts(kCounts[c], seconds);
            if (r.txPerS > best[c].txPerS) best[c].txPerS = r.txPerS;
            best[c].failures += r.failures;
        }
    }
    for (std::size_t c = 0; c < sizeof kCounts / sizeof kCounts[0]; ++c) {
        std::printf("{\"bench\":\"ports\",\"ports\":%d,\"tx_per_s\":%.1f,\"failures\":%ld,\"cores\":%u}\n",
                    kCounts[c], best[c].txPerS, best[c].failures, std::thread::hardware_concurrency());
    }
    return 0;
}
