// Two English shape tests of the typed prefix: an apologetic decline, and a trailing phrasal verb.
#pragma once

#include <vector>

#include "platform/Text.h"

namespace jorvalen::EnglishPrefixShape {

/// True when, among the last 5 of the (already lowercase) words, "sorry", "apologize" or
/// "apologise" is directly followed by "but". Nothing is lowercased here.
bool hasApologeticDecline(const std::vector<Text>& words);

/// True when the prefix ends in a phrasal verb such as "pick up" or "follow-through" (one of ten
/// verbs, then one of nine particles); false while the word being typed is "to". Answers for
/// texts seen before come from a bounded process-wide cache, safe for concurrent callers.
bool endsWithVerbParticle(const Text& prefix);

}  // namespace jorvalen::EnglishPrefixShape
