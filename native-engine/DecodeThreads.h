// How many threads each decode runs on: one thread unless the pool was measured at start to be
// clearly faster for decodes of that size, the machine has processors free for it, and its recent
// decodes' threads did not wait for processors. ggml's workers spin at a barrier after each graph
// node while one of them waits for a processor, so on a busy machine a pooled decode takes hundreds
// of times longer than one thread and burns the processors it waits for. The library cannot stop
// a decode inside that wait, so a load the machine's count cannot see is read from the engine's
// own threads: what they waited for a processor during the last pooled decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "PoolTuning.h"

namespace jorvalen::EngineServer {

/// One decode size as measured: its timed runs on each side, their medians, and the verdict.
struct MeasuredSize {
    int32_t tokens = 0;
    double single = 0;       ///< median milliseconds on the calling thread alone; 0 when not timed
    double pooled = 0;       ///< median milliseconds on the pool's threads; 0 when not timed
    bool poolGains = false;  ///< the pool was faster by the margin the pool must win by
    bool judged = false;     ///< enough runs on each side for a verdict; without, the size is unknown
    bool complete = false;   ///< every planned run was timed (none cut by the budget, the load or a limit)
    bool settled = false;    ///< the verdict stands beyond the noise: no need to look again
    std::vector<double> singleRuns;  ///< the timed runs the verdict rests on, newest last
    std::vector<double> pooledRuns;
};

/// What the engine measured of its decodes, at start and when it measures again.
struct DecodeCalibration {
    int32_t poolThreads = 0;          ///< threads of the pool, the caller's included; below 2: no pool
    std::vector<MeasuredSize> sizes;  ///< by growing `tokens`, the first of one token
    bool poolStarved = false;         ///< a pooled run's threads waited for processors: a load is there
};

/// Judges one size from its timed runs (milliseconds, in any order). The pool gains where its
/// slow quarter beats one thread's fast quarter by the margin; it clearly loses where its fast
/// quarter does not beat one thread's slow quarter. Between the two the medians decide, and the
/// verdict stays open (not settled) until enough runs were timed. With too few runs on either
/// side the size is not judged at all.
MeasuredSize judgeSize(int32_t tokens, std::vector<double> single, std::vector<double> pooled, bool complete);

/// Milliseconds after which a pooled decode whose threads wait for processors is given up, for a
/// decode that one thread does in `singleMilliseconds`: by then it has cost what one thread would
/// have, and more.
double pooledLimitFor(double singleMilliseconds);

/// True when a decode's threads waited for a processor for a real share of it: `waited`
/// milliseconds summed over its `threads` threads during `elapsed` milliseconds. ggml's threads
/// meet after every step of the model, so one of them waiting holds all of them.
bool threadsStarved(double waited, double elapsed, int32_t threads);

/// Milliseconds the threads of this process have waited on a run queue for a processor since
/// they started (the second field of each thread's schedstat), summed; 0 when it cannot be read.
double readThreadsWait(const char* tasks = "/proc/self/task");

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
/// A group whose folder is not under the mount (a container sharing the host's cgroup names, whose
/// own group is mounted there) is read at the mount itself.
int32_t quotaProcessors(const std::filesystem::path& cgroupRoot, std::string_view membership);

/// Processors this process may run on: its affinity, lowered by the CPU quota of the control group
/// that `membership` (a /proc/self/cgroup) names, with the groups mounted at `cgroupRoot`.
int32_t availableProcessors(const std::filesystem::path& cgroupRoot = "/sys/fs/cgroup",
                            const std::filesystem::path& membership = "/proc/self/cgroup");

class DecodeThreadPlan {
  public:
    /// No pool: every decode on one thread.
    DecodeThreadPlan() = default;
    explicit DecodeThreadPlan(const DecodeCalibration& calibration);

    /// True when the pool was measured faster for decodes of `tokens` tokens: at the judged sizes
    /// on both sides of it, or, where those two disagree, by their times drawn between them
    /// (beyond the largest, at the largest).
    bool prefersPool(int32_t tokens) const;
    /// True while pooled decodes are held back after slow ones.
    bool heldBack(double nowMilliseconds) const { return nowMilliseconds < heldUntil_; }
    /// Threads for a decode of `tokens` tokens at `nowMilliseconds` (a monotonic clock): the
    /// pool's count or 1. The machine's load is read only when the pool would be used.
    int32_t threadsFor(int32_t tokens, const std::function<MachineLoad()>& readLoad,
                       double nowMilliseconds) const;
    /// Notes a finished decode and the milliseconds its threads waited for a processor. A pooled
    /// one whose threads waited holds the pool back at once; two in a row far slower than
    /// measured (or given up) without waiting do too. Each hold is longer than the last, up to
    /// the longest of its kind (PoolTuning); decodes in time shrink the next one step by step.
    void record(int32_t tokens, int32_t threads, double elapsedMilliseconds, double waitedMilliseconds,
                bool abandoned, double nowMilliseconds);
    /// Milliseconds a decode of `tokens` tokens was measured to need on each side: drawn between
    /// the measured sizes around it, beyond the largest grown with the tokens.
    double expectedSingle(int32_t tokens) const;
    double expectedPooled(int32_t tokens) const;
    /// pooledLimitFor the time one thread was measured to need for `tokens` tokens; the decode is
    /// then done again on one thread.
    double pooledLimit(int32_t tokens) const;
    /// Milliseconds after which a pooled decode is given up whatever held it.
    double pooledCeiling(int32_t tokens) const;

    /// True when the pool should be measured again at `nowMilliseconds`: a size was left
    /// unmeasured (a busy machine, the budget) or its verdict was close, or the pool was held back
    /// since the last measure, and the last try is a while ago (longer after measures that ran
    /// the pool under a load). Never while the pool is held: a measure would time the load it is
    /// held for.
    bool measureDue(double nowMilliseconds) const;
    /// The sizes a measure now should time: those left open, or all after a hold.
    std::vector<int32_t> sizesToMeasure() const;
    /// Notes a try to measure at `nowMilliseconds` (whether or not it could run).
    void measureTried(double nowMilliseconds) { lastMeasureTry_ = nowMilliseconds; }
    /// Takes a new measure made at `nowMilliseconds`: each size's fresh runs join its earlier ones
    /// and it is judged again on all of them. A measure that timed the pool ends the hold (its
    /// runs count as pooled decodes in time); one whose pooled run's threads waited holds the pool
    /// as such a decode would; one that timed no pooled run leaves the hold as it was.
    void remeasured(const DecodeCalibration& calibration, double nowMilliseconds);

    const DecodeCalibration& calibration() const { return calibration_; }

  private:
    // The sizes around `tokens` that `has` accepts: the largest at or below it and the smallest
    // at or above it (the same one when it was measured or lies beyond the largest).
    template <class Has>
    std::pair<const MeasuredSize*, const MeasuredSize*> around(int32_t tokens, Has has) const;
    double expected(int32_t tokens, double MeasuredSize::*side) const;
    // The hold a probe would earn now, after its threads waited (`starved`) or after slow ones.
    double grownHold(bool starved) const;
    void hold(double nowMilliseconds, bool starved);
    // A pooled decode (or a measure's pooled runs) in time at `nowMilliseconds`.
    void inTime(double nowMilliseconds);

    DecodeCalibration calibration_;
    double heldUntil_ = 0;
    double holdMilliseconds_ = 0;  // the last hold's length: the next one grows from it
    bool heldStarved_ = false;     // the last hold came after threads that waited
    double shrinkFrom_ = 0;        // when the decodes in time began to fill the next step
    int slowInARow_ = 0;
    bool heldSinceMeasure_ = false;
    double lastMeasureTry_ = 0;
    double measureSpacing_ = poolTuning.measureSpacingMilliseconds;  // the least time from one try to the next
};

}  // namespace jorvalen::EngineServer
