#include "LlamaRuntime.h"

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees llama.cpp's memory accesses only through its interceptors, never the
// atomics its worker threads synchronise with, so every decode would look like a race.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libggml\nrace:libllama\n";
}
#endif

namespace jorvalen::native {
namespace {

void discardLogLine(ggml_log_level, const char*, void*) {}

}  // namespace

void silenceLibraryLogs(const DynamicLibrary& llama) {
    decltype(&::llama_log_set) setLog = nullptr;
    if (llama.bind(setLog, "llama_log_set")) setLog(discardLogLine, nullptr);
    // Back ends log through ggml's own logger before llama.cpp has set it.
    decltype(&::ggml_log_set) setGgmlLog = nullptr;
    if (llama.bind(setGgmlLog, "ggml_log_set")) setGgmlLog(discardLogLine, nullptr);
}

void loadCpuBackendsBeside(const DynamicLibrary& llama, const DynamicLibrary& ggml) {
    decltype(&::ggml_backend_dev_by_type) deviceByType = nullptr;
    decltype(&::ggml_backend_load_all_from_path) loadAllFrom = nullptr;
    if (!ggml.bind(deviceByType, "ggml_backend_dev_by_type") ||
        !ggml.bind(loadAllFrom, "ggml_backend_load_all_from_path")) {
        return;
    }
    if (deviceByType(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr) return;
    std::string folder = llama.folder();
    if (!folder.empty()) loadAllFrom(folder.c_str());
}

}  // namespace jorvalen::native
