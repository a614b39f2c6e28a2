#include "NativeApi.h"

#include "LlamaEntryPoints.h"
#include "LlamaRuntime.h"

namespace jorvalen::EngineServer {

void bindModelApi(const native::DynamicLibrary& llama, NativeApi& api) {
    // Table order: the first missing entry point is the one reported.
    bool bound =
        llama.bind(api.modelDefaultParams, native::llamaEntryPoint("llama_model_default_params")) &&
        llama.bind(api.modelLoadFromFile, native::llamaEntryPoint("llama_model_load_from_file")) &&
        llama.bind(api.modelFree, native::llamaEntryPoint("llama_model_free")) &&
        llama.bind(api.free, native::llamaEntryPoint("llama_free")) &&
        llama.bind(api.contextDefaultParams, native::llamaEntryPoint("llama_context_default_params")) &&
        llama.bind(api.initFromModel, native::llamaEntryPoint("llama_init_from_model")) &&
        llama.bind(api.modelGetVocab, native::llamaEntryPoint("llama_model_get_vocab")) &&
        llama.bind(api.vocabNTokens, native::llamaEntryPoint("llama_vocab_n_tokens")) &&
        llama.bind(api.tokenize, native::llamaEntryPoint("llama_tokenize")) &&
        llama.bind(api.getMemory, native::llamaEntryPoint("llama_get_memory")) &&
        llama.bind(api.memorySeqRm, native::llamaEntryPoint("llama_memory_seq_rm")) &&
        llama.bind(api.memoryClear, native::llamaEntryPoint("llama_memory_clear")) &&
        llama.bind(api.batchInit, native::llamaEntryPoint("llama_batch_init")) &&
        llama.bind(api.batchFree, native::llamaEntryPoint("llama_batch_free")) &&
        llama.bind(api.decode, native::llamaEntryPoint("llama_decode")) &&
        llama.bind(api.getLogitsIth, native::llamaEntryPoint("llama_get_logits_ith"));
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
