// What a desktop front end needs to draw a suggestion by the caret: inline or in a pop-down, cut
// into display words it can accept one at a time, and what the user typed between two looks at
// the field. Carets are UTF-16 offsets from the host and may lie anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filters/DisplayWord.h"
#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// Where a suggestion is drawn.
enum class SuggestionPlacement {
    inline_,  ///< in the text after the caret (the case "inline"; the word is taken)
    popdown,  ///< apart from the text: visible text follows the caret on its line
};

/// `popdown` exactly when a visible character follows the caret before the next line break;
/// whitespace and invisible formatting marks do not count. A caret at or past the end is `inline`,
/// a negative one reads from the start, and one inside a surrogate pair from the pair's start.
SuggestionPlacement suggestionMode(const Text& value, int64_t caretLocation);

/// The display words of `raw`, in order: runs without whitespace, a sentence end ("." "!" "?")
/// split off a plain word as a word of its own, "," ";" ":" moved into the separator, and every
/// whitespace run reduced to " ", "\n" or "\n\n" (the last word's separator without its
/// whitespace). Empty when `raw` holds no word.
std::vector<Word> tokenizeIntoWords(const Text& raw);

/// The same words, the first marked as attached when it continues `partial`: `raw` starts with a
/// letter or a number, unless the dictionary knows `partial` and the first word's leading letters
/// as words of their own but not joined. Never attached without a partial word.
std::vector<Word> tokenizeIntoWords(const Text& raw, const Text& partial);

/// The first display word of a suggestion and the rest of it as text.
struct FirstWord {
    Word word;
    Text remainder;  ///< the other words' rendered texts joined; "" for a single word
};
/// None when `raw` holds no word.
std::optional<FirstWord> extractFirstWord(const Text& raw);

/// The word typed just before the caret: the scalars back to the last whitespace or punctuation
/// (apostrophes and hyphens included). None for an empty word, a caret at the start (or before it)
/// or inside a surrogate pair; a caret past the end reads from the end.
std::optional<Text> currentWord(const Text& text, int64_t caretLocation);

/// The leading spaces and tabs of `text`, then its first word up to whitespace or a line break,
/// then, with `includeTrailingSpace` and when something follows, one space.
Text firstWord(const Text& text, bool includeTrailingSpace);

/// The character added at the end when `newer` is `older` plus exactly one character; else none.
std::optional<Text> detectAppendedChar(const Text& older, const Text& newer);

/// What `newer` adds after `older` (UTF-16 units); none when it is not longer and does not begin
/// with `older`, or when the two split a surrogate pair between them.
std::optional<Text> detectAppendedString(const Text& older, const Text& newer);

// ---- Steps of the helpers (not for callers outside the filters) ----

/// U+200B..U+200F, U+202A..U+202E, U+2060..U+2064, U+FEFF and every other format (Cf) scalar.
bool isInvisibleFormatting(UChar32 scalar);

}  // namespace jorvalen::SuggestionFilters
