#include "DecodeThreads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace jorvalen::EngineServer {
namespace {

// The pool must take at most this share of the single-thread time to be used: below a clear gain
// the pool's wake-ups and barriers are not worth the risk of waiting for a busy processor.
constexpr double kPoolGain = 0.85;
// A pooled decode this many times slower than measured at start means its threads wait for
// processors: the machine has become busy since.
constexpr double kSlowFactor = 3.0;
// Scheduling jitter a quiet machine shows on any decode, so that a fast one is not judged on
// microseconds.
constexpr double kJitterMilliseconds = 1.0;
// How long the pool is held back after the first slow decode, and at most after repeated ones.
constexpr double kFirstHoldMilliseconds = 1000.0;
constexpr double kLongestHoldMilliseconds = 64000.0;

}  // namespace

int32_t availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int32_t>(hardware);
}

MachineLoad machineLoadFrom(const char* loadavg, int32_t processors) {
    MachineLoad load{processors, processors};
    // The fourth field counts the threads running or ready to run this instant, the reader's own
    // included: the load averages next to it lag by minutes.
    double one = 0, five = 0, fifteen = 0;
    int running = 0, total = 0;
    if (std::sscanf(loadavg, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) == 5 && running >= 1)
        load.othersRunnable = running - 1;
    return load;
}

MachineLoad readMachineLoad() {
    const int32_t processors = availableProcessors();
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {processors, processors};
    char text[128];
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    text[got > 0 ? got : 0] = '\0';
    return machineLoadFrom(text, processors);
}

DecodeThreadPlan::DecodeThreadPlan(const DecodeCalibration& calibration) : calibration_(calibration) {}

bool DecodeThreadPlan::prefersPool(int32_t tokens) const {
    if (calibration_.poolThreads < 2) return false;
    const DecodeTimes& times = tokens > 1 ? calibration_.batch : calibration_.oneToken;
    return times.single > 0 && times.pooled > 0 && times.pooled <= kPoolGain * times.single;
}

int32_t DecodeThreadPlan::threadsFor(int32_t tokens, const MachineLoad& load, double nowMilliseconds) const {
    if (!prefersPool(tokens) || heldBack(nowMilliseconds)) return 1;
    // The pool's threads besides this one each need a processor of their own this instant.
    const int32_t free = load.processors - load.othersRunnable;
    return free >= calibration_.poolThreads ? calibration_.poolThreads : 1;
}

double DecodeThreadPlan::expectedPooled(int32_t tokens) const {
    if (tokens <= 1 || calibration_.batchTokens < 1) return calibration_.oneToken.pooled;
    const double perToken = calibration_.batch.pooled / calibration_.batchTokens;
    return std::max(calibration_.oneToken.pooled, perToken * tokens);
}

void DecodeThreadPlan::record(int32_t tokens, int32_t threads, double elapsedMilliseconds,
                              double nowMilliseconds) {
    if (threads < 2) return;
    if (elapsedMilliseconds > kSlowFactor * expectedPooled(tokens) + kJitterMilliseconds) {
        holdMilliseconds_ = holdMilliseconds_ == 0
                                ? kFirstHoldMilliseconds
                                : std::min(2 * holdMilliseconds_, kLongestHoldMilliseconds);
        heldUntil_ = nowMilliseconds + holdMilliseconds_;
        return;
    }
    holdMilliseconds_ = 0;
}

}  // namespace jorvalen::EngineServer
