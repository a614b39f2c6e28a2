// Waits in tests are hang guards, never verdicts: each is generous on a quiet machine and longer
// where the code runs several times slower (sanitizers), so a loaded or small machine passes too.
#pragma once

#include <chrono>

namespace jorvalen::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

/// How much slower than a normal build this build runs at worst.
inline constexpr int slowdown = underSanitizer ? 4 : 1;

/// `wait` stretched by this build's slowdown.
template <typename Rep, typename Period>
constexpr std::chrono::milliseconds hangGuard(std::chrono::duration<Rep, Period> wait) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * slowdown;
}

}  // namespace jorvalen::testing
