// Waits in tests are hang guards, never verdicts: each is generous on a quiet machine and longer
// where the code runs several times slower (sanitizers), so a loaded or small machine passes too.
#pragma once

#include <chrono>

#if defined(__has_feature)
#define JORVALEN_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define JORVALEN_TEST_HAS_FEATURE(name) 0
#endif

namespace jorvalen::testing {

#if defined(__SANITIZE_THREAD__) || JORVALEN_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool underThreadChecker = true;
#else
inline constexpr bool underThreadChecker = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || JORVALEN_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = underThreadChecker;
#endif

/// How much slower than a normal build this build runs at worst.
inline constexpr int slowdown = underSanitizer ? 4 : 1;

/// A wait with no wall-clock limit: until the bytes come or the other side ends, however long a
/// loaded machine takes. A helper that really hangs is ended by its own watchdog or by the test's
/// time limit in CTest; a helper's answer is never judged by the clock.
inline constexpr std::chrono::milliseconds untilAnswerOrEnd = std::chrono::milliseconds::max();

/// When a wait of `wait` from now ends; never for `untilAnswerOrEnd`.
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds wait) {
    if (wait == untilAnswerOrEnd) return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() + wait;
}

/// The timeout for poll() until `deadline`: -1 (no limit) for the far future, else the
/// milliseconds left (0 once it has passed).
inline int pollTimeout(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
}

/// `wait` stretched by this build's slowdown.
template <typename Rep, typename Period>
constexpr std::chrono::milliseconds hangGuard(std::chrono::duration<Rep, Period> wait) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * slowdown;
}

}  // namespace jorvalen::testing
