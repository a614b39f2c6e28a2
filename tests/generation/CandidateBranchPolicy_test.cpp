/*
 * Tests how first tokens from a candidate pool become branches. select drops unusable pieces
 * (empty, with a line feed, chat markers, markup openers, repeats of the partial word, long mark
 * runs, non-finite scores), applies a relative probability floor, boosts pieces that begin a known
 * completion, then orders by score with ties in ascending id and cuts to the limit. After the
 * pool, select takes the partial word, known completions, the limit, the pool's top probability
 * and whether that top is a stop. passesRelativeFloor and pieceOpensMarkup are also checked
 * directly.
 */
#include "generation/CandidateBranchPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::CandidateBranchPolicy {
namespace {

using testing::u;

// A zero probability has log probability -kInf; +kInf and NaN test malformed host values.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reduces branches to their ids so the tests compare which pieces were kept and in what order.
std::vector<int32_t> idsOf(const std::vector<CandidateFirstToken>& tokens) {
    std::vector<int32_t> ids;
    for (const auto& token : tokens) ids.push_back(token.id);
    return ids;
}

// Takes a plain probability and stores its natural log, the scale select works in; 0.5 becomes
// about -0.69.
CandidateFirstToken token(int32_t id, const char* piece, double probability) {
    return {id, u(piece), std::log(probability)};
}

// The cases fit an opener being <, </ or < before a letter (also a non-ASCII one), or ** or ``` at
// the start after spaces only; a tab or line feed first, < before a bar, digit, space or combining
// mark, a lone * and `` do not open markup.
TEST(CandidateBranchPolicy, MarkupOpeners) {
    struct Case {
        const char* piece;
        bool opens;
    };
    const Case cases[] = {
        {"<", true},
        {"</", true},
        {"</div>", true},
        {"<b", true},
        {" <div", true},
        {"<é", true},
        {"   **", true},
        {"**bold", true},
        {"```", true},
        {"```py", true},
        {"  ```", true},
        {"<|", false},
        {"<1", false},
        {"< ", false},
        {"<|im_end|>", false},
        {"", false},
        {"   ", false},
        {"*", false},
        {"``", false},
        {"a<b", false},
        {"\t<b", false},
        {"\n**", false},
        {" * *", false},
        {"<\xCC\x81", false},   // "<" with a mark
        {"</\xCC\x81", false},  // "/" with a mark
        {"<\xCC\x81"
         "b",
         false},
        {"\xE1\xBF\xAF``", true},             // U+1FEF is canonically "`"
        {"*\xCC\x81*", false},                // the first "*" carries a mark
        {"\xE2\x88\x97\xE2\x88\x97", false},  // asterisk operators are other characters
    };
    for (const auto& c : cases) EXPECT_EQ(pieceOpensMarkup(u(c.piece)), c.opens) << c.piece;
}

TEST(CandidateBranchPolicy, RelativeFloor) {
    struct Case {
        const char* name;
        double probability, poolTop;
        bool poolTopIsStop;
        double bestDecodable;
        bool preferred, passes;
    };
    const Case cases[] = {
        {"decisive stop sets the reference", 0.05, 0.8, true, 0.1, false, false},
        {"just above a tenth of the stop", 0.0801, 0.8, true, 0.1, false, true},
        {"stop below 0.7: best decodable", 0.05, 0.69, true, 0.1, false, true},
        {"stop at exactly 0.7", 0.05, 0.7, true, 0.1, false, false},
        {"top that is no stop", 0.05, 0.8, false, 0.1, false, true},
        {"below a tenth of the best", 0.009, 0.8, false, 0.1, false, false},
        {"preferred completion", 0.0, 0.8, true, 0.1, true, true},
        {"reference 0", 0.0, 0.0, false, 0.0, false, true},
        {"reference NaN", 0.0, 0.0, false, std::nan(""), false, true},
        {"probability NaN", std::nan(""), 0.0, false, 0.5, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            passesRelativeFloor(c.probability, c.poolTop, c.poolTopIsStop, c.bestDecodable, c.preferred),
            c.passes)
            << c.name;
    }
}

// A limit of 0 or below, or an empty pool, gives no branch; limit 1 keeps only the likelier piece.
TEST(CandidateBranchPolicy, LimitBelowOneOrEmptyPoolGivesNothing) {
    const std::vector<CandidateFirstToken> pool = {token(1, " the", 0.5), token(2, " a", 0.3)};
    EXPECT_TRUE(select(pool, u(""), {}, 0, 0.5, false).empty());
    EXPECT_TRUE(select(pool, u(""), {}, -3, 0.5, false).empty());
    EXPECT_TRUE(select({}, u(""), {}, 5, 0.5, false).empty());
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 1, 0.5, false)), (std::vector<int32_t>{1}));
}

// Against the 0.8 stop the floor is 0.08, so only 0.1 stays; with a 0.69 stop or a non-stop top
// the reference falls to the best decodable piece, 0.1, giving floor 0.01 and both pieces.
TEST(CandidateBranchPolicy, FloorAgainstDecisiveStopOrBestDecodable) {
    const std::vector<CandidateFirstToken> pool = {token(1, " the", 0.1), token(2, " a", 0.05)};
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 5, 0.8, true)), (std::vector<int32_t>{1}));
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 5, 0.69, true)), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 5, 0.8, false)), (std::vector<int32_t>{1, 2}));
}

TEST(CandidateBranchPolicy, BestDecodableCountsDroppedPiecesButNotLineFeeds) {
    // The repeat of the partial word is dropped but still sets the reference (0.9): 0.05 fails.
    const std::vector<CandidateFirstToken> repeat = {token(1, "wor", 0.9), token(2, "k", 0.05)};
    EXPECT_TRUE(select(repeat, u("wor"), {}, 5, 0.9, false).empty());
    // A piece with a line feed neither becomes a branch nor sets the reference.
    const std::vector<CandidateFirstToken> lineFeed = {token(1, "\n", 0.9), token(2, " so", 0.05)};
    EXPECT_EQ(idsOf(select(lineFeed, u(""), {}, 5, 0.9, false)), (std::vector<int32_t>{2}));
}

// Both pieces have probability 0, so the reference is 0 and both pass, returned in id order
// because their scores tie.
TEST(CandidateBranchPolicy, ZeroProbabilitiesLeaveNoReference) {
    const std::vector<CandidateFirstToken> pool = {{1, u(" a"), -kInf}, {2, u(" b"), -kInf}};
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 5, 0.0, false)), (std::vector<int32_t>{1, 2}));
}

// The pieces " . " and "?" at 0.001 pass although the floor is 0.09, while ".." and " so" do not;
// the tie at 0.001 keeps ids 2 and 3 ascending.
TEST(CandidateBranchPolicy, SentenceTerminatorsPassTheFloor) {
    const std::vector<CandidateFirstToken> pool = {token(1, " the", 0.9), token(2, " . ", 0.001),
                                                   token(3, "?", 0.001), token(4, "..", 0.001),
                                                   token(5, " so", 0.001)};
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 5, 0.9, false)), (std::vector<int32_t>{1, 2, 3}));
}

TEST(CandidateBranchPolicy, AffinityForPiecesThatStartAKnownCompletion) {
    const std::vector<CandidateFirstToken> pool = {token(1, "lds", 0.4), token(2, " l", 0.3),
                                                   token(3, "l", 0.05),  token(4, "ld", 0.03),
                                                   token(5, "Wor", 0.9), token(6, " WOR ", 0.9)};
    // Only pieces that are a prefix of LD ignoring case gain the bonus: l scores log 0.05 + 4 ≈
    // 1.0 and ld log 0.03 + 4 ≈ 0.49, ahead of lds (≈ -0.92) and " l" (≈ -1.2); Wor and " WOR "
    // count as repeats despite case and spaces, yet their 0.9 sets the floor at 0.09, which
    // without the partial word leaves ids 3 and 4 below it.
    const auto chosen = select(pool, u("wor"), {u("LD")}, 10, 0.9, false);
    // "l" and "ld" get +4 and pass the floor as preferred completions; the repeats are dropped.
    EXPECT_EQ(idsOf(chosen), (std::vector<int32_t>{3, 4, 1, 2}));
    // The records come back unchanged.
    EXPECT_EQ(chosen[0], pool[2]);

    // Without a partial word nothing gets the bonus and nothing repeats it.
    EXPECT_EQ(idsOf(select(pool, u(""), {u("LD")}, 10, 0.9, false)), (std::vector<int32_t>{5, 6, 1, 2}));
}

// The two pieces before " cafes" differ from the partial word only in case or in composed versus
// decomposed form, so both count as repeats and are dropped.
TEST(CandidateBranchPolicy, RepeatOfThePartialWordIgnoresCaseAndComposition) {
    const std::vector<CandidateFirstToken> pool = {token(1, "CAF\xC3\x89", 0.5),
                                                   token(2, " cafe\xCC\x81", 0.5), token(3, " cafes", 0.5)};
    EXPECT_EQ(idsOf(select(pool, u("caf\xC3\xA9"), {}, 10, 0.5, false)), (std::vector<int32_t>{3}));
}

// Each dropped piece breaks a different rule: empty, holding a line feed, starting a chat marker,
// or opening markup; only " ok" survives.
TEST(CandidateBranchPolicy, DroppedPieces) {
    const std::vector<CandidateFirstToken> pool = {token(1, "", 0.5),     token(2, "a\nb", 0.5),
                                                   token(3, "<|im", 0.5), token(4, "<div", 0.5),
                                                   token(5, "```", 0.5),  token(6, " ok", 0.5)};
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 10, 0.5, false)), (std::vector<int32_t>{6}));
}

// All four pass the 0.02 floor; the three tied at 0.2 come back as 3, 5, 9 and the limit of 3
// leaves out id 1.
TEST(CandidateBranchPolicy, EqualScoresInAscendingIdOrder) {
    const std::vector<CandidateFirstToken> pool = {token(9, " c", 0.2), token(3, " a", 0.2),
                                                   token(5, " b", 0.2), token(1, " d", 0.1)};
    EXPECT_EQ(idsOf(select(pool, u(""), {}, 3, 0.2, false)), (std::vector<int32_t>{3, 5, 9}));
}

TEST(CandidateBranchPolicy, NonFiniteLogProbabilitiesFromHostsAreIgnored) {
    const std::vector<CandidateFirstToken> pool = {
        {1, u(" nan"), std::nan("")}, {2, u(" inf"), kInf}, token(3, " b", 0.2),
        {4, u(" zero"), -kInf},       token(5, " a", 0.4),  {6, u(" nan2"), -std::nan("")}};
    // NaN, +infinity and negated NaN are skipped; -infinity is probability 0, below the 0.04 floor
    // that " a" at 0.4 sets, so only 5 and 3 remain, in score order.
    const auto chosen = select(pool, u(""), {}, 10, 0.4, false);
    // The NaN and +infinity entries neither become branches nor raise the floor.
    EXPECT_EQ(idsOf(chosen), (std::vector<int32_t>{5, 3}));
    // Guards that no NaN log probability reaches a returned branch.
    for (const auto& branch : chosen) EXPECT_FALSE(std::isnan(branch.logProbability));
}

// With the 40-mark piece excluded, the reference is " so" at 0.05, floor 0.005, so the 20-mark
// piece at 0.01 passes and follows " so".
TEST(CandidateBranchPolicy, PiecesWithLongRunsOfMarksAreNoBranches) {
    Text marks;
    // Each pass appends two combining marks, giving 40; Text(marks, 0, 20) below takes the first
    // 20.
    for (int i = 0; i < 20; ++i) marks.append(char16_t(0x0301)).append(char16_t(0x0316));
    const Text hostile = u("wo") + marks;  // the same letters as the partial word, then 40 marks
    const std::vector<CandidateFirstToken> pool = {{1, hostile, std::log(0.9)},
                                                   token(2, " so", 0.05),
                                                   {3, u("wo") + Text(marks, 0, 20), std::log(0.01)}};
    // The hostile piece neither becomes a branch nor sets the floor's reference; 20 marks are fine.
    EXPECT_EQ(idsOf(select(pool, u("wo"), {}, 5, 0.9, false)), (std::vector<int32_t>{2, 3}));
}

}  // namespace
}  // namespace jorvalen::CandidateBranchPolicy
