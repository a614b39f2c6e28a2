// The Albanian word sets of the language rules, the folded form every lookup in them uses and
// the letter-run tokenizer that produces such forms.
#pragma once

#include <vector>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// Lowercase (no locale) then drop diacritics under "sq": the form every word-set lookup uses.
Text foldedAlbanian(const Text& text);

/// 101 words that by themselves mark a text as Albanian (folded forms).
const TextSet& albanianStrongWords();
/// 39 frequent Albanian function words, weak evidence only (folded forms).
const TextSet& albanianCommonWords();
/// 9 Albanian particles that leave a phrase unfinished (folded forms).
const TextSet& albanianIncompleteParticles();

/// The folded letter runs of `text`, in order.
std::vector<Text> languageTokens(const Text& text);

}  // namespace jorvalen::SuggestionFilters
