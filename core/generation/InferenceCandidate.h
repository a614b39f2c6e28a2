// The values decoded continuations travel in: a decoded candidate, and the two outcomes of ranking.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Text.h"

namespace jorvalen {

/// One decoded continuation. A plain value: copied and compared field by field.
struct InferenceCandidate {
    /// Why decoding of a candidate stopped; the raw values are the names written on the wire.
    enum class FinishReason {
        endOfGeneration,
        stopSequence,
        phraseBoundary,
        wordLimit,
        tokenLimit,
        decodeFailure
    };

    Text text;                       ///< as decoded, unchanged (may begin with a blank)
    double totalLogProbability = 0;  ///< sum of its tokens' natural log-probabilities
    int64_t tokenCount = 0;          ///< tokens decoded
    double branchProbability = 0;    ///< probability of its first token
    FinishReason finishReason = FinishReason::endOfGeneration;
    double poolTopProbability = 0;  ///< best first-token probability of its pool; 0 when unknown

    /// Total divided by the token count; minus infinity below one token (never a division by zero).
    double averageLogProbability() const;

    /// All six fields equal; a NaN field is never equal.
    bool operator==(const InferenceCandidate&) const = default;
};

/// The raw value of a finish reason ("endOfGeneration" ...).
std::string_view rawValue(InferenceCandidate::FinishReason reason);

/// The finish reason whose raw value is exactly `raw` (case-sensitive); none for any other text.
/// Readers of the host's strings choose their own fallback.
std::optional<InferenceCandidate::FinishReason> finishReasonFromRawValue(std::string_view raw);

/// A candidate that survived ranking.
struct RankedInferenceCandidate {
    Text text;                      ///< the text to offer, after the ranker's cleaning, cutting or snapping
    double score = 0;               ///< higher is better
    InferenceCandidate source;      ///< the candidate as it came into the ranker
    bool isWordCompletion = false;  ///< completes the word being typed rather than starting a new one

    bool operator==(const RankedInferenceCandidate&) const = default;
};

/// A candidate the ranker rejected, with its reason in snake case ("prefix_echo" ...).
struct DroppedInferenceCandidate {
    Text text;  ///< the candidate's text as it came into the ranker
    Text reason;

    bool operator==(const DroppedInferenceCandidate&) const = default;
};

}  // namespace jorvalen
