// zetmotion-contention-bench stop|close [--smoke]: how long a command waits for
// its port while other threads keep the port busy, printed as JSON lines.
//   stop   ZET_EmergencyStop from the main thread, first with the port to
//          itself, then while a second thread polls ZET_GetActualPos as fast as
//          it can; against a fast slave and against one paced at 115200 baud.
//   close  ZET_Close while three threads poll ZET_GetActualPos on the port, the
//          slave answering each request after 20 ms.
// Every wait is also given in round trips of the poller's own command, measured
// alone first. A lock that lets a waiter starve would make these runs endless,
// so each run has a time cap: at the cap the pollers stop, the waiting call gets
// the port, and the run is marked "cut" (its figures are then lower bounds).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "sim_ports.h"

namespace {

using zmbench::NowNs;
using zmbench::QuantileUs;

constexpr int kSlave = 1;

// Mean time of the poller's command with the port to itself, in ns.
double PollRoundTripNs(int port, int calls) {
    std::int32_t pos = 0;
    const std::uint64_t t0 = NowNs();
    for (int i = 0; i < calls; ++i) ZET_GetActualPos(port, kSlave, &pos);
    return static_cast<double>(NowNs() - t0) / calls;
}

struct Latencies {
    std::vector<std::uint64_t> ns;
    bool cut = false;
    void Sort() { std::sort(ns.begin(), ns.end()); }
    void PrintFields(const char* prefix) const {
        std::printf("\"%s_n\":%zu,\"%s_p50_us\":%.1f,\"%s_p99_us\":%.1f,\"%s_max_us\":%.1f,\"%s_cut\":%s",
                    prefix, ns.size(), prefix, QuantileUs(ns, 0.50), prefix, QuantileUs(ns, 0.99),
                    prefix, QuantileUs(ns, 1.0), prefix, cut ? "true" : "false");
    }
};

// Stops sent one after the other with a random pause between them, so that
// they arrive at every point of the poller's cycle. Ends after `count` stops or
// at the deadline.
Latencies SendStops(int port, int count, double roundTripNs, std::uint64_t deadline,
                    int* failures) {
    Latencies l;
    l.ns.reserve(static_cast<std::size_t>(count));
    std::mt19937 random(7);
    std::uniform_int_distribution<long> pauseNs(0, static_cast<long>(2 * roundTripNs));
    for (int i = 0; i < count; ++i) {
        if (NowNs() >= deadline) {
            l.cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(pauseNs(random)));
        const std::uint64_t t0 = NowNs();
        const std::int32_t r = ZET_EmergencyStop(port, kSlave);
        l.ns.push_back(NowNs() - t0);
        if (r != RETURN_OK) ++*failures;
    }
    if (NowNs() >= deadline) l.cut = true;
    l.Sort();
    return l;
}

// Polls the axis position until told to stop or until the deadline.
void Poll(int port, const std::atomic<bool>& stop, std::uint64_t deadline, std::atomic<int>* failures) {
    std::int32_t pos = 0;
    while (!stop.load(std::memory_order_relaxed) && NowNs() < deadline) {
        const std::int32_t r = ZET_GetActualPos(port, kSlave, &pos);
        if (r == RETURN_NO_PORT_OPEN || r == RETURN_INVALID_PORT) break;  // closed under us
        if (r != RETURN_OK) failures->fetch_add(1);
    }
}

int StopBench(const char* name, int port, unsigned baud, bool smoke) {
    zmbench::SimPort sim(port, baud);
    if (!sim.Open()) return 1;
    const int stops = smoke ? 20 : 300;
    const std::uint64_t cap = (smoke ? 1ull : 20ull) * 1000000000ull;
    const double rt = PollRoundTripNs(port, smoke ? 20 : 300);
    int failures = 0;

    Latencies alone = SendStops(port, stops, rt, NowNs() + cap, &failures);

    std::atomic<bool> stop{false};
    std::atomic<int> pollFailures{0};
    const std::uint64_t deadline = NowNs() + cap;
    std::thread poller(Poll, port, std::cref(stop), deadline, &pollFailures);
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long>(10 * rt)));
    Latencies loaded = SendStops(port, stops, rt, deadline, &failures);
    stop = true;
    poller.join();

    std::printf("{\"bench\":\"stop\",\"slave\":\"%s\",\"rt_us\":%.1f,", name, rt / 1000.0);
    alone.PrintFields("alone");
    std::printf(",");
    loaded.PrintFields("load");
    std::printf(",\"failures\":%d}\n", failures + pollFailures.load());
    std::fflush(stdout);
    return 0;
}

int CloseBench(int port, bool smoke) {
    constexpr unsigned kReplyDelayMs = 20;
    constexpr int kPollers = 3;
    zmbench::SimPort sim(port, 0, kReplyDelayMs);
    const int trials = smoke ? 2 : 10;
    const std::uint64_t cap = smoke ? 500000000ull : 2000000000ull;
    Latencies closes;
    double rt = 0;
    std::atomic<int> failures{0};
    std::mt19937 random(11);
    for (int t = 0; t < trials; ++t) {
        if (!sim.Open()) return 1;
        if (t == 0) rt = PollRoundTripNs(port, 10);
        std::atomic<bool> stop{false};
        const std::uint64_t deadline = NowNs() + cap;
        std::vector<std::thread> pollers;
        for (int i = 0; i < kPollers; ++i) {
            pollers.emplace_back(Poll, port, std::cref(stop), deadline, &failures);
        }
        // Let the pollers queue up, then close at a random point of a cycle.
        std::uniform_int_distribution<long> pauseNs(0, static_cast<long>(rt));
        std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long>(5 * rt) + pauseNs(random)));
        const std::uint64_t t0 = NowNs();
        ZET_Close(port);
        closes.ns.push_back(NowNs() - t0);
        if (NowNs() >= deadline) closes.cut = true;
        stop = true;
        for (std::thread& p : pollers) p.join();
    }
    closes.Sort();
    std::printf("{\"bench\":\"close\",\"pollers\":%d,\"reply_delay_ms\":%u,\"rt_us\":%.1f,", kPollers,
                kReplyDelayMs, rt / 1000.0);
    closes.PrintFields("close");
    std::printf(",\"failures\":%d}\n", failures.load());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 2 && std::strcmp(argv[2], "--smoke") == 0;
    ZET_EnableLog(0);
    if (argc > 1 && std::strcmp(argv[1], "stop") == 0) {
        if (int r = StopBench("fast", 20, 0, smoke)) return r;
        return StopBench("115200", 21, 115200, smoke);
    }
    if (argc > 1 && std::strcmp(argv[1], "close") == 0) return CloseBench(22, smoke);
    std::fprintf(stderr, "usage: zetmotion-contention-bench stop|close [--smoke]\n");
    return 2;
}
