/*
 * Forwards to the ranker and the mid-line filters and reshapes their output. The ranker's records
 * are turned into PortableRankResult by moving each text and reason across in order. Alternatives
 * are screened with text::isSafeToShow before the distinct-alternative pick, and midLineSuffix
 * runs a fixed chain of early returns before trimming.
 */
#include "PortableRanker.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "filters/SuggestionFilters.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen::PortableRanker {

PortableRankResult rankWithDiagnostics(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                                       const Text& prefix, const Text& context,
                                       const std::optional<Text>& language, int64_t maxWords,
                                       const std::vector<Text>& preferredWordSuffixes,
                                       const Text& instructionText, const std::optional<Text>& appName) {
    // Not const, so the texts and reasons below can be moved out rather than copied.
    CompletionCandidateRanker::RankOutcome outcome = CompletionCandidateRanker::rankWithDiagnostics(
        candidates, partial, prefix, context, language, maxWords, preferredWordSuffixes, instructionText,
        appName);
    PortableRankResult result;
    result.ranked.reserve(outcome.ranked.size());
    // Only the text of each ranked candidate survives; the ranker's order is kept as is.
    for (RankedInferenceCandidate& ranked : outcome.ranked) result.ranked.push_back(std::move(ranked.text));
    result.dropped.reserve(outcome.dropped.size());
    for (DroppedInferenceCandidate& dropped : outcome.dropped) {
        result.dropped.push_back({std::move(dropped.text), std::move(dropped.reason)});
    }
    return result;
}

std::vector<Text> rankedTexts(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                              const Text& prefix, const Text& context, const std::optional<Text>& language,
                              int64_t maxWords, const std::vector<Text>& preferredWordSuffixes,
                              const Text& instructionText, const std::optional<Text>& appName) {
    // Runs the full ranking, drops included, and then discards the drops, so it costs the same as
    // rankWithDiagnostics.
    return rankWithDiagnostics(candidates, partial, prefix, context, language, maxWords,
                               preferredWordSuffixes, instructionText, appName)
        .ranked;
}

std::vector<Text> alternatives(const Text& primary, const std::vector<Text>& candidates, int64_t limit) {
    // The host's own texts: one that its screen would act on instead of showing is never offered.
    std::vector<Text> showable;
    showable.reserve(candidates.size());
    // Filtering before distinctAlternatives means an unshowable text never takes one of the
    // `limit` places.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(showable), text::isSafeToShow);
    return CompletionCandidateRanker::distinctAlternatives(primary, showable, limit);
}

Text midLineSuffix(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                   const std::optional<Text>& language) {
    // Checked before anything else, so an unsafe suggestion yields "" even when nothing follows
    // the caret.
    if (!text::isSafeToShow(suggestion)) return Text();
    if (textAfterCaret.isEmpty()) return suggestion;
    // A letter or number right after the caret means the caret sits inside a word.
    const UChar32 next = text::scalarAt(textAfterCaret, 0);
    // With partial "hel" and "p me" after the caret, 'p' is a letter, so nothing is inserted; with
    // nothing typed, the check is skipped.
    if (!partial.isEmpty() && (text::isLetter(next) || text::isNumber(next))) return Text();
    const Text display = SuggestionFilters::trimEchoOfFollowingText(suggestion, textAfterCaret);
    std::optional<Text> ending =
        SuggestionFilters::midLineWordEnding(display, partial, textAfterCaret, language);
    // When midLineWordEnding returns no ending, the echo-trimmed suggestion is used instead.
    return ending ? *ending : display;
}

}  // namespace jorvalen::PortableRanker
