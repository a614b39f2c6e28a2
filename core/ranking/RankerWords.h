// Language gates and word folding shared by the ranker's text rules.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::RankerWords {

/// How many conversations and instruction texts the ranker keeps its work for between requests:
/// both stay the same while the user types, and a host switches between a few windows and writing
/// styles at most (a long conversation's work is large).
inline constexpr size_t kKeptRequestTexts = 4;

/// English rules apply when no language is pinned or it is English whatever its region ("en-US").
bool passesEnglishGate(const std::optional<Text>& language);

/// Albanian rules apply when the language is Albanian whatever its region ("sq-XK").
bool passesAlbanianGate(const std::optional<Text>& language);

/// The text lowercased with its diacritics removed, under the fixed locale "en_US_POSIX".
Text folded(const Text& text);

/// True when `word` equals one of `words` exactly.
inline bool isOneOf(const Text& word, std::initializer_list<std::u16string_view> words) {
    for (std::u16string_view candidate : words) {
        if (word.compare(candidate.data(), static_cast<int32_t>(candidate.size())) == 0) return true;
    }
    return false;
}

/// A letter or the apostrophe U+0027: the characters of the commitment rules' words.
inline bool isLetterOrApostrophe(UChar32 c) {
    return text::isLetter(c) || c == u'\'';
}

/// Maximal runs of letters and the apostrophe U+0027 (every other character separates).
std::vector<Text> letterApostropheRuns(const Text& text);

}  // namespace jorvalen::RankerWords
