// The candidate path of a live request: one candidate search whose progress shows the best
// candidate so far, ranking, phrase growth of the best one, then the final text and alternatives.
#include <string>

#include "engine/CompletionEngine.h"
#include "engine/LiveRequest.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen::live {
namespace {

// A progress suggestion that is no word completion is shown only from this many words on: fewer
// words flicker by before the search ends.
constexpr int64_t kProgressMinimumWords = 3;
// Alternatives offered beside the final suggestion.
constexpr int64_t kAlternativeLimit = 3;

// A word completion by the ranker's flag, or by a first letter while a word is being typed.
bool countsAsWordCompletion(const RankedInferenceCandidate& candidate, const Text& partial) {
    return candidate.isWordCompletion || (!partial.isEmpty() && text::startsWithLetter(candidate.text));
}

std::vector<RankedInferenceCandidate> rankFor(const LiveRequest& request,
                                              const std::vector<InferenceCandidate>& candidates) {
    const auto& in = request.input;
    return CompletionCandidateRanker::rank(candidates, request.partial, in.prefix, in.context, in.language,
                                           in.maxWords, request.preferredWordSuffixes,
                                           request.prompts.userPrompt, in.appName);
}

// One diagnostic line naming why every candidate was dropped. The app name goes in as for the
// ranking it explains, so candidates dropped only for echoing it are named too.
void logAllDropped(const LiveRequest& request, const std::vector<InferenceCandidate>& candidates) {
    if (!platform::environment("JV_DEBUG")) return;
    const auto& in = request.input;
    const auto outcome = CompletionCandidateRanker::rankWithDiagnostics(
        candidates, request.partial, in.prefix, in.context, in.language, in.maxWords,
        request.preferredWordSuffixes, request.prompts.userPrompt, in.appName);
    std::vector<Text> descriptions;
    descriptions.reserve(outcome.dropped.size());
    for (const auto& drop : outcome.dropped) descriptions.push_back(drop.reason + u": "_t + drop.text);
    platform::writeSystemLog("[JV][Candidates] all dropped partial=" + text::toUtf8(request.partial) + " " +
                             text::toUtf8(text::join(descriptions, u" | "_t)));
}

}  // namespace

CandidatePathEnd runCandidatePath(const std::shared_ptr<CandidateInferenceBackend>& backend, RequestScope& scope) {
    const LiveRequest& request = scope.request;
    const auto& in = request.input;

    // Progress: the best candidate so far, cut to whole words, when it is worth showing.
    const CandidateProgress onProgress = [&](const std::vector<InferenceCandidate>& soFar) {
        if (!in.streamsProgress || scope.cancelled()) return;
        const auto progress = rankFor(request, soFar);
        if (progress.empty()) return;
        const RankedInferenceCandidate& selected = progress.front();
        const bool wordCompletion = countsAsWordCompletion(selected, request.partial);
        const Text shown = CompletionEngine::trimmedToLastWholeWord(selected.text, in.language);
        if (text::trimSpacesAndTabs(shown).isEmpty()) return;
        if (wordCompletion || CompletionEngine::wordCount(shown) >= kProgressMinimumWords)
            scope.gate.intermediate(shown);
    };

    std::vector<InferenceCandidate> candidates;
    try {
        candidates = CompletionEngine::completionCandidates(
            *backend, in.prefix, in.context, in.maxTokens, in.maxWords, request.kind, in.language, request.partial,
            request.preferredWordSuffixes, request.writingInstructions, request.prompts.userPrompt, onProgress,
            scope.stop);
    } catch (const BackendCancelled&) {
        return CandidatePathEnd::ended;
    } catch (...) {
        // Any other failure, whatever the backend threw, falls back to streaming; a cancelled
        // request never streams: the search failing because of the cancel is silent.
        return scope.cancelled() ? CandidatePathEnd::ended : CandidatePathEnd::fallBackToStreaming;
    }
    CompletionEngine::logCandidates(candidates, u"primary"_t);
    if (scope.cancelled()) return CandidatePathEnd::ended;

    const auto ranked = rankFor(request, candidates);
    if (ranked.empty()) {
        logAllDropped(request, candidates);
        scope.gate.final(Text());
        return CandidatePathEnd::ended;
    }

    const RankedInferenceCandidate& selected = ranked.front();
    const Text expanded = PhraseContinuation::expandCompletionHead(
        selected.text, expansionOf(request, countsAsWordCompletion(selected, request.partial)), backend,
        scope.gate.sink(), scope.stop, *request.clock);
    if (scope.cancelled()) return CandidatePathEnd::ended;

    std::optional<std::vector<Text>> alternatives;
    if (scope.gate.wantsAlternatives()) {
        std::vector<Text> others;
        for (size_t i = 1; i < ranked.size(); ++i) others.push_back(ranked[i].text);
        alternatives = CompletionCandidateRanker::distinctAlternatives(expanded, others, kAlternativeLimit);
    }
    scope.gate.final(expanded, alternatives);
    return CandidatePathEnd::ended;
}

}  // namespace jorvalen::live
