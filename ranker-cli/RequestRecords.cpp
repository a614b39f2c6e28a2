#include "RequestRecords.h"

#include <utility>

namespace jorvalen::ranker {

namespace {

InferenceCandidate::FinishReason reasonNamed(const Text& name) {
    return finishReasonFromRawValue(text::toUtf8(name))
        .value_or(InferenceCandidate::FinishReason::endOfGeneration);
}

}  // namespace

InferenceCandidate CandidateInput::inferenceCandidate() const& {
    return InferenceCandidate{
        text, totalLogProbability, tokenCount, branchProbability, reasonNamed(finishReason),
        poolTopProbability.value_or(0.0)};
}

InferenceCandidate CandidateInput::inferenceCandidate() && {
    return InferenceCandidate{
        std::move(text), totalLogProbability, tokenCount, branchProbability, reasonNamed(finishReason),
        poolTopProbability.value_or(0.0)};
}

}  // namespace jorvalen::ranker
