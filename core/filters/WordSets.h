// Language names, the Albanian word sets, the Kosovo Albanian lexicon and the letter-run
// tokenizer shared by every language rule.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// Hash set of texts (for the folded word sets).
struct TextHash {
    size_t operator()(const Text& t) const { return static_cast<size_t>(t.hashCode()); }
};
using TextSet = std::unordered_set<Text, TextHash>;

namespace KosovoAlbanianLexicon {
/// The 33 Kosovo (Gheg) marker forms, lowercase without diacritics.
const TextSet& words();
/// Whether `word`, lowercased and folded under "sq", is a marker form (no trimming).
bool contains(const Text& word);
}  // namespace KosovoAlbanianLexicon

namespace SuggestionFilters {

/// Lowercase (no locale) then drop diacritics under "sq": the form every word-set lookup uses.
Text foldedAlbanian(const Text& text);

/// 101 words that by themselves mark a text as Albanian (folded forms).
const TextSet& albanianStrongWords();
/// 39 frequent Albanian function words, weak evidence only (folded forms).
const TextSet& albanianCommonWords();
/// 9 Albanian particles that leave a phrase unfinished (folded forms).
const TextSet& albanianIncompleteParticles();

/// English name of a two-letter language code (lowercased, whole key), or none.
std::optional<Text> languageName(const std::optional<Text>& code);

/// The folded letter runs of `text`, in order.
std::vector<Text> languageTokens(const Text& text);

/// Whether two lowercase codes name one language: equal, or one is the other plus "-region".
bool languageCodesMatch(const Text& lhs, const Text& rhs);

/// A language code exactly as detection produced it; equal when the raw values are equal.
struct NLLanguage {
    Text rawValue;
    explicit NLLanguage(Text raw) : rawValue(std::move(raw)) {}
    bool operator==(const NLLanguage& other) const { return rawValue == other.rawValue; }
};

}  // namespace SuggestionFilters
}  // namespace jorvalen
