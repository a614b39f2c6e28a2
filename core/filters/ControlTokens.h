// Chat-template control tokens, invisible characters and echoes of the prompt's own wording in
// model continuations.
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include <vector>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// True when the last two words of the last sentence of `prefixTail`, followed by the suggestion
/// `text`, end in four or more words that begin the heading the prompts put before the typed text
/// ('about this part' + 'of my writing'). False when `prefixTail` has no words.
bool continuesPromptScaffold(const Text& text, const Text& prefixTail);

/// The last two words of the last sentence of `prefixTail` joined by a space ("" when it has no
/// words): all the scaffold test reads of the typed text.
Text scaffoldLead(const Text& prefixTail);
/// `continuesPromptScaffold` with the lead of the typed text already worked out.
bool continuesPromptScaffoldAfter(const Text& text, const Text& lead);

namespace detail {
/// The compiled, case-insensitive control-token expression (absent when it failed to compile).
const Regex& controlTokenPattern();
}  // namespace detail

}  // namespace jorvalen::SuggestionFilters
