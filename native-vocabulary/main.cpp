// jorvalen-vocabulary: writes a model's whole vocabulary for the host to register with the ranker.
// Usage: jorvalen-vocabulary <llama.cpp library> <model file>
#include "CommandLine.h"
#include "LlamaRuntime.h"
#include "VocabularyDump.h"
#include "platform/Process.h"

namespace {

const char* const kDescription =
    "Loads the vocabulary of the GGUF model with the llama.cpp library and writes it\n"
    "once on standard output in the binary format \"JVVOCAB1\": the chat template,\n"
    "then every token's text without and with special tokens rendered and its\n"
    "end-of-generation and control flags. A host hands it to the ranker as\n"
    "\"registerVocabulary\". Reads nothing from standard input.\n\n"
    "  -h, --help   this text\n"
    "  --version    the version\n\n"
    "Exit codes: 0 complete dump, 1 error, 2 bad command line, 3 the llama.cpp\n"
    "library cannot be loaded; on 1 and 3 one line on standard error:\n"
    "\"Jorvalen vocabulary: <message>\".\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered =
            jorvalen::native::answerCommandLine(argc, argv, "jorvalen-vocabulary", kDescription))
        return *answered;
    // A host that has gone away shows as a failed write ("output closed"), not as a signal.
    jorvalen::platform::ignoreBrokenPipes();
    return jorvalen::VocabularyDump::run(argv[1], argv[2]);
}
