/*
 * Checks that idFromWire accepts a token id sent as a signed 64-bit integer, an unsigned 64-bit
 * integer or a double only when the value is exactly an int32_t, and yields std::nullopt otherwise
 * rather than wrapping or truncating it.
 */
#include "generation/CandidateFirstToken.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace jorvalen {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CandidateFirstToken, IdsOutsideThe32BitRangeFailToDecode) {
    // One past INT32_MAX and 2^32 are rejected rather than wrapped, while both ends of the int32_t
    // range decode unchanged.
    EXPECT_EQ(CandidateFirstToken::idFromWire(int64_t{4294967296}), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(int64_t{2147483648}), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(int64_t{-2147483649}), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(int64_t{2147483647}), 2147483647);
    EXPECT_EQ(CandidateFirstToken::idFromWire(int64_t{-2147483648}), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(CandidateFirstToken::idFromWire(uint64_t{4294967296}), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(uint64_t{18446744073709551615u}), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(uint64_t{17}), 17);
    // A double must be finite, whole and within the range, so fractions, NaN, infinity and huge
    // magnitudes all fail.
    EXPECT_EQ(CandidateFirstToken::idFromWire(4294967296.0), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(1.5), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(std::nan("")), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(kInf), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(1e300), std::nullopt);
    EXPECT_EQ(CandidateFirstToken::idFromWire(42.0), 42);
}

}  // namespace
}  // namespace jorvalen
