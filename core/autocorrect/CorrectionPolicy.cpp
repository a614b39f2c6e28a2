#include "autocorrect/CorrectionPolicy.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>

namespace jorvalen::CorrectionPolicy {
namespace {

// Shorter words are too often abbreviations the checker does not know.
constexpr int64_t kShortestReportedWordCharacters = 3;
// Longer runs are pasted tokens or identifiers, not typed words.
constexpr int64_t kLongestReportedWordCharacters = 64;
// Only words the writer has just typed are worth a second look.
constexpr int32_t kStartWindowUnits = 64;
// The host underlines a handful of words at most.
constexpr size_t kMostWordsReturned = 4;
// Two-letter words are too ambiguous to correct.
constexpr int64_t kShortestGuessableCharacters = 3;
// From this length on a guess is trusted without the distance test.
constexpr int64_t kExemptFromDistanceCharacters = 4;
// A three-letter word may change in at most two places.
constexpr int64_t kLargestDistanceForShortWord = 2;
// A fix of the word being typed adds or drops at most one character.
constexpr int64_t kLargestLengthDifferenceCharacters = 1;
// More trailing blanks than this mean the writer has moved on.
constexpr int64_t kMostTrailingBlanks = 4;
// A word split by the caret needs a character on each side.
constexpr int64_t kShortestSplitWordCharacters = 2;
// Trying every split point is quadratic in the word's length; no real word comes near this.
constexpr int64_t kLongestSplitWordCharacters = 256;

bool isSingleCharacter(const Text& text, int32_t start, int32_t end, UChar32 c) {
    return end - start == U16_LENGTH(c) && text.char32At(start) == c;
}

// Letters and numbers by their first scalar; the apostrophes and the hyphen as whole characters.
// The modifier letter apostrophe U+02BC is a letter, so the first test already takes it.
bool isWordCharacter(const Text& text, int32_t start, int32_t end) {
    const UChar32 c = text.char32At(start);
    if (text::isLetter(c) || text::isNumber(c)) return true;
    return (end - start == 1 && text::isApostrophe(c)) || isSingleCharacter(text, start, end, u'-');
}

bool isBlankCharacter(const Text& text, int32_t start, int32_t end) {
    return isSingleCharacter(text, start, end, u' ') || isSingleCharacter(text, start, end, 0x00A0) ||
           isSingleCharacter(text, start, end, u'\t');
}

bool isAsciiRange(const Text& text, int32_t start, int32_t end) {
    for (int32_t i = start; i < end; ++i) {
        if (text.charAt(i) >= 0x80) return false;
    }
    return true;
}

// Canonical equivalence of two ranges; identical units need no normalisation, and two different
// ASCII runs are never equivalent.
bool sameText(const Text& a, int32_t aStart, int32_t aEnd, const Text& b, int32_t bStart, int32_t bEnd) {
    if (aEnd - aStart == bEnd - bStart && a.compare(aStart, aEnd - aStart, b, bStart, bEnd - bStart) == 0) {
        return true;
    }
    if (isAsciiRange(a, aStart, aEnd) && isAsciiRange(b, bStart, bEnd)) return false;
    return text::canonicallyEqual(Text(a, aStart, aEnd - aStart), Text(b, bStart, bEnd - bStart));
}

// starts[i] is where the last i characters of `text` begin, for i = 0 up to `count` (fewer
// entries when the text is shorter).
std::vector<int32_t> tailStarts(const Text& text, int64_t count) {
    std::vector<int32_t> starts{text.length()};
    text::Graphemes graphemes(text);
    for (int32_t at = text.length(); static_cast<int64_t>(starts.size()) <= count && at > 0;) {
        at = graphemes.preceding(at);
        if (at < 0) break;
        starts.push_back(at);
    }
    return starts;
}

// ends[i] is where the first i characters of `text` end, for i = 0 up to `count`.
std::vector<int32_t> headEnds(const Text& text, int64_t count) {
    std::vector<int32_t> ends{0};
    text::Graphemes graphemes(text);
    for (int32_t at = 0; static_cast<int64_t>(ends.size()) <= count && at < text.length();) {
        at = graphemes.following(at);
        if (at < 0) break;
        ends.push_back(at);
    }
    return ends;
}

}  // namespace

std::vector<Word> words(const Text& before, const Text& after) {
    Text text(before);
    text.append(after);
    const int32_t caret = before.length();
    const int32_t windowStart = std::max(0, caret - kStartWindowUnits);

    std::vector<Word> found;
    int32_t wordStart = -1;
    int64_t wordCharacters = 0;
    bool wordHasNumber = false;
    auto offer = [&](int32_t end) {
        if (wordStart < 0) return;
        const bool stillTyping = end == caret && after.isEmpty();
        if (wordCharacters >= kShortestReportedWordCharacters &&
            wordCharacters <= kLongestReportedWordCharacters && wordStart < caret &&
            wordStart >= windowStart && !wordHasNumber && !stillTyping) {
            found.push_back(Word{Text(text, wordStart, end - wordStart), {wordStart}, {end - wordStart}});
        }
    };

    text::Graphemes graphemes(text);
    for (int32_t at = 0; at < text.length();) {
        const int32_t next = graphemes.nextBoundary(at);
        if (isWordCharacter(text, at, next)) {
            if (wordStart < 0) {
                wordStart = at;
                wordCharacters = 0;
                wordHasNumber = false;
            }
            ++wordCharacters;
            wordHasNumber = wordHasNumber || text::isNumber(text.char32At(at));
        } else {
            offer(at);
            wordStart = -1;
            // Every later word starts after the caret and is never reported.
            if (at >= caret) break;
        }
        at = next;
    }
    offer(text.length());
    return {found.rbegin(), found.rbegin() + std::min(found.size(), kMostWordsReturned)};
}

std::optional<Text> checkerLanguage(const std::optional<Text>& requested,
                                    const std::vector<Text>& available) {
    if (!requested || requested->isEmpty()) return std::nullopt;
    const Text request = text::lowercased(*requested);
    const Text withUnderscore = request + u"_";
    const Text withHyphen = request + u"-";
    for (const Text& tag : available) {
        const Text lowered = text::lowercased(tag);
        if (text::canonicallyEqual(lowered, request) || text::hasPrefix(lowered, withUnderscore) ||
            text::hasPrefix(lowered, withHyphen)) {
            return tag;
        }
    }
    return std::nullopt;
}

bool plausibleCurrentWordFix(const Text& original, const Text& corrected) {
    if (original.isEmpty() || corrected.isEmpty()) return false;
    if (!text::canonicallyEqual(text::lowercased(text::firstGrapheme(original)),
                                text::lowercased(text::firstGrapheme(corrected)))) {
        return false;
    }
    int64_t correctedCharacters = 0;
    text::Graphemes graphemes(corrected);
    for (int32_t at = 0; at < corrected.length(); ++correctedCharacters) {
        const int32_t next = graphemes.nextBoundary(at);
        if (!text::isLetter(corrected.char32At(at)) &&
            !(next - at == 1 && text::isApostrophe(corrected.char32At(at)))) {
            return false;
        }
        at = next;
    }
    const int64_t difference = text::graphemeCount(original) - correctedCharacters;
    return std::abs(difference) <= kLargestLengthDifferenceCharacters;
}

bool permitsGuess(const Text& original, const Text& corrected) {
    const int64_t characters = text::graphemeCount(original);
    if (characters < kShortestGuessableCharacters) return false;
    if (text::canonicallyEqual(original, corrected)) return false;
    if (characters >= kExemptFromDistanceCharacters) return true;
    return editDistance(text::lowercased(original), text::lowercased(corrected)) <=
           kLargestDistanceForShortWord;
}

int64_t editDistance(const Text& source, const Text& target) {
    const Text s = text::composed(source);
    const Text t = text::composed(target);
    const std::vector<int32_t> sb = text::graphemeBoundaries(s);
    const std::vector<int32_t> tb = text::graphemeBoundaries(t);
    const size_t sourceCount = sb.size() - 1;
    const size_t targetCount = tb.size() - 1;
    if (sourceCount == 0) return static_cast<int64_t>(targetCount);
    if (targetCount == 0) return static_cast<int64_t>(sourceCount);

    std::vector<int64_t> previous(targetCount + 1);
    std::vector<int64_t> current(targetCount + 1, 0);
    std::iota(previous.begin(), previous.end(), int64_t{0});
    for (size_t i = 1; i <= sourceCount; ++i) {
        current[0] = static_cast<int64_t>(i);
        for (size_t j = 1; j <= targetCount; ++j) {
            const int32_t sLength = sb[i] - sb[i - 1];
            const int32_t tLength = tb[j] - tb[j - 1];
            const bool same = sLength == tLength && s.compare(sb[i - 1], sLength, t, tb[j - 1], tLength) == 0;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    return previous[targetCount];
}

std::optional<Replacement> replacement(const Text& before, const Text& after, const Text& original,
                                       const Text& corrected) {
    if (original.isEmpty() || corrected.isEmpty()) return std::nullopt;
    const std::vector<int32_t> ob = text::graphemeBoundaries(original);
    const int64_t characters = static_cast<int64_t>(ob.size()) - 1;
    const int32_t end = before.length();
    const std::vector<int32_t> tail = tailStarts(before, characters + kMostTrailingBlanks);
    auto tailCount = [&](int64_t i) { return static_cast<int64_t>(tail.size()) > i; };

    // The deleted counts are those of the matching text in `before`/`after`, not of `original`: a
    // typed word matched in another normalisation form has another UTF-16 length.
    if (tailCount(characters) && sameText(before, tail[characters], end, original, 0, original.length())) {
        return Replacement{{end - tail[characters]}, {0}, corrected};
    }

    int64_t blanks = 0;
    while (blanks <= kMostTrailingBlanks && tailCount(blanks + 1) &&
           isBlankCharacter(before, tail[blanks + 1], tail[blanks])) {
        ++blanks;
    }
    if (blanks >= 1 && blanks <= kMostTrailingBlanks && tailCount(characters + blanks) &&
        sameText(before, tail[characters + blanks], tail[blanks], original, 0, original.length())) {
        Text text(corrected);
        text.append(before, tail[blanks], end - tail[blanks]);
        return Replacement{{end - tail[characters + blanks]}, {0}, text};
    }

    if (characters < kShortestSplitWordCharacters || characters > kLongestSplitWordCharacters)
        return std::nullopt;
    const std::vector<int32_t> head = headEnds(after, characters - 1);
    for (int64_t k = characters - 1; k >= 1; --k) {
        const int64_t right = characters - k;
        if (!tailCount(k) || static_cast<int64_t>(head.size()) <= right) continue;
        if (sameText(before, tail[k], end, original, 0, ob[k]) &&
            sameText(after, 0, head[right], original, ob[k], original.length())) {
            return Replacement{{end - tail[k]}, {head[right]}, corrected};
        }
    }
    return std::nullopt;
}

}  // namespace jorvalen::CorrectionPolicy
