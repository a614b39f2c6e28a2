// A deadline clock that moves only when a test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "engine/PhraseContinuation.h"

namespace jorvalen::testing {

class ManualClock : public DeadlineClock {
  public:
    Instant now() const override {
        std::lock_guard guard(mutex_);
        if (++reads_ == advanceOnRead_) now_ += advanceBy_;
        return now_;
    }
    /// The `read`-th call of `now` (counting from 1) first moves the clock by `by`.
    void advanceOnRead(int read, std::chrono::nanoseconds by) {
        std::lock_guard guard(mutex_);
        advanceOnRead_ = read;
        advanceBy_ = by;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard guard(mutex_);
        now_ += by;
    }
    /// Waits started so far: a test moves the clock once the code under test waits on it.
    int waitsStarted() const { return waitsStarted_.load(); }

    // Looks at the hand-moved time between short real waits; the verdict never depends on them.
    bool waitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, Instant deadline, const std::function<bool()>& done) const override {
        ++waitsStarted_;
        while (!done() && !stop.stop_requested() && current() < deadline) {
            wake.wait_for(lock, stop, std::chrono::milliseconds(1), done);
        }
        return done();
    }

  private:
    Instant current() const {
        std::lock_guard guard(mutex_);
        return now_;
    }

    mutable std::mutex mutex_;
    mutable Instant now_{};
    mutable int reads_ = 0;
    int advanceOnRead_ = 0;
    std::chrono::nanoseconds advanceBy_{0};
    mutable std::atomic<int> waitsStarted_{0};
};

}  // namespace jorvalen::testing
