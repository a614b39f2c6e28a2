#include "ranking/CandidateScoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "filters/SuggestionFilters.h"
#include "platform/BoundedCache.h"
#include "platform/Environment.h"
#include "ranking/ConversationContext.h"
#include "ranking/RankerWords.h"
#include "ranking/ReplyCommitment.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

using FinishReason = InferenceCandidate::FinishReason;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The branch term's logarithm never sees 0.
constexpr double kBranchProbabilityFloor = 1e-9;
// Scores closer than this count as equal in the order.
constexpr double kScoreTolerance = 1e-9;

// A candidate that ended where the model or a stop wanted is a little better than one cut short,
// and one cut by the word limit a little worse still.
constexpr double kNaturalFinishBonus = 0.08;
constexpr double kWordLimitCost = 0.12;
// A bare sentence end is offered only when nothing better exists.
constexpr double kContentlessCost = 3.0;
// In a conversation a lone word that completes nothing is rarely the reply.
constexpr double kLoneWordInContextCost = 0.55;
// A reply that takes up another speaker's wording is likely on topic.
constexpr double kOtherSpeakerEchoBonus = 0.25;
// The reply-topic affinity needs a branch at least this share of the batch's top one.
constexpr double kReplyAffinityBranchShare = 0.15;
constexpr double kReplyAffinity = 0.3;
constexpr size_t kReplyAffinityOverlap = 2;
// Only the latest two requests of other speakers set the reply's topic.
constexpr int kRequestLinesRead = 2;
// The composer-topic affinity: a long enough prefix, a branch close to the top one.
constexpr size_t kComposerPrefixWords = 6;
constexpr double kComposerBranchShare = 0.8;
constexpr double kComposerAffinity = 0.35;
// The Kosovo lean needs a branch at least half the top one.
constexpr double kKosovoBranchShare = 0.5;
constexpr double kKosovoWordStartBonus = 0.1;
constexpr double kKosovoCompletionBonus = 0.3;
constexpr double kKosovoMarkerBonus = 0.05;
constexpr double kFormalHeadCost = 0.1;

constexpr const char16_t* kFormalAlbanianHeads[] = {u"bej", u"dergoj", u"eshte",  u"jam",
                                                    u"kam", u"mund",   u"shkruaj"};

RankWeights readRankWeights() {
    const std::optional<std::string> value = platform::environment("JV_RANK_W");
    return parseRankWeights(value.value_or(std::string())).value_or(defaultRankWeights);
}

platform::ReadOnce<RankWeights> gRankWeights(readRankWeights);

Text foldedSq(const Text& text) {
    return text::folded(text, "sq");
}

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

size_t sharedCount(const TextSet& a, const TextSet& b) {
    size_t count = 0;
    for (const Text& word : a) count += b.count(word);
    return count;
}

// A log-probability that is NaN or +inf came from a broken producer; it ranks last.
double usableLogProbability(double value) {
    return (std::isnan(value) || value == std::numeric_limits<double>::infinity()) ? kMinusInfinity : value;
}

// A probability that is NaN counts as none.
double usableProbability(double value) {
    return std::isnan(value) ? 0.0 : value;
}

// A term whose weight is 0 adds nothing, even when its value is infinite (0 x inf is NaN).
double weighted(double weight, double value) {
    return weight == 0 ? 0.0 : weight * value;
}

bool prefixIsLongEnough(const Text& prefix) {
    return text::runRanges(
               prefix, [](UChar32 c) { return !text::isWhitespace(c); }, kComposerPrefixWords)
               .size() >= kComposerPrefixWords;
}

// `prefixHoldsAny(words)` tells whether the prefix's topic words share one with `words`.
template <typename PrefixHoldsAny>
double composerAffinity(const Text& cleaned, bool prefixLongEnough, PrefixHoldsAny prefixHoldsAny,
                        double branchProbability, double maxBranchProbability) {
    if (!prefixLongEnough) return 0;
    if (!(maxBranchProbability > 0) || !(branchProbability >= maxBranchProbability * kComposerBranchShare))
        return 0;
    return prefixHoldsAny(topicalWords(cleaned)) ? kComposerAffinity : 0;
}

double kosovoAffinity(const Text& cleaned, const Text& partial, bool albanianLean, bool prefixHasMarker,
                      double branchProbability, double maxBranchProbability) {
    if (!albanianLean) return 0;
    if (maxBranchProbability > 0 && !(branchProbability >= maxBranchProbability * kKosovoBranchShare))
        return 0;
    const std::vector<Text> letterRuns =
        text::runsOf(text::trimWhitespaceAndNewlines(cleaned), text::isLetter);
    const Text head = letterRuns.empty() ? Text() : letterRuns.front();
    const Text completedWord = foldedSq(partial + head);
    const bool startsWithWhitespace = !cleaned.isEmpty() && text::isWhitespace(cleaned.char32At(0));
    if (KosovoAlbanianLexicon::contains(completedWord) && (partial.isEmpty() || !startsWithWhitespace))
        return partial.isEmpty() ? kKosovoWordStartBonus : kKosovoCompletionBonus;
    if (containsKosovoMarker(cleaned)) return kKosovoMarkerBonus;
    if (prefixHasMarker && isFormalAlbanianHead(head)) return -kFormalHeadCost;
    return 0;
}

bool isAlbanianCode(const std::optional<Text>& language) {
    return text::isLanguage(language, u"sq");
}

// Topic words of the last two request lines of other speakers.
TextSet contextRequestTopicWords(const Text& context) {
    TextSet result;
    int requestCount = 0;
    const std::vector<Text> lines = text::splitAtLineFeeds(context);
    for (auto line = lines.rbegin(); line != lines.rend() && requestCount < kRequestLinesRead; ++line) {
        const std::optional<Text> body = otherSpeakerBody(*line);
        if (!body || !isRequestLike(*body)) continue;
        for (const Text& word : topicalWords(*body)) result.insert(word);
        ++requestCount;
    }
    return result;
}

const std::shared_ptr<const TextSet>& noTopicWords() {
    static const std::shared_ptr<const TextSet> none = std::make_shared<const TextSet>();
    return none;
}

bool isNaturalFinish(FinishReason reason) {
    return reason == FinishReason::endOfGeneration || reason == FinishReason::stopSequence ||
           reason == FinishReason::phraseBoundary;
}

}  // namespace

std::optional<RankWeights> parseRankWeights(std::string_view value) {
    std::vector<double> numbers;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view piece = value.substr(start, comma - start);
        if (!piece.empty()) {
            if (auto number = platform::parseFiniteDouble(piece)) numbers.push_back(*number);
        }
        start = comma + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    return RankWeights{numbers[0], numbers[1], numbers[2]};
}

RankWeights rankWeights() {
    return gRankWeights.get();
}

std::shared_ptr<const TextSet> requestedTopicWords(const Text& context, const Text& prefix,
                                                   const std::optional<Text>& language) {
    if (context.isEmpty() || !isContextualReplyPrefix(prefix, language)) return noTopicWords();
    // The conversation stays the same while the user types.
    static BoundedCache<std::shared_ptr<const TextSet>> shared(RankerWords::kKeptRequestTexts);
    return shared.getOrMake(
        context, [&] { return std::make_shared<const TextSet>(contextRequestTopicWords(context)); });
}

double contextualReplyAffinity(const Text& cleaned, const TextSet& requestTopicWords) {
    const TextSet candidateWords = topicalWords(cleaned);
    if (candidateWords.size() < kReplyAffinityOverlap) return 0;
    return sharedCount(candidateWords, requestTopicWords) >= kReplyAffinityOverlap ? kReplyAffinity : 0;
}

double composerTopicAffinity(const Text& cleaned, const Text& prefix, const TextSet& prefixTopicWords,
                             double branchProbability, double maxBranchProbability) {
    return composerAffinity(
        cleaned, prefixIsLongEnough(prefix),
        [&](const TextSet& words) { return sharedCount(words, prefixTopicWords) > 0; }, branchProbability,
        maxBranchProbability);
}

double kosovoAlbanianAffinity(const Text& cleaned, const Text& partial, const Text& prefix,
                              const std::optional<Text>& language, double branchProbability,
                              double maxBranchProbability) {
    const bool prefixHasMarker = containsKosovoMarker(prefix);
    return kosovoAffinity(cleaned, partial, isAlbanianCode(language) || prefixHasMarker, prefixHasMarker,
                          branchProbability, maxBranchProbability);
}

bool containsKosovoMarker(const Text& text) {
    const TextSet& forms = KosovoAlbanianLexicon::words();
    // Most words of a long prefix cannot be a Kosovo form by length or first unit alone: they are
    // never hashed.
    static const text::WordShapes shapes = [&] {
        text::WordShapes out;
        for (const Text& form : forms) out.add(form);
        return out;
    }();
    const Text folded = foldedSq(text);
    bool found = false;
    text::forEachRunRange(folded, text::isLetter, [&](TextRange piece) {
        found = shapes.mayBeOne(folded, piece) && forms.count(text::viewOf(folded, piece)) > 0;
        return !found;
    });
    return found;
}

bool isFormalAlbanianHead(const Text& head) {
    const Text folded = foldedSq(head);
    for (const char16_t* formal : kFormalAlbanianHeads) {
        if (folded == Text(formal)) return true;
    }
    return false;
}

ScoringRequest::ScoringRequest(const Text& partialWord, const Text& textBeforeCaret, const Text& contextText,
                               const std::optional<Text>& pinnedLanguage, double topBranchProbability,
                               std::shared_ptr<const TextSet> replyTopics, const GroundingAnchors& anchors)
    : partial(partialWord),
      prefix(textBeforeCaret),
      context(contextText),
      language(pinnedLanguage),
      maxBranchProbability(topBranchProbability),
      replyTopicWords(replyTopics ? std::move(replyTopics) : noTopicWords()),
      grounding(anchors),
      weights(contextText.isEmpty() ? rankWeights() : contextRankWeights),
      prefixHasSixWords(prefixIsLongEnough(textBeforeCaret)),
      prefixHasKosovoMarker(containsKosovoMarker(textBeforeCaret)) {
    albanianLean = isAlbanianCode(pinnedLanguage) || prefixHasKosovoMarker;
}

ScoringRequest scoringRequest(const Text& partial, const Text& prefix, const Text& context,
                              const std::optional<Text>& language, double maxBranchProbability,
                              std::shared_ptr<const TextSet> replyTopicWords,
                              const GroundingAnchors& grounding) {
    return ScoringRequest(partial, prefix, context, language, maxBranchProbability,
                          std::move(replyTopicWords), grounding);
}

double score(const Survivor& survivor, const ScoringRequest& request) {
    const InferenceCandidate& candidate = survivor.candidate;
    const Text& cleaned = survivor.cleaned;
    const RankWeights& weights = request.weights;
    const double branchProbability = usableProbability(candidate.branchProbability);
    const double maxBranchProbability = request.maxBranchProbability;

    // Base: how likely the model found it.
    const double average = usableLogProbability(candidate.averageLogProbability());
    const double total = usableLogProbability(candidate.totalLogProbability);
    const double lengthAdjustedTotal =
        total / std::sqrt(static_cast<double>(std::max<int64_t>(1, candidate.tokenCount)));
    double value = weighted(weights.average, average) + weighted(weights.total, lengthAdjustedTotal) +
                   weighted(weights.branch, std::log(std::max(branchProbability, kBranchProbabilityFloor)));

    // How it ended and what it holds.
    if (isNaturalFinish(candidate.finishReason)) value += kNaturalFinishBonus;
    if (candidate.finishReason == FinishReason::wordLimit) value -= kWordLimitCost;
    if (!survivor.hasContent) value -= kContentlessCost;
    const size_t usefulWords = text::runRanges(cleaned, isLetterOrNumber).size();
    if (!request.context.isEmpty() && usefulWords == 1 && !survivor.completesPreferredWord)
        value -= kLoneWordInContextCost;

    // Grounding.
    value -= ungroundedNumberPenalty(cleaned, request.grounding);
    value -= instructionBleedPenalty(cleaned, request.grounding);
    if (survivor.voiceEchoCut) value -= instructionBleedCost;

    // Affinities.
    if (survivor.echoesOtherSpeaker) {
        value += kOtherSpeakerEchoBonus;
    } else if (branchProbability >= maxBranchProbability * kReplyAffinityBranchShare) {
        value += contextualReplyAffinity(cleaned, *request.replyTopicWords);
    }
    value += composerAffinity(
        cleaned, request.prefixHasSixWords,
        [&](const TextSet& words) { return request.prefixHoldsAny(words); }, branchProbability,
        maxBranchProbability);
    value += kosovoAffinity(cleaned, request.partial, request.albanianLean, request.prefixHasKosovoMarker,
                            branchProbability, maxBranchProbability);

    // Infinite terms of opposite signs (negative weights) give NaN: such a candidate ranks last.
    return std::isnan(value) ? kMinusInfinity : value;
}

// The prefix's folded words as views into its folded text. Every topic word asked about is long
// enough and no stop word, so the prefix's own words need no such test.
struct ScoringRequest::PrefixWords {
    explicit PrefixWords(const Text& prefix) : folded(RankerWords::folded(prefix)) {
        const char16_t* base = folded.getBuffer();
        text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange r) {
            words.emplace(base + r.start, static_cast<size_t>(r.length));
            return true;
        });
    }
    PrefixWords(const PrefixWords&) = delete;  // `words` views its own text
    PrefixWords& operator=(const PrefixWords&) = delete;
    const Text folded;
    std::unordered_set<std::u16string_view> words;
};

bool ScoringRequest::prefixHoldsAny(const TextSet& topicWords) const {
    if (topicWords.empty()) return false;
    if (!prefixWords_) prefixWords_ = std::make_shared<const PrefixWords>(prefix);
    return std::any_of(topicWords.begin(), topicWords.end(), [&](const Text& word) {
        return prefixWords_->words.count(
                   std::u16string_view(word.getBuffer(), static_cast<size_t>(word.length()))) > 0;
    });
}

void orderRanked(std::vector<RankedInferenceCandidate>& ranked) {
    // Comparing scores with a tolerance is no strict weak ordering, so the tolerance is applied once,
    // up front: within each kind (word completion or not), scores sorted high to low are chained into
    // bands wherever neighbours lie within the tolerance, and the band stands in for the score.
    struct Key {
        bool wordCompletion;
        double score;
        size_t band = 0;
        double branch;
        double total;
        Text text;  // composed, compared by scalar values
    };
    std::vector<Key> keys;
    keys.reserve(ranked.size());
    for (const RankedInferenceCandidate& r : ranked) {
        keys.push_back({r.isWordCompletion, std::isnan(r.score) ? kMinusInfinity : r.score, 0,
                        usableProbability(r.source.branchProbability),
                        usableLogProbability(r.source.totalLogProbability), text::composed(r.text)});
    }
    std::vector<size_t> byScore(ranked.size());
    for (size_t i = 0; i < byScore.size(); ++i) byScore[i] = i;
    std::stable_sort(byScore.begin(), byScore.end(), [&](size_t a, size_t b) {
        if (keys[a].wordCompletion != keys[b].wordCompletion) return keys[a].wordCompletion;
        return keys[a].score > keys[b].score;
    });
    size_t band = 0;
    for (size_t i = 1; i < byScore.size(); ++i) {
        const Key& before = keys[byScore[i - 1]];
        const Key& current = keys[byScore[i]];
        // Equal infinities differ by NaN, which is not more than the tolerance: one band.
        if (before.wordCompletion != current.wordCompletion || before.score - current.score > kScoreTolerance)
            ++band;
        keys[byScore[i]].band = band;
    }

    std::vector<size_t> order(ranked.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
        const Key& a = keys[ia];
        const Key& b = keys[ib];
        if (a.band != b.band) return a.band < b.band;
        if (a.branch != b.branch) return a.branch > b.branch;
        if (a.total != b.total) return a.total > b.total;
        return a.text.compareCodePointOrder(b.text) < 0;
    });
    std::vector<RankedInferenceCandidate> sorted;
    sorted.reserve(ranked.size());
    for (size_t i : order) sorted.push_back(std::move(ranked[i]));
    ranked = std::move(sorted);
}

}  // namespace jorvalen::CompletionCandidateRanker
