#include "filters/WordLoops.h"

#include <cstddef>
#include <vector>

namespace jorvalen::SuggestionFilters {
namespace {

// The longest run of words that counts as a loop when it comes twice in a row: longer repeats
// are rare in what models loop on, and quoting a phrase twice is something people do.
constexpr size_t kLongestRepeatedRun = 3;
// A single word may be doubled by people ("very very", "bye bye"); a third time is a loop.
constexpr size_t kSingleWordLoopCount = 3;
// A longer run is a loop once it stands three times in a row ("I will see you" thrice): no one
// writes a phrase of a few words three times over. Past this length a repeat is left to the
// word cap and the other tests.
constexpr size_t kLongestThriceRepeatedRun = 8;
constexpr size_t kLongRunLoopCount = 3;

bool runRepeatsAt(const std::vector<Text>& words, size_t at, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (words[at + i] != words[at + length + i]) return false;
    }
    return true;
}

bool repeatsRightAfterItself(const std::vector<Text>& words) {
    for (size_t at = 0; at + kSingleWordLoopCount <= words.size(); ++at) {
        bool same = true;
        for (size_t i = 1; i < kSingleWordLoopCount && same; ++i) same = words[at + i] == words[at];
        if (same) return true;
    }
    for (size_t length = 2; length <= kLongestRepeatedRun; ++length) {
        for (size_t at = 0; at + 2 * length <= words.size(); ++at) {
            if (runRepeatsAt(words, at, length)) return true;
        }
    }
    for (size_t length = kLongestRepeatedRun + 1; length <= kLongestThriceRepeatedRun; ++length) {
        for (size_t at = 0; at + kLongRunLoopCount * length <= words.size(); ++at) {
            bool thrice = true;
            for (size_t i = 0; i + 1 < kLongRunLoopCount && thrice; ++i)
                thrice = runRepeatsAt(words, at + i * length, length);
            if (thrice) return true;
        }
    }
    return false;
}

bool holdsLetterOrNumber(const Text& text, TextRange range) {
    for (int32_t i = range.start; i < range.end(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (text::isLetter(c) || text::isNumber(c)) return true;
    }
    return false;
}

// The words of `ranges`, each lowercased and composed so that case and composition never hide a
// repeat; a range that reaches the end of the text is left out when it may still grow.
std::vector<Text> wordsOf(const Text& text, std::vector<TextRange> ranges, bool lastWordMayGrow) {
    if (lastWordMayGrow && !ranges.empty() && ranges.back().end() == text.length()) ranges.pop_back();
    std::vector<Text> words;
    words.reserve(ranges.size());
    for (const TextRange& r : ranges) words.push_back(text::lowercasedComposed(text::viewOf(text, r)));
    return words;
}

}  // namespace

bool looksLikeWordLoop(const Text& text, bool lastWordMayGrow) {
    // Words as the root locale's word breaks find them: a script written without spaces has them too.
    if (repeatsRightAfterItself(wordsOf(text, text::wordRanges(text), lastWordMayGrow))) return true;
    // Words as a reader counts them between blanks, so that "Control+Alt+Backspace" or "CD-në" is
    // one word of a repeated unit, not three. A piece without a letter or number is no word.
    std::vector<TextRange> pieces = text::runRanges(text, [](UChar32 c) { return !text::isWhitespace(c); });
    std::vector<TextRange> words;
    words.reserve(pieces.size());
    for (const TextRange& piece : pieces) {
        if (holdsLetterOrNumber(text, piece)) words.push_back(piece);
    }
    return repeatsRightAfterItself(wordsOf(text, std::move(words), lastWordMayGrow));
}

}  // namespace jorvalen::SuggestionFilters
