/*
 * Computes a candidate's mean log-probability and maps finish reasons to and from their raw names
 * through one six-entry table, so both directions always agree.
 */
#include "generation/InferenceCandidate.h"

#include <array>
#include <limits>
#include <utility>

namespace jorvalen {
namespace {

using FinishReason = InferenceCandidate::FinishReason;

// In case order; the raw values are what the host reads and writes.
constexpr std::array<std::pair<FinishReason, std::string_view>, 6> kRawValues{{
    {FinishReason::endOfGeneration, "endOfGeneration"},
    {FinishReason::stopSequence, "stopSequence"},
    {FinishReason::phraseBoundary, "phraseBoundary"},
    {FinishReason::wordLimit, "wordLimit"},
    {FinishReason::tokenLimit, "tokenLimit"},
    {FinishReason::decodeFailure, "decodeFailure"},
}};

}  // namespace

double InferenceCandidate::averageLogProbability() const {
    // A zero or negative count gives minus infinity, which ranks below any finite average instead
    // of dividing by zero.
    if (tokenCount < 1) return -std::numeric_limits<double>::infinity();
    return totalLogProbability / static_cast<double>(tokenCount);
}

std::string_view rawValue(FinishReason reason) {
    for (const auto& [value, raw] : kRawValues) {
        if (value == reason) return raw;
    }
    // Reached only for a value outside the table, such as an integer cast to the enum; it falls
    // back to the first entry, "endOfGeneration".
    return kRawValues.front().second;
}

std::optional<FinishReason> finishReasonFromRawValue(std::string_view raw) {
    for (const auto& [value, name] : kRawValues) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

}  // namespace jorvalen
