// Per-call percentiles: each iteration is timed on its own (manual time) and the p50 and p99 of
// the calls are reported as counters in microseconds, beside Google Benchmark's mean.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace jorvalen::bench {

/// The sample at `share` (0.5 for p50) of the sorted samples; 0 for none.
inline double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(share * static_cast<double>(samples.size() - 1))];
}

/// Adds p50 and p99 over the repetitions to a benchmark's aggregates.
inline void addPercentileStatistics(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); });
    b->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); });
}

/// Collects per-call times and reports their p50 and p99 as counters in microseconds when it ends.
class CallTimes {
  public:
    explicit CallTimes(benchmark::State& state) : state_(state) {}
    CallTimes(const CallTimes&) = delete;
    CallTimes& operator=(const CallTimes&) = delete;

    ~CallTimes() {
        if (samples_.empty()) return;
        state_.counters["p50_us"] = percentile(samples_, 0.50) * 1e6;
        state_.counters["p99_us"] = percentile(samples_, 0.99) * 1e6;
    }

    /// Runs `call` once, timed; use once per benchmark iteration with UseManualTime().
    template <typename Call>
    void time(Call call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state_.SetIterationTime(seconds);
        samples_.push_back(seconds);
    }

    /// Records one call timed by the caller, for benchmarks that keep Google Benchmark's own clock.
    void record(std::chrono::steady_clock::duration took) {
        samples_.push_back(std::chrono::duration<double>(took).count());
    }

  private:
    benchmark::State& state_;
    std::vector<double> samples_;
};

}  // namespace jorvalen::bench
