// The numbers behind the ranker: the weights, the score of a surviving candidate with its bonuses,
// penalties and affinities, and the order of the ranked list.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "generation/InferenceCandidate.h"
#include "platform/Text.h"
#include "ranking/GroundedSpecifics.h"

namespace jorvalen::CompletionCandidateRanker {

/// Weights of the three log-probability terms of the base score.
struct RankWeights {
    double average = 0;
    double total = 0;
    double branch = 0;
    bool operator==(const RankWeights&) const = default;
};

/// The built-in weights used without a context.
inline constexpr RankWeights defaultRankWeights{0.4, 0.1, 0.5};
/// The fixed weights used with a context.
inline constexpr RankWeights contextRankWeights{0.65, 0.1, 0.25};

/// `JV_RANK_W` parsed: pieces between "," (empty ones left out) that are plain decimal numbers; exactly
/// three give the weights, anything else none.
std::optional<RankWeights> parseRankWeights(std::string_view value);

/// The weights used without a context: `JV_RANK_W`, read once per process, or the defaults.
RankWeights rankWeights();

/// Topic words of the last two request lines of other speakers, when the prefix starts a reply. Kept
/// per conversation and shared, never copied: the typing requests of one conversation all ask. Never
/// null.
std::shared_ptr<const TextSet> requestedTopicWords(const Text& context, const Text& prefix,
                                                   const std::optional<Text>& language);

/// 0.3 when at least 2 topic words of the candidate are among the requested topic words, else 0.
double contextualReplyAffinity(const Text& cleaned, const TextSet& requestTopicWords);

/// 0.35 when the prefix has 6 words or more, the candidate's branch is near the batch's top one and
/// it shares a topic word with the prefix, else 0.
double composerTopicAffinity(const Text& cleaned, const Text& prefix, const TextSet& prefixTopicWords,
                             double branchProbability, double maxBranchProbability);

/// The Kosovo Albanian lean: a bonus for completing or using a Kosovo form, a small cost for a formal
/// head after a prefix written in Kosovo forms; 0 outside Albanian.
double kosovoAlbanianAffinity(const Text& cleaned, const Text& partial, const Text& prefix,
                              const std::optional<Text>& language, double branchProbability,
                              double maxBranchProbability);

/// Whether a word of the text (split at non-letters, folded under "sq") is a Kosovo Albanian form.
bool containsKosovoMarker(const Text& text);

/// Whether the head, folded under "sq", is one of the 7 formal Albanian heads.
bool isFormalAlbanianHead(const Text& head);

/// What the score needs of one request, computed once and shared by its candidates.
struct ScoringRequest {
    ScoringRequest(const Text& partialWord, const Text& textBeforeCaret, const Text& contextText,
                   const std::optional<Text>& pinnedLanguage, double topBranchProbability,
                   std::shared_ptr<const TextSet> replyTopics, const GroundingAnchors& anchors);

    Text partial;
    Text prefix;
    Text context;
    std::optional<Text> language;
    double maxBranchProbability = 0;
    std::shared_ptr<const TextSet> replyTopicWords;  ///< never null: none given is none
    const GroundingAnchors& grounding;               ///< must outlive the request

    RankWeights weights;             ///< by whether there is a context
    bool prefixHasSixWords = false;  ///< composer-topic affinity may apply
    bool albanianLean = false;       ///< language "sq" or Kosovo forms in the prefix
    bool prefixHasKosovoMarker = false;

    /// Whether one of `topicWords` (folded, at least 2 characters, no stop words) is a folded word of
    /// the prefix; the prefix is read when a candidate first qualifies for the affinity.
    bool prefixHoldsAny(const TextSet& topicWords) const;

  private:
    struct PrefixWords;
    mutable std::shared_ptr<const PrefixWords> prefixWords_;
};

/// The request's scoring values. `maxBranchProbability`, the reply topic words and the anchors are
/// the batch's own.
ScoringRequest scoringRequest(const Text& partial, const Text& prefix, const Text& context,
                              const std::optional<Text>& language, double maxBranchProbability,
                              std::shared_ptr<const TextSet> replyTopicWords,
                              const GroundingAnchors& grounding);

/// What the drop chain found out about one survivor.
struct Survivor {
    const InferenceCandidate& candidate;
    const Text& cleaned;
    bool hasContent = true;
    bool completesPreferredWord = false;
    bool voiceEchoCut = false;
    bool echoesOtherSpeaker = false;  ///< its context echo is another speaker's line
};

/// The survivor's score; never NaN (minus infinity for a candidate without tokens or with a
/// log-probability that is NaN or +inf).
double score(const Survivor& survivor, const ScoringRequest& request);

/// Orders ranked candidates best first: word completions, then score (scores within 1e-9 of each other
/// count as equal), branch probability, total log-probability and text; full ties keep their order.
void orderRanked(std::vector<RankedInferenceCandidate>& ranked);

}  // namespace jorvalen::CompletionCandidateRanker
