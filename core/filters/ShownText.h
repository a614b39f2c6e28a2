// How a suggestion meets the text typed before the caret: no blank after typed whitespace, no
// mark that closes the word before it after one. Internal to the filters; other subsystems call
// `shownAfterTypedText` in SuggestionFilters.h.
#pragma once

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// `text` without the characters that show nothing by themselves (`text::isDefaultIgnorable`:
/// U+200E, U+2060, U+00AD ...) among its leading whitespace: at the start of a suggestion they
/// mean nothing, and every later step would take one for the suggestion's first character (a
/// word of its own, a letter not to capitalise). Whitespace and everything after the first
/// visible character stay.
Text withoutLeadingInvisibles(const Text& text);

/// True when the last character of `prefixTail` that shows something is whitespace (a blank, a
/// tab, a line break including CRLF, a no-break space ...): characters that show nothing by
/// themselves (`text::isDefaultIgnorable`, such as U+200E) after it are looked past. False for "".
bool endsInTypedWhitespace(const Text& prefixTail);

/// `text` without its leading whitespace, and without the characters that show nothing by
/// themselves among it, when `prefixTail` ends in whitespace (the typed text already separates
/// the two); unchanged otherwise.
Text withoutBlankAfterTypedWhitespace(const Text& text, const Text& prefixTail);

/// True when `prefixTail` ends in whitespace and the first character of `text` that is neither
/// whitespace nor invisible closes what stands before it: terminal punctuation in any script
/// (, . ; : ! ? 。 ， ، ؟ ...), a closing bracket or a closing quote (” » ›), or a mark that may
/// open or close (’ ' ") followed by whitespace or nothing, so beginning no word ('’cause' is
/// kept). Shown after the typed blank it would stand alone ('tomorrow , so').
bool opensWithClosingPunctuationAfterTypedWhitespace(const Text& text, const Text& prefixTail);

}  // namespace jorvalen::SuggestionFilters
