#include "RequestRecords.h"

namespace jorvalen::ranker {

InferenceCandidate CandidateInput::inferenceCandidate() const {
    const InferenceCandidate::FinishReason reason =
        finishReasonFromRawValue(text::toUtf8(finishReason))
            .value_or(InferenceCandidate::FinishReason::endOfGeneration);
    return InferenceCandidate{
        text, totalLogProbability, tokenCount, branchProbability, reason, poolTopProbability.value_or(0.0)};
}

}  // namespace jorvalen::ranker
