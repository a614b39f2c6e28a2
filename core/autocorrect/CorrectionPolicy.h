// Autocorrect rules: which recent words the host's spell checker should look at, which of its
// languages to use, whether a guess may replace a typed word, and the edit that puts it in place.
// Lengths and limits count user-perceived characters; offsets sent to the host count UTF-16 code
// units and carry their own type, `Utf16Units`, so the two cannot be mixed up.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::CorrectionPolicy {

/// An offset or length in UTF-16 code units, the unit of the host's caret positions.
struct Utf16Units {
    int64_t value = 0;
    auto operator<=>(const Utf16Units&) const = default;
};

/// One completed word near the caret.
struct Word {
    /// The word exactly as it stands in the text.
    Text text;
    /// Offset of its first unit in `before` followed by `after`.
    Utf16Units start;
    /// Its length; may reach past the caret when the word runs on into `after`.
    Utf16Units length;
    bool operator==(const Word&) const = default;
};

/// The edit that puts a correction in place: delete `backward` units before the caret and
/// `forward` units after it, then insert `text` at the caret.
struct Replacement {
    Utf16Units backward;
    Utf16Units forward;
    Text text;
    bool operator==(const Replacement&) const = default;
};

/// The completed words of 3 to 64 characters, without numbers, that start in the 64 units before
/// the caret, most recent first, at most 4. The word ending exactly at the caret is left out
/// while nothing follows the caret (it is still being typed); words starting at or after the
/// caret are never reported.
std::vector<Word> words(const Text& before, const Text& after);

/// The first available tag equal to the request, or starting with it followed by "_" or "-",
/// both lowercased; returned in its own case. Absent for an absent or empty request or no match.
std::optional<Text> checkerLanguage(const std::optional<Text>& requested, const std::vector<Text>& available);

/// True when `corrected` may replace `original`: the typed word has at least 3 characters and
/// differs (case counts); a 3-character word also needs a caseless edit distance below 3.
bool permitsGuess(const Text& original, const Text& corrected);

/// True when `corrected` looks like a fix of the same word: both non-empty, same first
/// character ignoring case, only letters and apostrophes, lengths within 1 character.
bool plausibleCurrentWordFix(const Text& original, const Text& corrected);

/// Levenshtein distance in characters (insertion, deletion, substitution; no transposition).
int64_t editDistance(const Text& source, const Text& target);

/// The edit that replaces the typed word at the caret with its correction: the word ending
/// `before`, the word followed by 1 to 4 blanks (kept after the correction), or the word split
/// by the caret (longest left part first). Absent when either word is empty or the typed word is
/// not found there.
std::optional<Replacement> replacement(const Text& before, const Text& after, const Text& original,
                                       const Text& corrected);

}  // namespace jorvalen::CorrectionPolicy
