#include "CommandLine.h"

#include <cstdio>

#include "LlamaRuntime.h"
#include "platform/ProgramInfo.h"

namespace jorvalen::native {

std::optional<int> answerCommandLine(int argc, char** argv, const char* program, const char* description) {
    if (argc == 3) return std::nullopt;
    const platform::ProgramRequest request =
        argc == 2 ? platform::programRequest(argv[1]) : platform::ProgramRequest::none;
    if (request == platform::ProgramRequest::help) {
        std::printf("usage: %s LLAMA_LIBRARY MODEL\n\n%s", program, description);
        return static_cast<int>(ExitCode::normal);
    }
    if (request == platform::ProgramRequest::version) {
        std::fputs(platform::versionLine(program).c_str(), stdout);
        return static_cast<int>(ExitCode::normal);
    }
    std::fprintf(stderr, "usage: %s LLAMA_LIBRARY MODEL\n(%s --help tells more)\n", program, program);
    return static_cast<int>(ExitCode::badArguments);
}

}  // namespace jorvalen::native
