#include "generation/CandidateTokenHealing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "filters/SuggestionFilters.h"
#include "generation/CandidateBranchPolicy.h"
#include "platform/Environment.h"

namespace jorvalen::CandidateTokenHealing {
namespace {

bool readEnabled() {
    return platform::environment("JV_TOKEN_HEAL") != "0";
}

double readBranchCutoff() {
    const auto value = platform::environment("JV_HEAL_CUTOFF");
    if (!value) return CandidateBranchPolicy::relativeBranchCutoff;
    return platform::parseFiniteDouble(*value).value_or(CandidateBranchPolicy::relativeBranchCutoff);
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool isEligible(const CandidateFirstToken& token) {
    if (token.text.indexOf(u'\n') >= 0) return false;
    if (token.text.indexOf(u'\uFFFD') >= 0) return false;  // a broken byte sequence
    if (SuggestionFilters::isDanglingControlTokenPrefix(token.text)) return false;
    if (!text::isStreamSafe(token.text)) return false;  // no real token holds such a run of marks
    // NaN would poison the normaliser and the order; +infinity is no probability.
    return !std::isnan(token.logProbability) && token.logProbability != kInfinity;
}

}  // namespace

bool enabled() {
    static platform::ReadOnce<bool> setting(readEnabled);
    return setting.get();
}

double branchCutoff() {
    static platform::ReadOnce<double> setting(readBranchCutoff);
    return setting.get();
}

std::optional<Text> healablePiece(const Text& piece, const Text& partial) {
    const int32_t blanks = text::leadingRunEnd(piece, u' ');  // each blank here is a character of its own
    if (partial.isEmpty() || blanks == piece.length()) return std::nullopt;
    if (blanks > 1) return std::nullopt;
    const Text stripped(piece, blanks);
    if (!text::allGraphemes(stripped, text::isLetter)) return std::nullopt;
    // A run of more than 30 combining marks is no real piece, and comparing it with the partial
    // word would normalise it in quadratic time.
    if (!text::isStreamSafe(stripped)) return std::nullopt;
    if (!text::hasSuffix(partial, stripped)) return std::nullopt;
    return piece;
}

CandidateHealSelection select(const std::vector<CandidateFirstToken>& scores, int32_t typed, int64_t limit) {
    std::vector<const CandidateFirstToken*> eligible;
    eligible.reserve(scores.size());
    for (const CandidateFirstToken& token : scores) {
        if (isEligible(token)) eligible.push_back(&token);
    }
    if (limit < 1 || eligible.empty()) return {};

    double best = -kInfinity;
    for (const CandidateFirstToken* token : eligible) best = std::max(best, token->logProbability);
    // Every eligible token has probability 0: minus infinity minus itself would make every share NaN.
    if (best == -kInfinity) return {};

    double sum = 0;
    for (const CandidateFirstToken* token : eligible) sum += std::exp(token->logProbability - best);
    const double normaliser = best + std::log(sum);

    CandidateHealSelection selection;
    for (const CandidateFirstToken* token : eligible) {
        if (token->id == typed) {
            selection.keptWordShare = std::exp(token->logProbability - normaliser);
            break;
        }
    }

    const double floor = std::log(branchCutoff());  // NaN for a negative cutoff: nothing is kept
    std::vector<const CandidateFirstToken*> kept;
    for (const CandidateFirstToken* token : eligible) {
        // A token of probability 0 is no branch; with a cutoff of 0 it would pass at minus infinity.
        if (token->logProbability == -kInfinity) continue;
        if (token->logProbability - best >= floor) kept.push_back(token);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CandidateFirstToken* a, const CandidateFirstToken* b) {
                         if (a->logProbability != b->logProbability)
                             return a->logProbability > b->logProbability;
                         return a->id < b->id;
                     });

    const size_t count = static_cast<size_t>(std::min<uint64_t>(kept.size(), static_cast<uint64_t>(limit)));
    selection.branches.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        selection.branches.push_back({kept[i]->id, kept[i]->text, kept[i]->logProbability - normaliser});
    }
    return selection;
}

Text searchPartial(const Text& partial, const Text& prefix, const Text& context,
                   const std::optional<Text>& language, const ContextualReplyTest& isContextualReplyPrefix) {
    if (text::trimWhitespaceAndNewlines(context).isEmpty()) return partial;
    if (!isContextualReplyPrefix || !isContextualReplyPrefix(prefix, language)) return partial;
    if (SuggestionFilters::shouldPreferWordCompletion(partial, prefix, language)) return partial;
    return Text();
}

}  // namespace jorvalen::CandidateTokenHealing
