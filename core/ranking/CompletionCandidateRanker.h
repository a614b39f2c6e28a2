// The candidate ranker: every decoded candidate goes through one fixed chain that cleans it, may
// repair or cut it, and drops it for a named reason or scores it; survivors come back best first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen::CompletionCandidateRanker {

/// Why the chain dropped a candidate, in the order of the chain's tests.
enum class DropReason {
    clean,
    invalidJoinedWord,
    existingTextEcho,
    prefixEcho,
    instructionEcho,
    instructionWritingUnit,
    ownContextEcho,
    negativeRequestAction,
    uncommittedContextEcho,
    replyQuestion,
    templatePlaceholder,
    languageNameEcho,
    appNameEcho,
    voicePhraseEcho,
    contentless,
    branchFloor,
    duplicate,  ///< shaped into a text that reads the same as a better-ranked survivor's
};

/// The reason's snake-case name, as `DroppedInferenceCandidate.reason` carries it ("prefix_echo" ...).
std::u16string_view reasonName(DropReason reason);

/// The two outcomes of ranking a batch.
struct RankOutcome {
    std::vector<RankedInferenceCandidate> ranked;  ///< best first, no text twice
    /// Raw texts: the chain's drops in batch order, then the survivors whose shaped text reads the
    /// same as a better-ranked one's ("duplicate": canonically equal, or apart only in the kind or
    /// number of blanks), best first.
    std::vector<DroppedInferenceCandidate> dropped;
};

/// Ranks a batch. `partial` is the typed part of the current word ("" when none), `prefix` the text
/// before the caret, `context` the context that went with the prompt ("" when none), `maxWords` the
/// word cap, `preferredWordSuffixes` the endings that would complete the partial word, and
/// `instructionText` the writing instructions of the prompt. Never fails.
RankOutcome rankWithDiagnostics(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                                const Text& prefix, const Text& context, const std::optional<Text>& language,
                                int64_t maxWords, const std::vector<Text>& preferredWordSuffixes = {},
                                const Text& instructionText = Text(),
                                const std::optional<Text>& appName = std::nullopt);

/// `rankWithDiagnostics` without the dropped half.
std::vector<RankedInferenceCandidate> rank(const std::vector<InferenceCandidate>& candidates,
                                           const Text& partial, const Text& prefix, const Text& context,
                                           const std::optional<Text>& language, int64_t maxWords,
                                           const std::vector<Text>& preferredWordSuffixes = {},
                                           const Text& instructionText = Text(),
                                           const std::optional<Text>& appName = std::nullopt);

/// Up to `limit` candidate texts, in order, whose normalised form (lowercase, single blanks) is not
/// "" and is no prefix of the primary's or of an earlier pick's; empty for a limit below 1.
std::vector<Text> distinctAlternatives(const Text& primary, const std::vector<Text>& candidates,
                                       int64_t limit = 3);

/// Lowercased, split at white space and joined with single blanks.
Text normalizedAlternative(const Text& text);

/// Topic words (longer than 3 characters) that only the instructions bring in: neither prefix nor
/// context holds them, their plural or, for a word ending in "s", their singular.
TextSet instructionLeakTopics(const Text& instructionText, const Text& prefix, const Text& context);

/// The candidate snapped onto the longest preferred ending its leading word starts with (keeping a
/// following ".", "!" or "?"), or unchanged when it already is that ending or a longer dictionary
/// word; none when it completes no preferred ending. An empty ending completes nothing.
std::optional<Text> preferredWordCompletionText(const Text& suggestion, const Text& partial,
                                                const std::vector<Text>& preferredSuffixes,
                                                const std::optional<Text>& language);

}  // namespace jorvalen::CompletionCandidateRanker
