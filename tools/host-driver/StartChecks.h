// What the host driver checks before it starts any helper: the model and library files it hands
// them and the files it will write, each problem named with its path and cause.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"
#include "engine/CompletionEngine.h"

namespace jorvalen::host {

/// ggml's own reading of GGUF files, from the ggml base library that comes with llama.cpp: the
/// driver reads a model's structure exactly as the helpers' llama.cpp will.
class GgufReading {
  public:
    /// Binds the calls from the library at `ggmlBase`; null, with the reason in `why`, when it
    /// does not load or lacks them. Loading runs the library's code: check the file first.
    static std::unique_ptr<GgufReading> open(const std::string& ggmlBase, std::string& why);
    ~GgufReading();
    GgufReading(const GgufReading&) = delete;
    GgufReading& operator=(const GgufReading&) = delete;

  private:
    GgufReading() = default;
    friend std::optional<std::string> modelFileProblem(const std::string&, const GgufReading&);

    std::unique_ptr<native::DynamicLibrary> library_;
    decltype(&::gguf_init_from_callback) init_ = nullptr;
    decltype(&::gguf_free) free_ = nullptr;
    decltype(&::gguf_get_data_offset) dataOffset_ = nullptr;
    decltype(&::gguf_get_n_tensors) tensorCount_ = nullptr;
    decltype(&::gguf_get_tensor_offset) tensorOffset_ = nullptr;
    decltype(&::gguf_get_tensor_size) tensorSize_ = nullptr;
};

/// The ggml base library of the llama.cpp library at `llamaLibrary`: the one beside it.
std::string ggmlBaseBeside(const std::string& llamaLibrary);

/// Why `path` cannot be the model: "no such file", "is a folder", "is empty", "not a GGUF file",
/// "a GGUF file cut short", "not a valid GGUF file: <ggml's reason>", "holds a vocabulary but no
/// weights", "holds 60,000 tensors; the driver takes at most 8,192 ..." ...; none when ggml reads
/// its whole structure, with all the weights in the file. The tensor and metadata counts are
/// bounded before ggml reads (its passes compare every name with every earlier one), so a damaged
/// count is refused at once, in little memory.
std::optional<std::string> modelFileProblem(const std::string& path, const GgufReading& gguf);

/// Why `path` cannot be the llama.cpp library: "no such file", "is a folder", "is empty", "not a
/// shared library", "a shared library cut short", "not llama.cpp ..." ...; none when it is an ELF
/// file that exports what the helpers bind (whether it loads is the helper's to find).
std::optional<std::string> libraryFileProblem(const std::string& path);

/// Why `path` cannot be a shared library the driver loads: as libraryFileProblem, without asking
/// for llama.cpp's functions.
std::optional<std::string> sharedLibraryProblem(const std::string& path);

/// Why `path` cannot be written: "is a folder", "no such folder" ...; none when it can. Leaves an
/// existing file as it is and removes a file it had to create to find out.
std::optional<std::string> outputFileProblem(const std::string& path);

/// Writes `text` as the whole of the file at `path` (made or replaced); why it could not be written
/// whole ("cannot be written: no space left on device" ...), none when it was.
std::optional<std::string> writeWholeFile(const std::string& path, const std::string& text);

/// Whether `first` and `second` name one regular file: the same file, a link to it, or (when
/// neither is there yet) the same path once the links on the way are followed. A device (such as
/// /dev/null) takes what two writers give it, and is no one file here.
bool sameFile(const std::string& first, const std::string& second);

/// What a host tells the ranker its model is called: the model file's name ("gemma-3-1b-pt.gguf").
std::string modelIdentifier(const std::string& modelPath);

/// The kind's name as the README's table writes it ("base", "gemmaInstruct" ...).
const char* kindName(CompletionEngine::ModelKind kind);

}  // namespace jorvalen::host
