// Echo and repetition checks: a suggestion that repeats the words or letters before the caret,
// restates a phrase just written, copies the field's own text or runs into the text after the
// caret is trimmed or recognised, so that callers can reject it.
// Internal to the filters: the operations other subsystems call are declared in SuggestionFilters.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// The suggestion without its leading words that repeat the last words of `prefix` (at most 12,
/// caseless, punctuation kept in the words; the longest echo wins). Never adds characters; the
/// result may be "" or start with whitespace.
Text stripWordEchoStreaming(const Text& suggestion, const Text& prefix);

/// Whether the suggestion's first two content words already stand together, in order, among the
/// last 16 content words of `prefix` (a model looping on what it just wrote).
bool looksLikeRepetitionLoop(const Text& suggestion, const Text& prefix);

/// Whether `probe` (cut mid-word) is a run of whole field words followed by the beginning of the
/// next field word. Both texts are lowercased with single spaces, as the field echo makes them.
bool isTruncatedEchoOfField(const Text& probe, const Text& fieldNorm);

// ---- Steps of the filter chain (not for callers outside the filters) ----

/// The suggestion without its leading characters that repeat the last characters of `prefix`
/// (caseless, over at most 24 characters), unless reading it as the rest of the typed word gives
/// a dictionary word and cutting would not, or the repeat begins inside a typed word and what is
/// left does not complete the word being typed into a dictionary word (a repeat that reaches back
/// past a typed blank never does: the suggestion goes on the typed word or starts one of its own).
/// "" when both readings are words ("pa" + "parashikuar"), and inside a typed word when neither
/// is. One typed capital written again stays doubled only where the English list knows the
/// doubled word ("S" + "SL"). No language is named here, so no dictionary decides: a repeat inside
/// the typed word and one typed letter written again ("r" + "reth") are the model's spelling, and
/// only a third letter in a row, the typed word written again from its start, or a typed capital
/// written again as one are cut. A prepared prefix may name a language.
Text stripPrefixOverlap(const Text& suggestion, const Text& prefix);

/// What the echo steps need of the typed text, worked out once for every candidate of a caret.
struct EchoPrefix {
    std::vector<Text> lastWords;           ///< last 12 whitespace-separated words, lowercased, NFC
    std::vector<Text> recentContentWords;  ///< last 16 content words, lowercased, NFC
    Text overlapTail;                      ///< last 24 characters
    std::vector<Text> overlapCharacters;   ///< those characters one by one, lowercased, NFC
    Text tailPartial;                      ///< the word being typed at the end of `overlapTail`
    int64_t tailPartialCharacters = 0;
    std::optional<Text> language;  ///< whose dictionary the overlap asks; none: no dictionary
};
EchoPrefix echoPrefix(const Text& prefix, const std::optional<Text>& language);

/// Whether the typed text ends in the word "të", a blank stands between it and the suggestion
/// (typed, or the suggestion's first character) and the suggestion begins with one "të" of its
/// own: Albanian doubles it ("do të të dërgoj", I will send you), so it is no echo.
bool doublesAlbanianTe(const Text& suggestion, const EchoPrefix& prefix);

/// The longest run of leading characters of a suggestion that repeats the last characters of the
/// prefix (caseless, at most 24): how many characters and the UTF-16 offset where they end.
struct CharacterOverlap {
    int64_t characters = 0;
    int32_t end = 0;
};
CharacterOverlap characterOverlap(const Text& suggestion, const EchoPrefix& prefix);

/// The three steps above against a prepared prefix; the same answers as with the prefix itself.
Text stripWordEchoStreaming(const Text& suggestion, const EchoPrefix& prefix);
Text stripPrefixOverlap(const Text& suggestion, const EchoPrefix& prefix);
bool looksLikeRepetitionLoop(const Text& suggestion, const EchoPrefix& prefix);

}  // namespace jorvalen::SuggestionFilters
