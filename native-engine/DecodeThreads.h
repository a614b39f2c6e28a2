// How many threads each decode runs on: one thread unless the pool was measured at start to be
// clearly faster for decodes of that size, the machine has processors free for it, and its recent
// decodes were not far slower than measured. ggml's workers spin at a barrier after each graph node
// while one of them waits for a processor, so on a busy machine a pooled decode takes hundreds of
// times longer than one thread and burns the processors it waits for; a load the check cannot see
// is caught while the decode runs: past its limit it is given up and decoded again on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace jorvalen::EngineServer {

/// One decode size as measured: the median milliseconds on each side, and the verdict.
struct MeasuredSize {
    int32_t tokens = 0;
    double single = 0;       ///< on the calling thread alone; 0 when not measured
    double pooled = 0;       ///< on the pool's threads; 0 when not measured
    bool poolGains = false;  ///< the pool was faster beyond the spread of both sides
    bool complete = false;   ///< every planned run was timed (none cut by the budget, the load or a limit)
};

/// What the engine measured of its decodes, at start and when it measures again.
struct DecodeCalibration {
    int32_t poolThreads = 0;          ///< threads of the pool, the caller's included; below 2: no pool
    std::vector<MeasuredSize> sizes;  ///< by growing `tokens`, the first of one token
};

/// Judges one size from its timed runs (milliseconds, in any order). The pool gains only where
/// its second-slowest run beats the single thread's second-fastest by a clear margin, so that
/// one lucky run on either side decides nothing.
MeasuredSize judgeSize(int32_t tokens, std::vector<double> single, std::vector<double> pooled, bool complete);

/// The processors and how many threads of other work are ready to run on them right now.
struct MachineLoad {
    int32_t processors = 1;
    int32_t othersRunnable = 0;
};

/// Reads the machine's load from `loadavg` (the caller itself is not counted as other work), for
/// `processors` processors. On a failed read it reports every processor taken, which keeps
/// decodes on one thread.
MachineLoad readMachineLoad(int32_t processors, const char* loadavg = "/proc/loadavg");
/// The load that a text read from /proc/loadavg gives, for `processors` processors; every
/// processor taken when the text does not read.
MachineLoad machineLoadFrom(const char* loadavg, int32_t processors);

/// Whole processors that a CPU quota allows a process whose /proc/self/cgroup reads `membership`,
/// with the control groups mounted at `cgroupRoot` (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us
/// over cpu.cfs_period_us; the tightest along the path up to the root); 0 when no quota limits it.
int32_t quotaProcessors(const std::filesystem::path& cgroupRoot, std::string_view membership);

/// Processors this process may run on: its affinity, lowered by its control group's CPU quota.
int32_t availableProcessors();

class DecodeThreadPlan {
  public:
    /// No pool: every decode on one thread.
    DecodeThreadPlan() = default;
    explicit DecodeThreadPlan(const DecodeCalibration& calibration);

    /// True when the pool was measured clearly faster for decodes of `tokens` tokens: at the
    /// measured sizes on both sides of it (beyond the largest, at the largest).
    bool prefersPool(int32_t tokens) const;
    /// True while pooled decodes are held back after slow ones.
    bool heldBack(double nowMilliseconds) const { return nowMilliseconds < heldUntil_; }
    /// Threads for a decode of `tokens` tokens at `nowMilliseconds` (a monotonic clock): the
    /// pool's count or 1. The machine's load is read only when the pool would be used.
    int32_t threadsFor(int32_t tokens, const std::function<MachineLoad()>& readLoad,
                       double nowMilliseconds) const;
    /// Notes a finished decode. Two pooled ones in a row far slower than measured (or given up
    /// at their limit) hold the pool back, longer each time it happens again, up to 8 s; one
    /// in time ends the run.
    void record(int32_t tokens, int32_t threads, double elapsedMilliseconds, bool abandoned,
                double nowMilliseconds);
    /// Milliseconds a decode of `tokens` tokens was measured to need on each side.
    double expectedSingle(int32_t tokens) const;
    double expectedPooled(int32_t tokens) const;
    /// Milliseconds after which a pooled decode of `tokens` tokens is given up, to be decoded
    /// again on one thread: by then it has cost what one thread would have, and more.
    double pooledLimit(int32_t tokens) const;

    /// True when the pool should be measured again at `nowMilliseconds`: a size was left
    /// unmeasured (a busy machine, the budget) or the pool was held back since the last measure,
    /// and the last try is a while ago.
    bool measureDue(double nowMilliseconds) const;
    /// Notes a try to measure at `nowMilliseconds` (whether or not it could run).
    void measureTried(double nowMilliseconds) { lastMeasureTry_ = nowMilliseconds; }
    /// Takes a new measure: each size measured in full replaces the old one; the hold ends.
    void remeasured(const DecodeCalibration& calibration);

    const DecodeCalibration& calibration() const { return calibration_; }

  private:
    // The measured sizes around `tokens`: the largest at or below it and the smallest at or
    // above it (the same one when it was measured or lies beyond the largest).
    std::pair<const MeasuredSize*, const MeasuredSize*> around(int32_t tokens) const;
    double expected(int32_t tokens, double MeasuredSize::*side) const;

    DecodeCalibration calibration_;
    double heldUntil_ = 0;
    double holdMilliseconds_ = 0;
    int slowInARow_ = 0;
    bool heldSinceMeasure_ = false;
    double lastMeasureTry_ = 0;
};

}  // namespace jorvalen::EngineServer
