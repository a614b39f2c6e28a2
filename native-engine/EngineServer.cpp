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
constexpr const PoolTuning& tuning = poolTuning;
// The start of the one failure line on standard error.
constexpr const char* programName = "Jorvalen native engine";

double monotonicMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    if (self->limit == std::numeric_limits<double>::infinity() &&
        self->ceiling == std::numeric_limits<double>::infinity())
        return false;
    const double now = self->clock();
    if (now > self->ceiling) return self->expired = true;
    if (now <= self->limit) return false;
    if (!self->readWait) return self->expired = true;
    // Past the limit the wait is read now and then, not after every step of the graph.
    if (now < self->nextLook) return false;
    self->nextLook = now + tuning.waitLookSpacingMilliseconds;
    self->expired = threadsStarved(self->readWait() - self->waitAtStart, now - self->started, self->threads);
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

DecodeOutcome DecodeRunner::decode(llama_batch& batch, int32_t threads, double limit, double ceiling,
                                   bool watchWait) {
    if (pool_ == nullptr || guard_ == nullptr) threads = 1;
    useThreads(threads);
    DecodeOutcome outcome;
    if (guard_ == nullptr) {
        outcome.result = api_.decode(context_, batch);
        return outcome;
    }
    const bool watch = guard_->readWait && (threads > 1 || watchWait);
    const double waitBefore = watch ? guard_->readWait() : 0;
    const double start = guard_->clock();
    if (threads > 1) {
        guard_->started = start;
        guard_->limit = start + limit;
        guard_->ceiling = start + ceiling;
        guard_->waitAtStart = waitBefore;
        guard_->threads = threads;
        guard_->nextLook = 0;
        guard_->expired = false;
    }
    outcome.result = api_.decode(context_, batch);
    outcome.elapsedMilliseconds = guard_->clock() - start;
    if (watch) outcome.waitedMilliseconds = guard_->readWait() - waitBefore;
    // The library answers 2 for a decode its abort callback ended.
    outcome.abandoned = threads > 1 && guard_->expired && outcome.result == 2;
    guard_->limit = std::numeric_limits<double>::infinity();
    guard_->ceiling = std::numeric_limits<double>::infinity();
    guard_->expired = false;
    return outcome;
}

bool readEnvironmentSwitch(const char* name) {
    std::optional<std::string> value = platform::environment(name);
    return value && *value == "1";
}

std::vector<int32_t> measuredDecodeSizes() {
    return {tuning.measuredSizes.begin(), tuning.measuredSizes.end()};
}

DecodeCalibration measureDecodes(DecodeRunner& runner, const NativeApi& api, llama_context* context,
                                 int32_t vocabularySize, const MeasureSettings& settings, bool& memoryKept) {
    DecodeCalibration calibration;
    memoryKept = true;
    calibration.poolThreads = settings.poolThreads;
    const double began = settings.clock();
    auto spent = [&] { return settings.clock() - began; };
    const int32_t largest =
        settings.sizes.empty() ? 1 : *std::max_element(settings.sizes.begin(), settings.sizes.end());
    llama_batch batch = api.batchInit(largest, 0, 1);
    auto run = [&](int32_t tokens, int32_t threads, double limit, double ceiling) {
        if (!api.memorySeqRm(api.getMemory(context), 0, settings.firstPosition, -1)) {
            // A memory that cannot drop a tail is emptied; nothing more is timed on it.
            api.memoryClear(api.getMemory(context), true);
            memoryKept = false;
            return DecodeOutcome{-1, 0, false, 0};
        }
        batch.n_tokens = tokens;
        for (int32_t i = 0; i < tokens; ++i) {
            batch.token[i] = i % vocabularySize;
            batch.pos[i] = settings.firstPosition + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = i == tokens - 1;
        }
        return runner.decode(batch, threads, limit, ceiling, true);
    };
    auto roomForPool = [&] {
        const MachineLoad load = settings.readLoad();
        return load.processors - load.othersRunnable >= settings.poolThreads;
    };
    // A size's first run is likely to take what the size below took, grown in step with the
    // tokens (more than it takes), or what an earlier measure found.
    int32_t lastTokens = 0;
    double lastSingle = 0;
    auto likelyFirst = [&](int32_t tokens) {
        if (lastSingle > 0) return lastSingle * tokens / lastTokens;
        return settings.known != nullptr ? settings.known->expectedSingle(tokens) : 0.0;
    };
    // Without room for the pool nothing is timed: one thread's times alone decide nothing, and
    // each size's first decode (which sets up its buffers) would only hold up the start.
    // Nor where the engine's thread waited for processors before (the loading at start): the
    // machine is busier than its count says, and the pool's first decode would wait far longer.
    bool stopped = !roomForPool() || threadsStarved(settings.waitedBefore, settings.elapsedBefore, 1);
    // The runs' own waits add up: many short runs each below the share can still show a busy machine.
    double waited = 0;
    double elapsed = 0;
    for (const int32_t tokens : settings.sizes) {
        if (settings.firstPosition + tokens > static_cast<int32_t>(contextTokens)) break;
        std::vector<double> single, pooled;
        bool complete = !stopped;
        double lastOnSide[2] = {0, 0};
        for (int block = 0; block < tuning.measureBlocks * 2 && complete; ++block) {
            const int onPool = block % 2;
            // Where the machine has no processor to spare for each of its threads the pool is not
            // timed: each of its decodes would take hundreds of milliseconds.
            if (onPool == 1 && (!roomForPool() || threadsStarved(waited, elapsed, 1))) {
                complete = false;
                break;
            }
            for (int i = 0; i <= tuning.timedRunsPerBlock && complete; ++i) {
                const double left = settings.budget - spent();
                const double likely = lastOnSide[onPool] > 0   ? lastOnSide[onPool]
                                      : lastOnSide[0] > 0      ? lastOnSide[0]
                                                               : likelyFirst(tokens);
                if (likely >= left || (settings.interrupted && settings.interrupted())) {
                    complete = false;
                    break;
                }
                // A pooled run whose threads wait for processors has lost past the limit of one
                // thread's best; the budget ends any.
                double limit = std::numeric_limits<double>::infinity();
                double ceiling = limit;
                if (onPool == 1) {
                    ceiling = left;
                    limit = single.empty()
                                ? left
                                : std::min(left, pooledLimitFor(*std::min_element(single.begin(), single.end())));
                }
                const int32_t threads = onPool == 1 ? settings.poolThreads : 1;
                const DecodeOutcome outcome = run(tokens, threads, limit, ceiling);
                // Threads that waited for processors time the machine's load, not the decode.
                const bool starved =
                    threadsStarved(outcome.waitedMilliseconds, outcome.elapsedMilliseconds, threads);
                if (outcome.abandoned || outcome.result != 0 || starved) {
                    calibration.poolStarved = calibration.poolStarved || (threads > 1 && starved);
                    complete = false;
                    break;
                }
                lastOnSide[onPool] = outcome.elapsedMilliseconds;
                if (onPool == 0) {
                    waited += outcome.waitedMilliseconds;
                    elapsed += outcome.elapsedMilliseconds;
                }
                // The first run of a block wakes or parks the pool and sets up buffers: untimed.
                if (i > 0) (onPool == 1 ? pooled : single).push_back(outcome.elapsedMilliseconds);
            }
        }
        stopped = stopped || !complete;
        if (!single.empty()) {
            lastTokens = tokens;
            lastSingle = *std::max_element(single.begin(), single.end());
        }
        calibration.sizes.push_back(judgeSize(tokens, std::move(single), std::move(pooled), complete));
    }
    api.batchFree(batch);
    if (!api.memorySeqRm(api.getMemory(context), 0, settings.firstPosition, -1)) {
        api.memoryClear(api.getMemory(context), true);
        memoryKept = false;
    }
    runner.useOneThread();
    return calibration;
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
    constexpr double none = std::numeric_limits<double>::infinity();
    const bool pooled = threads > 1;
    DecodeOutcome outcome = runner_.decode(batch, threads, pooled ? decodeThreads_.pooledLimit(tokens) : none,
                                           pooled ? decodeThreads_.pooledCeiling(tokens) : none);
    decodeThreads_.record(tokens, threads, outcome.elapsedMilliseconds, outcome.waitedMilliseconds,
                          outcome.abandoned, clock_());
    // The library took the given-up batch's tokens out of the memory: the same batch again.
    if (outcome.abandoned) outcome = runner_.decode(batch, 1, none, none);
    return outcome.result;
}

void Engine::measureAgain() {
    decodeThreads_.measureTried(clock_());
    MeasureSettings settings;
    settings.sizes = decodeThreads_.sizesToMeasure();
    settings.poolThreads = decodeThreads_.calibration().poolThreads;
    settings.firstPosition = static_cast<int32_t>(cachedPrompt_.size());
    settings.budget = tuning.idleMeasureBudgetMilliseconds;
    settings.known = &decodeThreads_;
    settings.readLoad = readLoad_;
    settings.clock = clock_;
    // A request is not kept waiting behind the measure: at most behind the run under way.
    settings.interrupted = [this] { return input_.waitForInput(0); };
    bool memoryKept = true;
    const DecodeCalibration calibration =
        measureDecodes(runner_, api_, context_, vocabularySize_, settings, memoryKept);
    if (!memoryKept) cachedPrompt_.clear();
    decodeThreads_.remeasured(calibration, clock_());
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
    const int32_t processors = availableProcessors(cgroupRoot, cgroupMembership);
    if (!readLoad) readLoad = [processors] { return readMachineLoad(processors); };
    if (!readWait) readWait = [] { return readThreadsWait(); };
    const double began = clock();
    const double waitedAtBegin = readWait();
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
    decodeGuard->readWait = readWait;
    contextParams.abort_callback = &DecodeGuard::pastLimit;
    contextParams.abort_callback_data = decodeGuard.get();
    {
        native::LibraryAbortMessage onAbort("context initialization failed");
        context = api.initFromModel(model, contextParams);
        if (context == nullptr) throw onAbort.failure();
    }
    // The pool's threads are made once; a decode that uses them wakes them, and between decodes
    // they sleep. Without a pool (or with one processor) every decode runs on this thread alone.
    const int32_t poolThreads = std::min(tuning.threadsAtMost, processors);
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
            std::min(tuning.startMeasureShareOfLoad * (clock() - began), tuning.startMeasureBudgetAtMost);
        DecodeRunner runner(api, context, decodePool, decodeGuard.get());
        MeasureSettings settings;
        settings.sizes = measuredDecodeSizes();
        settings.poolThreads = poolThreads;
        settings.budget = budget;
        settings.waitedBefore = readWait() - waitedAtBegin;
        settings.elapsedBefore = clock() - began;
        settings.readLoad = readLoad;
        settings.clock = clock;
        bool memoryKept = true;
        decodeThreads =
            DecodeThreadPlan(measureDecodes(runner, api, context, vocabularySize, settings, memoryKept));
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
