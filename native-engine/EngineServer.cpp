#include "EngineServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "EngineProtocol.h"
#include "LlamaEntryPoints.h"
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
// Tokens of the batch timed at start: a prompt's typed words and more, short enough that a large
// model's single-thread decode of it does not hold up the start for long.
constexpr int32_t calibrationBatchTokens = 32;
// Timed runs of each decode at start, the best one kept; fewer once the runs took this long.
constexpr int calibrationRuns = 3;
constexpr double calibrationBudgetMilliseconds = 300.0;
// The start of the one failure line on standard error.
constexpr const char* programName = "Jorvalen native engine";

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double monotonicMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has the context decode on `threads` threads: the pool's for more than one, otherwise the calling
// thread alone, with the pool detached so that its workers are not woken for nothing.
void useThreads(const NativeApi& api, llama_context* context, ggml_threadpool* pool, int32_t threads) {
    if (pool == nullptr) return;
    if (threads > 1)
        api.attachThreadpool(context, pool, pool);
    else
        api.detachThreadpool(context);
    api.setThreads(context, threads, threads);
}

// Times one-token and batch decodes on one thread and on the pool, from an empty memory, which it
// leaves empty again.
DecodeCalibration calibrateDecodes(const EngineRuntime& runtime, int32_t poolThreads) {
    DecodeCalibration calibration;
    calibration.poolThreads = poolThreads;
    calibration.batchTokens = calibrationBatchTokens;
    const NativeApi& api = runtime.api;
    llama_batch batch = api.batchInit(calibrationBatchTokens, 0, 1);
    auto timed = [&](int32_t tokens, int32_t threads) {
        api.memoryClear(api.getMemory(runtime.context), true);
        batch.n_tokens = tokens;
        for (int32_t i = 0; i < tokens; ++i) {
            batch.token[i] = i % runtime.vocabularySize;
            batch.pos[i] = i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = i == tokens - 1;
        }
        useThreads(api, runtime.context, runtime.decodePool, threads);
        const auto start = std::chrono::steady_clock::now();
        const bool decoded = api.decode(runtime.context, batch) == 0;
        const double elapsed = millisecondsSince(start);
        return decoded ? elapsed : 0.0;
    };
    auto best = [](double& kept, double measured) {
        if (measured > 0 && (kept == 0 || measured < kept)) kept = measured;
    };
    // On a machine without processors to spare the pool is not timed (each of its decodes would
    // take hundreds of milliseconds): left unmeasured, it is never used.
    const MachineLoad load = readMachineLoad();
    const bool timePool = load.processors - load.othersRunnable >= poolThreads;
    // The first decodes of each size and thread count set up their buffers: not timed.
    for (int32_t tokens : {1, calibrationBatchTokens}) {
        timed(tokens, 1);
        if (timePool) timed(tokens, poolThreads);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < calibrationRuns; ++run) {
        best(calibration.oneToken.single, timed(1, 1));
        if (timePool) best(calibration.oneToken.pooled, timed(1, poolThreads));
        best(calibration.batch.single, timed(calibrationBatchTokens, 1));
        if (timePool) best(calibration.batch.pooled, timed(calibrationBatchTokens, poolThreads));
        if (millisecondsSince(start) > calibrationBudgetMilliseconds) break;
    }
    api.batchFree(batch);
    api.memoryClear(api.getMemory(runtime.context), true);
    useThreads(api, runtime.context, runtime.decodePool, 1);
    return calibration;
}

EngineProfile readStartProfile() {
    EngineProfile profile;
    profile.offload = readEnvironmentSwitch("JORVALEN_NATIVE_OFFLOAD_PROFILE");
    return profile;
}

}  // namespace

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
      input_(input),
      output_(output),
      batch_(api_.batchInit(physicalBatchTokens, 0, 1)) {}

Engine::~Engine() {
    api_.batchFree(batch_);
}

int32_t Engine::decodeBatch(llama_batch& batch) {
    const int32_t tokens = batch.n_tokens;
    int32_t threads = 1;
    // The load is read only when the pool may be used at all: a one-thread decode needs no look.
    if (decodePool_ != nullptr && decodeThreads_.prefersPool(tokens) &&
        !decodeThreads_.heldBack(monotonicMilliseconds()))
        threads = decodeThreads_.threadsFor(tokens, readMachineLoad(), monotonicMilliseconds());
    if (threads != currentThreads_) {
        useThreads(api_, context_, decodePool_, threads);
        currentThreads_ = threads;
    }
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = api_.decode(context_, batch);
    decodeThreads_.record(tokens, threads, millisecondsSince(start), monotonicMilliseconds());
    return result;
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
    if (!llama.bind(api.backendInit, native::llamaEntryPoint("llama_backend_init")))
        throw NativeFailure("required native API is missing");
    // ggml comes with llama.cpp as its dependency; the engine never loads one of its own.
    ggml = native::DynamicLibrary::findLoaded("libggml.");
    if (!ggml) throw NativeFailure("ggml library is unavailable");
    if (!ggml->bind(api.backendLoadAll, "ggml_backend_load_all")) {
        throw NativeFailure("required native API is missing");
    }
    api.backendLoadAll();
    native::loadCpuBackendsBeside(llama, *ggml);
    api.backendInit();
    bindModelApi(llama, api);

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
        decodeThreads = DecodeThreadPlan(calibrateDecodes(*this, poolThreads));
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
