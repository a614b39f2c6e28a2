#include "EngineServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "EngineProtocol.h"
#include "LlamaRuntime.h"
#include "platform/Environment.h"

namespace jorvalen::EngineServer {
namespace {

namespace wire = EngineProtocol;
using native::NativeFailure;

// Context size: the longest prompt plus room to continue it.
constexpr uint32_t contextTokens = 2048;
// Logical batch size, and with the server-batch switch.
constexpr uint32_t logicalBatchTokens = 512;
constexpr uint32_t serverLogicalBatchTokens = 2048;
// Threads of the decode pool at most: a share of the machine left to the host.
constexpr int32_t poolThreadsAtMost = 4;
// Decode sizes timed: one token (live typing), a few typed words, and a prompt's worth; a larger
// batch takes the largest's verdict. A large model's single-thread decode of 32 tokens does not
// hold up the start for long.
constexpr int32_t measuredSizes[] = {1, 8, 32};
constexpr int32_t largestMeasuredSize = 32;
// Blocks of each side per size, alternating, and timed runs in each (after one untimed run that
// wakes or parks the pool): each side is timed apart from the other's switches.
constexpr int measureBlocks = 2;
constexpr int timedRunsPerBlock = 2;
// The measure at start takes at most this share of the time the loading took (so that the start
// stays within half as long again as without a pool), within these bounds; a measure again takes
// its own budget.
constexpr double measureShareOfLoad = 0.5;
constexpr double measureBudgetAtLeast = 25.0;
constexpr double measureBudgetAtMost = 300.0;
constexpr double measureAgainBudget = 100.0;
// The start of the one failure line on standard error.
constexpr const char* programName = "Jorvalen native engine";

double monotonicMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times each measured size on one thread and on the pool with tokens at `firstPosition` onwards of
// sequence 0, which it removes again; stops where `budget` milliseconds are spent, where the load
// leaves no room for the pool, and at a pooled decode past its limit (the pool is then no gain).
DecodeCalibration measureDecodes(DecodeRunner& runner, const NativeApi& api, llama_context* context,
                                 int32_t vocabularySize, const std::function<MachineLoad()>& readLoad,
                                 const std::function<double()>& clock, int32_t poolThreads,
                                 int32_t firstPosition, double budget, bool& memoryKept) {
    DecodeCalibration calibration;
    memoryKept = true;
    calibration.poolThreads = poolThreads;
    const double began = clock();
    auto spent = [&] { return clock() - began; };
    llama_batch batch = api.batchInit(largestMeasuredSize, 0, 1);
    auto run = [&](int32_t tokens, int32_t threads, double limit) {
        if (!api.memorySeqRm(api.getMemory(context), 0, firstPosition, -1)) {
            // A memory that cannot drop a tail is emptied; nothing more is timed on it.
            api.memoryClear(api.getMemory(context), true);
            memoryKept = false;
            return DecodeOutcome{-1, 0, false};
        }
        batch.n_tokens = tokens;
        for (int32_t i = 0; i < tokens; ++i) {
            batch.token[i] = i % vocabularySize;
            batch.pos[i] = firstPosition + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = i == tokens - 1;
        }
        return runner.decode(batch, threads, limit);
    };
    auto roomForPool = [&] {
        const MachineLoad load = readLoad();
        return load.processors - load.othersRunnable >= poolThreads;
    };
    // Without room for the pool nothing is timed: one thread's times alone decide nothing, and
    // each size's first decode (which sets up its buffers) would only hold up the start.
    bool outOfTime = !roomForPool();
    for (const int32_t tokens : measuredSizes) {
        std::vector<double> single, pooled;
        bool complete = !outOfTime;
        bool poolOut = false;
        for (int block = 0; block < measureBlocks * 2 && complete; ++block) {
            const bool onPool = block % 2 == 1;
            if (onPool && poolOut) continue;
            // Where the machine has no processor to spare for each of its threads the pool is not
            // timed: each of its decodes would take hundreds of milliseconds.
            if (onPool && !roomForPool()) {
                complete = false;
                break;
            }
            for (int i = 0; i <= timedRunsPerBlock; ++i) {
                const double left = budget - spent();
                if (left <= 0) {
                    outOfTime = true;
                    complete = false;
                    break;
                }
                // A timed run past one and a half times one thread's best has lost; the block's
                // first run, which also wakes the pool, is held to the budget alone.
                double limit = std::numeric_limits<double>::infinity();
                if (onPool) {
                    limit = left;
                    if (i > 0 && !single.empty())
                        limit = std::min(limit, 1.5 * *std::min_element(single.begin(), single.end()));
                }
                const DecodeOutcome outcome = run(tokens, onPool ? poolThreads : 1, limit);
                if (outcome.abandoned) {
                    poolOut = true;
                    complete = complete && limit < left;
                    break;
                }
                if (outcome.result != 0) {
                    complete = false;
                    outOfTime = true;
                    break;
                }
                // The first run of a block wakes or parks the pool and sets up buffers: untimed.
                if (i > 0) (onPool ? pooled : single).push_back(outcome.elapsedMilliseconds);
            }
        }
        if (poolOut) pooled.clear();
        calibration.sizes.push_back(judgeSize(tokens, std::move(single), std::move(pooled), complete));
    }
    api.batchFree(batch);
    if (!api.memorySeqRm(api.getMemory(context), 0, firstPosition, -1)) {
        api.memoryClear(api.getMemory(context), true);
        memoryKept = false;
    }
    runner.useOneThread();
    return calibration;
}

EngineProfile readStartProfile() {
    EngineProfile profile;
    profile.offload = readEnvironmentSwitch("JORVALEN_NATIVE_OFFLOAD_PROFILE");
    return profile;
}

}  // namespace

bool DecodeGuard::pastLimit(void* guard) {
    auto* self = static_cast<DecodeGuard*>(guard);
    if (self->expired) return true;
    if (self->limit == std::numeric_limits<double>::infinity()) return false;
    self->expired = self->clock() > self->limit;
    return self->expired;
}

DecodeRunner::DecodeRunner(const NativeApi& api, llama_context* context, ggml_threadpool* pool,
                           DecodeGuard* guard)
    : api_(api), context_(context), pool_(pool), guard_(guard) {}

void DecodeRunner::useThreads(int32_t threads) {
    if (pool_ == nullptr || threads == threads_) return;
    // More than one: the pool's; otherwise the calling thread alone, with the pool detached so
    // that its workers are not woken for nothing.
    if (threads > 1)
        api_.attachThreadpool(context_, pool_, pool_);
    else
        api_.detachThreadpool(context_);
    api_.setThreads(context_, threads, threads);
    threads_ = threads;
}

void DecodeRunner::useOneThread() {
    useThreads(1);
}

DecodeOutcome DecodeRunner::decode(llama_batch& batch, int32_t threads, double limit) {
    if (pool_ == nullptr || guard_ == nullptr) threads = 1;
    useThreads(threads);
    DecodeOutcome outcome;
    const double start = guard_ != nullptr ? guard_->clock() : 0;
    if (guard_ != nullptr && threads > 1) {
        guard_->limit = start + limit;
        guard_->expired = false;
    }
    outcome.result = api_.decode(context_, batch);
    if (guard_ != nullptr) {
        outcome.elapsedMilliseconds = guard_->clock() - start;
        // The library answers 2 for a decode its abort callback ended.
        outcome.abandoned = threads > 1 && guard_->expired && outcome.result == 2;
        guard_->limit = std::numeric_limits<double>::infinity();
        guard_->expired = false;
    }
    return outcome;
}

bool readEnvironmentSwitch(const char* name) {
    std::optional<std::string> value = platform::environment(name);
    return value && *value == "1";
}

Engine::Engine(const EngineRuntime& runtime, native::InputStream& input, native::OutputStream& output)
    : api_(runtime.api),
      context_(runtime.context),
      vocabulary_(runtime.vocabulary),
      vocabularySize_(runtime.vocabularySize),
      profile_(runtime.profile),
      decodePool_(runtime.decodePool),
      decodeThreads_(runtime.decodeThreads),
      readLoad_(runtime.readLoad),
      clock_(runtime.clock ? runtime.clock : std::function<double()>(monotonicMilliseconds)),
      idleBeforeMeasureMilliseconds_(runtime.idleBeforeMeasureMilliseconds),
      runner_(runtime.api, runtime.context, runtime.decodePool, runtime.decodeGuard.get()),
      input_(input),
      output_(output),
      batch_(api_.batchInit(physicalBatchTokens, 0, 1)) {}

Engine::~Engine() {
    runner_.useOneThread();
    api_.batchFree(batch_);
}

int32_t Engine::decodeBatch(llama_batch& batch) {
    const int32_t tokens = batch.n_tokens;
    const int32_t threads =
        decodePool_ == nullptr ? 1 : decodeThreads_.threadsFor(tokens, readLoad_, clock_());
    const double limit =
        threads > 1 ? decodeThreads_.pooledLimit(tokens) : std::numeric_limits<double>::infinity();
    DecodeOutcome outcome = runner_.decode(batch, threads, limit);
    decodeThreads_.record(tokens, threads, outcome.elapsedMilliseconds, outcome.abandoned, clock_());
    // The library took the given-up batch's tokens out of the memory: the same batch again.
    if (outcome.abandoned) outcome = runner_.decode(batch, 1, std::numeric_limits<double>::infinity());
    return outcome.result;
}

void Engine::measureAgain() {
    decodeThreads_.measureTried(clock_());
    bool memoryKept = true;
    const DecodeCalibration calibration = measureDecodes(
        runner_, api_, context_, vocabularySize_, readLoad_, clock_, decodeThreads_.calibration().poolThreads,
        static_cast<int32_t>(cachedPrompt_.size()), measureAgainBudget, memoryKept);
    if (!memoryKept) cachedPrompt_.clear();
    decodeThreads_.remeasured(calibration);
}

void Engine::serve() {
    for (;;) {
        int command = input_.readByte();
        if (command < 0 || command == wire::commandQuit) return;
        switch (command) {
            case wire::commandTokenize:
                tokenizeText();
                break;
            case wire::commandEvaluate:
                evaluatePrompt();
                break;
            case wire::commandReset:
                resetContext();
                break;
            default:
                throw NativeFailure("unsupported native command");
        }
        if (!output_.flush()) throw NativeFailure("output closed");
        // Measured again only while the host is quiet: a request that comes meanwhile waits.
        if (decodePool_ != nullptr && decodeThreads_.measureDue(clock_()) &&
            !input_.waitForInput(idleBeforeMeasureMilliseconds_))
            measureAgain();
    }
}

void Engine::writeInt32(int32_t value) {
    if (!output_.writeValue(value)) throw NativeFailure("output closed");
}

void Engine::writeDouble(double value) {
    if (!output_.writeValue(value)) throw NativeFailure("output closed");
}

uint32_t Engine::readCount() {
    uint32_t value = 0;
    if (!input_.readValue(value)) throw NativeFailure("input closed");
    return value;
}

int32_t Engine::readTokenId(const char* invalid) {
    int32_t id = 0;
    if (!input_.readValue(id)) throw NativeFailure("input closed");
    if (id < 0 || id >= vocabularySize_) throw NativeFailure(invalid);
    return id;
}

void Engine::tokenizeText() {
    unsigned char addSpecial = 0;
    if (!input_.readValue(addSpecial)) throw NativeFailure("input closed");
    uint32_t length = readCount();
    if (length > wire::maxTokenizeBytes) throw NativeFailure("request exceeds native limit");
    std::string text(length, '\0');
    if (!input_.read(text.data(), length)) throw NativeFailure("tokenizer input closed");

    // One call: a text needing more than one id per byte plus the slack is refused, not retried.
    const int32_t capacity = static_cast<int32_t>(length + wire::tokenizeSlack);
    std::vector<llama_token> tokens(static_cast<std::size_t>(capacity));
    int32_t count = api_.tokenize(vocabulary_, text.data(), static_cast<int32_t>(length), tokens.data(),
                                  capacity, addSpecial != 0, true);
    if (count < 0) throw NativeFailure("tokenization failed");
    writeInt32(count);
    for (int32_t i = 0; i < count; ++i) writeInt32(tokens[static_cast<std::size_t>(i)]);
}

void Engine::resetContext() {
    api_.memoryClear(api_.getMemory(context_), true);
    cachedPrompt_.clear();
    writeInt32(wire::resetDone);
}

void EngineRuntime::start(const native::DynamicLibrary& llama, const std::string& modelPath) {
    if (!clock) clock = monotonicMilliseconds;
    if (!readLoad) readLoad = [processors = availableProcessors()] { return readMachineLoad(processors); };
    const double began = clock();
    bindEngineApi(llama, api, native::engineStart);
    // ggml comes with llama.cpp as its dependency; the engine never loads one of its own.
    ggml = native::DynamicLibrary::findLoaded("libggml.");
    if (!ggml) throw NativeFailure("ggml library is unavailable");
    bindEngineApi(*ggml, api, native::ggmlStart);
    api.backendLoadAll();
    native::loadCpuBackendsBeside(llama, *ggml);
    api.backendInit();
    bindEngineApi(llama, api, native::engineModel);

    profile = readStartProfile();
    llama_model_params modelParams = api.modelDefaultParams();
    modelParams.n_gpu_layers = profile.offload ? -1 : 0;
    {
        // A model file the library refuses with an assertion ends the engine like one it cannot load.
        native::LibraryAbortMessage onAbort("model load failed");
        // Paths are bytes on this platform: the model path goes to llama.cpp unchanged.
        model = api.modelLoadFromFile(modelPath.c_str(), modelParams);
        if (model == nullptr) throw onAbort.failure();
    }

    profile.serverBatch = readEnvironmentSwitch("JORVALEN_NATIVE_SERVER_BATCH_PROFILE");
    profile.singleOutput = readEnvironmentSwitch("JORVALEN_NATIVE_SINGLE_OUTPUT_PROFILE");
    profile.compactSwa = readEnvironmentSwitch("JORVALEN_NATIVE_COMPACT_SWA_PROFILE");
    profile.noThreadPool = readEnvironmentSwitch("JORVALEN_NATIVE_NO_THREAD_POOL");
    llama_context_params contextParams = api.contextDefaultParams();
    contextParams.n_ctx = contextTokens;
    contextParams.n_batch = profile.serverBatch ? serverLogicalBatchTokens : logicalBatchTokens;
    contextParams.n_ubatch = static_cast<uint32_t>(physicalBatchTokens);
    contextParams.n_seq_max = 1;
    // One thread until the pool is made and measured: without a pool the library would make
    // and join its threads inside every decode.
    contextParams.n_threads = 1;
    contextParams.n_threads_batch = 1;
    if (profile.singleOutput) contextParams.n_outputs_max = 1;
    if (profile.compactSwa) contextParams.swa_full = false;
    decodeGuard = std::make_unique<DecodeGuard>();
    decodeGuard->clock = clock;
    contextParams.abort_callback = &DecodeGuard::pastLimit;
    contextParams.abort_callback_data = decodeGuard.get();
    {
        native::LibraryAbortMessage onAbort("context initialization failed");
        context = api.initFromModel(model, contextParams);
        if (context == nullptr) throw onAbort.failure();
    }
    // The pool's threads are made once; a decode that uses them wakes them, and between decodes
    // they sleep. Without a pool (or with one processor) every decode runs on this thread alone.
    const int32_t poolThreads = std::min(poolThreadsAtMost, availableProcessors());
    if (!profile.noThreadPool && poolThreads > 1 && bindThreadPool && bindThreadPool(llama, *ggml, api)) {
        ggml_threadpool_params poolParams{};  // any processor, normal priority, not paused
        poolParams.n_threads = poolThreads;
        // Between decodes the threads sleep instead of spinning beside the host.
        poolParams.poll = 0;
        native::LibraryAbortMessage onAbort("context initialization failed");
        decodePool = api.threadpoolNew(&poolParams);
    }

    vocabulary = api.modelGetVocab(model);
    vocabularySize = api.vocabNTokens(vocabulary);
    if (vocabularySize < 1 || vocabularySize > EngineProtocol::maxVocabularySize) {
        throw NativeFailure("unsupported vocabulary size");
    }
    if (decodePool != nullptr) {
        native::LibraryAbortMessage onAbort("context initialization failed");
        const double budget =
            std::clamp(measureShareOfLoad * (clock() - began), measureBudgetAtLeast, measureBudgetAtMost);
        DecodeRunner runner(api, context, decodePool, decodeGuard.get());
        bool memoryKept = true;
        decodeThreads = DecodeThreadPlan(measureDecodes(runner, api, context, vocabularySize, readLoad, clock,
                                                        poolThreads, 0, budget, memoryKept));
        decodeThreads.measureTried(clock());
    }
    profile.noReuse = readEnvironmentSwitch("JORVALEN_NATIVE_NO_REUSE");
    profile.splitLastToken = readEnvironmentSwitch("JORVALEN_NATIVE_SPLIT_LAST_TOKEN_PROFILE");
}

void EngineRuntime::release() {
    if (context != nullptr) api.free(context);
    context = nullptr;
    // Only once the context that ran on them is gone.
    if (decodePool != nullptr) api.threadpoolFree(decodePool);
    decodePool = nullptr;
    if (model != nullptr) api.modelFree(model);
    model = nullptr;
    ggml.reset();
}

int run(const std::string& libraryPath, const std::string& modelPath) {
    // Before the library is loaded: nothing it prints, at load or later, may reach the host.
    const int protocolOutput = native::takeProtocolOutput();
    native::disableLibraryBacktrace();
    std::unique_ptr<native::DynamicLibrary> llama = native::openLlama(libraryPath, programName);
    if (!llama) return static_cast<int>(native::ExitCode::unavailable);

    EngineRuntime runtime;
    try {
        if (protocolOutput < 0) throw NativeFailure("output closed");
        runtime.start(*llama, modelPath);

        native::InputStream input(STDIN_FILENO);
        native::OutputStream output(protocolOutput);
        output.write(EngineProtocol::magic);
        if (!output.writeValue(runtime.vocabularySize) || !output.flush())
            throw NativeFailure("output closed");

        Engine engine(runtime, input, output);
        engine.serve();

        runtime.release();
        llama->close();
        return static_cast<int>(native::ExitCode::normal);
    } catch (const std::exception& failure) {
        runtime.release();
        llama->close();
        std::fprintf(stderr, "%s: %s\n", programName, failure.what());
        std::fflush(stderr);
        return static_cast<int>(native::ExitCode::error);
    }
}

}  // namespace jorvalen::EngineServer
