// Cuts a continuation into shape: before a punctuation stutter, a list marker or a template
// placeholder, after its first sentence, at the word limit, before an unfinished last word and
// before trailing words that may not end a phrase. A rule that leaves "" lets the chain reject.
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

class Regex;

namespace SuggestionFilters {

/// When the typed text ends in "," ";" or ":" and the continuation starts with one of , . ; : ! ?,
/// the continuation without its leading marks and whitespace, behind one space ("" when nothing
/// is left); otherwise the continuation unchanged.
Text droppingPunctuationAfterTypedMark(const Text& text, const Text& prefixTail);

/// The text before its first list marker ("- ", "* ", "• ", "1. ", "2) "), trimmed. A numbered
/// marker after a letter or comma and before an uppercase letter or the end reads as prose.
Text truncateBeforeListMarker(const Text& text, const Text& prefixTail = Text());

/// The text before its first template placeholder ("<your name>", "<a@b>"), trimmed; unchanged
/// when it holds none.
Text truncateBeforePlaceholder(const Text& text);

/// The text up to and including the mark that ends its first sentence (a ".", "!" or "?" that is
/// no abbreviation, followed by whitespace and then a letter, a number or the end).
Text truncateAfterFirstSentence(const Text& text);

/// Whether the full stop at character `index` of `chars` belongs to an abbreviation: an initial,
/// a known title or short form, "no." before a number, "st." before an uppercase character.
bool periodIsAbbreviation(const text::GraphemeList& chars, int64_t index);

/// The text before its word number `max` + 1 (words are runs without whitespace), with the
/// leading separator kept; unchanged when it has at most `max` words or `max` <= 0.
Text capWords(const Text& text, int64_t max);

/// The text without a visibly unfinished last word: a hyphenated stem ("well-") or a bare hour
/// after another word ("at 10:"); otherwise unchanged.
Text droppingUnfinishedTail(const Text& text);

/// The text with trailing words removed while its last folded token is in `words` and it ends
/// in a letter; "" when the only word left is one of them.
Text trimTrailingWords(const Text& text, const TextSet& words);

/// Every expression these rules keep, by name (an expression that failed to build reports !valid()).
std::vector<std::pair<const char*, const Regex*>> truncationExpressions();

}  // namespace SuggestionFilters
}  // namespace jorvalen
