/*
 * Holds the out-of-line parts of the streaming verdict: equality of verdicts, and the
 * four-argument forms that build a `CaretContext` without a language and pass it on. It also
 * counts the complete words, the count that decides whether a failed shape test waits or drops.
 */
#include "filters/StreamingVerdict.h"

#include <optional>

namespace jorvalen::SuggestionFilters {

bool operator==(const StreamingVerdict& a, const StreamingVerdict& b) {
    if (a.kind_ != b.kind_) return false;
    return a.kind_ != StreamingVerdict::Kind::show || text::canonicallyEqual(a.text_, b.text_);
}

StreamingVerdict cleanForStreamingVerdict(const Text& raw, const Text& partial, const Text& prefixTail,
                                          int64_t maxWords) {
    return cleanForStreamingVerdict(raw, CaretContext(partial, prefixTail, std::nullopt, maxWords));
}

Text cleanForStreaming(const Text& raw, const Text& partial, const Text& prefixTail, int64_t maxWords) {
    return cleanForStreamingVerdict(raw, partial, prefixTail, maxWords).text();
}

int64_t completedStreamWordCount(const Text& text) {
    if (text.isEmpty()) return 0;
    const auto words =
        static_cast<int64_t>(text::runRanges(text, [](UChar32 c) { return !text::isWhitespace(c); }).size());
    const UChar32 last = text::lastCharacterScalar(text);
    if (text::isWhitespace(last) || text::isPunctuation(last)) return words;
    // "one two" holds 2 runs and ends in a letter, so 1; "one two." gives 2.
    return words > 0 ? words - 1 : 0;
}

}  // namespace jorvalen::SuggestionFilters
