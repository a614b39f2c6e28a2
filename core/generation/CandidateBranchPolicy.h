// Which of the model's likely first tokens get a decode branch each: pieces that can never start
// a suggestion are dropped, a relative probability floor applies, pieces that continue the word
// being typed get a bonus, and the rest are ordered and cut to a limit.
#pragma once

#include <cstdint>
#include <vector>

#include "generation/CandidateFirstToken.h"
#include "platform/Text.h"

namespace jorvalen::CandidateBranchPolicy {

/// A branch must reach this share of the reference probability (also token healing's default cutoff).
inline constexpr double relativeBranchCutoff = 0.1;
/// A stop token at the top of the pool with at least this probability becomes the floor's reference.
inline constexpr double decisiveStopProbability = 0.7;

/// The branches to decode, best first, at most `limit` (none for a limit below 1): the input
/// records unchanged. `scores` is the host's pool in any order; `partial` the word fragment before
/// the caret ("" when none); `preferredWordSuffixes` the endings that would complete it;
/// `poolTopProbability` the probability (not its logarithm) of the pool's most likely token and
/// `poolTopIsStop` whether that token ends generation. Equal scores come out by ascending id.
/// A token whose log-probability is NaN or +infinity carries no probability and is ignored, and so
/// is one whose piece holds a run of more than 30 combining marks (no real token does).
std::vector<CandidateFirstToken> select(const std::vector<CandidateFirstToken>& scores, const Text& partial,
                                        const std::vector<Text>& preferredWordSuffixes, int64_t limit,
                                        double poolTopProbability, bool poolTopIsStop);

/// Whether a branch of `probability` passes the floor: a preferred completion always does; the
/// reference is a decisive stop token's probability, else the best decodable one; a reference
/// that is not above 0 (or NaN) lets every branch pass; otherwise the branch needs a tenth of it.
bool passesRelativeFloor(double probability, double poolTopProbability, bool poolTopIsStop,
                         double bestDecodableProbability, bool isPreferredCompletion);

/// Whether `piece`, after its leading blanks, opens an HTML or XML tag ("<" alone, "</", "<" and a
/// letter), a bold marker ("**") or a code fence ("```"). "<|", "<1" and "< " do not.
bool pieceOpensMarkup(const Text& piece);

}  // namespace jorvalen::CandidateBranchPolicy
