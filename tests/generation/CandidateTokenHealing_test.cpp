/*
 * Tests token healing. healablePiece decides whether a vocabulary piece can end the partial word.
 * select keeps the eligible first-token scores, renormalises them, and returns the branches whose
 * share reaches the JV_HEAL_CUTOFF value, together with the typed token's share. searchPartial
 * decides whether the partial word is kept for the search.
 */
#include "generation/CandidateTokenHealing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "ranking/ReplyCommitment.h"
#include "support/FakeDictionary.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::CandidateTokenHealing {
namespace {

using platform::PinnedEnvironment;
using testing::u;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Expected values are rounded to five decimals.
constexpr double kFiveDecimals = 5e-6;

struct Expected {
    int32_t id;
    double logProbability;
};

// The count is asserted first so that the loop cannot index past the selection.
void expectBranches(const CandidateHealSelection& selection, const std::vector<Expected>& expected) {
    ASSERT_EQ(selection.branches.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(selection.branches[i].id, expected[i].id) << "branch " << i;
        EXPECT_NEAR(selection.branches[i].logProbability, expected[i].logProbability, kFiveDecimals)
            << "branch " << i;
    }
}

TEST(CandidateTokenHealing, HealablePieces) {
    struct Case {
        const char* piece;
        const char* partial;
        bool healable;
    };
    const Case cases[] = {
        {" wor", "wor", true},
        {"wor", "hellowor", true},
        {"  wor", "wor", false},  // two leading blanks
        {"Wor", "wor", false},    // case matters
        {"wor", "", false},       // no partial word
        {" ", "wor", false},      // nothing but a blank
        {"", "wor", false},
        {"w1", "w1", false},                 // a digit
        {"\xC3\xA9", "caf\xC3\xA9", true},   // é
        {"e\xCC\x81", "caf\xC3\xA9", true},  // a decomposed é ends the composed word
        {"\twor", "wor", false},             // only blanks are stripped
        {"or", "wor", true},
        {"wor", "or", false},
        {" \xCC\x81wor", "wor", false},  // the blank carries a mark: not a blank
    };
    for (const auto& c : cases) {
        const auto piece = u(c.piece);
        // A piece heals when, after at most one leading blank is dropped, it is non-empty, has no
        // digit and ends the partial word exactly, case included. Canonically equal spellings
        // match, and the piece comes back unchanged.
        const auto healed = healablePiece(piece, u(c.partial));
        if (c.healable) {
            EXPECT_EQ(healed, std::optional<Text>(piece)) << c.piece << " / " << c.partial;
        } else {
            EXPECT_EQ(healed, std::nullopt) << c.piece << " / " << c.partial;
        }
    }
}

TEST(CandidateTokenHealing, PiecesWithLongRunsOfMarks) {
    PinnedEnvironment cutoff("JV_HEAL_CUTOFF", std::nullopt);
    Text marks;
    for (int i = 0; i < 20; ++i) marks.append(char16_t(0x0301)).append(char16_t(0x0316));
    // marks holds 40 combining code units. hostile carries all of them and is refused, while
    // twenty, with the first 20, still heals.
    const Text hostile = u("wor") + marks;
    EXPECT_EQ(healablePiece(hostile, hostile), std::nullopt);
    const Text twenty = u("wor") + Text(marks, 0, 20);
    EXPECT_EQ(healablePiece(twenty, u("hello") + twenty), std::optional<Text>(twenty));

    const std::vector<CandidateFirstToken> scores = {
        {1, hostile, -0.1}, {2, u("work"), -0.5}, {3, twenty, -0.5}};
    // The arguments are the scores, the id of the typed token and the largest number of branches
    // to return.
    const auto selection = select(scores, 1, 5);
    EXPECT_EQ(selection.keptWordShare, 0);  // the hostile token is not eligible
    expectBranches(selection, {{2, std::log(0.5)}, {3, std::log(0.5)}});
}

TEST(CandidateTokenHealing, SelectRenormalisesOverEligibleTokens) {
    PinnedEnvironment cutoff("JV_HEAL_CUTOFF", std::nullopt);
    const std::vector<CandidateFirstToken> scores = {
        {1, u("wor"), -1.0}, {2, u("work"), -0.5}, {3, u("w\nx"), -0.1}};
    const auto selection = select(scores, 1, 5);
    // Id 3 is left out because it has a line break. The typed id 1 keeps exp(-1 + 0.02592) =
    // 0.37754 and stays a branch.
    EXPECT_NEAR(selection.keptWordShare, 0.37754, kFiveDecimals);
    expectBranches(selection, {{2, -0.47408}, {1, -0.97408}});
    // normaliser = -0.02592: the branches are the log-probabilities minus it
    EXPECT_NEAR(-0.5 - selection.branches[0].logProbability, -0.02592, kFiveDecimals);
}

TEST(CandidateTokenHealing, TokensUnderTheCutoffStillCountInTheNormaliser) {
    PinnedEnvironment cutoff("JV_HEAL_CUTOFF", std::nullopt);
    const std::vector<CandidateFirstToken> scores = {
        {1, u("wor"), -3.0}, {2, u("work"), -0.5}, {3, u("w\nx"), -0.1}};
    // Id 1's share, e^-3 / (e^-3 + e^-0.5) = 0.07586, is below the default cutoff of 0.1, so it is
    // not a branch. Its weight still sets the normaliser.
    const auto selection = select(scores, 1, 5);
    EXPECT_NEAR(selection.keptWordShare, 0.07586, kFiveDecimals);
    expectBranches(selection, {{2, -0.07889}});
    EXPECT_NEAR(-0.5 - selection.branches[0].logProbability, -0.42111, kFiveDecimals);
}

TEST(CandidateTokenHealing, EmptySelections) {
    const std::vector<CandidateFirstToken> scores = {{1, u("wor"), -1.0}, {2, u("work"), -0.5}};
    // A branch limit of zero or below gives the empty selection.
    EXPECT_EQ(select(scores, 1, 0), CandidateHealSelection{});
    EXPECT_EQ(select(scores, 1, -1), CandidateHealSelection{});
    const std::vector<CandidateFirstToken> ineligible = {
        {1, u("a\nb"), -0.1}, {2, u("w\xEF\xBF\xBD"), -0.2}, {3, u("<|im"), -0.3}, {4, u("end_of"), -0.4}};
    EXPECT_EQ(select(ineligible, 1, 5), CandidateHealSelection{});
    EXPECT_EQ(select({}, 1, 5), CandidateHealSelection{});
}

TEST(CandidateTokenHealing, TypedTokenNotAmongTheEligible) {
    PinnedEnvironment cutoff("JV_HEAL_CUTOFF", std::nullopt);
    const std::vector<CandidateFirstToken> scores = {
        {1, u("wor\n"), -0.1}, {2, u("work"), -0.5}, {3, u("word"), -0.5}};
    const auto selection = select(scores, 1, 5);
    // The typed id 1 ends in a line feed, so it is ineligible and its share is zero.
    EXPECT_EQ(selection.keptWordShare, 0);
    // Equal log-probabilities: the lower id first.
    expectBranches(selection, {{2, std::log(0.5)}, {3, std::log(0.5)}});
    // The branch limit caps the list at one branch out of two eligible tokens.
    EXPECT_EQ(select(scores, 3, 1).branches.size(), 1u);
}

TEST(CandidateTokenHealing, NonFiniteLogProbabilitiesNeverGiveNaN) {
    PinnedEnvironment cutoff("JV_HEAL_CUTOFF", std::nullopt);
    const std::vector<CandidateFirstToken> scores = {{1, u("wor"), -1.0},
                                                     {2, u("work"), std::nan("")},
                                                     {3, u("word"), kInf},
                                                     {4, u("worm"), -kInf},
                                                     {5, u("wore"), -0.5}};
    // NaN and +infinity drop their tokens and -infinity adds nothing, so the result matches the
    // first worked example with id 5 in place of id 2.
    const auto selection = select(scores, 1, 5);
    EXPECT_NEAR(selection.keptWordShare, 0.37754, kFiveDecimals);
    expectBranches(selection, {{5, -0.47408}, {1, -0.97408}});

    // Nothing with a probability: no shares can be formed.
    const std::vector<CandidateFirstToken> zero = {{1, u("wor"), -kInf}, {2, u("work"), -kInf}};
    EXPECT_EQ(select(zero, 1, 5), CandidateHealSelection{});
    PinnedEnvironment keepAll("JV_HEAL_CUTOFF", "0");
    // Even with no cutoff and the -infinity token as the typed one, every branch is finite.
    for (const auto& branch : select(scores, 4, 5).branches)
        EXPECT_TRUE(std::isfinite(branch.logProbability));
}

TEST(CandidateTokenHealing, CutoffExtremes) {
    const std::vector<CandidateFirstToken> scores = {{1, u("wor"), -9.0}, {2, u("work"), -0.5}};
    {
        PinnedEnvironment cutoff("JV_HEAL_CUTOFF", "0");
        EXPECT_EQ(select(scores, 1, 5).branches.size(), 2u);
    }
    for (const char* value : {"-0.5", "1.5"}) {
        PinnedEnvironment cutoff("JV_HEAL_CUTOFF", value);
        // At -0.5 and at 1.5 no branch survives, yet the typed id 2 still gets its share of about
        // 0.9998.
        const auto selection = select(scores, 2, 5);
        EXPECT_TRUE(selection.branches.empty()) << value;
        EXPECT_GT(selection.keptWordShare, 0.99) << value;
    }
}

TEST(CandidateTokenHealing, SettingsFromTheEnvironment) {
    struct HealCase {
        std::optional<std::string> value;
        bool enabled;
    };
    // Only the exact string "0" turns healing off.
    const HealCase heal[] = {{std::nullopt, true}, {"0", false}, {"false", true},
                             {"", true},           {" 0", true}, {"1", true}};
    for (const auto& c : heal) {
        PinnedEnvironment pinned("JV_TOKEN_HEAL", c.value);
        EXPECT_EQ(enabled(), c.enabled) << c.value.value_or("(unset)");
    }
    struct CutoffCase {
        std::optional<std::string> value;
        double cutoff;
    };
    // The cutoff must parse completely as a finite number, otherwise 0.1 applies; a negative value
    // such as -2 is taken as given.
    const CutoffCase cutoffs[] = {{std::nullopt, 0.1}, {"0.25", 0.25}, {"abc", 0.1},   {"", 0.1},
                                  {" 0.25", 0.1},      {"nan", 0.1},   {"1e999", 0.1}, {"-2", -2.0}};
    for (const auto& c : cutoffs) {
        PinnedEnvironment pinned("JV_HEAL_CUTOFF", c.value);
        EXPECT_EQ(branchCutoff(), c.cutoff) << c.value.value_or("(unset)");
    }
}

TEST(CandidateTokenHealing, SearchPartialDropsThePartialWordOnlyForContextualReplies) {
    testing::ScopedNoDictionary noDictionary;
    std::vector<Text> asked;
    // Records each prefix it is asked about and accepts only "Thanks for the update".
    const ContextualReplyTest replyPrefix = [&asked](const Text& prefix, const std::optional<Text>&) {
        asked.push_back(prefix);
        return prefix == u("Thanks for the update");
    };
    const Text context = u("Them: the build is green again");

    // Empty or blank context: the partial word, without asking further.
    EXPECT_EQ(searchPartial(u("a"), u("Thanks for the update"), u(""), u("en"), replyPrefix), u("a"));
    EXPECT_EQ(searchPartial(u("a"), u("Thanks for the update"), u(" \n\t"), u("en"), replyPrefix), u("a"));
    EXPECT_TRUE(asked.empty());

    // "a" is a word of its own, so no completion is preferred: the search runs without it.
    EXPECT_EQ(searchPartial(u("a"), u("Thanks for the update"), context, u("en"), replyPrefix), u(""));
    // "upd" is a fragment to complete: it stays.
    EXPECT_EQ(searchPartial(u("upd"), u("Thanks for the update"), context, u("en"), replyPrefix), u("upd"));
    // Not a reply prefix: it stays.
    EXPECT_EQ(searchPartial(u("a"), u("I wrote a"), context, u("en"), replyPrefix), u("a"));
    // The three calls with context account for all three questions; the blank-context calls added
    // none.
    EXPECT_EQ(asked.size(), 3u);
}

TEST(CandidateTokenHealing, SearchPartialWithTheRankersReplyTest) {
    testing::ScopedNoDictionary noDictionary;
    const Text context = u("Them: the build is green again");
    const Text prefix = u("Thanks for the update");
    // The ranker's isContextualReplyPrefix gives the same outcomes as the fake and does not treat
    // "The report is" as a reply prefix.
    const ContextualReplyTest replyPrefix = CompletionCandidateRanker::isContextualReplyPrefix;
    EXPECT_EQ(searchPartial(u("a"), prefix, context, u("en"), replyPrefix), u(""));
    EXPECT_EQ(searchPartial(u("upd"), prefix, context, u("en"), replyPrefix), u("upd"));
    EXPECT_EQ(searchPartial(u("a"), prefix, u(""), u("en"), replyPrefix), u("a"));
    EXPECT_EQ(searchPartial(u("a"), u("The report is"), context, u("en"), replyPrefix), u("a"));
}

}  // namespace
}  // namespace jorvalen::CandidateTokenHealing
