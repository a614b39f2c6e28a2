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

/// What the chain needs of one caret, made once per request and shared by every candidate of it.
class CaretContext {
  public:
    CaretContext(Text partial, Text prefixTail, std::optional<Text> language, int64_t maxWords);

    const Text& partial() const { return partial_; }
    const Text& prefixTail() const { return prefixTail_; }
    const std::optional<Text>& language() const { return language_; }
    int64_t maxWords() const { return maxWords_; }

  private:
    Text partial_;
    Text prefixTail_;
    std::optional<Text> language_;
    int64_t maxWords_;
};

/// `clean` for one candidate of the request `caret` was made for; same result as the long form.
Text clean(const Text& raw, const CaretContext& caret);

}  // namespace jorvalen::SuggestionFilters
