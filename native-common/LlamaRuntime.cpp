#include "LlamaRuntime.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

namespace jorvalen::native {
namespace {

void discardLogLine(ggml_log_level, const char*, void*) {}

// What an abort inside the library reports; read by whichever thread the library aborts on.
constexpr const char* defaultAbortMessage = "native library aborted";
std::atomic<const char*> abortProgram{nullptr};
std::atomic<const char*> abortMessage{defaultAbortMessage};

void writeFully(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Runs in place of ggml's own report; the library calls abort() right after it returns, so the
// helper ends here, as if the guarded call had failed. Unwinding through the library's frames
// is not possible, so nothing is released: the process ends.
void endOnLibraryAbort(const char*) {
    const char* program = abortProgram.load();
    const char* message = abortMessage.load();
    writeFully(STDERR_FILENO, program == nullptr ? "" : program);
    writeFully(STDERR_FILENO, ": ");
    writeFully(STDERR_FILENO, message);
    writeFully(STDERR_FILENO, "\n");
    ::_exit(static_cast<int>(ExitCode::error));
}

}  // namespace

int takeProtocolOutput() {
    // Above the three standard descriptors, and not inherited by a process the library starts.
    const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0) return -1;
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int target = sink >= 0 ? sink : STDERR_FILENO;
    int moved = -1;
    do {
        moved = ::dup2(target, STDOUT_FILENO);
    } while (moved < 0 && errno == EINTR);
    if (sink >= 0) ::close(sink);
    if (moved < 0) {
        ::close(protocol);
        return -1;
    }
    return protocol;
}

void disableLibraryBacktrace() {
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
}

bool reportLibraryAborts(const DynamicLibrary& llama, const char* program) {
    decltype(&::ggml_set_abort_callback) setAbortCallback = nullptr;
    if (!llama.bind(setAbortCallback, "ggml_set_abort_callback")) return false;
    abortProgram.store(program);
    setAbortCallback(endOnLibraryAbort);
    return true;
}

LibraryAbortMessage::LibraryAbortMessage(const char* message) : previous_(abortMessage.exchange(message)) {}

LibraryAbortMessage::~LibraryAbortMessage() {
    abortMessage.store(previous_);
}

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

void* cpuBackendFunction(const DynamicLibrary& ggml, const char* name) {
    // The back-end calls live in ggml's base library, which the ggml handle reaches.
    decltype(&::ggml_backend_dev_by_type) deviceByType = nullptr;
    decltype(&::ggml_backend_dev_backend_reg) deviceRegistry = nullptr;
    decltype(&::ggml_backend_reg_get_proc_address) registryFunction = nullptr;
    if (!ggml.bind(deviceByType, "ggml_backend_dev_by_type") ||
        !ggml.bind(deviceRegistry, "ggml_backend_dev_backend_reg") ||
        !ggml.bind(registryFunction, "ggml_backend_reg_get_proc_address")) {
        return nullptr;
    }
    ggml_backend_dev_t cpu = deviceByType(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (cpu == nullptr) return nullptr;
    ggml_backend_reg_t registry = deviceRegistry(cpu);
    return registry == nullptr ? nullptr : registryFunction(registry, name);
}

}  // namespace jorvalen::native
