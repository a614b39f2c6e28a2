// jorvalen-engine: tokenizes and evaluates prompts with llama.cpp for the host.
// Usage: jorvalen-engine <llama.cpp library> <model file>
#include "EngineServer.h"
#include "LlamaRuntime.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    if (argc != 3) return static_cast<int>(jorvalen::native::ExitCode::badArguments);
    // A host that has gone away shows as a failed write ("output closed"), not as a signal.
    jorvalen::platform::ignoreBrokenPipes();
    return jorvalen::EngineServer::run(argv[1], argv[2]);
}
