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
};

/// Binds the entry points 3 to 18 (everything after the two start-up calls) from `llama`.
/// Throws NativeFailure "required native API is missing" at the first one missing.
void bindModelApi(const native::DynamicLibrary& llama, NativeApi& api);

}  // namespace jorvalen::EngineServer
