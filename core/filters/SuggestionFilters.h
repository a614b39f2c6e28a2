// The filter chain: a raw model continuation in, the text to show after the caret out.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// Runs every filter in its fixed order over `raw` and returns the text to insert after the caret,
/// or "" when the continuation is rejected. `partial` is the word fragment at the caret ("" when the
/// caret is not inside a word), `prefixTail` the text before the caret (or its tail), `language` the
/// pinned language, and `maxWords` the word limit (0 or less: none).
Text clean(const Text& raw, const Text& partial, const Text& prefixTail, const std::optional<Text>& language,
           int64_t maxWords);

}  // namespace jorvalen::SuggestionFilters
