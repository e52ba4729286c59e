// Timing of a run of transactions: per-transaction latencies, throughput and CPU
// time, printed as one JSON line.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zmbench {

// Run gathers one latency per transaction and reduces them to percentiles, a rate and CPU cost.
// Callers take NowNs before and after each transaction and pass the difference to Add, while Start
// and Stop bracket the whole loop. Print belongs after Stop, because the wall and CPU totals stay
// zero until then.
inline std::uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Sums user and system time over all threads of the process, so only differences between two calls
// are meaningful.
inline std::uint64_t CpuNs() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_usec) * 1000u;
    };
    return ns(ru.ru_utime) + ns(ru.ru_stime);
}

// The value at quantile q (0..1) of sorted values, in microseconds.
inline double QuantileUs(const std::vector<std::uint64_t>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    // Truncates to the lower rank without interpolating: 300 values at q 0.99 give 0.99 * 299 =
    // 296.01, so index 296.
    const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[i]) / 1000.0;
}

class Run {
public:
    // Reserving here keeps reallocation out of the timed loop for up to n samples.
    explicit Run(std::size_t n) { latencies_.reserve(n); }
    void Start() {
        wallStart_ = NowNs();
        cpuStart_ = CpuNs();
    }
    void Add(std::uint64_t ns) { latencies_.push_back(ns); }
    void Stop() {
        wallNs_ = NowNs() - wallStart_;
        cpuNs_ = CpuNs() - cpuStart_;
    }
    void Print(const char* library, const char* workload) {
        // QuantileUs needs ascending order; sorting in place discards the order of arrival.
        std::sort(latencies_.begin(), latencies_.end());
        const std::size_t n = latencies_.size();
        const double seconds = static_cast<double>(wallNs_) / 1e9;
        std::printf("{\"library\":\"%s\",\"workload\":\"%s\",\"n\":%zu,\"tx_per_s\":%.1f,"
                    "\"p50_us\":%.1f,\"p99_us\":%.1f,\"cpu_us_per_tx\":%.2f}\n",
                    library, workload, n, seconds > 0 ? static_cast<double>(n) / seconds : 0.0,
                    QuantileUs(latencies_, 0.50), QuantileUs(latencies_, 0.99),
                    n ? static_cast<double>(cpuNs_) / 1000.0 / static_cast<double>(n) : 0.0);
        std::fflush(stdout);
    }

private:
    std::vector<std::uint64_t> latencies_;
    std::uint64_t wallStart_ = 0, cpuStart_ = 0, wallNs_ = 0, cpuNs_ = 0;
};

}  // namespace zmbench
