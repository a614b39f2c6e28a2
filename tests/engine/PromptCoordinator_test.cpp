/*
 * Checks PromptCoordinator's section table, its token estimate and build. build admits merged
 * drafts in priority order while their cost or minimum fits the budget left after the generation
 * reserve. It writes the admitted sections in a fixed order, separated by blank lines, and cuts an
 * overlong section that has a minimum down to its end, keeping a short heading. Each Build case
 * gives a fresh coordinator its limits and compares the prompt, its estimated tokens, the
 * remaining generation tokens and the admitted sections.
 */
#include "engine/PromptCoordinator.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Section = PromptCoordinator::Section;
using Draft = PromptCoordinator::SectionDraft;
using Limits = PromptCoordinator::Limits;

// These reach the saturation cases, where budget sums near the 64-bit limits must clamp instead of
// wrapping.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A count of zero or less gives empty text.
Text repeated(const Text& unit, int count) {
    Text out;
    for (int i = 0; i < count; ++i) out.append(unit);
    return out;
}

// Rows follow allSections order, so the indexed check pins that order and each raw value must
// round-trip. The last loop shows that parsing rejects other case, added spaces and alternate
// spellings.
TEST(PromptCoordinatorSections, NamesPrioritiesAndOrder) {
    struct Row {
        Section section;
        const char16_t* raw;
        int64_t priority;
    };
    const Row rows[] = {
        {Section::system, u"system", 90},
        {Section::generalInfo, u"generalInfo", 50},
        {Section::customInstructions, u"customInstructions", 60},
        {Section::screenshot, u"screenshot", 20},
        {Section::pasteboard, u"pasteboard", 30},
        {Section::previousUserInputs, u"previousUserInputs", 40},
        {Section::afterCursor, u"afterCursor", 70},
        {Section::userPrompt, u"userPrompt", 100},
    };
    // Equal sizes plus the indexed comparison leave no section beyond these eight.
    ASSERT_EQ(PromptCoordinator::allSections().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(PromptCoordinator::allSections()[i], row.section);
        EXPECT_EQ(PromptCoordinator::rawValue(row.section), std::u16string_view(row.raw));
        EXPECT_EQ(PromptCoordinator::sectionFromRawValue(Text(row.raw)), row.section);
        EXPECT_EQ(PromptCoordinator::priority(row.section), row.priority);
    }
    for (const Text& other : {u"System"_t, u""_t, u"user_prompt"_t, u"system "_t}) {
        EXPECT_EQ(PromptCoordinator::sectionFromRawValue(other), std::nullopt) << text::toUtf8(other);
    }
}

// shared returns one instance every time. A plain coordinator has a budget of 1800 tokens with 256
// reserved, leaving 1544 for the prompt.
TEST(PromptCoordinator, SharedInstanceAndDefaults) {
    EXPECT_EQ(&PromptCoordinator::shared(), &PromptCoordinator::shared());
    const PromptCoordinator coordinator;
    EXPECT_EQ(coordinator.limits.totalTokenBudget, 1800);
    EXPECT_EQ(coordinator.limits.generationReserve, 256);
    // A draft given only section and body has no minimum and an unbounded maximum.
    const Draft draft{Section::pasteboard, u"x"_t};
    EXPECT_EQ(draft.minTokens, 0);
    EXPECT_EQ(draft.maxTokens, kMax);
}

TEST(PromptCoordinator, ApproxTokens) {
    // Tokens are characters divided by four, rounded up, so "abcde" is 2. Characters are
    // user-perceived: CR LF counts once ("ab\r\ncd" is 5), and an e with a combining accent counts
    // once (four pairs make 4 characters, 1 token).
    const std::pair<Text, int64_t> cases[] = {
        {u""_t, 0},
        {u"a"_t, 1},
        {u"abcd"_t, 1},
        {u"abcde"_t, 2},
        {u"ab\r\ncd"_t, 2},  // CR LF is one character
        {u"e\u0301e\u0301e\u0301e\u0301"_t, 1},
        {repeated(u"x"_t, 8000), 2000},
    };
    for (const auto& [input, tokens] : cases) EXPECT_EQ(PromptCoordinator::approxTokens(input), tokens);
}

// Limits is written as total budget then generation reserve. included lists sections in admission
// order, not writing order.
struct BuildCase {
    const char* name;
    Limits limits;
    std::vector<Draft> drafts;
    Text prompt;
    int64_t approxPromptTokens;
    int64_t remaining;
    std::vector<Section> included;
};

TEST(PromptCoordinator, Build) {
    const Text long8000 = repeated(u"0123456789"_t, 800);
    // The last 6176 characters are 1544 tokens, exactly 1800 minus 256, which is what an overlong
    // section with a minimum is cut to under the standard limits.
    const Text last6176(long8000, 8000 - 6176);
    // 40 characters, so 10 tokens.
    const Text forty = repeated(u"abcd"_t, 10);
    const Limits standard;
    // Worked minimum case: with 110 tokens and no reserve, the user prompt's minimum of 100 fits,
    // but it is charged only 10. That leaves 100 for the 400-character system section. The blank
    // line between them makes 442 characters, 111 tokens, and remaining clamps at 0. A heading is
    // a first line under 40 characters ending in ":": "Context:\n" plus "defghij" is 16
    // characters, 4 tokens.
    const BuildCase cases[] = {
        {"no drafts", standard, {}, u""_t, 0, 1800, {}},
        {"one user prompt",
         standard,
         {{Section::userPrompt, u"Hello"_t}},
         u"Hello"_t,
         2,
         1798,
         {Section::userPrompt}},
        {"system written first, admitted second",
         standard,
         {{Section::userPrompt, u"b"_t}, {Section::system, u"a"_t}},
         u"a\n\nb"_t,
         1,
         1799,
         {Section::userPrompt, Section::system}},
        {"every section: writing order and admission order",
         standard,
         {{Section::system, u"S"_t},
          {Section::generalInfo, u"G"_t},
          {Section::customInstructions, u"C"_t},
          {Section::screenshot, u"X"_t},
          {Section::pasteboard, u"P"_t},
          {Section::previousUserInputs, u"I"_t},
          {Section::afterCursor, u"A"_t},
          {Section::userPrompt, u"U"_t}},
         u"S\n\nC\n\nG\n\nI\n\nP\n\nX\n\nA\n\nU"_t,
         6,
         1794,
         {Section::userPrompt, Section::system, Section::afterCursor, Section::customInstructions,
          Section::generalInfo, Section::previousUserInputs, Section::pasteboard, Section::screenshot}},
        {"drafts of one section joined by a line feed, an empty later one ignored",
         standard,
         {{Section::pasteboard, u"one"_t}, {Section::pasteboard, u"two"_t}, {Section::pasteboard, u""_t}},
         u"one\ntwo"_t,
         2,
         1798,
         {Section::pasteboard}},
        {"an empty first draft is replaced whole, with its minimum",
         standard,
         {{Section::pasteboard, u""_t}, {Section::pasteboard, long8000, 100}},
         last6176,
         1544,
         256,
         {Section::pasteboard}},
        {"joined drafts keep the larger minimum",
         standard,
         {{Section::pasteboard, long8000}, {Section::pasteboard, u"tail"_t, 100}},
         Text(long8000 + u"\ntail"_t, 8005 - 6176),
         1544,
         256,
         {Section::pasteboard}},
        {"an empty body is never admitted", standard, {{Section::userPrompt, u""_t}}, u""_t, 0, 1800, {}},
        {"too long without a minimum is left out",
         standard,
         {{Section::userPrompt, long8000}},
         u""_t,
         0,
         1800,
         {}},
        {"too long with a minimum keeps its end",
         standard,
         {{Section::userPrompt, long8000, 100}},
         last6176,
         1544,
         256,
         {Section::userPrompt}},
        {"the minimum asks for room but only the cost is counted",
         {110, 0},
         {{Section::userPrompt, forty, 100}, {Section::system, repeated(u"s"_t, 400)}},
         repeated(u"s"_t, 400) + u"\n\n"_t + forty,
         111,
         0,
         {Section::userPrompt, Section::system}},
        {"the minimum must fit",
         {109, 0},
         {{Section::userPrompt, forty, 110}, {Section::system, u"s"_t}},
         u"s"_t,
         1,
         108,
         {Section::system}},
        {"a section that does not fit leaves room for a smaller one",
         standard,
         {{Section::userPrompt, long8000}, {Section::screenshot, u"small"_t}},
         u"small"_t,
         2,
         1798,
         {Section::screenshot}},
        {"reserve above the total: nothing fits",
         {100, 200},
         {{Section::userPrompt, u"x"_t}},
         u""_t,
         0,
         100,
         {}},
        // Shortening keeps a short heading that ends in ":".
        {"heading and the end of the rest",
         {4, 0},
         {{Section::userPrompt, u"Context:\nabcdefghij"_t, 1}},
         u"Context:\ndefghij"_t,
         4,
         0,
         {Section::userPrompt}},
        {"heading alone",
         {2, 0},
         {{Section::userPrompt, u"Context:\nabcdefghij"_t, 1}},
         u"Context:"_t,
         2,
         0,
         {Section::userPrompt}},
        {"no line feed",
         {1, 0},
         {{Section::userPrompt, u"abcdefghij"_t, 1}},
         u"ghij"_t,
         1,
         0,
         {Section::userPrompt}},
        {"a 48-character first line is no heading",
         {4, 0},
         {{Section::userPrompt, u"Notes about the meeting that happened yesterday:\nabc"_t, 1}},
         u"d yesterday:\nabc"_t,
         4,
         0,
         {Section::userPrompt}},
        {"a first line without a colon is no heading",
         {2, 0},
         {{Section::userPrompt, u"Notes\nabcdefgh"_t, 1}},
         u"abcdefgh"_t,
         2,
         0,
         {Section::userPrompt}},
        {"a 39-character first line is a heading",
         {11, 0},
         {{Section::userPrompt, repeated(u"n"_t, 38) + u":\n0123456789"_t, 1}},
         repeated(u"n"_t, 38) + u":\n6789"_t,
         11,
         0,
         {Section::userPrompt}},
        {"a 40-character first line is no heading",
         {11, 0},
         {{Section::userPrompt, repeated(u"n"_t, 39) + u":\n0123456789"_t, 1}},
         repeated(u"n"_t, 32) + u":\n0123456789"_t,
         11,
         0,
         {Section::userPrompt}},
        // CR LF is one character and no line feed: the heading is the line up to the first bare one.
        {"CR LF is no line feed",
         {3, 0},
         {{Section::userPrompt, u"abc\r\nx:\nyyyyyyyyyy"_t, 1}},
         u"abc\r\nx:\nyyyyy"_t,
         3,
         0,
         {Section::userPrompt}},
        {"CR LF without a label",
         {1, 0},
         {{Section::userPrompt, u"abc\r\ndef"_t, 1}},
         u"\r\ndef"_t,
         1,
         0,
         {Section::userPrompt}},
        // A section ending in a carriage return makes one character with the separator after it.
        {"carriage return before a separator",
         standard,
         {{Section::system, u"abcde\r"_t}, {Section::userPrompt, u"f"_t}},
         u"abcde\r\n\nf"_t,  // 8 characters
         2,
         1798,
         {Section::userPrompt, Section::system}},
        {"carriage return at the end",
         standard,
         {{Section::userPrompt, u"abcdefg\r"_t}},
         u"abcdefg\r"_t,
         2,
         1798,
         {Section::userPrompt}},
        // Near the 64-bit limits sums saturate instead of wrapping.
        {"budget above the largest value",
         {kMax, -1},
         {{Section::userPrompt, u"hi"_t}},
         u"hi"_t,
         1,
         kMax - 1,
         {Section::userPrompt}},
        {"budget below the smallest value", {kMin, 1}, {{Section::userPrompt, u"hi"_t}}, u""_t, 0, 0, {}},
        {"a minimum near the largest value does not fit",
         standard,
         {{Section::userPrompt, u"ab"_t}, {Section::system, u"abcdefgh"_t, kMax}},
         u"ab"_t,
         1,
         1799,
         {Section::userPrompt}},
        {"a minimum of the largest value on its own",
         {kMax, 0},
         {{Section::userPrompt, u"abcdefgh"_t, kMax}},
         u"abcdefgh"_t,
         2,
         kMax - 2,
         {Section::userPrompt}},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        PromptCoordinator coordinator;
        coordinator.limits = c.limits;
        // Drafts of one section are merged before admission. A later empty draft is ignored, an
        // empty first draft gives way to the next draft and its minimum, and a merge keeps the
        // larger minimum.
        const PromptCoordinator::Built built = coordinator.build(c.drafts);
        EXPECT_EQ(built.prompt, c.prompt);
        EXPECT_EQ(built.approxPromptTokens, c.approxPromptTokens);
        // Remaining is the total less the written prompt's estimate, not less the reserve: a
        // 2-token prompt leaves 1798. A total of kMax with a reserve of -1 leaves kMax - 1 after 1
        // token, and a total of kMin gives 0.
        EXPECT_EQ(built.remainingGenerationTokens, c.remaining);
        EXPECT_EQ(built.includedSections, c.included);
    }
}

}  // namespace
}  // namespace jorvalen
