// The llama.cpp entry points the engine calls, bound by name from the loaded libraries.
#pragma once

#include "DynamicLibrary.h"
#include "LlamaEntryPoints.h"
#include "LlamaTypes.h"

namespace jorvalen::EngineServer {

/// The entry points every engine needs (native::LlamaFunctions; those of the vocabulary dump stay
/// null), and the optional ones of the decode thread pool.
struct NativeApi : native::LlamaFunctions {
    // The decode thread pool and the per-decode thread count, optional: without all five every
    // decode runs on the calling thread alone.
    decltype(&::llama_attach_threadpool) attachThreadpool = nullptr;
    decltype(&::llama_detach_threadpool) detachThreadpool = nullptr;
    decltype(&::llama_set_n_threads) setThreads = nullptr;
    decltype(&::ggml_threadpool_new) threadpoolNew = nullptr;
    decltype(&::ggml_threadpool_free) threadpoolFree = nullptr;
};

/// Binds the entry points of `groups` (native::engineStart from llama.cpp, native::ggmlStart from
/// ggml, native::engineModel from llama.cpp) in the list's order. Throws NativeFailure "required
/// native API is missing: <name>" naming the first one missing.
void bindEngineApi(const native::DynamicLibrary& library, NativeApi& api, unsigned groups);

/// Binds the thread-pool entry points: attaching, detaching and the thread counts from `llama`,
/// the pool's making and freeing from the registry of the CPU back end that `ggml` loaded. False,
/// with all five left null, when any is missing. Call after the back ends are loaded.
bool bindThreadPoolApi(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                       NativeApi& api);

}  // namespace jorvalen::EngineServer
