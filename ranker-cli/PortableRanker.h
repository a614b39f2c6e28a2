// The front end's window onto ranking: it calls the ranker and the mid-line filters and hands
// their outcome back as the records written to the host, adding, removing or reordering nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen {

/// One candidate the ranker refused.
struct PortableRankDrop {
    Text text;
    /// The ranker's snake_case reason.
    Text reason;
    bool operator==(const PortableRankDrop&) const = default;
};

/// The outcome of one ranking.
struct PortableRankResult {
    /// Texts to offer, best first.
    std::vector<Text> ranked;
    /// Refused candidates, in the ranker's order.
    std::vector<PortableRankDrop> dropped;
    bool operator==(const PortableRankResult&) const = default;
};

namespace PortableRanker {

/// The ranker's outcome for these arguments: its ranked texts best first and its drops with their
/// reasons, both in its order, nothing added, removed or merged.
PortableRankResult rankWithDiagnostics(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                                       const Text& prefix, const Text& context,
                                       const std::optional<Text>& language, int64_t maxWords,
                                       const std::vector<Text>& preferredWordSuffixes,
                                       const Text& instructionText, const std::optional<Text>& appName);

/// The ranked texts of `rankWithDiagnostics` for the same arguments.
std::vector<Text> rankedTexts(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                              const Text& prefix, const Text& context, const std::optional<Text>& language,
                              int64_t maxWords, const std::vector<Text>& preferredWordSuffixes,
                              const Text& instructionText, const std::optional<Text>& appName);

/// How many alternatives a host shows beside the best text.
inline constexpr int64_t kDefaultAlternativesLimit = 3;

/// Up to `limit` candidates, in input order, that say more than the primary and than each other
/// (none for a limit below 1). A candidate that is not safe to show (`text::isSafeToShow`) is left out.
std::vector<Text> alternatives(const Text& primary, const std::vector<Text>& candidates,
                               int64_t limit = kDefaultAlternativesLimit);

/// What to insert with text after the caret: "" when the suggestion is not safe to show
/// (`text::isSafeToShow`); the suggestion unchanged when nothing follows the caret; "" when the
/// caret stands inside a word; otherwise the suggestion cut before its echo of the following text,
/// or only the ending of the typed word ("" when the dictionary refuses it).
Text midLineSuffix(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                   const std::optional<Text>& language);

}  // namespace PortableRanker
}  // namespace jorvalen
