// The decode pool's tuning: every threshold and timer of the thread choice, its holds and its
// measures, named and explained once here, and read by the plan and by the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jorvalen::EngineServer {

struct PoolTuning {
    // --- The pool's size ---
    /// Threads of the pool at most: a share of the machine left to the host.
    int32_t threadsAtMost = 4;

    // --- Verdicts ---
    /// The pool must take at most this share of one thread's time to be used: a gain of 15% at
    /// least. Below a clear gain its wake-ups and barriers are not worth the risk of waiting for a
    /// processor.
    double gainShare = 1.0 / 1.15;
    /// Timed runs a side needs before its spread can be judged; a size with fewer on either side
    /// has no verdict (it is unknown, not a loss).
    std::size_t runsToJudge = 4;
    /// Timed runs a side keeps, the newest: enough for medians beyond the noise of a shared
    /// machine. A close verdict is looked at again until this many runs back it.
    std::size_t runsKept = 16;

    // --- Bounds of one pooled decode ---
    /// Scheduling jitter a quiet machine shows on any decode, so that a fast one is not judged on
    /// microseconds.
    double jitterMilliseconds = 1.0;
    /// A pooled decode whose threads wait for processors is given up once it took this many
    /// times one thread's time (and the jitter): redone on one thread, the whole decode then
    /// costs about two and a half times one thread's. The measure gives up its pooled runs alike.
    double abandonFactor = 1.5;
    /// A pooled decode is given up whatever held it past this many times one thread's time and
    /// the allowance: a slow one whose threads did not wait (memory traffic of other work) mostly
    /// ends before, and stopping it would cost more than letting it end.
    double ceilingFactor = 4.0;
    double ceilingAllowanceMilliseconds = 4.0;
    /// Past its limit a pooled decode's threads' wait is read at most this often.
    double waitLookSpacingMilliseconds = 0.5;
    /// Threads waited for a processor for a real share of a decode: beyond a wake-up's worth
    /// (the allowance), this share of the threads' time.
    double starvedShare = 0.1;
    double waitAllowanceMilliseconds = 0.5;

    // --- Holds ---
    /// A pooled decode this many times slower than measured (and the jitter) is slow: the
    /// machine has become busy since.
    double slowFactor = 3.0;
    /// Slow pooled decodes in a row, their threads not waiting, that hold the pool back: one
    /// alone may be a passing spike.
    int slowRunToHold = 2;
    /// The first hold. A probe after a hold costs one bounded decode, so the hold need not
    /// outlive the load long.
    double firstHoldMilliseconds = 1000.0;
    /// Each slow hold in a run is this many times the last, up to the longest.
    double slowHoldGrowth = 2.0;
    double longestSlowHoldMilliseconds = 8000.0;
    /// Threads that waited for processors are a load that stays: each probe under it costs a
    /// decode past its limit (llama.cpp cannot stop it while its threads wait), so those holds grow
    /// faster and last longer; the pool comes back at the latest this long after such a load ends.
    /// A slow hold that follows a starved one keeps its length (it does not fall back to the slow
    /// holds' longest): the load that starved the threads is likely still there.
    double starvedHoldGrowth = 4.0;
    /// Pooled decodes in time do not end the holds at once: decodes in time for as long as a
    /// probe would now be held shrink the last hold one step (by the growth of its kind), so a
    /// load that comes and goes keeps the holds it earned and a load that has gone gives the pool
    /// back step by step.
    double longestStarvedHoldMilliseconds = 64000.0;

    // --- Measures ---
    /// Decode sizes timed: one token (live typing), a few typed words, a prompt's worth and a long
    /// prompt's. A decode's cost is not in step with its tokens (the output layer runs once per
    /// decode), so a long prompt gets a verdict of its own; a larger batch takes the largest's.
    /// What does not fit a measure's budget (a large model's long decode) is timed later, when the
    /// engine is idle. Growing.
    std::array<int32_t, 4> measuredSizes = {1, 8, 32, 256};
    /// Blocks of each side per size, alternating, and timed runs in each (after one untimed run
    /// that wakes or parks the pool): each side is timed apart from the other's switches.
    int measureBlocks = 2;
    int timedRunsPerBlock = 2;
    /// The measure at start takes at most this share of the time the loading took, so that the
    /// start stays within half as long again as without a pool, and never more than the most;
    /// what does not fit is measured later, when idle.
    double startMeasureShareOfLoad = 0.5;
    double startMeasureBudgetAtMost = 300.0;
    /// Milliseconds a measure made while the host is quiet may take.
    double idleMeasureBudgetMilliseconds = 100.0;
    /// How long the host must send nothing before the engine measures again when due.
    int idleBeforeMeasureMilliseconds = 300;
    /// Tries to measure again at most this often.
    double measureSpacingMilliseconds = 10000.0;
    /// A measure in which the pool gained nowhere, and whose pooled runs waited for processors
    /// or timed no size the pool had not been timed at, was a probe under a load (a measure during
    /// a pause costs a late suggestion as a live probe does) or a loss or close verdict looked at
    /// again: the next waits this many times longer, up to the longest, where the holds after
    /// waiting threads end too (`longestStarvedHoldMilliseconds`). A measure in which the pool
    /// gained puts the spacing back.
    double measureSpacingGrowth = 2.0;
};

inline constexpr PoolTuning poolTuning{};

}  // namespace jorvalen::EngineServer
