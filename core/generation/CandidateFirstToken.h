// One first-token branch offered by the host: a token id, its text piece and its log-probability.
// Travels as {"id", "token", "logprob"}; the ranker program's adapter reads it, refusing an id
// outside the 32-bit range, and writes it.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace jorvalen {

struct CandidateFirstToken {
    int32_t id = 0;
    /// The token's piece as the host rendered it; may begin with a blank.
    Text text;
    /// Natural logarithm of the token's probability as the first token.
    double logProbability = 0;

    bool operator==(const CandidateFirstToken&) const = default;
};

}  // namespace jorvalen
