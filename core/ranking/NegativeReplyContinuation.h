// After a refusal that ends in "because", does the suggestion give the requested action as its reason?
#pragma once

#include <vector>

#include "platform/Text.h"

namespace jorvalen::NegativeReplyContinuation {

/// True when the prefix's last word is "because", "since", "se" or "sepse", the suggestion has at
/// least 3 words and begins with "to" or "me", and some request shares with the suggestion an
/// adjacent word pair whose first word (2+ characters, not a filler such as "the" or "please")
/// and second word (4+ characters) name the requested action. Requests are tried in order.
bool repeatsRequestedAction(const Text& prefix, const Text& suggestion, const std::vector<Text>& requests);

}  // namespace jorvalen::NegativeReplyContinuation
