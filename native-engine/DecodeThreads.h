// How many threads each decode runs on: one thread unless the pool was measured at start to be
// clearly faster for decodes of that size, the machine has processors free for it, and its recent
// decodes were not far slower than measured. ggml's workers spin at a barrier after each graph node
// while one of them waits for a processor, so on a busy machine a pooled decode takes hundreds of
// times longer than one thread and burns the processors it waits for.
#pragma once

#include <cstdint>

namespace jorvalen::EngineServer {

/// Milliseconds of one decode, best of the runs at start; 0 when not measured.
struct DecodeTimes {
    double single = 0;  ///< on the calling thread alone
    double pooled = 0;  ///< on the pool's threads
};

/// What the engine measured at start.
struct DecodeCalibration {
    int32_t poolThreads = 0;  ///< threads of the pool, the caller's included; below 2: no pool
    DecodeTimes oneToken;     ///< a one-token decode
    int32_t batchTokens = 0;  ///< tokens of the measured batch
    DecodeTimes batch;        ///< a decode of `batchTokens` tokens
};

/// The processors and how many threads of other work are ready to run on them right now.
struct MachineLoad {
    int32_t processors = 1;
    int32_t othersRunnable = 0;
};

/// Reads the machine's load for the calling process (the caller itself is not counted as other
/// work). On a failed read it reports every processor taken, which keeps decodes on one thread.
MachineLoad readMachineLoad();
/// The load that a text read from /proc/loadavg gives, for `processors` processors; every
/// processor taken when the text does not read.
MachineLoad machineLoadFrom(const char* loadavg, int32_t processors);

/// Processors this process may run on.
int32_t availableProcessors();

class DecodeThreadPlan {
  public:
    /// No pool: every decode on one thread.
    DecodeThreadPlan() = default;
    explicit DecodeThreadPlan(const DecodeCalibration& calibration);

    /// True when the pool was measured clearly faster for a decode of `tokens` tokens: only
    /// then is the machine's load worth reading.
    bool prefersPool(int32_t tokens) const;
    /// True while pooled decodes are held back after one that took far longer than measured.
    bool heldBack(double nowMilliseconds) const { return nowMilliseconds < heldUntil_; }
    /// Threads for a decode of `tokens` tokens at `nowMilliseconds` (a monotonic clock) on a
    /// machine with `load`: the pool's count or 1.
    int32_t threadsFor(int32_t tokens, const MachineLoad& load, double nowMilliseconds) const;
    /// Notes a finished decode. A pooled one that took far longer than measured at start holds
    /// the pool back, for longer each time it happens again; one in time ends the hold.
    void record(int32_t tokens, int32_t threads, double elapsedMilliseconds, double nowMilliseconds);
    /// Milliseconds a pooled decode of `tokens` tokens was measured to need.
    double expectedPooled(int32_t tokens) const;

    const DecodeCalibration& calibration() const { return calibration_; }

  private:
    DecodeCalibration calibration_;
    double heldUntil_ = 0;
    double holdMilliseconds_ = 0;
};

}  // namespace jorvalen::EngineServer
