// Invented web addresses, domain names and e-mail addresses in generated text, and the words
// before them that may still be shown: the check that the link rules' expressions compiled.
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// Whether every expression of the link rules compiled.
bool linkPatternsCompile();

}  // namespace jorvalen::SuggestionFilters
