// Repetition loops inside a continuation: a small model that runs out of ideas writes the same
// few words again and again ("is a is a", "too close too close").
// Internal to the filters: the chains call it before the word cap, which would hide the repeat.
#pragma once

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// Whether a run of two or three words comes again right after itself, one word stands three
/// times in a row, or a run of four to eight words stands three times in a row (caseless,
/// canonically equal; punctuation between the words is ignored). A doubled single word ("very
/// very", "had had") is not a loop. Words are the root locale's word breaks, so a script written
/// without spaces is judged by its words too, and also the pieces between blanks that hold a
/// letter or number, so a unit such as "combination Control+Alt+Backspace" is two words. With
/// `lastWordMayGrow`, a word that reaches the end of the text is left out: a stream may still add
/// to it.
bool looksLikeWordLoop(const Text& text, bool lastWordMayGrow = false);

}  // namespace jorvalen::SuggestionFilters
