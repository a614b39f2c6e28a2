// Spelling checks on suggestions: words broken or glued at the caret, non-words brought in, and
// the word ending that may be shown in the middle of a line.
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// True when `joined` is a preferred completion of `partial` followed by 1 or 2 more characters that
/// are not an inflection ending ("s", "es", "ed", "d", "er", "ly"). Compared lowercased; no dictionary.
bool gluesNextWordOntoCommonWord(const Text& joined, const Text& partial,
                                 const std::vector<Text>& rankedSuffixes);

/// True when the suggestion brings in a lowercase word the dictionary does not know, a vowel-less
/// English word, or stray single letters. With `attachesToPartial`, a first word glued to the caret is
/// the rest of the typed word and is not judged. False without a dictionary for `language`.
bool hasMisspelledNewWord(const Text& suggestion, bool attachesToPartial,
                          const std::optional<Text>& language);

/// True when a run of at least 15 letters switches from lowercase to uppercase (words run together in
/// camel case), the partial word included when the suggestion attaches to it. False whenever
/// `prefixTail` itself holds such a switch.
bool looksLikeGluedWords(const Text& suggestion, const Text& partial, const Text& prefixTail);

/// Whether the typed text itself switches from lowercase to uppercase inside a word.
bool typedTextSwitchesCase(const Text& prefixTail);
/// `looksLikeGluedWords` with the test of the typed text already made.
bool looksLikeGluedWordsAfter(const Text& suggestion, const Text& partial, bool typedSwitchesCase);

/// In English (any region), for a suggestion that starts a new word after a typed fragment: true when
/// the fragment is a lowercase non-word, or the new word's head is no word alone nor joined to it.
bool looksLikeDetachedNonWordHead(const Text& suggestion, const Text& partial,
                                  const std::optional<Text>& language);

/// Whether a remainder of text may be shown after `liveTextUpToCaret`: all the checks above at once.
bool isShowableRemainder(const Text& remainder, const Text& liveTextUpToCaret,
                         const std::optional<Text>& language);

}  // namespace jorvalen::SuggestionFilters
