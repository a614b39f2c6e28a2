// The helper's watch thread: ends the helper when the ranker's process ends, and when start-up
// or one lookup has been busy for longer than the watchdog allows.
#pragma once

#include <chrono>
#include <cstdint>

namespace jorvalen::DictionaryHelper {

/// CLOCK_MONOTONIC in milliseconds.
uint64_t monotonicMilliseconds();

/// Marks the start of work the watchdog covers (start-up, or one lookup and its reply).
void markBusy();
/// Marks the helper idle again (waiting for, or reading, a request).
void markIdle();

/// Starts the detached watch thread over `parentPidfd` (a pidfd of the ranker's process). Every
/// 250 ms it checks the watchdog; it ends the process at once with 0 when the parent has ended
/// or the wait fails, and with 4 when the helper has been busy for more than `watchdogLimit`
/// (10000 ms in normal use). Throws std::system_error when the thread cannot start.
void startParentWatch(int parentPidfd, std::chrono::milliseconds watchdogLimit);

}  // namespace jorvalen::DictionaryHelper
