// What both model helpers share around the llama.cpp library: exit codes, the failure type,
// a protocol stream the library cannot write into, library aborts reported as the helper's own
// failure, the library's own reasons kept for the failure line, and the CPU back ends.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jorvalen::native {

class DynamicLibrary;

/// The helpers' exit codes.
enum class ExitCode : int {
    normal = 0,        ///< complete output (the engine: quit or end of input)
    error = 1,         ///< any failure after the library was loaded; one line on standard error
    badArguments = 2,  ///< the command line is not two paths
    unavailable = 3,   ///< the llama.cpp library cannot be loaded
};

/// A failure with its fixed lowercase message; the helper's one handler prints it and exits 1.
class NativeFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Gives the protocol a private, close-on-exec copy of standard output and points descriptor 1 at
/// /dev/null (standard error when that cannot be opened), so nothing the library or a process it
/// starts prints can reach the host's stream. Returns the private descriptor, or -1 when it
/// cannot be made. Call before the library is opened.
int takeProtocolOutput();

/// Opens the llama.cpp library at `path` for the helper `program`: the library's error lines are
/// kept for its failure messages (keepLibraryErrors) and its aborts end the helper as its own
/// failure (reportLibraryAborts). Null when it does not load, after one line "<program>: the
/// llama.cpp library cannot be loaded: <the loader's reason>" on standard error. `program` must
/// outlive the process.
std::unique_ptr<DynamicLibrary> openLlama(const std::string& path, const char* program);

/// Keeps ggml from printing a backtrace when it aborts or meets an uncaught exception (it would
/// start a debugger). Call before the library is opened: ggml reads the switch when it loads.
void disableLibraryBacktrace();

/// From now on an abort inside the library (a failed assertion) ends the process at once with
/// "<program>: <message>" on standard error and exit code 1, the message being the one the
/// innermost LibraryAbortMessage names ("native library aborted" outside any). `program` must
/// outlive the process. False when the library has no abort callback to set.
bool reportLibraryAborts(const DynamicLibrary& llama, const char* program);

/// While it lives, an abort inside the library ends the helper with `message`, the failure the
/// call it guards reports when it fails without aborting; either way the error lines the library
/// logged since it was made follow the message. Made right before the call it guards.
class LibraryAbortMessage {
  public:
    explicit LibraryAbortMessage(const char* message);
    ~LibraryAbortMessage();
    LibraryAbortMessage(const LibraryAbortMessage&) = delete;
    LibraryAbortMessage& operator=(const LibraryAbortMessage&) = delete;

    /// The guarded call's failure: "<message>: <the library's error lines>", or the message alone
    /// when it logged none.
    NativeFailure failure() const;

  private:
    const char* message_;
    const char* previous_;
};

/// Sends llama.cpp's and ggml's log lines nowhere. Does nothing when the library has no log entry
/// point.
void silenceLibraryLogs(const DynamicLibrary& llama);

/// Keeps llama.cpp's and ggml's log lines off standard error, except that the last error lines
/// are kept for LibraryAbortMessage, so the helper's own failure line is all that reaches standard
/// error and it names the library's reason ("unknown model architecture: 'xlama'"). Does nothing
/// when the library has no log entry point.
void keepLibraryErrors(const DynamicLibrary& llama);

/// The error lines kept since the last call, oldest first, without the library's function names;
/// forgets them.
std::vector<std::string> takeLibraryErrorLines();

/// takeLibraryErrorLines joined by "; " ("" when none).
std::string takeLibraryErrors();

/// `text` with every control character (a line break, a tab ...) as "?": for a name taken from a
/// file, which must not break a one-line message.
std::string withoutControlCharacters(std::string_view text);

/// A failure's line: `message` followed by the library's `reasons` for it ("<message>: <reason>;
/// <reason>"), the message alone when there are none. A model family the library has no code for
/// is said once, with what to do, and llama.cpp's own reason after it: "<message>: llama.cpp does
/// not know the model family 'xlama'; a newer llama.cpp may (llama.cpp: unknown model
/// architecture: 'xlama')".
std::string failureWithReasons(std::string_view message, const std::vector<std::string>& reasons);

/// After `ggml_backend_load_all`, which looks only beside the executable and in the working
/// folder: when it found no CPU back end, loads the back ends from the llama.cpp library's own
/// folder. Does nothing when ggml lacks the entry points needed to tell.
void loadCpuBackendsBeside(const DynamicLibrary& llama, const DynamicLibrary& ggml);

/// The function `name` that the CPU back end ggml loaded offers through its registry (the variant
/// chosen for this processor, the one that runs the graphs). Null when there is no CPU back end,
/// ggml lacks the registry calls, or the back end does not offer `name`.
void* cpuBackendFunction(const DynamicLibrary& ggml, const char* name);

/// Binds cpuBackendFunction(ggml, name) into `function`; false when it is null.
template <class Function>
bool bindCpuBackendFunction(const DynamicLibrary& ggml, Function& function, const char* name) {
    function = reinterpret_cast<Function>(cpuBackendFunction(ggml, name));
    return function != nullptr;
}

}  // namespace jorvalen::native
