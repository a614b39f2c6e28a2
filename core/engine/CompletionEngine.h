// The completion engine's type. For now it carries the shared word helpers, which are static,
// use nothing of an instance and live with the filters (filters/WordHelpers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filters/WordHelpers.h"
#include "platform/Text.h"

namespace jorvalen {

class CompletionEngine {
  public:
    using BreakLevel = WordHelpers::BreakLevel;

    /// See `WordHelpers::breakOffset`.
    static std::optional<int64_t> breakOffset(BreakLevel level, const Text& text) {
        return WordHelpers::breakOffset(level, text);
    }

    /// See `WordHelpers::trailingPartialWord`.
    static Text trailingPartialWord(const Text& prefix) { return WordHelpers::trailingPartialWord(prefix); }

    /// See `WordHelpers::wordCount`.
    static int64_t wordCount(const Text& text) { return WordHelpers::wordCount(text); }

    /// See `WordHelpers::completedWordCount`.
    static int64_t completedWordCount(const Text& text) { return WordHelpers::completedWordCount(text); }

    /// See `WordHelpers::trimmedToLastWholeWord`.
    static Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language) {
        return WordHelpers::trimmedToLastWholeWord(text, language);
    }

    /// See `WordHelpers::preferredWordSuffixes`.
    static std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                                   const std::optional<Text>& language) {
        return WordHelpers::preferredWordSuffixes(prefix, partial, language);
    }
};

}  // namespace jorvalen
