#include "LlamaRuntime.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

namespace jorvalen::native {
namespace {

void discardLogLine(ggml_log_level, const char*, void*) {}

// The library's last error lines, for the failure line of the call that logged them. A load
// that fails logs its cause first and then that it failed: a few lines keep both.
constexpr std::size_t keptErrorLines = 4;
std::mutex keptErrorsLock;
std::deque<std::string> keptErrors;  // guarded by keptErrorsLock
bool continuesError = false;         // guarded by keptErrorsLock: a continuation adds to the last line

// "llama_model_load: error loading model: ..." without the function's name and the line feed, and
// with every other control character as "?": a name taken from the model file (its family) must
// not break the helper's one failure line.
std::string withoutFunctionName(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
    if (at > 0 && line.substr(at, 2) == ": ") line.remove_prefix(at + 2);
    return withoutControlCharacters(line);
}

// How llama.cpp names a family it has no code for: "unknown model architecture: 'xlama'".
constexpr std::string_view unknownFamilyReason = "unknown model architecture: '";

void keepErrorLine(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) return;
    std::lock_guard hold(keptErrorsLock);
    if (level == GGML_LOG_LEVEL_CONT) {
        if (continuesError && !keptErrors.empty()) {
            std::string& last = keptErrors.back();
            last = withoutFunctionName(last + text);
        }
        return;
    }
    continuesError = level == GGML_LOG_LEVEL_ERROR;
    if (!continuesError) return;
    std::string line = withoutFunctionName(text);
    if (line.empty()) return;
    if (keptErrors.size() == keptErrorLines) keptErrors.pop_front();
    keptErrors.push_back(std::move(line));
}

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
    // Another thread may hold the lock while it logs: then the reasons stay unsaid.
    if (keptErrorsLock.try_lock()) {
        for (std::size_t i = 0; i < keptErrors.size(); ++i) {
            writeFully(STDERR_FILENO, i == 0 ? ": " : "; ");
            writeFully(STDERR_FILENO, keptErrors[i]);
        }
        keptErrorsLock.unlock();
    }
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

std::unique_ptr<DynamicLibrary> openLlama(const std::string& path, const char* program) {
    std::string why;
    std::unique_ptr<DynamicLibrary> llama = DynamicLibrary::open(path, &why);
    if (!llama) {
        std::fprintf(stderr, "%s: the llama.cpp library cannot be loaded: %s\n", program, why.c_str());
        std::fflush(stderr);
        return nullptr;
    }
    keepLibraryErrors(*llama);
    reportLibraryAborts(*llama, program);
    return llama;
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

LibraryAbortMessage::LibraryAbortMessage(const char* message)
    : message_(message), previous_(abortMessage.exchange(message)) {
    // What was logged before belongs to earlier calls.
    takeLibraryErrors();
}

LibraryAbortMessage::~LibraryAbortMessage() {
    abortMessage.store(previous_);
}

NativeFailure LibraryAbortMessage::failure() const {
    return NativeFailure(failureWithReasons(message_, takeLibraryErrorLines()));
}

std::string failureWithReasons(std::string_view message, const std::vector<std::string>& reasons) {
    std::string line(message);
    for (const std::string& reason : reasons) {
        // Said once, with what to do; the loader's lines around it only repeat that loading stopped.
        const std::size_t at = reason.find(unknownFamilyReason);
        const std::size_t end = reason.rfind('\'');
        if (at == std::string::npos || end < at + unknownFamilyReason.size()) continue;
        const std::string family = reason.substr(at + unknownFamilyReason.size(),
                                                 end - at - unknownFamilyReason.size());
        return line + ": llama.cpp does not know the model family '" + family +
               "'; a newer llama.cpp may (llama.cpp: " + reason.substr(at, end + 1 - at) + ")";
    }
    for (std::size_t i = 0; i < reasons.size(); ++i) line += (i == 0 ? ": " : "; ") + reasons[i];
    return line;
}

std::string withoutControlCharacters(std::string_view text) {
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
    return shown;
}

std::vector<std::string> takeLibraryErrorLines() {
    std::lock_guard hold(keptErrorsLock);
    std::vector<std::string> lines(keptErrors.begin(), keptErrors.end());
    keptErrors.clear();
    continuesError = false;
    return lines;
}

std::string takeLibraryErrors() {
    std::string joined;
    for (const std::string& line : takeLibraryErrorLines()) joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

void silenceLibraryLogs(const DynamicLibrary& llama) {
    decltype(&::llama_log_set) setLog = nullptr;
    if (llama.bind(setLog, "llama_log_set")) setLog(discardLogLine, nullptr);
    // Back ends log through ggml's own logger before llama.cpp has set it.
    decltype(&::ggml_log_set) setGgmlLog = nullptr;
    if (llama.bind(setGgmlLog, "ggml_log_set")) setGgmlLog(discardLogLine, nullptr);
}

void keepLibraryErrors(const DynamicLibrary& llama) {
    decltype(&::llama_log_set) setLog = nullptr;
    if (llama.bind(setLog, "llama_log_set")) setLog(keepErrorLine, nullptr);
    decltype(&::ggml_log_set) setGgmlLog = nullptr;
    if (llama.bind(setGgmlLog, "ggml_log_set")) setGgmlLog(keepErrorLine, nullptr);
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
