/*
 * Checks the value type for a generated candidate. It covers the average log probability, equality
 * between candidates and between ranked candidates, and the two-way mapping between finish reasons
 * and their exact raw strings.
 */
#include "generation/InferenceCandidate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using FinishReason = InferenceCandidate::FinishReason;

// Fixed text, a pool top probability of 0.4 and the stop-sequence reason, so each test varies only
// the total and the token count.
InferenceCandidate candidate(double total, int64_t tokens) {
    return InferenceCandidate{u" and more"_t, total, tokens, 0.4, FinishReason::stopSequence};
}

TEST(InferenceCandidate, AverageLogProbabilityNeedsAToken) {
    EXPECT_DOUBLE_EQ(candidate(-3.0, 2).averageLogProbability(), -1.5);
    // A count of zero or below yields negative infinity instead of a quotient, even when the total
    // is 0.
    EXPECT_EQ(candidate(-3.0, 0).averageLogProbability(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(candidate(-3.0, -4).averageLogProbability(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(candidate(0.0, 0).averageLogProbability(), -std::numeric_limits<double>::infinity());
}

TEST(InferenceCandidate, EqualityIsFieldByField) {
    const InferenceCandidate base = candidate(-1.0, 3);
    InferenceCandidate explicitPool = base;
    // Changing poolTopProbability from 0.4 to 0 keeps the two equal, so equality leaves that field
    // out.
    explicitPool.poolTopProbability = 0;
    EXPECT_EQ(base, explicitPool);

    InferenceCandidate otherReason = base;
    otherReason.finishReason = FinishReason::tokenLimit;
    EXPECT_NE(base, otherReason);

    InferenceCandidate withNaN = base;
    withNaN.totalLogProbability = std::nan("");
    // A NaN total makes a candidate unequal even to itself, as NaN compares unequal to every
    // value.
    EXPECT_NE(withNaN, withNaN);

    const RankedInferenceCandidate ranked{u"and more"_t, 1.0, base, false};
    RankedInferenceCandidate completion = ranked;
    completion.isWordCompletion = true;
    EXPECT_NE(ranked, completion);
    RankedInferenceCandidate otherSource = ranked;
    otherSource.source = otherReason;
    EXPECT_NE(ranked, otherSource);
}

TEST(FinishReason, ConvertsExactlyTheSixRawValues) {
    const std::pair<std::string_view, FinishReason> known[] = {
        {"endOfGeneration", FinishReason::endOfGeneration}, {"stopSequence", FinishReason::stopSequence},
        {"phraseBoundary", FinishReason::phraseBoundary},   {"wordLimit", FinishReason::wordLimit},
        {"tokenLimit", FinishReason::tokenLimit},           {"decodeFailure", FinishReason::decodeFailure},
    };
    for (const auto& [raw, reason] : known) {
        EXPECT_EQ(finishReasonFromRawValue(raw), reason) << raw;
        EXPECT_EQ(rawValue(reason), raw);
    }
    // Matching is exact, so other case, a trailing blank, underscores, an empty string or an
    // unknown word all yield nullopt.
    for (std::string_view other : {"StopSequence", "", "stopSequence ", "stop_sequence", "length"}) {
        EXPECT_EQ(finishReasonFromRawValue(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace jorvalen
