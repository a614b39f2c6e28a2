#include "ranking/CandidateScoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "filters/SuggestionFilters.h"
#include "platform/Environment.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace CompletionCandidateRanker;
using FinishReason = InferenceCandidate::FinishReason;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

InferenceCandidate scoredCandidate(double total, int64_t tokens, double branch,
                                   FinishReason finish = FinishReason::stopSequence,
                                   const Text& text = u"see you soon"_t) {
    return InferenceCandidate{text, total, tokens, branch, finish};
}

// The score of one survivor in a request of its own, with nothing but the base terms in play.
double scoreAlone(const InferenceCandidate& c, const Text& cleaned, const Text& context = Text(),
                  bool hasContent = true, bool completes = false) {
    const GroundingAnchors anchors = groundingAnchors(Text(), u"Hi"_t, context);
    const ScoringRequest request =
        scoringRequest(Text(), u"Hi"_t, context, Text(u"en"), c.branchProbability, {}, anchors);
    return score(Survivor{c, cleaned, hasContent, completes}, request);
}

TEST(RankWeights, ParsesExactlyThreePlainNumbers) {
    const struct {
        const char* value;
        std::optional<RankWeights> weights;
    } cases[] = {
        {"0.5,0.2,0.3", RankWeights{0.5, 0.2, 0.3}},
        {"0.5,0.2", std::nullopt},
        {"0.5,0.2,0.3,0.1", std::nullopt},
        {"0.5,x,0.2,0.3", RankWeights{0.5, 0.2, 0.3}},
        {"0.5,,0.2,0.3,", RankWeights{0.5, 0.2, 0.3}},
        {" 0.5,0.2,0.3", std::nullopt},
        {"-1e-1,+2,3.", RankWeights{-0.1, 2, 3}},
        {"nan,0.2,0.3", std::nullopt},
        {"inf,0.2,0.3,0.4", RankWeights{0.2, 0.3, 0.4}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRankWeights(c.value), c.weights) << c.value;
}

TEST(RankWeights, ReadFromTheEnvironmentWithDefaultFallback) {
    {
        platform::PinnedEnvironment pin("JV_RANK_W", "0.5,0.2,0.3");
        EXPECT_EQ(rankWeights(), (RankWeights{0.5, 0.2, 0.3}));
    }
    {
        platform::PinnedEnvironment pin("JV_RANK_W", "0.5;0.2;0.3");
        EXPECT_EQ(rankWeights(), defaultRankWeights);
    }
    platform::PinnedEnvironment unset("JV_RANK_W", std::nullopt);
    EXPECT_EQ(rankWeights(), defaultRankWeights);
}

TEST(Score, WorkedExamples) {
    platform::PinnedEnvironment unset("JV_RANK_W", std::nullopt);
    const InferenceCandidate c = scoredCandidate(-2.0, 4, 0.5);
    const double base = 0.4 * -0.5 + 0.1 * -1.0 + 0.5 * std::log(0.5) + 0.08;
    EXPECT_NEAR(scoreAlone(c, u"see you soon"_t), base, 1e-12);
    EXPECT_NEAR(base, -0.5666, 1e-4);

    // A context switches to the fixed weights; a lone word that completes nothing costs 0.55 there.
    const double withContext = 0.65 * -0.5 + 0.1 * -1.0 + 0.25 * std::log(0.5) + 0.08;
    EXPECT_NEAR(scoreAlone(c, u"see you soon"_t, u"Them: hi"_t), withContext, 1e-12);
    EXPECT_NEAR(scoreAlone(c, u"soon"_t, u"Them: hi"_t), withContext - 0.55, 1e-12);
    EXPECT_NEAR(scoreAlone(c, u"soon"_t, u"Them: hi"_t, true, true), withContext, 1e-12);
    EXPECT_NEAR(scoreAlone(c, u"soon"_t), base, 1e-12);

    // Finish reasons and a bare sentence end.
    const double plain = base - 0.08;
    EXPECT_NEAR(scoreAlone(scoredCandidate(-2.0, 4, 0.5, FinishReason::tokenLimit), u"x y"_t), plain, 1e-12);
    EXPECT_NEAR(scoreAlone(scoredCandidate(-2.0, 4, 0.5, FinishReason::wordLimit), u"x y"_t), plain - 0.12,
                1e-12);
    EXPECT_NEAR(
        scoreAlone(scoredCandidate(-2.0, 4, 0.5, FinishReason::phraseBoundary), u"."_t, Text(), false),
        base - 3.0, 1e-12);
    // Grounding penalties: two new numbers.
    EXPECT_NEAR(scoreAlone(c, u"at 3 or 4"_t), base - 0.7, 1e-12);
}

TEST(Score, NeverNaN) {
    platform::PinnedEnvironment unset("JV_RANK_W", std::nullopt);
    EXPECT_EQ(scoreAlone(scoredCandidate(0, 0, 0.5), u"a b"_t), -kInfinity);
    EXPECT_EQ(scoreAlone(scoredCandidate(kNaN, 3, 0.5), u"a b"_t), -kInfinity);
    EXPECT_EQ(scoreAlone(scoredCandidate(kInfinity, 3, 0.5), u"a b"_t), -kInfinity);
    EXPECT_FALSE(std::isnan(scoreAlone(scoredCandidate(-1, 2, kNaN), u"a b"_t)));
    {
        // A zero weight leaves its infinite term out.
        platform::PinnedEnvironment pin("JV_RANK_W", "0,0.1,0.5");
        EXPECT_TRUE(std::isfinite(scoreAlone(scoredCandidate(-2, 0, 0.5), u"a b"_t)));
    }
    {
        // Infinite terms of opposite signs.
        platform::PinnedEnvironment pin("JV_RANK_W", "-1,0.1,0.5");
        EXPECT_EQ(scoreAlone(scoredCandidate(-kInfinity, 0, 0.5), u"a b"_t), -kInfinity);
    }
}

TEST(Affinities, ReplyTopics) {
    const Text context =
        u"Them: Could you check the invoice?\nMe: sure\nThem: Please send the budget\nThem: can you review the slides?"_t;
    const TextSet expected{u"review"_t, u"slides"_t, u"send"_t, u"budget"_t};
    EXPECT_EQ(*requestedTopicWords(context, u"Sounds good"_t, Text(u"en")), expected);
    EXPECT_TRUE(requestedTopicWords(context, u"Hello there"_t, Text(u"en"))->empty());
    EXPECT_TRUE(requestedTopicWords(Text(), u"Sounds good"_t, Text(u"en"))->empty());

    EXPECT_DOUBLE_EQ(contextualReplyAffinity(u"review the budget numbers"_t, expected), 0.3);
    EXPECT_DOUBLE_EQ(contextualReplyAffinity(u"the budget numbers"_t, expected), 0.0);
}

TEST(Affinities, ComposerTopic) {
    const Text prefix = u"We should review the budget numbers today"_t;
    const TextSet topics{u"review"_t, u"budget"_t, u"numbers"_t, u"today"_t};
    EXPECT_DOUBLE_EQ(composerTopicAffinity(u"budget before lunch"_t, prefix, topics, 0.8, 1.0), 0.35);
    EXPECT_DOUBLE_EQ(composerTopicAffinity(u"budget before lunch"_t, prefix, topics, 0.79, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(composerTopicAffinity(u"something else"_t, prefix, topics, 1.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(
        composerTopicAffinity(u"budget"_t, u"review the budget numbers today"_t, topics, 1.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(composerTopicAffinity(u"budget"_t, prefix, topics, 0.5, 0.0), 0.0);
}

TEST(Affinities, KosovoAlbanian) {
    const std::optional<Text> sq = Text(u"sq");
    const struct {
        Text cleaned;
        Text partial;
        Text prefix;
        std::optional<Text> language;
        double branch;
        double affinity;
    } cases[] = {
        {u"tash po vij"_t, u""_t, u"Ok"_t, sq, 0.5, 0.1},
        {u"tash po vij"_t, u""_t, u"Ok"_t, Text(u"SQ"), 0.5, 0.1},
        {u"tash po vij"_t, u""_t, u"Hello there"_t, Text(u"en"), 0.5, 0.0},
        {u"ruj"_t, u"shk"_t, u"Ok"_t, sq, 0.5, 0.3},
        {u" ruj"_t, u"shk"_t, u"Ok"_t, sq, 0.5, 0.0},
        {u"e di qe osht mire"_t, u""_t, u"Ok"_t, sq, 0.5, 0.05},
        {u"bëj une"_t, u""_t, u"Qysh je, une"_t, Text(u"en"), 0.5, -0.1},
        {u"do ta bej"_t, u""_t, u"Qysh je, une"_t, std::nullopt, 0.5, 0.0},
        // A branch below half the batch's top one gets nothing.
        {u"tash po vij"_t, u""_t, u"Ok"_t, sq, 0.2, 0.0},
        // A regional Albanian tag is Albanian.
        {u"tash po vij"_t, u""_t, u"Mirë"_t, Text(u"sq-XK"), 0.5, 0.1},
        {u"ruj"_t, u"shk"_t, u"Ok"_t, Text(u"sq_AL"), 0.5, 0.3},
        {u"e di që osht mirë"_t, u""_t, u"Ok"_t, Text(u"SQ-xk"), 0.5, 0.05},
        {u"tash po vij"_t, u""_t, u"Hello there"_t, Text(u"en-US"), 0.5, 0.0},
        {u"tash po vij"_t, u""_t, u"Ok"_t, Text(u"sqi"), 0.5, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(kosovoAlbanianAffinity(c.cleaned, c.partial, c.prefix, c.language, c.branch, 0.5),
                         c.affinity)
            << text::toUtf8(c.cleaned) << " after " << text::toUtf8(c.prefix);
    }
    EXPECT_TRUE(containsKosovoMarker(u"Çka po bën"_t));
    EXPECT_FALSE(containsKosovoMarker(u"Çfarë po bën"_t));
    // Every form of the lexicon that is one word is found inside a text.
    for (const Text& form : KosovoAlbanianLexicon::words()) {
        if (!text::allGraphemes(form, text::isLetter)) continue;
        EXPECT_TRUE(containsKosovoMarker(u"ok "_t + form + u", mire"_t)) << text::toUtf8(form);
    }
    EXPECT_TRUE(containsKosovoMarker(testing::repeatedText(u"Çfarë :a "_t, 3000) + u"ÇKA"_t));
    EXPECT_FALSE(containsKosovoMarker(testing::repeatedText(u"Çfarë :a "_t, 3000)));
    EXPECT_TRUE(isFormalAlbanianHead(u"Është"_t));
    EXPECT_FALSE(isFormalAlbanianHead(u"osht"_t));
}

RankedInferenceCandidate ranked(const Text& text, double score, double branch, double total,
                                bool wordCompletion = false) {
    return {text, score, InferenceCandidate{text, total, 2, branch, FinishReason::stopSequence},
            wordCompletion};
}

std::vector<Text> textsOf(const std::vector<RankedInferenceCandidate>& list) {
    std::vector<Text> out;
    for (const auto& r : list) out.push_back(r.text);
    return out;
}

TEST(OrderRanked, ScoresThenTieBreaks) {
    const struct {
        const char* name;
        std::vector<RankedInferenceCandidate> input;
        std::vector<Text> expected;
    } cases[] = {
        {"higher score first",
         {ranked(u"a"_t, -1.0, 0.9, -1), ranked(u"b"_t, -0.5, 0.1, -9)},
         {u"b"_t, u"a"_t}},
        {"scores 1e-10 apart: branch probability decides",
         {ranked(u"a"_t, -0.5, 0.2, -1), ranked(u"b"_t, -0.5 + 1e-10, 0.1, -1),
          ranked(u"c"_t, -0.5, 0.3, -1)},
         {u"c"_t, u"a"_t, u"b"_t}},
        {"then the total log-probability",
         {ranked(u"a"_t, -0.5, 0.2, -2), ranked(u"b"_t, -0.5, 0.2, -1)},
         {u"b"_t, u"a"_t}},
        {"then the text by scalar values",
         {ranked(u"\U0001F600"_t, -0.5, 0.2, -1), ranked(u"\uFF21"_t, -0.5, 0.2, -1),
          ranked(u"B"_t, -0.5, 0.2, -1)},
         {u"B"_t, u"\uFF21"_t, u"\U0001F600"_t}},
        {"canonically equal texts keep batch order",
         {ranked(u"e\u0301"_t, -0.5, 0.2, -1), ranked(u"\u00E9"_t, -0.5, 0.2, -1)},
         {u"e\u0301"_t, u"\u00E9"_t}},
        {"a word completion first whatever its score",
         {ranked(u"a"_t, 0.0, 0.9, -1), ranked(u"b"_t, -5.0, 0.1, -9, true)},
         {u"b"_t, u"a"_t}},
        {"minus infinity after every finite score, tie-broken among itself",
         {ranked(u"a"_t, -kInfinity, 0.2, -1), ranked(u"b"_t, -40.0, 0.1, -1),
          ranked(u"c"_t, -kInfinity, 0.3, -1)},
         {u"b"_t, u"c"_t, u"a"_t}},
        {"a chain of close scores forms one band",
         {ranked(u"a"_t, 0.0, 0.1, -1), ranked(u"b"_t, 0.6e-9, 0.2, -1), ranked(u"c"_t, 1.2e-9, 0.3, -1),
          ranked(u"d"_t, 1.0, 0.0, -1)},
         {u"d"_t, u"c"_t, u"b"_t, u"a"_t}},
        {"NaN inputs sort as the worst",
         {ranked(u"a"_t, -0.5, kNaN, kNaN), ranked(u"b"_t, -0.5, 0.0, -kInfinity),
          ranked(u"c"_t, kNaN, 0.9, -1)},
         {u"a"_t, u"b"_t, u"c"_t}},
    };
    for (const auto& c : cases) {
        std::vector<RankedInferenceCandidate> list = c.input;
        orderRanked(list);
        EXPECT_EQ(textsOf(list), c.expected) << c.name;
    }
}

TEST(OrderRanked, ManyEqualAndCloseScoresStayConsistent) {
    // A spread of scores within and around the tolerance: the result is the same whatever the
    // input order, which a tolerance comparator handed to a sort cannot promise.
    std::vector<RankedInferenceCandidate> list;
    for (int i = 0; i < 200; ++i) {
        const Text t = text::fromUtf8(std::to_string(i));
        list.push_back(ranked(t, (i % 7) * 0.4e-9 + (i % 3), 0.1 * (i % 5), -1.0 * (i % 4)));
    }
    std::vector<RankedInferenceCandidate> reversed(list.rbegin(), list.rend());
    orderRanked(list);
    orderRanked(reversed);
    EXPECT_EQ(textsOf(list), textsOf(reversed));
}

}  // namespace
}  // namespace jorvalen
