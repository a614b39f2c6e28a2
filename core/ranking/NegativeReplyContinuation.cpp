#include "ranking/NegativeReplyContinuation.h"

#include "ranking/RankerWords.h"

namespace jorvalen::NegativeReplyContinuation {
namespace {

// A pair word this short is a particle or article, not part of a named action.
constexpr int64_t kMinFirstWordLength = 2;
// Short second words ("it", "the", "me") are too common to show the same action.
constexpr int64_t kMinSecondWordLength = 4;
// Suggestions shorter than "to" plus an action pair cannot repeat one.
constexpr std::size_t kMinSuggestionWords = 3;

// Folded words of letters and "'"; unlike the commitment words, "’" is not replaced and so splits.
std::vector<Text> words(const Text& text) {
    return RankerWords::letterApostropheRuns(RankerWords::folded(text));
}

Text pairOf(const Text& first, const Text& second) {
    return first + u" "_t + second;
}

}  // namespace

bool repeatsRequestedAction(const Text& prefix, const Text& suggestion, const std::vector<Text>& requests) {
    // Only the prefix's last word is read.
    const Text foldedPrefix = RankerWords::folded(prefix);
    const std::vector<TextRange> last =
        text::lastRunRanges(foldedPrefix, RankerWords::isLetterOrApostrophe, 1);
    if (last.empty() ||
        !RankerWords::isOneOf(text::viewOf(foldedPrefix, last[0]), {u"because", u"since", u"se", u"sepse"})) {
        return false;
    }
    const std::vector<Text> s = words(suggestion);
    if (s.size() < kMinSuggestionWords || !RankerWords::isOneOf(s.front(), {u"to", u"me"})) return false;

    TextSet pairs;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) pairs.insert(pairOf(s[i], s[i + 1]));

    for (const Text& request : requests) {
        const std::vector<Text> r = words(request);
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            const Text& x = r[i];
            const Text& y = r[i + 1];
            if (text::graphemeCount(x) < kMinFirstWordLength || text::graphemeCount(y) < kMinSecondWordLength)
                continue;
            if (RankerWords::isOneOf(x, {u"the", u"for", u"with", u"your", u"please", u"this", u"that"}))
                continue;
            if (pairs.count(pairOf(x, y)) > 0) return true;
        }
    }
    return false;
}

}  // namespace jorvalen::NegativeReplyContinuation
