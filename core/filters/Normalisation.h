// Repairs a continuation before it is shown after the caret: the whitespace at its ends, the
// space in front of it, dashes, simple inline markup, a lone lowercase "i", two digit-for-letter
// misreadings of screen text and a lowercase sentence start. None of these rejects a text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

class Regex;

namespace SuggestionFilters {

/// The text without its trailing whitespace characters (newlines included); a space carrying a
/// combining mark is one such character and goes whole.
Text withoutTrailingWhitespace(const Text& text);

/// The text without trailing whitespace and newlines, and with a leading run of them replaced by
/// one space. A text made only of whitespace becomes "".
Text trimPreservingLeadingSeparator(const Text& text);

/// The text with matching pairs of simple tags (<b>x</b>) replaced by their content, in one pass;
/// unchanged when it holds no "<" or when any "<" or ">" would be left (all or nothing).
Text stripSimpleInlineMarkup(const Text& text);

/// Em and en dashes turned into "-" between digits and into ", " elsewhere (with the whitespace
/// around them), without a leading ", "; unchanged when the text holds neither dash.
Text normalizeDashes(const Text& text);

/// Capitalises every "i" that has no letter or number right before or after it. With
/// `midWordHead`, an "i" at the very start is kept: it ends the word being typed.
Text capitalizeStandaloneI(const Text& text, bool midWordHead = false);
/// The same, capitalising only the "i"s for which `isPronoun` (given the offset in `text`) holds.
Text capitalizeStandaloneI(const Text& text, bool midWordHead, const std::function<bool(int32_t)>& isPronoun);

/// Repairs "1" read for "I" before a contraction or a common verb, and "1n" read for "In".
Text fixCommonOCRMisreads(const Text& text);

/// The continuation with its first letter uppercased when it starts a sentence: the last
/// character of `prefixTail` other than space and tab is absent, ".", "!", "?" or a line feed.
/// Opening quotes, brackets, spaces and tabs before the letter are skipped.
Text capitalizeSentenceStart(const Text& text, const Text& prefixTail);

/// The lines of screen-recognised text that read as prose (mostly letters, two words or twelve
/// characters), each without a trailing clock time and check marks, joined by line feeds.
Text filterOCRProseLines(const Text& text);

// ---- Steps of the filter chain (not for callers outside the filters) ----

/// Whether the continuation's first characters continue `partial`, the word fragment at the caret,
/// as one word rather than starting a new word. False for an empty fragment or a continuation
/// that does not start with a letter or a number. The pinned language judges, else the language
/// of `prefixTail`; with neither, or where that language's dictionary does not read the two as
/// two words, the continuation is taken as written (no blank goes inside a word).
bool continuationAttachesToPartial(const Text& text, const Text& partial, const Text& prefixTail,
                                   const std::optional<Text>& language);

/// What the attachment test needs of the caret alone, worked out once for every candidate.
struct PartialAttachment {
    std::optional<Text> language;           ///< pinned, else the typed text's own; none: no dictionary
    bool albanian = false;                  ///< the language is Albanian (any region or case)
    bool albanianWordStart = false;         ///< Albanian, and the fragment is a 1-2 letter non-word
    bool prefersCompletion = false;         ///< the fragment should be completed rather than end a word
    std::optional<Text> certainCompletion;  ///< the certain completion, lowercased, when there is one
};
PartialAttachment partialAttachment(const Text& partial, const Text& prefixTail,
                                    const std::optional<Text>& language);

/// `continuationAttachesToPartial` with the caret's part already worked out (`caret` made from
/// the same `partial`).
bool continuationAttachesToPartial(const Text& text, const Text& partial, const PartialAttachment& caret);

/// The continuation with a leading whitespace run turned into one space ("" when nothing else is
/// left), or with one space added when the caret's last character needs one before it.
/// `midWord`: the continuation continues the word being typed, so it gets no space.
Text normalizeLeadingWhitespace(const Text& text, const Text& prefixTail, bool midWord);

/// Whether a space must stand between `prefixLast` and `suggestionFirst` (two characters): the
/// continuation starts with a letter or number and the caret follows a letter, number or one of
/// , ; : . ! ? ) ] } " ”.
bool needsLeadingSpace(const Text& prefixLast, const Text& suggestionFirst);

/// Every expression these rules keep, by name (a null pointer never occurs; an expression that
/// failed to build reports !valid()).
std::vector<std::pair<const char*, const Regex*>> normalisationExpressions();

}  // namespace SuggestionFilters
}  // namespace jorvalen
