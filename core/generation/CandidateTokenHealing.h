// Token healing: when the last prompt piece is a fragment of the word being typed, the host takes
// it back and branches on several healed first tokens. These are the decisions it asks for, and
// whether a candidate search conditions on the partial word at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "generation/CandidateFirstToken.h"
#include "platform/Text.h"

namespace jorvalen {

/// The answer to "selectHealBranches": {"branches": [...], "keptWordShare": number}.
struct CandidateHealSelection {
    /// The healed first tokens to decode, best first, log-probabilities renormalised over the eligible ones.
    std::vector<CandidateFirstToken> branches;
    /// Share of the typed token among the eligible tokens; 0 when it is not among them.
    double keptWordShare = 0;

    bool operator==(const CandidateHealSelection&) const = default;
};

namespace CandidateTokenHealing {

/// False only when JV_TOKEN_HEAL is exactly "0"; read once per process.
bool enabled();

/// The probability share the typed word keeps, offered with every healing plan.
inline constexpr double keepWordShare = 0.5;

/// A healed branch survives at this share of the best eligible one: JV_HEAL_CUTOFF when its whole
/// text is a finite decimal number, else 0.1; read once per process. 0 keeps every eligible token,
/// a negative value or one above 1 keeps none.
double branchCutoff();

/// `piece` unchanged (with its one leading blank, if any) when it may be healed: `partial` is not
/// empty, the piece has at most one leading blank, the rest is non-empty, all letters (and no run of
/// more than 30 combining marks), and ends `partial` exactly (case matters). Otherwise none.
std::optional<Text> healablePiece(const Text& piece, const Text& partial);

/// The healed branches for the host's candidate first tokens `scores`, with `typed` the id of the
/// token taken back, at most `limit` of them. Tokens holding a line feed, U+FFFD or the start of a
/// control marker are not eligible, nor are tokens whose log-probability is NaN or +infinity or
/// whose piece holds a run of more than 30 combining marks.
/// Tokens under the cutoff still count in the normaliser. When no eligible token has a probability
/// above 0 the shares are undefined: no branches and a share of 0.
CandidateHealSelection select(const std::vector<CandidateFirstToken>& scores, int32_t typed, int64_t limit);

/// The contextual-reply test of the ranker's commitment rules, handed in by the caller (the
/// ranking rules sit above this folder).
using ContextualReplyTest = std::function<bool(const Text& prefix, const std::optional<Text>& language)>;

/// The partial word a candidate search conditions on: "" when the context (trimmed) is not empty,
/// `isContextualReplyPrefix(prefix, language)` holds and no word completion is preferred for
/// `partial`; otherwise `partial`. The tests run in that order and stop at the first that fails.
/// Does not consult `enabled()`.
Text searchPartial(const Text& partial, const Text& prefix, const Text& context,
                   const std::optional<Text>& language, const ContextualReplyTest& isContextualReplyPrefix);

}  // namespace CandidateTokenHealing
}  // namespace jorvalen
