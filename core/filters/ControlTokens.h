// Chat-template control tokens, invisible characters and echoes of the prompt's own wording in
// model continuations.
#pragma once

#include <vector>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// `raw` without the invisible characters U+FFFD, U+FFFC, U+FEFF, U+200B, U+200C and U+200D where
/// one forms a character of its own (a joiner inside an emoji sequence stays), cut before the
/// earliest bracketed control token or literal marker, found in any case and also inside words.
/// Not trimmed: 'done end_of_text' gives 'done '. "" when nothing precedes the first marker.
/// Returns `raw` unchanged, without copying or searching further, when it holds none of "<", "_",
/// "|", the six invisible characters, and no "endoftext" in any case. Scrubbing twice changes nothing.
Text scrubControlTokens(const Text& raw);

/// The 17 marker texts the scrubber cuts at, in their fixed order. Decoding also stops at them.
const std::vector<Text>& literalControlMarkers();

/// True when the whole of `raw`, trimmed, looks like the unfinished start of a literal marker
/// ('<|im', '<st', 'start_', 'endoft'). Judges the entire text: 'Hello <|im' is false, and so are
/// '<', '<|' and short ordinary words such as 'end' or 'eos'.
bool isDanglingControlTokenPrefix(const Text& raw);

/// True when `text`, lowercased, folded and reduced to its letter-and-number runs joined by single
/// spaces, contains one of the prompt's leak phrases, or ends in three or more words that begin one
/// (the last word may be cut short: 'keep your sentences', 'the part of my wri'). False for "".
bool looksLikePromptLeak(const Text& text);

/// True when the last two words of the last sentence of `prefixTail`, followed by the suggestion
/// `text`, end in four or more words that begin the heading the prompts put before the typed text
/// ('about this part' + 'of my writing'). False when `prefixTail` has no words.
bool continuesPromptScaffold(const Text& text, const Text& prefixTail);

namespace detail {
/// The compiled, case-insensitive control-token expression (absent when it failed to compile).
const Regex& controlTokenPattern();
}  // namespace detail

}  // namespace jorvalen::SuggestionFilters
