#include "EngineServer.h"

#include <unistd.h>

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
// Threads for single-token and batch decoding: a share of the machine left to the host.
constexpr int32_t decodeThreads = 4;
// The start of the one failure line on standard error.
constexpr const char* programName = "Jorvalen native engine";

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
      input_(input),
      output_(output),
      batch_(api_.batchInit(physicalBatchTokens, 0, 1)) {}

Engine::~Engine() {
    api_.batchFree(batch_);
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
    if (!llama.bind(api.backendInit, "llama_backend_init"))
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
    }
    if (model == nullptr) throw NativeFailure("model load failed");

    profile.serverBatch = readEnvironmentSwitch("JORVALEN_NATIVE_SERVER_BATCH_PROFILE");
    profile.singleOutput = readEnvironmentSwitch("JORVALEN_NATIVE_SINGLE_OUTPUT_PROFILE");
    profile.compactSwa = readEnvironmentSwitch("JORVALEN_NATIVE_COMPACT_SWA_PROFILE");
    profile.noThreadPool = readEnvironmentSwitch("JORVALEN_NATIVE_NO_THREAD_POOL");
    llama_context_params contextParams = api.contextDefaultParams();
    contextParams.n_ctx = contextTokens;
    contextParams.n_batch = profile.serverBatch ? serverLogicalBatchTokens : logicalBatchTokens;
    contextParams.n_ubatch = static_cast<uint32_t>(physicalBatchTokens);
    contextParams.n_seq_max = 1;
    contextParams.n_threads = decodeThreads;
    contextParams.n_threads_batch = decodeThreads;
    if (profile.singleOutput) contextParams.n_outputs_max = 1;
    if (profile.compactSwa) contextParams.swa_full = false;
    {
        native::LibraryAbortMessage onAbort("context initialization failed");
        context = api.initFromModel(model, contextParams);
    }
    if (context == nullptr) throw NativeFailure("context initialization failed");
    // Without a pool every decode starts its threads and joins them again; on a busy machine
    // that costs more than a one-token decode itself.
    if (!profile.noThreadPool && bindThreadPoolApi(llama, *ggml, api)) {
        ggml_threadpool_params poolParams{};  // any processor, normal priority, not paused
        poolParams.n_threads = decodeThreads;
        // Between decodes the threads sleep instead of spinning beside the host.
        poolParams.poll = 0;
        native::LibraryAbortMessage onAbort("context initialization failed");
        decodePool = api.threadpoolNew(&poolParams);
        if (decodePool != nullptr) api.attachThreadpool(context, decodePool, decodePool);
    }

    vocabulary = api.modelGetVocab(model);
    vocabularySize = api.vocabNTokens(vocabulary);
    if (vocabularySize < 1 || vocabularySize > EngineProtocol::maxVocabularySize) {
        throw NativeFailure("unsupported vocabulary size");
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
    std::unique_ptr<native::DynamicLibrary> llama = native::DynamicLibrary::open(libraryPath);
    if (!llama) return static_cast<int>(native::ExitCode::unavailable);
    native::silenceLibraryLogs(*llama);
    native::reportLibraryAborts(*llama, programName);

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
