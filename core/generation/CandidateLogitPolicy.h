// Logit biases for the host's decoder: the registered vocabulary is sorted into token classes once
// (digits, words of the prompt's own headings, markup openers, control tokens), and each decode
// request gets a bias list from those classes and its prompt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// One logit bias: the token and the amount added to its logit, or none when the token is banned.
/// Written as a two-element array: [17, -100], or [42, false] for a ban.
struct CandidateTokenBias {
    int32_t id = 0;
    std::optional<float> value;

    bool operator==(const CandidateTokenBias&) const = default;
};

namespace CandidateLogitPolicy {

/// Penalty on digit tokens while the user's own writing holds no number (JV_DIGIT_BIAS overrides).
inline constexpr float defaultDigitBias = 4.0f;
/// Penalty on heading words the user has not written (JV_HEADER_BIAS overrides).
inline constexpr float defaultHeaderWordBias = 3.0f;

/// The 17 lowercase words of the prompt's own headings ("writing", "typing", language names ...).
const std::set<Text>& headerWords();

/// The 12 end-of-turn and end-of-text marker texts a host may map to tokens itself, in fixed order.
const std::vector<Text>& controlMarkers();

/// Whether `piece`, after its leading blanks, starts with a number character (any numeric type,
/// so fractions, superscripts and Roman numerals count).
bool isDigitPiece(const Text& piece);

/// The header word `piece` is once trimmed of blanks, tabs and other spaces (not line breaks) and
/// lowercased (' Writing', 'ENGLISH'), or none ('writings').
std::optional<Text> headerWord(const Text& piece);

/// Whether the digit penalty applies: the prompt after the last "My writing:" (the whole prompt
/// when there is none) holds no number character.
bool appliesDigitBias(const Text& prompt);

/// The user's own writing inside `prompt`: the text after the earlier end of the first typing block
/// ("\n\n" + typing header + "\n\n") and the first "\n\nMy writing:\n\n", with every typing header
/// removed; the whole prompt when neither occurs.
Text composerText(const Text& prompt);

/// Whether the token must be banned as markup: it opens markup and does not end generation.
bool excludesMarkup(const Text& piece, bool isEndOfGeneration);

}  // namespace CandidateLogitPolicy

/// The token classes of one registered vocabulary; immutable after construction. Built in one pass
/// over the pieces; it keeps only id lists, never the pieces.
class CandidateVocabularyIndex {
  public:
    /// Special pieces keyed by the decimal token id (no sign, no leading zeros); a key in any other
    /// form names no token and is ignored.
    using SpecialPieces = std::map<std::string, Text>;

    /// `pieces` holds every token's piece in id order; `specialPieces` the rendered text of some
    /// tokens; `eogIDs` the tokens that end generation; `controlIDs` the control tokens.
    /// Throws std::length_error when there are more pieces than 32-bit ids.
    CandidateVocabularyIndex(const std::vector<Text>& pieces, const SpecialPieces& specialPieces,
                             const std::vector<int32_t>& eogIDs, const std::vector<int32_t>& controlIDs);

    /// The biases for one decode request's prompt, sorted by id; entries of one id keep the order of
    /// the classes (control -100, digit, header word, ban). JV_DIGIT_BIAS and JV_HEADER_BIAS are read
    /// at every call; a value that is not a finite single-precision number means the default.
    std::vector<CandidateTokenBias> biases(const Text& prompt) const;

    /// Tokens whose piece (at most 64 UTF-8 bytes) begins, after blanks, with a number. Ascending.
    const std::vector<int32_t>& digits() const { return digits_; }
    /// Tokens whose piece (at most 64 UTF-8 bytes) is a header word, by that word. Ascending.
    const std::map<Text, std::vector<int32_t>>& headers() const { return headers_; }
    /// Tokens whose rendered text opens markup and that do not end generation. Ascending.
    const std::vector<int32_t>& excluded() const { return excluded_; }
    /// Control tokens that do not end generation, in registration order.
    const std::vector<int32_t>& controls() const { return controls_; }

  private:
    std::vector<int32_t> digits_;
    std::map<Text, std::vector<int32_t>> headers_;
    std::vector<int32_t> excluded_;
    std::vector<int32_t> controls_;
    std::vector<int32_t> controlsById_;  // the control ids sorted, for merging into a bias list
};

}  // namespace jorvalen
