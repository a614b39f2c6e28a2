// The llama.cpp entry points the engine calls, bound by name from the loaded libraries.
#pragma once

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

namespace jorvalen::EngineServer {

struct NativeApi {
    decltype(&::llama_backend_init) backendInit = nullptr;
    decltype(&::ggml_backend_load_all) backendLoadAll = nullptr;
    decltype(&::llama_model_default_params) modelDefaultParams = nullptr;
    decltype(&::llama_model_load_from_file) modelLoadFromFile = nullptr;
    decltype(&::llama_model_free) modelFree = nullptr;
    decltype(&::llama_free) free = nullptr;
    decltype(&::llama_context_default_params) contextDefaultParams = nullptr;
    decltype(&::llama_init_from_model) initFromModel = nullptr;
    decltype(&::llama_model_get_vocab) modelGetVocab = nullptr;
    decltype(&::llama_vocab_n_tokens) vocabNTokens = nullptr;
    decltype(&::llama_tokenize) tokenize = nullptr;
    decltype(&::llama_get_memory) getMemory = nullptr;
    decltype(&::llama_memory_seq_rm) memorySeqRm = nullptr;
    decltype(&::llama_memory_clear) memoryClear = nullptr;
    decltype(&::llama_batch_init) batchInit = nullptr;
    decltype(&::llama_batch_free) batchFree = nullptr;
    decltype(&::llama_decode) decode = nullptr;
    decltype(&::llama_get_logits_ith) getLogitsIth = nullptr;
    // The decode thread pool and the per-decode thread count, optional: without all five every
    // decode runs on the calling thread alone.
    decltype(&::llama_attach_threadpool) attachThreadpool = nullptr;
    decltype(&::llama_detach_threadpool) detachThreadpool = nullptr;
    decltype(&::llama_set_n_threads) setThreads = nullptr;
    decltype(&::ggml_threadpool_new) threadpoolNew = nullptr;
    decltype(&::ggml_threadpool_free) threadpoolFree = nullptr;
};

/// Binds the entry points 3 to 18 (everything after the two start-up calls) from `llama`.
/// Throws NativeFailure "required native API is missing" at the first one missing.
void bindModelApi(const native::DynamicLibrary& llama, NativeApi& api);

/// Binds the thread-pool entry points: attaching, detaching and the thread counts from `llama`,
/// the pool's making and freeing from the registry of the CPU back end that `ggml` loaded. False,
/// with all five left null, when any is missing. Call after the back ends are loaded.
bool bindThreadPoolApi(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                       NativeApi& api);

}  // namespace jorvalen::EngineServer
