// The front end's window onto ranking: it calls the ranker and the mid-line filters and hands
// their outcome back as the records written to the host, adding, removing or reordering nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

/// What to insert with text after the caret: the suggestion unchanged when nothing follows the
/// caret; "" when the caret stands inside a word; otherwise the suggestion cut before its echo of
/// the following text, or only the ending of the typed word ("" when the dictionary refuses it).
Text midLineSuffix(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                   const std::optional<Text>& language);

}  // namespace PortableRanker
}  // namespace jorvalen
