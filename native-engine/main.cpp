// jorvalen-engine: tokenizes and evaluates prompts with llama.cpp for the host.
// Usage: jorvalen-engine <llama.cpp library> <model file>
#include "CommandLine.h"
#include "EngineServer.h"
#include "LlamaRuntime.h"
#include "platform/Process.h"

namespace {

// The help text main hands to answerCommandLine. Its exit codes (0 at quit or end of input, 1
// error, 2 bad command line, 3 library not loadable) are what a host reads, so any change to what
// run returns belongs here too.
const char* const kDescription =
    "Loads the llama.cpp library and the GGUF model, then serves the host's requests\n"
    "on standard input and output in the binary protocol \"JVENG003\": tokenize,\n"
    "evaluate (the next token's log-probabilities under biases, bans and a\n"
    "repetition penalty, reusing the decoded prefix of the previous prompt) and\n"
    "reset. It is started by a host, never by hand.\n\n"
    "  -h, --help   this text\n"
    "  --version    the version\n\n"
    "Switches, each on only when its value is exactly 1:\n"
    "  JORVALEN_NATIVE_OFFLOAD_PROFILE\n"
    "      every layer on accelerator devices (default: none)\n"
    "  JORVALEN_NATIVE_SERVER_BATCH_PROFILE\n"
    "      logical batch of 2048 tokens (default: 512)\n"
    "  JORVALEN_NATIVE_SINGLE_OUTPUT_PROFILE\n"
    "      the context keeps room for one output only\n"
    "  JORVALEN_NATIVE_COMPACT_SWA_PROFILE\n"
    "      no full-size sliding-window attention cache\n"
    "  JORVALEN_NATIVE_NO_REUSE\n"
    "      every prompt decoded from its start\n"
    "  JORVALEN_NATIVE_SPLIT_LAST_TOKEN_PROFILE\n"
    "      the prompt's last token decoded on its own\n"
    "  JORVALEN_NATIVE_NO_THREAD_POOL\n"
    "      no thread pool: every decode runs on the engine's own thread (default: a\n"
    "      pool of up to 4 threads made once, used for the decodes it speeds up)\n\n"
    "Exit codes: 0 quit or end of input, 1 error, 2 bad command line, 3 the llama.cpp\n"
    "library cannot be loaded; on 1 and 3 one line on standard error:\n"
    "\"Jorvalen native engine: <message>\".\n";

}  // namespace

// Checks the command line, turns broken pipes into write failures, then serves the host until the
// server returns its exit code.
int main(int argc, char** argv) {
    // A value here ends the program with that code. main reads argv[1] and argv[2] only when no
    // value comes back, so that empty result must mean both paths are present.
    if (const auto answered =
            jorvalen::native::answerCommandLine(argc, argv, "jorvalen-engine", kDescription))
        return *answered;
    // A host that has gone away shows as a failed write ("output closed"), not as a signal.
    jorvalen::platform::ignoreBrokenPipes();
    // The server's result is the process exit code as it stands: library path first, model file
    // second, as in the usage line.
    return jorvalen::EngineServer::run(argv[1], argv[2]);
}
