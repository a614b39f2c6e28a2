// What the host driver checks before it starts any helper: the model and library files it hands
// them and the files it will write, each problem named with its path and cause.
#pragma once

#include <optional>
#include <string>

#include "engine/CompletionEngine.h"

namespace jorvalen::host {

/// Why `path` cannot be the model: "no such file", "is a folder", "is empty", "not a GGUF file",
/// "holds a vocabulary but no weights" ...; none when it looks like a GGUF model with weights.
std::optional<std::string> modelFileProblem(const std::string& path);

/// Why `path` cannot be the llama.cpp library: "no such file", "is a folder", "is empty", "not a
/// shared library" ...; none when it is an ELF file (whether it loads is the helper's to find).
std::optional<std::string> libraryFileProblem(const std::string& path);

/// Why the library at `path` does not load in this process (the loader's own words), or none when
/// it loads. Loads and unloads it: only for a library a helper has already refused.
std::optional<std::string> libraryLoadProblem(const std::string& path);

/// Why `path` cannot be written: "is a folder", "no such folder" ...; none when it can. Leaves an
/// existing file as it is and removes a file it had to create to find out.
std::optional<std::string> outputFileProblem(const std::string& path);

/// What a host tells the ranker its model is called: the model file's name ("gemma-3-1b-pt.gguf").
std::string modelIdentifier(const std::string& modelPath);

/// The kind's name as the README's table writes it ("base", "gemmaInstruct" ...).
const char* kindName(CompletionEngine::ModelKind kind);

}  // namespace jorvalen::host
