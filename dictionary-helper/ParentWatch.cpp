#include "ParentWatch.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "dictionary/DictionaryProtocol.h"

namespace jorvalen::DictionaryHelper {
namespace {

// How often the watch wakes to look at the watchdog when the parent is alive.
constexpr int watchIntervalMilliseconds = 250;

// When the current start-up or lookup began; 0 while idle. Only the protocol thread writes it.
std::atomic<uint64_t> busySince{0};

[[noreturn]] void endAtOnce(DictionaryProtocol::ExitCode code) {
    ::_exit(static_cast<int>(code));
}

void watchParent(int parentPidfd, uint64_t limitMilliseconds) {
    for (;;) {
        pollfd watch{parentPidfd, POLLIN, 0};
        int ready = ::poll(&watch, 1, watchIntervalMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) endAtOnce(DictionaryProtocol::ExitCode::normal);  // ended, or cannot be watched
        uint64_t since = busySince.load(std::memory_order_acquire);
        if (since != 0 && monotonicMilliseconds() - since > limitMilliseconds) {
            endAtOnce(DictionaryProtocol::ExitCode::watchdog);
        }
    }
}

}  // namespace

uint64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void markBusy() {
    uint64_t now = monotonicMilliseconds();
    busySince.store(now == 0 ? 1 : now);  // 0 is reserved for idle
}

void markIdle() {
    busySince.store(0);
}

void startParentWatch(int parentPidfd, std::chrono::milliseconds watchdogLimit) {
    std::thread(watchParent, parentPidfd, static_cast<uint64_t>(watchdogLimit.count())).detach();
}

}  // namespace jorvalen::DictionaryHelper
