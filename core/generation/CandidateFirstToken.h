// One first-token branch offered by the host: a token id, its text piece and its log-probability.
// Travels as {"id", "token", "logprob"} (the ranker program's adapter writes and reads the JSON).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Text.h"

namespace jorvalen {

struct CandidateFirstToken {
    int32_t id = 0;
    /// The token's piece as the host rendered it; may begin with a blank.
    Text text;
    /// Natural logarithm of the token's probability as the first token.
    double logProbability = 0;

    bool operator==(const CandidateFirstToken&) const = default;

    // A host's "id" becomes a token id only when it is a whole number in the 32-bit signed range;
    // anything else (4294967296, 1.5, a huge float) fails the object's decoding.

    /// The id, or none when `value` does not fit 32 bits.
    static std::optional<int32_t> idFromWire(int64_t value);
    /// The id, or none when `value` does not fit 32 bits.
    static std::optional<int32_t> idFromWire(uint64_t value);
    /// The id, or none when `value` is not a whole number in the 32-bit range (NaN and infinities too).
    static std::optional<int32_t> idFromWire(double value);
};

}  // namespace jorvalen
