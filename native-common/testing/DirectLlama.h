// llama.cpp driven in-process, as the helpers drive it, for tests and benchmarks that compare
// the helpers' answers and timings with the library's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"

namespace jorvalen::native::testing {

class DirectLlama {
  public:
    /// What of the model is loaded: all of it with a context, or its vocabulary alone (as the
    /// vocabulary helper loads it; the vocabulary-only files of real models have nothing else).
    enum class Load { wholeModel, vocabularyOnly };

    /// Loads the library and the model, and for a whole model a context set up like the engine's
    /// (without switches, without a thread pool), decoding on `threads` threads. Check `ready()`
    /// afterwards; only the vocabulary calls work on a vocabulary alone.
    DirectLlama(const std::string& libraryPath, const std::string& modelPath, Load load = Load::wholeModel,
                int32_t threads = 4);
    ~DirectLlama();
    DirectLlama(const DirectLlama&) = delete;
    DirectLlama& operator=(const DirectLlama&) = delete;

    bool ready() const { return vocabularyOnly_ ? vocabulary_ != nullptr : context_ != nullptr; }
    int32_t vocabularySize() const;
    std::vector<int32_t> tokenize(const std::string& text, bool addSpecial) const;
    std::string piece(int32_t id, bool special) const;
    bool isEndOfGeneration(int32_t id) const;
    bool isControl(int32_t id) const;
    std::string chatTemplate() const;

    /// The next-token logits after `prompt`, decoded from an empty memory in passes of 512.
    std::vector<float> logitsAfter(const std::vector<int32_t>& prompt);
    /// Decodes `prompt[from..]` on top of what the memory holds (positions below `from`), the
    /// way the engine extends a cached prompt, through one batch kept as the engine keeps its own.
    /// False when a decode fails.
    bool decodeFrom(const std::vector<int32_t>& prompt, int32_t from);
    /// The next-token logits left by the last decode.
    std::vector<float> lastLogits();
    /// The same into `logits`, whose storage is reused as the engine reuses its own; false (and
    /// `logits` empty) when there are none.
    bool lastLogits(std::vector<float>& logits);
    /// Empties the memory.
    void clear();

  private:
    std::unique_ptr<DynamicLibrary> library_;
    llama_model* model_ = nullptr;
    llama_context* context_ = nullptr;
    const llama_vocab* vocabulary_ = nullptr;
    bool vocabularyOnly_ = false;
    llama_batch batch_{};
    bool hasBatch_ = false;
    struct Api;
    std::unique_ptr<Api> api_;
};

}  // namespace jorvalen::native::testing
