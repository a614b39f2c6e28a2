#include "generation/CandidateDecodePolicy.h"

#include <algorithm>

#include "filters/SuggestionFilters.h"
#include "filters/WordHelpers.h"

namespace jorvalen {
namespace {

using Reason = InferenceCandidate::FinishReason;

// Whether the character starting at `start` and ending at `end` is exactly the one unit `c`.
bool isCharacter(const Text& text, int32_t start, int32_t end, char16_t c) {
    return end == start + 1 && text.charAt(start) == c;
}

bool isSentenceMark(const Text& text, int32_t start, int32_t end) {
    return isCharacter(text, start, end, u'.') || isCharacter(text, start, end, u'!') ||
           isCharacter(text, start, end, u'?');
}

// Start of the earliest stop string inside `piece`, ignoring case; -1 when none occurs.
int32_t earliestStop(const Text& piece, const std::vector<Text>& stops) {
    int32_t earliest = -1;
    for (const Text& stop : stops) {
        // Caseless matching keeps lengths, so a stop longer than the piece (most, for one token)
        // cannot occur in it.
        if (stop.isEmpty() || stop.length() > piece.length()) continue;
        const auto found = text::findCaseless(piece, stop);
        if (found && (earliest < 0 || found->start < earliest)) earliest = found->start;
    }
    return earliest;
}

// Offset of the first line feed that is a character of its own (not the end of a CR LF pair).
int32_t firstLineFeedCharacter(const Text& piece) {
    int32_t at = piece.indexOf(u'\n');
    if (at < 0) return -1;
    text::Graphemes graphemes(piece);
    for (; at >= 0; at = piece.indexOf(u'\n', at + 1)) {
        if (graphemes.isBoundary(at)) return at;
    }
    return -1;
}

// Whether `text` ends in "." right after a number character, judged on whole characters.
bool endsInNumberAndFullStop(const Text& text) {
    text::Graphemes graphemes(text);
    const int32_t end = text.length();
    const int32_t last = graphemes.previousBoundary(end);
    if (!isCharacter(text, last, end, u'.') || last == 0) return false;
    return text::isNumber(text.char32At(graphemes.previousBoundary(last)));
}

}  // namespace

namespace CandidateDecodePolicy {

CandidateDecodeStep append(const Text& text, const Text& piece, const std::vector<Text>& stops,
                           int64_t maxWords) {
    // Stop strings: only inside the piece, so text kept from earlier steps is never cut again, but
    // for the "<", "<|" or "</" that opened a marker stopped at by its name (a turn marker the
    // library does not treat as a token): a suggestion never ends in one.
    if (const int32_t stop = earliestStop(piece, stops); stop >= 0) {
        Text kept = text + Text(piece, 0, stop);
        kept.truncate(SuggestionFilters::lengthBeforeMarkerOpener(kept));
        return {std::move(kept), Reason::stopSequence};
    }
    if (const int32_t lineFeed = firstLineFeedCharacter(piece); lineFeed >= 0) {
        return {text + Text(piece, 0, lineFeed), Reason::phraseBoundary};
    }
    if (CandidateSentenceBoundary::endsBeforeNextPiece(text, piece)) return {text, Reason::phraseBoundary};

    const Text output = text + piece;
    // No real continuation holds a run of more than 30 combining marks, and the link and leak tests
    // below would normalise it in quadratic time: such a candidate fails, as the filter chain
    // rejects it.
    if (!text::isStreamSafe(output)) return {Text(), Reason::decodeFailure};

    if (SuggestionFilters::containsGeneratedLink(output)) {
        if (auto safe = SuggestionFilters::safePrefixBeforeGeneratedLink(output)) {
            return {std::move(*safe), Reason::phraseBoundary};
        }
        return {Text(), Reason::decodeFailure};
    }
    if (auto cut = SuggestionFilters::cutAtPunctuationStutter(output))
        return {std::move(*cut), Reason::phraseBoundary};

    const Text trimmed = text::trimWhitespaceAndNewlines(output);
    if (SuggestionFilters::looksLikePromptLeak(trimmed)) return {output, Reason::decodeFailure};
    // A substring test: the line feed of a CR LF pair ends the phrase here too.
    if (trimmed.indexOf(u'\n') >= 0 || CandidateSentenceBoundary::endsImmediately(trimmed)) {
        return {output, Reason::phraseBoundary};
    }
    if (maxWords >= 1 && WordHelpers::completedWordCount(output) >= maxWords)
        return {output, Reason::wordLimit};
    return {output, std::nullopt};
}

}  // namespace CandidateDecodePolicy

namespace CandidateSentenceBoundary {

bool endsImmediately(const Text& text) {
    if (text.isEmpty()) return false;
    text::Graphemes graphemes(text);
    const int32_t end = text.length();
    const int32_t last = graphemes.previousBoundary(end);
    if (!isSentenceMark(text, last, end)) return false;
    if (WordHelpers::completedWordCount(text) == 0) return false;  // a lone word with a mark
    // A number and a full stop may be a decimal point: the next piece decides.
    if (text.charAt(last) == u'.' && last > 0 &&
        text::isNumber(text.char32At(graphemes.previousBoundary(last))))
        return false;
    return true;
}

bool endsBeforeNextPiece(const Text& text, const Text& piece) {
    const Text trimmed = text::trimWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || !endsInNumberAndFullStop(trimmed)) return false;
    return !piece.isEmpty() && !text::isNumber(piece.char32At(0));
}

}  // namespace CandidateSentenceBoundary

namespace InitialPhraseLength {

bool shouldExtend(const Text& text, int64_t maxWords, bool isWordCompletion) {
    const Text trimmed = text::trimWhitespaceAndNewlines(text);
    const bool holdsWordCharacter =
        !text::allGraphemes(trimmed, [](UChar32 c) { return !text::isLetter(c) && !text::isNumber(c); });
    if (!holdsWordCharacter) return false;
    const int64_t target = maxWords < 1 ? 3 : std::min<int64_t>(3, maxWords);
    if (WordHelpers::wordCount(trimmed) >= target) return false;
    if (!isWordCompletion) return true;
    const int32_t end = trimmed.length();
    text::Graphemes graphemes(trimmed);
    return !isSentenceMark(trimmed, graphemes.previousBoundary(end), end);
}

}  // namespace InitialPhraseLength
}  // namespace jorvalen
