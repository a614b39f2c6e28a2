// jorvalen-vocabulary: loads a model's vocabulary with llama.cpp and writes it once as "JVVOCAB1".
#pragma once

#include <string>

namespace jorvalen::VocabularyDump {

/// The whole program after the argument check: loads the library at `libraryPath` and the
/// vocabulary of the model at `modelPath`, writes the dump to standard output, releases
/// everything. Returns the exit code; on failure "Jorvalen vocabulary: <message>" goes to
/// standard error, and what was written stays written (only exit 0 marks a complete dump).
int run(const std::string& libraryPath, const std::string& modelPath);

}  // namespace jorvalen::VocabularyDump
