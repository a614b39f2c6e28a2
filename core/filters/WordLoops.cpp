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

bool runRepeatsAt(const std::vector<Text>& words, size_t at, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (words[at + i] != words[at + length + i]) return false;
    }
    return true;
}

}  // namespace

bool looksLikeWordLoop(const Text& text, bool lastWordMayGrow) {
    std::vector<TextRange> ranges = text::wordRanges(text);
    if (lastWordMayGrow && !ranges.empty() && ranges.back().end() == text.length()) ranges.pop_back();
    std::vector<Text> words;
    words.reserve(ranges.size());
    for (const TextRange& r : ranges) words.push_back(text::lowercasedComposed(text::viewOf(text, r)));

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
    return false;
}

}  // namespace jorvalen::SuggestionFilters
