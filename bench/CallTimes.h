// Per-call percentiles: each iteration is timed on its own (manual time) and the p50 and p99 of
// the calls are reported as counters in microseconds, beside Google Benchmark's mean.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace jorvalen::bench {

class CallTimes {
  public:
    explicit CallTimes(benchmark::State& state) : state_(state) {}
    CallTimes(const CallTimes&) = delete;
    CallTimes& operator=(const CallTimes&) = delete;

    ~CallTimes() {
        if (samples_.empty()) return;
        std::sort(samples_.begin(), samples_.end());
        const auto at = [&](double share) {
            const auto index = static_cast<size_t>(share * static_cast<double>(samples_.size() - 1));
            return samples_[index] * 1e6;
        };
        state_.counters["p50_us"] = at(0.50);
        state_.counters["p99_us"] = at(0.99);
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

  private:
    benchmark::State& state_;
    std::vector<double> samples_;
};

}  // namespace jorvalen::bench
