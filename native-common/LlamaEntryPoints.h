// The llama.cpp functions the model helpers cannot run without, by name. The engine and the
// vocabulary helper bind them from this list, and the host driver checks that a library exports
// every one before it starts either; the engine's optional calls (its thread pool) are not here.
#pragma once

#include <string_view>

namespace jorvalen::native {

inline constexpr const char* llamaEntryPoints[] = {
    "llama_backend_init",
    "llama_model_default_params",
    "llama_model_load_from_file",
    "llama_model_free",
    "llama_free",
    "llama_context_default_params",
    "llama_init_from_model",
    "llama_model_get_vocab",
    "llama_vocab_n_tokens",
    "llama_tokenize",
    "llama_get_memory",
    "llama_memory_seq_rm",
    "llama_memory_clear",
    "llama_batch_init",
    "llama_batch_free",
    "llama_decode",
    "llama_get_logits_ith",
    "llama_token_to_piece",
    "llama_vocab_is_eog",
    "llama_vocab_is_control",
    "llama_model_chat_template",
};

/// `name` as the list holds it; a name the list lacks does not compile, so a helper cannot come
/// to need a function the driver's check does not look for.
consteval const char* llamaEntryPoint(std::string_view name) {
    for (const char* listed : llamaEntryPoints)
        if (name == listed) return listed;
    throw "not in llamaEntryPoints";
}

}  // namespace jorvalen::native
