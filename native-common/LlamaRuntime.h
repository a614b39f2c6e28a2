// What both model helpers share around the llama.cpp library: exit codes, the failure type,
// quiet library logs and the CPU back ends.
#pragma once

#include <stdexcept>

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

/// Sends llama.cpp's and ggml's log lines nowhere, so the helper's own failure line is all that
/// reaches standard error. Does nothing when the library has no log entry point.
void silenceLibraryLogs(const DynamicLibrary& llama);

/// After `ggml_backend_load_all`, which looks only beside the executable and in the working
/// folder: when it found no CPU back end, loads the back ends from the llama.cpp library's own
/// folder. Does nothing when ggml lacks the entry points needed to tell.
void loadCpuBackendsBeside(const DynamicLibrary& llama, const DynamicLibrary& ggml);

}  // namespace jorvalen::native
