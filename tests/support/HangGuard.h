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

/// `wait` stretched by this build's slowdown.
template <typename Rep, typename Period>
constexpr std::chrono::milliseconds hangGuard(std::chrono::duration<Rep, Period> wait) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * slowdown;
}

}  // namespace jorvalen::testing
