/*
 * Both overloads build the ranking core's candidate through one helper and differ only in whether
 * the text is copied or moved.
 */
#include "RequestRecords.h"

#include <utility>

namespace jorvalen::ranker {

namespace {

// `input`'s values with `text`, its text copied or taken over.
InferenceCandidate candidateWith(Text text, const CandidateInput& input) {
    // An unknown name gives no value, so it falls back to endOfGeneration.
    const InferenceCandidate::FinishReason reason =
        finishReasonFromRawValue(text::toUtf8(input.finishReason))
            .value_or(InferenceCandidate::FinishReason::endOfGeneration);
    // The helper reads every field of `input` but its text: the rvalue overload passes that text
    // already moved out.
    return InferenceCandidate{std::move(text),  input.totalLogProbability,
                              input.tokenCount, input.branchProbability,
                              reason,           input.poolTopProbability.value_or(0.0)};
}

}  // namespace

InferenceCandidate CandidateInput::inferenceCandidate() const& {
    return candidateWith(text, *this);
}

InferenceCandidate CandidateInput::inferenceCandidate() && {
    return candidateWith(std::move(text), *this);
}

}  // namespace jorvalen::ranker
