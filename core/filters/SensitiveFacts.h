// Abstaining where only the user can know the value (a PIN, a password, an amount being typed),
// and recognising an address or domain name being typed at the caret.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// True when the current line of `prefix` (the text after its last newline) announces or
/// prompts for a private value ('My PIN is', 'Password:') or is typing an amount ('The total
/// is 12'). English and Albanian words, compared without case or diacritics. False for "".
bool shouldAbstainFromSensitiveFact(const Text& prefix);

/// True when the whitespace-delimited token ending at or before `caretLocation` (UTF-16 code
/// units, clamped into the text) has 3 or more characters and holds "@" or "://", begins with
/// "www.", or ends in a dot followed by 2 or more letters.
bool typingFactualToken(const Text& text, int64_t caretLocation);

}  // namespace jorvalen::SuggestionFilters
