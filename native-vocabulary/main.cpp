// jorvalen-vocabulary: writes a model's whole vocabulary for the host to register with the ranker.
// Usage: jorvalen-vocabulary <llama.cpp library> <model file>
#include "LlamaRuntime.h"
#include "VocabularyDump.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    if (argc != 3) return static_cast<int>(jorvalen::native::ExitCode::badArguments);
    // A host that has gone away shows as a failed write ("output closed"), not as a signal.
    jorvalen::platform::ignoreBrokenPipes();
    return jorvalen::VocabularyDump::run(argv[1], argv[2]);
}
