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

/// The articles before an adjective or a genitive: "i", "e", "të", "së" (folded forms).
const TextSet& albanianArticles();
/// Whether a folded Albanian word is one after which a name often follows: a preposition ("me",
/// "në"), a thing a program shows ("tastin", "butonin", "menynë") or a verb whose object is one
/// ("shtypni", "klikoni", "përdor").
bool albanianWordBeforeName(const Text& folded);

/// English words that are never a name, in small letters: pronouns, determiners, auxiliaries,
/// conjunctions, question words and sentence adverbs ("this", "if", "what", "could").
const TextSet& englishFunctionWords();

/// The folded letter runs of `text`, in order.
std::vector<Text> languageTokens(const Text& text);

}  // namespace jorvalen::SuggestionFilters
