/*
 * Binds the engine's entry points from the loaded libraries: the required groups through a call
 * that throws on the first one missing, and the optional thread-pool set, which ends up either
 * fully bound or fully null.
 */
#include "NativeApi.h"

#include <string>

#include "LlamaRuntime.h"

namespace jorvalen::EngineServer {

void bindEngineApi(const native::DynamicLibrary& library, NativeApi& api, unsigned groups) {
    // A non-null result is the name of the missing entry point, and it goes into the failure
    // message.
    if (const char* missing = native::bindEntryPoints(library, api, groups))
        throw native::NativeFailure(std::string("required native API is missing: ") + missing);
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
    // A partial bind is undone so that no pointer is left half set; a bound entry point earlier in
    // the chain is cleared too.
    api.attachThreadpool = nullptr;
    api.detachThreadpool = nullptr;
    api.setThreads = nullptr;
    api.threadpoolNew = nullptr;
    api.threadpoolFree = nullptr;
    return false;
}

}  // namespace jorvalen::EngineServer
