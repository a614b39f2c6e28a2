// One word of a suggestion as a desktop front end shows it: its text, what follows it, how much
// of it the user has typed and how it is marked. The caret helpers cut suggestions into these.
// Not the autocorrect word record (`CorrectionPolicy::Word`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Text.h"

namespace jorvalen {

/// A display word: a plain value, compared and hashed field by field in declaration order. Texts
/// compare by canonical equivalence; lengths count user-perceived characters of `body`.
struct Word {
    /// The tint drawn behind a word.
    enum class BackdropTint { correctionGreen, strikethroughRed, neutral };

    /// The part of a word that differs and is marked, as a range of characters; the front end's.
    struct PartialDiff {
        enum class Kind { front, middle, tail };
        Kind kind = Kind::front;
        int64_t location = 0;
        int64_t length = 0;
        bool operator==(const PartialDiff&) const = default;
    };

    /// Stores every value unchanged; a negative `userPortionLength` reads as 0 in the derived texts.
    explicit Word(Text body, Text trailingSeparator = Text(u' '), int64_t userPortionLength = 0,
                  bool strikethrough = false, std::optional<BackdropTint> backdrop = std::nullopt,
                  std::optional<PartialDiff> partialDiff = std::nullopt, int64_t firstWordLength = 0,
                  bool attachesToPriorWord = false);

    Text body;                      ///< the word, without whitespace (possibly a lone punctuation mark)
    Text trailingSeparator;         ///< " ", "\n", "\n\n", "", or a mark followed by one of these
    int64_t userPortionLength = 0;  ///< leading characters of `body` already typed
    bool strikethrough = false;
    std::optional<BackdropTint> backdrop;
    std::optional<PartialDiff> partialDiff;
    int64_t firstWordLength = 0;       ///< kept for the front end; no rule here sets or reads it
    bool attachesToPriorWord = false;  ///< continues the word before it (the partial word, for a first word)

    /// `body` followed by `trailingSeparator`.
    Text rendered() const;
    /// What completes the word after the typed part: `body` without its first `userPortionLength`
    /// characters (clamped to the body), then the separator; the separator alone once all is typed.
    Text insertableSuffix() const;
    /// What is drawn after the typed part: like `insertableSuffix`, but "" once the typed part has
    /// run past the body.
    Text ghostSlice() const;

    bool operator==(const Word& other) const;
};

/// The tint's name, its raw value ("correctionGreen", "strikethroughRed", "neutral").
Text rawValue(Word::BackdropTint tint);
/// The tint whose raw value is exactly `raw` (case-sensitive, whole text), or none.
std::optional<Word::BackdropTint> backdropTint(const Text& raw);

/// Hashes the eight fields in order: texts in NFC (so equal words hash alike), an absent optional
/// apart from every value, a tint as its raw value, a difference as its case number then its range.
struct WordHash {
    size_t operator()(const Word& word) const;
};

}  // namespace jorvalen
