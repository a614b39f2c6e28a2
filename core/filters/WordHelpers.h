// The shared word helpers: the word being typed at the caret, word counts, cutting back to the
// last whole word, the endings offered for a partial word and the first break of a kind.
// The completion engine's type forwards its static word helpers here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::WordHelpers {

/// Kinds of break `breakOffset` finds.
enum class BreakLevel { word, sentence, paragraph };

/// First break of `level` in `text`, in characters from its start, or none.
/// word: the first whitespace; sentence: just after ".", "!" or "?" plus one whitespace;
/// paragraph: just after the first "\n\n".
std::optional<int64_t> breakOffset(BreakLevel level, const Text& text);

/// The word fragment ending `prefix` (letters, numbers and apostrophes, ending in a letter or
/// number), or "" when the text does not end inside a word.
Text trailingPartialWord(const Text& prefix);

/// Number of whitespace-separated words.
int64_t wordCount(const Text& text);

/// Words already finished: the last word counts only when whitespace follows it.
int64_t completedWordCount(const Text& text);

/// A text that only grows, with its character count and `completedWordCount` kept up to date in
/// time linear in what is appended. A character split over two appends (a surrogate pair, a letter
/// and its combining mark) is counted once.
class GrowingText {
  public:
    void append(const Text& more);
    const Text& text() const { return text_; }
    /// User-perceived characters.
    int64_t characters() const;
    /// `completedWordCount(text())`.
    int64_t completedWords() const;

  private:
    struct Scan {
        int64_t count = 0;
        bool endsInWord = false;
    };
    Text text_;
    int32_t openStart_ = 0;          // start of the characters the next append may still change
    int64_t settledCharacters_ = 0;  // characters before openStart_
    Scan settled_;                   // the word scan of the characters before openStart_
    std::vector<bool> openSpaces_;   // whether each open character is white space (one or two)
};

/// The text, or the text cut before its last word when that word looks unfinished.
Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language);

/// At most 8 endings to append to `partial`, or none when it should not be completed.
std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                        const std::optional<Text>& language);

}  // namespace jorvalen::WordHelpers
