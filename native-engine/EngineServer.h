// jorvalen-engine: loads llama.cpp and one model, then serves "JVENG003" on standard input and
// output: tokenize, evaluate (next-token log-probabilities with biases, bans and a repetition
// penalty, reusing the previous prompt's decoded prefix) and reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DecodeThreads.h"
#include "DynamicLibrary.h"
#include "NativeApi.h"
#include "NativeStreams.h"

namespace jorvalen::EngineServer {

/// Most tokens one decode pass takes: the context's physical batch size.
inline constexpr int32_t physicalBatchTokens = 512;

/// Start-up switches, each on only when its variable is exactly "1".
struct EngineProfile {
    bool offload = false;         ///< every layer on accelerator devices instead of none
    bool serverBatch = false;     ///< logical batch of 2048 tokens instead of 512
    bool singleOutput = false;    ///< the context keeps room for one output only
    bool compactSwa = false;      ///< no full-size sliding-window cache
    bool noReuse = false;         ///< every evaluate starts from an empty memory
    bool splitLastToken = false;  ///< the prompt's final token is decoded in a batch of its own
    bool noThreadPool = false;    ///< no decode thread pool: every decode on one thread
};

/// True only when the variable's value is exactly "1".
bool readEnvironmentSwitch(const char* name);

/// Gives up a pooled decode that runs past its limit while its threads wait for processors, or
/// past its ceiling whatever held it: the library asks it after each step of the model's graph,
/// on the decoding thread. The library cannot ask it while its threads wait for each other, so a
/// decode can end well past either.
struct DecodeGuard {
    std::function<double()> clock;
    /// Milliseconds the engine's threads have waited for a processor so far; empty: not read,
    /// and a pooled decode is given up at its limit.
    std::function<double()> readWait;
    double limit = std::numeric_limits<double>::infinity();    ///< on `clock`; armed for pooled decodes only
    double ceiling = std::numeric_limits<double>::infinity();  ///< on `clock`
    double started = 0;      ///< on `clock`
    double waitAtStart = 0;  ///< `readWait` when the decode started
    int32_t threads = 1;
    double nextLook = 0;  ///< when the wait is read again, past the limit
    bool expired = false;  ///< set once the decode is to be given up
    /// The library's abort callback over a DecodeGuard.
    static bool pastLimit(void* guard);
};

/// What one decode did: the library's result, its milliseconds, whether it was given up, and the
/// milliseconds its threads waited for a processor (read for pooled decodes and where asked).
struct DecodeOutcome {
    int32_t result = 0;
    double elapsedMilliseconds = 0;
    bool abandoned = false;
    double waitedMilliseconds = 0;
};

/// Decodes batches on one thread or on the pool, switching only when the count changes.
class DecodeRunner {
  public:
    DecodeRunner(const NativeApi& api, llama_context* context, ggml_threadpool* pool, DecodeGuard* guard);
    /// Decodes `batch` on `threads` threads; a pooled decode past `limit` milliseconds whose
    /// threads wait for processors, or past `ceiling`, is given up, its tokens left out of the
    /// memory. The threads' wait is read for pooled decodes, and for any where `watchWait`.
    DecodeOutcome decode(llama_batch& batch, int32_t threads, double limit, double ceiling,
                         bool watchWait = false);
    /// Puts the context back on one thread.
    void useOneThread();

  private:
    void useThreads(int32_t threads);

    const NativeApi& api_;
    llama_context* context_;
    ggml_threadpool* pool_;
    DecodeGuard* guard_;
    int32_t threads_ = 1;  // what the context decodes on now
};

/// What one measure of the decodes times, within what, and where it stops.
struct MeasureSettings {
    std::vector<int32_t> sizes;  ///< the sizes to time, growing
    int32_t poolThreads = 0;
    int32_t firstPosition = 0;  ///< the measure's tokens go from here in sequence 0
    double budget = 0;          ///< milliseconds
    const DecodeThreadPlan* known = nullptr;  ///< what was measured before, for the runs' likely times
    std::function<MachineLoad()> readLoad;
    std::function<double()> clock;
    std::function<bool()> interrupted;  ///< true ends the measure (a request came)
    /// Milliseconds the engine's threads waited for processors during the `elapsedBefore`
    /// milliseconds before the measure (the loading, at start): a busy machine times nothing.
    double waitedBefore = 0;
    double elapsedBefore = 0;
};

/// Times each size on one thread and on the pool, in blocks of each side, with tokens at
/// `firstPosition` onwards of sequence 0, which it removes again. It starts no run that is likely
/// to end past the budget, and stops where the load leaves no room for the pool, where a run's
/// threads waited for processors (the machine is busier than its count said) and where
/// `interrupted` says so; the sizes it did not time are left open, to be timed later.
/// `memoryKept` turns false where the memory had to be emptied.
DecodeCalibration measureDecodes(DecodeRunner& runner, const NativeApi& api, llama_context* context,
                                 int32_t vocabularySize, const MeasureSettings& settings, bool& memoryKept);

/// The decode sizes the engine measures at start, growing.
std::vector<int32_t> measuredDecodeSizes();

/// The library's entry points, the model and the context, made as the program makes them at start.
struct EngineRuntime {
    NativeApi api;
    std::unique_ptr<native::DynamicLibrary> ggml;
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    const llama_vocab* vocabulary = nullptr;
    int32_t vocabularySize = 0;
    EngineProfile profile;
    /// The decode threads, made once at start; null when the library cannot make them or the
    /// no-thread-pool switch is on (every decode then runs on the calling thread alone).
    ggml_threadpool* decodePool = nullptr;
    /// Which decodes go to the pool, from what was measured at start.
    DecodeThreadPlan decodeThreads;
    /// What the thread choice reads: the machine's load and a monotonic clock in milliseconds.
    /// Left empty, start fills them with the machine's own.
    std::function<MachineLoad()> readLoad;
    std::function<double()> clock;
    /// Milliseconds the engine's threads have waited for a processor so far; left empty, start
    /// fills it with the reader of this process's own threads.
    std::function<double()> readWait;
    /// Where the control groups are mounted, and the file that names this process's groups: their
    /// CPU quota bounds the pool.
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    std::filesystem::path cgroupMembership = "/proc/self/cgroup";
    /// How long the engine waits for a command before it measures its decodes again when due.
    int idleBeforeMeasureMilliseconds = poolTuning.idleBeforeMeasureMilliseconds;
    /// Bounds pooled decodes; made at start, before the context that asks it.
    std::unique_ptr<DecodeGuard> decodeGuard;
    /// Binds the optional thread-pool entry points; false leaves them unbound and makes no pool.
    std::function<bool(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                       NativeApi& api)>
        bindThreadPool = bindThreadPoolApi;

    /// Binds the entry points from `llama` (and the ggml library loaded with it), loads the
    /// model at `modelPath`, makes the context and its decode threads and times decodes on one
    /// thread and on the pool (within a share of the time the loading took; what does not fit is
    /// measured later, when idle), reading each start-up switch where it applies. Throws
    /// NativeFailure with the start-up messages.
    void start(const native::DynamicLibrary& llama, const std::string& modelPath);
    /// Frees the context, then its decode threads, then the model, then lets go of ggml.
    /// Idempotent.
    void release();
};

/// One loaded model and context serving one host.
class Engine {
  public:
    Engine(const EngineRuntime& runtime, native::InputStream& input, native::OutputStream& output);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// Answers commands until quit or end of input. Throws NativeFailure on any failure.
    void serve();

  private:
    void tokenizeText();
    void evaluatePrompt();
    void resetContext();
    // Brings the memory to the state after `prompt_` and returns how many tokens were decoded;
    // `prompt_` becomes the cached prompt.
    int32_t decodePrompt();
    // Decodes the batch on the threads the plan picks for its size, and notes how long it took;
    // a pooled decode given up at its limit is done again on one thread.
    int32_t decodeBatch(llama_batch& batch);
    // Measures the sizes left open again after the cached prompt, which it keeps, when the
    // machine has room for the pool; a request that comes meanwhile ends the measure.
    void measureAgain();
    void writeInt32(int32_t value);
    void writeDouble(double value);
    // Reads one i32 id of a request: "input closed" when short, `invalid` when out of range.
    int32_t readTokenId(const char* invalid);
    uint32_t readCount();

    const NativeApi& api_;
    llama_context* context_;
    const llama_vocab* vocabulary_;
    int32_t vocabularySize_;
    EngineProfile profile_;
    ggml_threadpool* decodePool_;
    DecodeThreadPlan decodeThreads_;
    std::function<MachineLoad()> readLoad_;
    std::function<double()> clock_;
    int idleBeforeMeasureMilliseconds_;
    DecodeRunner runner_;
    native::InputStream& input_;
    native::OutputStream& output_;
    std::vector<int32_t> cachedPrompt_;
    // Working data of one evaluate, kept so that a request allocates nothing: freeing the batch's
    // per-token arrays each time left the allocator hundreds of small chunks to merge at the next
    // request's first larger allocation, tens of microseconds before the decode could start.
    llama_batch batch_;
    std::vector<int32_t> prompt_;
    std::vector<int32_t> required_;
    std::vector<float> logits_;
    std::vector<int32_t> candidates_;
    std::vector<unsigned char> listed_;
};

/// The whole program after the argument check: moves the protocol off descriptor 1, loads the
/// library at `libraryPath` and the model at `modelPath`, serves standard input and output,
/// releases everything. Returns the exit code; on failure "Jorvalen native engine: <message>" is
/// written to standard error (also when the library aborts while it loads the model).
int run(const std::string& libraryPath, const std::string& modelPath);

}  // namespace jorvalen::EngineServer
