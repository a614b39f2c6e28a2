// A canned backend for running without a model: it streams one of five fixed endings, a word at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "generation/InferenceBackend.h"

namespace jorvalen {

/// Streams a randomly chosen canned ending, one word every 35 ms. Holds no state; keeps the
/// "" defaults for the model identifier and chat template.
class MockBackend : public InferenceBackend {
  public:
    /// Ignores `prompt`. Delivers at most `maxTokens` pieces: first "", then each word of the
    /// ending with one blank before it; ends after a piece that contains a stop string, and ends
    /// normally (never with an error) when cancelled.
    TextStream stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) override;

    /// The stream `stream` gives once it has chosen `ending`.
    static TextStream streamEnding(const Text& ending, int64_t maxTokens,
                                   const std::vector<Text>& stopTokens);
};

}  // namespace jorvalen
