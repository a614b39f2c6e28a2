#include "generation/CandidateFirstToken.h"

#include <cmath>
#include <limits>

namespace jorvalen {

std::optional<int32_t> CandidateFirstToken::idFromWire(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int32_t> CandidateFirstToken::idFromWire(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int32_t> CandidateFirstToken::idFromWire(double value) {
    // The range test comes first so the conversion below is always defined; NaN fails every test.
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    if (value != std::trunc(value)) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace jorvalen
