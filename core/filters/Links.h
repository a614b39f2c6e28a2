// Invented web addresses, domain names and e-mail addresses in generated text, and the words
// before them that may still be shown.
#pragma once

#include <optional>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// True when `text` holds a web address, a scheme ("ftp://"), the word "http"/"https"/"www",
/// "www." anywhere, a dotted name whose last label has two or more letters ('end.Then' counts)
/// or an e-mail address. False for "".
bool containsGeneratedLink(const Text& text);

/// The text before the first generated link, trailing whitespace and punctuation removed, when
/// its last word is a pointer word ('here', 'below', 'këtu' ...) and it holds no link itself.
/// Absent otherwise, also when `text` holds no link.
std::optional<Text> safePrefixBeforeGeneratedLink(const Text& text);

/// Whether every expression of the link rules compiled.
bool linkPatternsCompile();

}  // namespace jorvalen::SuggestionFilters
