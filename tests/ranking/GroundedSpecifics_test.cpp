#include "ranking/GroundedSpecifics.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace CompletionCandidateRanker;
using testing::repeatedText;

TEST(Stem, SuffixesAndDoubledLetters) {
    const struct {
        Text word;
        Text stem;
    } cases[] = {
        {u"writing"_t, u"writ"_t},      {u"written"_t, u"writ"_t}, {u"stopped"_t, u"stop"_t},
        {u"typing"_t, u"typing"_t},     {u"typed"_t, u"typed"_t},  {u"uses"_t, u"uses"_t},
        {u"greeting"_t, u"greet"_t},    {u"tables"_t, u"tabl"_t},  {u"summaries"_t, u"summari"_t},
        {u"sentences"_t, u"sentenc"_t}, {u"ball"_t, u"ball"_t},    {u"balls"_t, u"ball"_t},
    };
    for (const auto& c : cases) EXPECT_EQ(stem(c.word), c.stem) << text::toUtf8(c.word);
}

TEST(UngroundedNumberPenalty, CountsNumbersTheUserNeverWrote) {
    const struct {
        Text candidate;
        Text prefix;
        Text context;
        double penalty;
    } cases[] = {
        {u"See you at 10:30 on May 5"_t, u"Meeting at 10:30."_t, u""_t, 0.35},
        {u"at 3, 4 or 5"_t, u"Meeting at 10:30."_t, u""_t, 0.7},
        // Punctuation around a number does not matter; letters glued to it do.
        {u"back in 2024."_t, u"Since (2024),"_t, u""_t, 0.0},
        {u"at 5pm"_t, u"around 5"_t, u""_t, 0.35},
        {u"at 5pm"_t, u"Hi"_t, u"Them: is 5pm fine?"_t, 0.0},
        {u"no numbers here"_t, u""_t, u""_t, 0.0},
        // Symbols are not punctuation: "$20" and "20" differ.
        {u"costs $20"_t, u"it was 20"_t, u""_t, 0.35},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ungroundedNumberPenalty(c.candidate, c.prefix, c.context), c.penalty)
            << text::toUtf8(c.candidate);
    }
}

TEST(InstructionBleedPenalty, StemsOfInstructionsAndScaffold) {
    const struct {
        Text candidate;
        Text instruction;
        Text prefix;
        double penalty;
    } cases[] = {
        {u"a formal greeting here"_t, u"Use a formal greeting"_t, u"Hi"_t, 1.2},
        {u"the formal one"_t, u"Use a formal greeting"_t, u"Hi"_t, 0.6},
        // The user's own words anchor a stem.
        {u"the formal one"_t, u"Use a formal greeting"_t, u"Something formal"_t, 0.0},
        // Scaffold words count without any instruction; a related form in the prefix anchors them.
        {u"I am writing"_t, u""_t, u"Hi"_t, 0.6},
        {u"I am writing"_t, u""_t, u"I have written"_t, 0.0},
        // Short stems never count; three bled stems still cost at most 1.2.
        {u"use"_t, u"Use it"_t, u""_t, 0.0},
        {u"formal greeting, typing and writing"_t, u"formal greeting"_t, u""_t, 1.2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(instructionBleedPenalty(c.candidate, c.instruction, c.prefix, u""_t), c.penalty)
            << text::toUtf8(c.candidate);
    }
}

TEST(CutBeforeInstructionEcho, Cases) {
    const Text instruction = u"Keep your sentences short"_t;
    const struct {
        Text candidate;
        Text instruction;
        Text prefix;
        std::optional<Text> cut;
    } cases[] = {
        {u"Keep your sentences short and clear"_t, instruction, u"Hi team,"_t, u""_t},
        {u"Thanks. Keep your sentences short"_t, instruction, u"Hi team,"_t, u"Thanks."_t},
        {u"Thanks, , keep your"_t, instruction, u"Hi team,"_t, u"Thanks"_t},
        {u"12, keep your word"_t, instruction, u"Hi team,"_t, u""_t},
        // The candidate carries on a pair the prefix began.
        {u"your sentences"_t, instruction, u"Please keep"_t, u""_t},
        // The user wrote the phrase: nothing is an echo.
        {u"Keep your sentences short"_t, instruction, u"I said keep your sentences short"_t, std::nullopt},
        {u"see you soon"_t, instruction, u"Hi"_t, std::nullopt},
        // An instruction of one word never cuts.
        {u"Formal please"_t, u"Formal"_t, u"Hi"_t, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutBeforeInstructionEcho(c.candidate, c.instruction, c.prefix, u""_t), c.cut)
            << text::toUtf8(c.candidate);
    }
}

// Long instructions repeat their words; every occurrence still makes its stems and pairs.
TEST(InstructionAnchors, RepeatedWordsInLongInstructions) {
    const Text oneLetter = repeatedText(u":a"_t, 32768);
    const Text formal = repeatedText(u"formal greeting "_t, 2000);
    const Text shortPairs = repeatedText(u"a formal "_t, 3000);
    const struct {
        const char* name;
        Text candidate;
        Text instruction;
        double penalty;
        std::optional<Text> cut;
    } cases[] = {
        {"one-letter words, then stems", u"Thanks, a formal greeting"_t, oneLetter + u" formal greeting"_t,
         1.2, u"Thanks"_t},
        {"one-letter words only", u"Thanks, a formal greeting"_t, oneLetter, 0.0, std::nullopt},
        {"a phrase repeated", u"Thanks. formal greeting"_t, formal, 1.2, u"Thanks."_t},
        {"a phrase repeated, the pair backwards", u"Thanks. greeting formal"_t, formal, 1.2, u"Thanks."_t},
        {"a long stem beside a short one", u"Thanks, formal a"_t, shortPairs, 0.6, u"Thanks"_t},
        {"two short stems never pair", u"Thanks, a a"_t, shortPairs, 0.0, std::nullopt},
        {"normal text", u"Sure, keep it short"_t, u"Keep it short and warm"_t, 1.2, u"Sure"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(instructionBleedPenalty(c.candidate, c.instruction, u"Hi"_t, u""_t), c.penalty);
        EXPECT_EQ(cutBeforeInstructionEcho(c.candidate, c.instruction, u"Hi"_t, u""_t), c.cut);
    }
}

// The candidate's words are read one by one: long candidates, words whose characters are two code
// units, case, and pairs broken by another word.
TEST(InstructionAnchors, CandidateWordsReadInPlace) {
    const Text instruction = u"Keep your sentences short"_t;
    const Text script4 = u"\U0001D49C\U0001D49C\U0001D49C\U0001D49C"_t;  // 4 characters, 8 code units
    const Text script2 = u"\U0001D49C\U0001D49C"_t;                      // 2 characters, 4 code units
    const struct {
        const char* name;
        Text candidate;
        Text instruction;
        Text prefix;
        double penalty;
        std::optional<Text> cut;
    } cases[] = {
        {"a long candidate, the pair at its end", repeatedText(u"thanks "_t, 3000) + u"keep your"_t,
         instruction, u"Hi"_t, 1.2, repeatedText(u"thanks "_t, 2999) + u"thanks"_t},
        {"a long candidate of one stem", repeatedText(u"formal "_t, 3000) + u"greeting"_t,
         u"Use a formal greeting"_t, u"Hi"_t, 1.2, repeatedText(u"formal "_t, 2998) + u"formal"_t},
        {"capitals", u"KEEP Your SENTENCES"_t, instruction, u"Hi"_t, 1.2, u""_t},
        {"a word between the pair's words", u"keep then your sentences"_t, instruction, u"Hi"_t, 1.2,
         u"keep then"_t},
        {"the prefix began the pair", u"YOUR words"_t, instruction, u"Please keep"_t, 0.6, u""_t},
        {"the prefix's word is no instruction word", u"your words"_t, instruction, u"Please do"_t, 0.6,
         std::nullopt},
        {"three-letter words never bleed", u"use use use"_t, u"use it all"_t, u"Hi"_t, 0.0, std::nullopt},
        {"four characters of two code units", script4, script4 + u" now"_t, u"Hi"_t, 0.6, std::nullopt},
        {"two characters of two code units", script2, script2 + u" now"_t, u"Hi"_t, 0.0, std::nullopt},
        {"no letters", repeatedText(u"?! 1 "_t, 2000), instruction, u"Hi"_t, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(instructionBleedPenalty(c.candidate, c.instruction, c.prefix, u""_t), c.penalty);
        EXPECT_EQ(cutBeforeInstructionEcho(c.candidate, c.instruction, c.prefix, u""_t), c.cut);
    }
}

TEST(SentenceEnds, ConfidentTerminatorAndEndingHead) {
    const struct {
        Text text;
        double probability;
        Text prefix;
        bool confident;
    } terminators[] = {
        {u" ."_t, 0.25, u"Thanks"_t, true},
        {u" ."_t, 0.249, u"Thanks"_t, false},
        {u" ."_t, 0.9, u"Thanks,"_t, false},
        {u".\n"_t, 0.9, u"Thanks"_t, false},
        {u"\t?\t"_t, 0.5, u"Really 2 \n"_t, true},
        {u"."_t, 0.9, u""_t, false},
        {u"x"_t, 0.9, u"Thanks"_t, false},
        // The same marks as other scripts write them; a clause mark ends no sentence.
        {u"\u3002"_t, 0.25, u"\u4F60\u597D"_t, true},
        {u"\u3002"_t, 0.249, u"\u4F60\u597D"_t, false},
        {u"\uFF01"_t, 0.5, u"\u3042\u308A\u304C\u3068\u3046"_t, true},
        {u"\u061F"_t, 0.5, u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643"_t, true},
        {u"\u06D4"_t, 0.5, u"\u0634\u06A9\u0631\u06CC\u06C1"_t, true},
        {u"\u0964"_t, 0.5, u"\u0927\u0928\u094D\u092F\u0935\u093E\u0926"_t, true},
        {u"\uFF0C"_t, 0.9, u"\u4F60\u597D"_t, false},
        {u"\u060C"_t, 0.9, u"\u0645\u0631\u062D\u0628\u0627"_t, false},
        {u","_t, 0.9, u"Faleminderit"_t, false},
        {u"\u3002"_t, 0.9, u"\u4F60\u597D\u3002"_t, false},
    };
    for (const auto& c : terminators) {
        EXPECT_EQ(isConfidentSentenceTerminator(c.text, c.probability, c.prefix), c.confident)
            << text::toUtf8(c.text) << " after " << text::toUtf8(c.prefix);
    }

    EXPECT_EQ(sentenceEndingHead(u"  ! Great"_t, 0.3, u"Thanks"_t), std::optional<Text>(u"!"_t));
    EXPECT_EQ(sentenceEndingHead(u"\n. And then"_t, 0.3, u"Thanks"_t), std::optional<Text>(u"."_t));
    EXPECT_EQ(sentenceEndingHead(u"Great!"_t, 0.3, u"Thanks"_t), std::nullopt);
    EXPECT_EQ(sentenceEndingHead(u"  ! Great"_t, 0.3, u"Thanks,"_t), std::nullopt);
    EXPECT_EQ(sentenceEndingHead(u"  ! Great"_t, 0.2, u"Thanks"_t), std::nullopt);
    EXPECT_EQ(sentenceEndingHead(u""_t, 0.9, u"Thanks"_t), std::nullopt);
    EXPECT_EQ(sentenceEndingHead(u"\u3002\u3002\u3002"_t, 0.3, u"\u4F60\u597D"_t),
              std::optional<Text>(u"\u3002"_t));
    EXPECT_EQ(sentenceEndingHead(u" \u061F \u061F"_t, 0.3, u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643"_t),
              std::optional<Text>(u"\u061F"_t));
}

TEST(ContainsTemplatePlaceholder, Cases) {
    const struct {
        Text text;
        bool placeholder;
    } cases[] = {
        {u"Dear [Name],"_t, true}, {u"the {first name} team"_t, true},
        {u"at <Company>"_t, true}, {u"[Name>"_t, true},
        {u"a <b>"_t, false},       {u"[x1]"_t, false},
        {u"[1st]"_t, false},       {u"no brackets"_t, false},
        {u"[ab"_t, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsTemplatePlaceholder(c.text), c.placeholder) << text::toUtf8(c.text);
}

}  // namespace
}  // namespace jorvalen
