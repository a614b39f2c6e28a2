// Yes/no tests that recognise garbage in a continuation that has already been scrubbed and
// trimmed: loops and symbol runs, a retyped word, an answer to the user's own question, code,
// markup, digit runs and a chat composer's help text. Each is pure; true means reject, except
// for isUsefulPunctuationOnly and the two character tests.
#pragma once

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// The six marks that attach to the word before them: ".", ",", "!", "?", ";", ":".
const TextSet& attachablePunct();

/// True when `character` (one user-perceived character) is one of `attachablePunct()`.
bool isClosingPunctuation(const Text& character);

/// True when some scalar of `character` has Emoji_Presentation, or has Emoji and lies above
/// U+238C (so digits, "#", "*", "©", "®" and "™" are not emoji).
bool isEmojiCharacter(const Text& character);

/// True when one token repeats three times in a row (case-sensitive), or when symbols, a single
/// repeated character or emoji dominate the text. False for "".
bool looksLikeJunk(const Text& suggestion);

/// True when the prefix ends in whitespace after a word of 2 or more letters or numbers and the
/// suggestion's first word is a longer word starting with it ('stor ' then 'store'), ignoring
/// case. False when `rawBeganWithSeparator` (the model itself began with whitespace).
bool looksLikeFalseStart(const Text& suggestion, const Text& prefix, bool rawBeganWithSeparator = false);

/// True when the prefix ends with "?" and the suggestion opens with an answer ('Yes', 'it is',
/// 'I don't' ...).
bool looksLikeAnswerToOwnQuestion(const Text& suggestion, const Text& prefixTail);

// The tests below are for the filter chain only.

/// True when more than 15 % of the suggestion's characters are code punctuation while under
/// 5 % of a non-empty prefix's are.
bool looksLikeCodeInProse(const Text& suggestion, const Text& prefix);

/// True when the suggestion has 5 or more number characters making up more than 30 % of its
/// letters and numbers, while under 10 % of the prefix's are numbers.
bool looksLikeNumericNoise(const Text& suggestion, const Text& prefix);

/// True when the suggestion opens an HTML-like tag, a Markdown link, reference or footnote,
/// quotes code with "`", or has more than one tag character per five letters.
bool looksLikeMarkupTags(const Text& suggestion);

/// True when the suggestion is a composer's "shift + return to add a new line" help text.
bool looksLikeComposerChrome(const Text& suggestion);

/// True when the suggestion, without whitespace, is exactly one of ".", "!", "?", ",", ";", ":"
/// or the same mark as another script writes it ("。", "，", "！", "؟", "،", "।" ...: Unicode's
/// terminal punctuation), and the prefix does not already end with that mark (whitespace after it
/// ignored).
bool isUsefulPunctuationOnly(const Text& suggestion, const Text& prefixTail);

/// What the question, code and numeric-noise tests need of the typed text, worked out once for
/// every candidate of a caret.
struct ProsePrefix {
    bool endsInQuestion = false;  ///< ends with "?" (whitespace after it ignored)
    bool readsAsProse = false;    ///< not empty, and under 5 % of its characters are code punctuation
    bool fewDigits = false;       ///< under 10 % of its letters and numbers are numbers
};
ProsePrefix prosePrefix(const Text& prefix);

/// The three tests against a prepared prefix; the same answers as with the prefix itself.
bool looksLikeAnswerToOwnQuestion(const Text& suggestion, const ProsePrefix& prefix);
bool looksLikeCodeInProse(const Text& suggestion, const ProsePrefix& prefix);
bool looksLikeNumericNoise(const Text& suggestion, const ProsePrefix& prefix);

/// Whether every expression of the reject tests compiled.
bool rejectPatternsCompile();

}  // namespace jorvalen::SuggestionFilters
