// The llama.cpp and ggml functions the model helpers cannot run without, each written once below:
// the list gives the struct of typed pointers, the names the host driver checks a library for, and
// the bind that names the first one missing. The engine's optional calls (its thread pool) are not
// here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

namespace jorvalen::native {

/// Who binds an entry point, and when; a bind takes the entry points of the groups it is given.
enum EntryPointGroup : unsigned {
    engineStart = 1u << 0,   ///< the engine's first bind, before it looks for ggml
    ggmlStart = 1u << 1,     ///< from ggml, which the engine finds loaded beside llama.cpp
    engineModel = 1u << 2,   ///< the engine's calls once the back ends are loaded
    vocabularyDump = 1u << 3,
};

/// Every group: what a process that drives llama.cpp in full binds.
inline constexpr unsigned allEntryPoints = engineStart | ggmlStart | engineModel | vocabularyDump;

// X(member, function, groups), in the order the helpers bind them: a helper that binds a subset
// reports the first of its own that is missing.
#define JORVALEN_LLAMA_ENTRY_POINTS(X)                                                         \
    X(modelDefaultParams, llama_model_default_params, engineModel | vocabularyDump)            \
    X(modelLoadFromFile, llama_model_load_from_file, engineModel | vocabularyDump)             \
    X(modelFree, llama_model_free, engineModel | vocabularyDump)                               \
    X(free, llama_free, engineModel)                                                            \
    X(contextDefaultParams, llama_context_default_params, engineModel)                          \
    X(initFromModel, llama_init_from_model, engineModel)                                        \
    X(modelGetVocab, llama_model_get_vocab, engineModel | vocabularyDump)                      \
    X(vocabNTokens, llama_vocab_n_tokens, engineModel | vocabularyDump)                        \
    X(tokenize, llama_tokenize, engineModel)                                                    \
    X(getMemory, llama_get_memory, engineModel)                                                 \
    X(memorySeqRm, llama_memory_seq_rm, engineModel)                                            \
    X(memoryClear, llama_memory_clear, engineModel)                                             \
    X(batchInit, llama_batch_init, engineModel)                                                 \
    X(batchFree, llama_batch_free, engineModel)                                                 \
    X(decode, llama_decode, engineModel)                                                        \
    X(getLogitsIth, llama_get_logits_ith, engineModel)                                          \
    X(tokenToPiece, llama_token_to_piece, vocabularyDump)                                       \
    X(vocabIsEog, llama_vocab_is_eog, vocabularyDump)                                           \
    X(vocabIsControl, llama_vocab_is_control, vocabularyDump)                                   \
    X(modelChatTemplate, llama_model_chat_template, vocabularyDump)                             \
    X(backendInit, llama_backend_init, engineStart | vocabularyDump)                            \
    X(backendLoadAll, ggml_backend_load_all, ggmlStart)

/// One pointer per entry point, of the function's own type: a pointer cannot be bound to, or
/// called as, another function's type. Null until bound.
struct LlamaFunctions {
#define JORVALEN_ENTRY_POINT_MEMBER(member, function, groups) decltype(&::function) member = nullptr;
    JORVALEN_LLAMA_ENTRY_POINTS(JORVALEN_ENTRY_POINT_MEMBER)
#undef JORVALEN_ENTRY_POINT_MEMBER
};

/// An entry point's name and the groups that bind it.
struct EntryPoint {
    const char* name;
    unsigned groups;
};

/// The list in its order.
inline constexpr EntryPoint llamaEntryPointList[] = {
#define JORVALEN_ENTRY_POINT_ROW(member, function, groups) {#function, groups},
    JORVALEN_LLAMA_ENTRY_POINTS(JORVALEN_ENTRY_POINT_ROW)
#undef JORVALEN_ENTRY_POINT_ROW
};

/// Whether the llama.cpp library exports the entry point itself (not ggml).
constexpr bool fromLlama(const EntryPoint& entry) {
    return (entry.groups & ggmlStart) == 0;
}

/// The names a llama.cpp library must export itself: what the host driver checks before it starts
/// either helper.
inline constexpr auto llamaEntryPoints = [] {
    std::array<const char*, std::ranges::count_if(llamaEntryPointList, fromLlama)> names{};
    std::size_t at = 0;
    for (const EntryPoint& entry : llamaEntryPointList)
        if (fromLlama(entry)) names[at++] = entry.name;
    return names;
}();

/// Binds, in the list's order, every entry point of `groups` from `library` into `functions`.
/// Returns the name of the first one the library lacks (the later ones are then left as they
/// were), or null when all are bound.
const char* bindEntryPoints(const DynamicLibrary& library, LlamaFunctions& functions, unsigned groups);

}  // namespace jorvalen::native
