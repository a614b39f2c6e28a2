/*
 * Sorts a model helper's command line by argument count: three arguments go on to the helper, and
 * every other count ends it with an exit code.
 */
#include "CommandLine.h"

#include <cstdio>

#include "LlamaRuntime.h"
#include "platform/ProgramInfo.h"

namespace jorvalen::native {

std::optional<int> answerCommandLine(int argc, char** argv, const char* program, const char* description) {
    // Only the count is checked; the two paths are left for the caller to load.
    if (argc == 3) return std::nullopt;
    const auto printHelp = [&] { std::printf("usage: %s LLAMA_LIBRARY MODEL\n\n%s", program, description); };
    if (argc == 2 && platform::answerProgramRequest(argv[1], program, printHelp))
        return static_cast<int>(ExitCode::normal);
    std::fprintf(stderr, "usage: %s LLAMA_LIBRARY MODEL\n(%s --help tells more)\n", program, program);
    return static_cast<int>(ExitCode::badArguments);
}

}  // namespace jorvalen::native
