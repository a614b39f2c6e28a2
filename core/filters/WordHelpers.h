// The shared word helpers: the word being typed at the caret, word counts, cutting back to the
// last whole word, the endings offered for a partial word and the first break of a kind.
// The completion engine's type forwards its static word helpers here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::WordHelpers {

/// Kinds of break `breakOffset` finds.
enum class BreakLevel { word, sentence, paragraph };

/// First break of `level` in `text`, in characters from its start, or none.
/// word: the first whitespace; sentence: just after ".", "!" or "?" plus one whitespace;
/// paragraph: just after the first "\n\n".
std::optional<int64_t> breakOffset(BreakLevel level, const Text& text);

/// The word fragment ending `prefix` (letters, numbers and apostrophes, ending in a letter or
/// number), or "" when the text does not end inside a word.
Text trailingPartialWord(const Text& prefix);

/// Number of whitespace-separated words.
int64_t wordCount(const Text& text);

/// Words already finished: the last word counts only when whitespace follows it.
int64_t completedWordCount(const Text& text);

/// The text, or the text cut before its last word when that word looks unfinished.
Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language);

/// At most 8 endings to append to `partial`, or none when it should not be completed.
std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                        const std::optional<Text>& language);

}  // namespace jorvalen::WordHelpers
