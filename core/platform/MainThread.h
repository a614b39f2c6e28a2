// The front end's main thread, as a service: some reads (the user's settings, the word endings of
// the typed word) belong to the thread that owns the user interface.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace jorvalen::platform {

/// Runs work on the front end's main thread and waits for it.
class MainThreadExecutor {
  public:
    virtual ~MainThreadExecutor() = default;
    /// Posts `work` to the main thread and returns once it has run there; an exception thrown by
    /// `work` comes back to the caller.
    virtual void runAndWait(const std::function<void()>& work) = 0;
};

/// The result of `work` run through `executor`, or run on the calling thread without one.
template <class Work>
auto onMainThread(MainThreadExecutor* executor, Work&& work) -> decltype(work()) {
    if (!executor) return work();
    std::optional<decltype(work())> result;
    executor->runAndWait([&] { result.emplace(work()); });
    // An executor that returned without running the work has nothing to give back.
    if (!result) throw std::runtime_error("the main thread did not run the work");
    return std::move(*result);
}

}  // namespace jorvalen::platform
