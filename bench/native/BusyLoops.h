// Busy loops at normal priority, one or more per processor, as a build in the background makes:
// what a benchmark's "busy" rows run beside. Started and stopped by the benchmark itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace jorvalen::bench {

class BusyLoops {
  public:
    /// Starts `perProcessor` loops for each processor (none for 0); they stop when the object goes.
    explicit BusyLoops(int perProcessor) {
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < processors * static_cast<unsigned>(std::max(0, perProcessor)); ++i) {
            loops_.emplace_back([this] {
                unsigned long long spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spins;
                sink_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& loop : loops_) loop.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> sink_{0};
    std::vector<std::thread> loops_;
};

}  // namespace jorvalen::bench
