#include "engine/PhraseContinuation.h"
#include <cstdlib>

namespace jorvalen {

const DeadlineClock& DeadlineClock::steady() { std::abort(); }

namespace PhraseContinuation {
const TextSet& connectorWords() { static const TextSet words; return words; }
std::vector<RankedInferenceCandidate> rankContinuationCandidates(const std::vector<InferenceCandidate>&, const Text&,
                                                                 const Text&, const Text&, const std::optional<Text>&,
                                                                 int64_t, const Text&, const std::optional<Text>&) {
    return {};
}
Text expandCompletionHead(const Text& head, const ExpansionRequest&, std::shared_ptr<CandidateInferenceBackend>,
                          const TokenCallback&, std::stop_token, const DeadlineClock&) {
    return head;
}
}  // namespace PhraseContinuation
}  // namespace jorvalen
