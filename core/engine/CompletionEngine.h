// The completion engine's type. For now it carries the shared word helpers, which are static
// and use nothing of an instance.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

class CompletionEngine {
  public:
    /// Kinds of break `breakOffset` finds.
    enum class BreakLevel { word, sentence, paragraph };

    /// First break of `level` in `text`, in characters from its start, or none.
    /// word: the first whitespace; sentence: just after ".", "!" or "?" plus one whitespace;
    /// paragraph: just after the first "\n\n".
    static std::optional<int64_t> breakOffset(BreakLevel level, const Text& text);

    /// The word fragment ending `prefix` (letters, numbers and apostrophes, ending in a letter or
    /// number), or "" when the text does not end inside a word.
    static Text trailingPartialWord(const Text& prefix);

    /// Number of whitespace-separated words.
    static int64_t wordCount(const Text& text);

    /// Words already finished: the last word counts only when whitespace follows it.
    static int64_t completedWordCount(const Text& text);

    /// The text, or the text cut before its last word when that word looks unfinished.
    static Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language);

    /// At most 8 endings to append to `partial`, or none when it should not be completed.
    static std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                                   const std::optional<Text>& language);
};

}  // namespace jorvalen
