// Whether and how the partial word at the caret is completed, and the dictionary entry points
// every spelling rule goes through (`spellingLanguage` here, `isDictionaryWord`).
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// The dictionary's own tag for `language`, or none (no dictionary, absent or unknown language).
std::optional<Text> spellingLanguage(const std::optional<Text>& language);

/// Whether `word`, runs of letters joined by single apostrophes ("s’do", "t'i"), is a word of the
/// dictionary of `language`. Dictionaries write elisions with the ASCII apostrophe, so a
/// typographic one is asked as one. False for a word without an apostrophe, with anything but
/// letters and apostrophes, with an apostrophe at either end or two in a row, and when the
/// dictionary gives no answer.
bool isDictionaryElision(const Text& word, const std::optional<Text>& language);

/// At most `limit` endings of `partial` from the English table, memoised; empty for other languages.
std::vector<Text> preferredWordCompletionSuffixes(const Text& partial, const std::optional<Text>& language,
                                                  int64_t limit = 8);

/// Whether `suggestion`, appended directly to `partial`, completes a certain or known word.
bool isTrustedWordCompletion(const Text& suggestion, const Text& partial, const Text& prefix,
                             const std::optional<Text>& language);

/// How often the word-completion cache answered or missed since the process started, so
/// that its memoisation can be observed.
struct WordCompletionCacheStats {
    int64_t hits = 0;
    int64_t misses = 0;
};
WordCompletionCacheStats wordCompletionCacheStats();

}  // namespace jorvalen::SuggestionFilters
