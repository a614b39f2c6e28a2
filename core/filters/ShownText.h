// How a suggestion meets the text typed before the caret: no blank after typed whitespace, no
// mark that closes the word before it after one. Internal to the filters; other subsystems call
// `shownAfterTypedText` in SuggestionFilters.h.
#pragma once

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// True when the last character of `prefixTail` is whitespace (a blank, a tab, a line break
/// including CRLF, a no-break space ...). False for "".
bool endsInTypedWhitespace(const Text& prefixTail);

/// `text` without its leading whitespace when `prefixTail` ends in whitespace (the typed text
/// already separates the two); unchanged otherwise.
Text withoutBlankAfterTypedWhitespace(const Text& text, const Text& prefixTail);

/// True when `prefixTail` ends in whitespace and the first character of `text` that is not
/// whitespace closes what stands before it: terminal punctuation in any script (, . ; : ! ?
/// 。 ， ، ؟ ...), a closing bracket or a closing quote (” » ›; not ’, which also begins
/// elisions). Shown after the typed blank it would stand alone ('tomorrow , so').
bool opensWithClosingPunctuationAfterTypedWhitespace(const Text& text, const Text& prefixTail);

}  // namespace jorvalen::SuggestionFilters
