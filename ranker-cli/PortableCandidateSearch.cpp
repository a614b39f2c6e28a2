#include "PortableCandidateSearch.h"

#include <utility>

#include "engine/CompletionEngine.h"
#include "engine/WritingInstructions.h"
#include "settings/AppSettings.h"

namespace jorvalen::PortableCandidateSearch {
namespace {

// Every decode of a search is capped here, whatever the word limit.
constexpr int64_t kMaxTokens = 32;

}  // namespace

Text defaultWritingInstructions(const std::optional<Text>& language) {
    const Text prompt = AppSettings::defaultPrompt();
    // The prompt is its own default, so the language sentence is always rewritten.
    return CompletionEngine::adaptedWritingInstructions(prompt, prompt, language);
}

std::vector<Text> preferredSuffixes(const Text& prefix, const std::optional<Text>& language) {
    return CompletionEngine::preferredWordSuffixes(prefix, CompletionEngine::trailingPartialWord(prefix),
                                                   language);
}

PortableRankResult run(CandidateInferenceBackend& backend, const Text& prefix, const Text& context,
                       int64_t maxWords, const std::optional<Text>& language, const Text& modelIdentifier,
                       const Text& chatTemplate, const Text& writingInstructions, const Text& instructionText,
                       const std::vector<Text>& preferredWordSuffixes, const std::optional<Text>& appName,
                       const Text& textAfterCaret, bool contextIsConversation, std::stop_token stop) {
    const Text partial = CompletionEngine::trailingPartialWord(prefix);
    const Text instructions = CompletionEngine::withAppLine(writingInstructions, appName);
    const CompletionEngine::ModelKind kind = CompletionEngine::modelKind(modelIdentifier, chatTemplate);

    // The engine and the ranking below both see the composed context, never the raw one.
    const Text admitted =
        contextIsConversation ? CandidatePromptContext::conversation(context, prefix, language) : context;
    const Text promptContext = CandidatePromptContext::compose(admitted, textAfterCaret, kind);

    const std::vector<InferenceCandidate> candidates = CompletionEngine::completionCandidates(
        backend, prefix, promptContext, kMaxTokens, maxWords, kind, language, partial, preferredWordSuffixes,
        instructions, instructionText, {}, std::move(stop));

    // An app name given, even an empty one, wins over the one the instructions name.
    const std::optional<Text> rankingApp = appName ? appName : CompletionEngine::appName(instructions);
    PortableRankResult result =
        PortableRanker::rankWithDiagnostics(candidates, partial, prefix, promptContext, language, maxWords,
                                            preferredWordSuffixes, instructionText, rankingApp);
    if (result.ranked.empty()) return result;

    const Text primary = result.ranked.front();
    const std::vector<Text> rest(result.ranked.begin() + 1, result.ranked.end());
    std::vector<Text> ranked{primary};
    for (Text& alternative : PortableRanker::alternatives(primary, rest))
        ranked.push_back(std::move(alternative));
    return {std::move(ranked), std::move(result.dropped)};
}

}  // namespace jorvalen::PortableCandidateSearch
