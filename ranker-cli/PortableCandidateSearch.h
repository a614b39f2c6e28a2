// The ranker program's candidate search: one request's fields turned into one search of the
// completion engine, ranked once more, the best text kept with up to three distinct alternatives.
// Stateless; every model decode goes through the backend it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "PortableRanker.h"
#include "generation/InferenceBackend.h"
#include "platform/Text.h"

namespace jorvalen::PortableCandidateSearch {

/// The default writing prompt adapted to `language` (its language sentence rewritten when the
/// language has a name). Reads the user's name and locale at every call. Cannot fail.
Text defaultWritingInstructions(const std::optional<Text>& language);

/// The endings that would complete the word being typed at the end of `prefix`. Cannot fail.
std::vector<Text> preferredSuffixes(const Text& prefix, const std::optional<Text>& language);

/// Runs the engine's candidate search through `backend` (at most 32 tokens per candidate) on the
/// composed context (the conversation admitted only when `contextIsConversation`, the text after
/// the caret added for the model kind), ranks the outcome and returns the best text followed by
/// up to three alternatives, with the ranker's drops. Throws whatever the engine throws.
PortableRankResult run(CandidateInferenceBackend& backend, const Text& prefix, const Text& context,
                       int64_t maxWords, const std::optional<Text>& language, const Text& modelIdentifier,
                       const Text& chatTemplate, const Text& writingInstructions, const Text& instructionText,
                       const std::vector<Text>& preferredWordSuffixes, const std::optional<Text>& appName,
                       const Text& textAfterCaret = Text(), bool contextIsConversation = false,
                       std::stop_token stop = {});

}  // namespace jorvalen::PortableCandidateSearch
