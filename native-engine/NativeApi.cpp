#include "NativeApi.h"

#include "LlamaRuntime.h"

namespace jorvalen::EngineServer {

void bindModelApi(const native::DynamicLibrary& llama, NativeApi& api) {
    // Table order: the first missing entry point is the one reported.
    bool bound =
        llama.bind(api.modelDefaultParams, "llama_model_default_params") &&
        llama.bind(api.modelLoadFromFile, "llama_model_load_from_file") &&
        llama.bind(api.modelFree, "llama_model_free") && llama.bind(api.free, "llama_free") &&
        llama.bind(api.contextDefaultParams, "llama_context_default_params") &&
        llama.bind(api.initFromModel, "llama_init_from_model") &&
        llama.bind(api.modelGetVocab, "llama_model_get_vocab") &&
        llama.bind(api.vocabNTokens, "llama_vocab_n_tokens") && llama.bind(api.tokenize, "llama_tokenize") &&
        llama.bind(api.getMemory, "llama_get_memory") && llama.bind(api.memorySeqRm, "llama_memory_seq_rm") &&
        llama.bind(api.memoryClear, "llama_memory_clear") && llama.bind(api.batchInit, "llama_batch_init") &&
        llama.bind(api.batchFree, "llama_batch_free") && llama.bind(api.decode, "llama_decode") &&
        llama.bind(api.getLogitsIth, "llama_get_logits_ith");
    if (!bound) throw native::NativeFailure("required native API is missing");
}

bool bindThreadPoolApi(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                       NativeApi& api) {
    // The pool must come from the back end that runs the graphs, so not from a library by name.
    if (llama.bind(api.attachThreadpool, "llama_attach_threadpool") &&
        llama.bind(api.detachThreadpool, "llama_detach_threadpool") &&
        llama.bind(api.setThreads, "llama_set_n_threads") &&
        native::bindCpuBackendFunction(ggml, api.threadpoolNew, "ggml_threadpool_new") &&
        native::bindCpuBackendFunction(ggml, api.threadpoolFree, "ggml_threadpool_free")) {
        return true;
    }
    api.attachThreadpool = nullptr;
    api.detachThreadpool = nullptr;
    api.setThreads = nullptr;
    api.threadpoolNew = nullptr;
    api.threadpoolFree = nullptr;
    return false;
}

}  // namespace jorvalen::EngineServer
