/*
 * Checks the ranker's reply-commitment rules, which turn a prefix into lowercased, accent-folded
 * words and decide whether it commits, declines or acknowledges, with an optional language tag
 * choosing the English or Albanian word lists. Table tests pair a prefix, and for continuations a
 * suggestion, with a tag and the expected answer, and print the case when a row fails. The
 * low-level helpers take words already produced by commitmentWords, so they compare lowercase
 * words exactly and read the tag exactly, while the prefix-level checks accept en or sq in any
 * case with a region after - or _.
 */
#include "ranking/ReplyCommitment.h"

#include <gtest/gtest.h>

#include <optional>

#include "ranking/EnglishPrefixShape.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

using Language = std::optional<Text>;
// No tag: in the rows below, English rules still apply and Albanian ones do not.
const Language kNone = std::nullopt;
const Language kEn = u"en"_t;
const Language kSq = u"sq"_t;

// One table row: the prefix, the tag passed with it, and the boolean the checked function must
// return.
struct PrefixCase {
    Text prefix;
    Language language;
    bool expected;
};

// Builds the failure message from the prefix in UTF-8 and the tag, or "none" when absent, so a
// failing row names itself.
std::string describe(const PrefixCase& c) {
    return "\"" + text::toUtf8(c.prefix) + "\" language " + (c.language ? text::toUtf8(*c.language) : "none");
}

// Letters and apostrophes stay in words and everything else splits. The curly apostrophe becomes
// ASCII, words are lowercased and accents folded, so "Unë" gives "une".
TEST(CommitmentWords, SplitsAtEverythingButLettersAndApostrophes) {
    EXPECT_EQ(commitmentWords(u"I\u2019ll do it, Ok?"_t),
              (std::vector<Text>{u"i'll"_t, u"do"_t, u"it"_t, u"ok"_t}));
    EXPECT_EQ(commitmentWords(u"Yes, I\u2019ll send it!"_t),
              (std::vector<Text>{u"yes"_t, u"i'll"_t, u"send"_t, u"it"_t}));
    EXPECT_EQ(commitmentWords(u""_t), std::vector<Text>{});
    EXPECT_EQ(commitmentWords(u"?! -- 42"_t), std::vector<Text>{});
    // The digit "2" splits "2pm" and is dropped, leaving "pm" as a word of its own.
    EXPECT_EQ(commitmentWords(u"at 2pm"_t), (std::vector<Text>{u"at"_t, u"pm"_t}));
    // The emoji splits like punctuation, so the "ok" glued to it comes out as a separate word.
    EXPECT_EQ(commitmentWords(u"Unë jam shumë mirë \U0001F600ok"_t),
              (std::vector<Text>{u"une"_t, u"jam"_t, u"shume"_t, u"mire"_t, u"ok"_t}));
}

TEST(CommitmentWords, AtTheEndsKeepsTheFirstTwoAndLastFive) {
    const struct {
        const char16_t* text;
        std::vector<Text> expected;
    } cases[] = {
        {u"", {}},
        {u"?! -- 42", {}},
        {u"no I", {u"no"_t, u"i"_t}},
        {u"one two three four five six seven",
         {u"one"_t, u"two"_t, u"three"_t, u"four"_t, u"five"_t, u"six"_t, u"seven"_t}},
        {u"No I said: one two three four five six, sorry but I’ll",
         {u"no"_t, u"i"_t, u"five"_t, u"six"_t, u"sorry"_t, u"but"_t, u"i'll"_t}},
        {u"Unë jam a b c d e f g h 😀ok", {u"une"_t, u"jam"_t, u"e"_t, u"f"_t, u"g"_t, u"h"_t, u"ok"_t}},
    };
    // SCOPED_TRACE tags each failure with the input text, because the expected lists alone do not
    // show which row failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.text)));
        EXPECT_EQ(commitmentWordsAtEnds(Text(c.text)), c.expected);
    }
}

// suffix is true when the list ends with exactly the given words. An empty tail is a suffix of any
// list, and a tail longer than the list is never one. Comparison is case-sensitive, so "I" does
// not match "i" and callers must pass lowercased words.
TEST(CommitmentWords, SuffixNeedsEnoughWordsAndExactEquality) {
    const std::vector<Text> words{u"yes"_t, u"i"_t, u"can"_t};
    EXPECT_TRUE(suffix(words, {u"i"_t, u"can"_t}));
    EXPECT_TRUE(suffix(words, words));
    EXPECT_TRUE(suffix(words, {}));
    EXPECT_FALSE(suffix(words, {u"sure"_t, u"yes"_t, u"i"_t, u"can"_t}));
    EXPECT_FALSE(suffix(words, {u"I"_t, u"can"_t}));
}

// The signal counts only inside a window near the end. "not now" opens an eleven-word list and is
// missed, while "no way" near the end is found. "sorry" counts only when "but" follows directly.
// An empty list never signals.
TEST(NegativeCommitmentSignal, LanguageListsAndWindows) {
    const auto words = [](const char16_t* s) { return commitmentWords(Text(s)); };
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"I can't make it"), u"en"_t));
    EXPECT_FALSE(hasNegativeCommitmentSignal(words(u"not now, but later I will try"), u"en"_t));  // too early
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"No I will"), u"en"_t));
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"sorry but I will"), u"en"_t));
    EXPECT_FALSE(hasNegativeCommitmentSignal(words(u"sorry, I will"), u"en"_t));
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"Honestly no way I will"), u"en"_t));
    EXPECT_FALSE(hasNegativeCommitmentSignal({}, u"en"_t));
    EXPECT_FALSE(hasNegativeCommitmentSignal({}, u"sq"_t));
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"Nuk po ta"), u"sq"_t));
    EXPECT_TRUE(hasNegativeCommitmentSignal(words(u"s\u2019muj"), u"sq"_t));
    // Albanian checks only under exactly "sq"; English words are then not negations.
    EXPECT_FALSE(hasNegativeCommitmentSignal(words(u"I can't"), u"sq"_t));
    // The exact-tag helper rejects "SQ", though the prefix-level checks below accept it.
    EXPECT_FALSE(hasNegativeCommitmentSignal(words(u"Nuk po ta"), u"SQ"_t));
}

// Input must already be lowercase, since "Sorry" fails. "apologise" also counts before "but". In
// "sorry but one two three four", "sorry" is sixth from the end and falls outside the five-word
// window.
TEST(EnglishPrefixShapeApology, SorryMustBeDirectlyFollowedByButInTheLastFiveWords) {
    EXPECT_TRUE(EnglishPrefixShape::hasApologeticDecline({u"sorry"_t, u"but"_t}));
    EXPECT_TRUE(EnglishPrefixShape::hasApologeticDecline(commitmentWords(u"I apologise but I will")));
    EXPECT_FALSE(EnglishPrefixShape::hasApologeticDecline({u"Sorry"_t, u"but"_t}));
    EXPECT_FALSE(EnglishPrefixShape::hasApologeticDecline(commitmentWords(u"sorry but one two three four")));
    EXPECT_FALSE(EnglishPrefixShape::hasApologeticDecline(commitmentWords(u"sorry I but")));
}

TEST(CommitmentPrefix, Cases) {
    const PrefixCase cases[] = {
        {u"Yes, I can"_t, kEn, true},    {u"sure I\u2019ll"_t, kNone, true},
        {u"I can't"_t, kEn, false},      {u"I will not"_t, kEn, false},
        {u"I can"_t, u"en-US"_t, true},  {u"I can"_t, u"EN"_t, true},
        {u"I can"_t, u"EN_gb"_t, true},  {u"I can"_t, u"eng"_t, false},
        {u"No I will"_t, kEn, false},    {u"Sorry but I will"_t, kEn, false},
        {u"Sorry, I will"_t, kEn, true}, {u"Honestly no way I will"_t, kEn, false},
        {u"I can help"_t, kEn, false},   {u""_t, kNone, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCommitmentPrefix(c.prefix, c.language), c.expected) << describe(c);
}

// Albanian rules run only under a tag whose language part is sq, in any case and with any region;
// "sqi" is refused. Under an Albanian tag an English commitment fails, and with no tag an Albanian
// one fails.
TEST(ReplyCommitmentPrefix, Cases) {
    const PrefixCase cases[] = {
        {u"Po, unë ta"_t, kSq, true},
        {u"Nuk po ta"_t, kSq, false},
        {u"Po, unë ta"_t, kNone, false},
        {u"Mun me"_t, u"SQ"_t, true},
        {u"Sure I can"_t, kNone, true},
        {u"Sure I can"_t, kSq, false},
        // A regional Albanian tag takes the Albanian gate.
        {u"Po, unë ta"_t, u"sq-XK"_t, true},
        {u"Po, unë ta"_t, u"sq_AL"_t, true},
        {u"Mun me"_t, u"SQ-al"_t, true},
        {u"Nuk po ta"_t, u"sq-XK"_t, false},
        {u"Sure I can"_t, u"sq_AL"_t, false},
        {u"Po, unë ta"_t, u"sqi"_t, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isReplyCommitmentPrefix(c.prefix, c.language), c.expected) << describe(c);
}

TEST(ContextualReplyPrefix, Cases) {
    const PrefixCase cases[] = {
        {u"  Thank you for the update"_t, kEn, true},
        {u"Faleminderit shumë"_t, kNone, true},
        {u"Faleminderit"_t, kEn, false},
        {u"Shumë mirë, po"_t, kSq, true},
        {u"Okay"_t, u"de"_t, true},
        {Text(40, U' ', 40) + u"Sounds good, and a long way past the opening of the prefix"_t, kEn, true},
        {u"We said thanks"_t, kEn, false},
        {u"Oklahoma is far"_t, kEn, true},
        {u"Thanks"_t, kSq, false},
        {u"Në rregull"_t, kSq, true},
        {u"Shumë mirë, po"_t, u"sq-XK"_t, true},
        {u"Në rregull"_t, u"sq_AL"_t, true},
        {u"Thanks"_t, u"sq-XK"_t, false},
        {u"Faleminderit shumë"_t, u"en-US"_t, false},
        {u"I will"_t, kNone, true},
        {u"Hello there"_t, kNone, false},
        {u""_t, kNone, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isContextualReplyPrefix(c.prefix, c.language), c.expected) << describe(c);
}

TEST(SentenceCommits, Cases) {
    const PrefixCase cases[] = {
        {u"Thanks. I will"_t, kEn, true},
        {u"I will. Thanks"_t, kEn, false},
        {u"I will."_t, kEn, true},
        {u"I can't but I will"_t, kEn, false},
        {u"I will not"_t, kEn, false},
        {u"I cannot, I will"_t, kEn, false},
        {u"I won\u2019t say I will"_t, kEn, false},
        {u"Never mind, I will"_t, kEn, false},
        {u"I don't know if I can"_t, kEn, false},
        {u"Maybe I can"_t, kEn, true},
        {u"i: a: a: a: a: a: a: a: a: a: a: a: I will"_t, kEn, true},
        {u"Maybe I\u2019ll come"_t, kEn, true},
        {u"I will\r\nsee"_t, kEn, true},  // CR LF is one character and does not split
        {u"I will\nsee"_t, kEn, false},
        {u"I will"_t, kSq, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sentenceCommits(c.prefix, c.language), c.expected) << describe(c);
}

// Long prefixes: the words are read in one walk, and only the last ones where only they matter.
TEST(SentenceCommits, LongPrefixes) {
    // Each ":a" makes one single-letter word, so this is a run of 5000 words.
    const Text letters = testing::repeatedText(u":a"_t, 5000);
    // A commitment at either end survives the long run. A trailing "never" still blocks it, and
    // "I" and "will" split by the run do not form one.
    const PrefixCase cases[] = {
        {letters + u" I will"_t, kEn, true},
        {u"I will"_t + letters, kEn, true},
        {u"I will"_t + letters + u" never"_t, kEn, false},
        {u"I"_t + letters + u" will"_t, kEn, false},
        {letters + u" I"_t, kEn, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sentenceCommits(c.prefix, c.language), c.expected);
    // Particle matching ignores case ("Pick UP") and trailing punctuation and spaces. Any words
    // after the particle make it false.
    EXPECT_TRUE(EnglishPrefixShape::endsWithVerbParticle(letters + u" Pick UP"_t));
    EXPECT_TRUE(
        EnglishPrefixShape::endsWithVerbParticle(u"pick up"_t + testing::repeatedText(u"!? "_t, 3000)));
    EXPECT_FALSE(EnglishPrefixShape::endsWithVerbParticle(u"pick up"_t + letters));
}

// A prefix and a suggestion judged together as one reply.
struct ContinuationCase {
    Text prefix;
    Text suggestion;
    Language language;
    bool expected;
};

TEST(AcknowledgementActionContinuation, Cases) {
    const ContinuationCase cases[] = {
        {u"Sounds good!"_t, u" I'll send it tomorrow"_t, kEn, true},
        {u"Sounds good!"_t, u" I'll"_t, kEn, false},
        {u"Sounds good!"_t, u" I\u2019ll send it"_t, kEn, false},
        {u" OK then"_t, u"We will meet"_t, kNone, true},
        {Text(50, U'\n', 50) + u"Great, that is settled and the rest of this prefix is long"_t,
         u" I can send it"_t, kEn, true},
        {u"Thanks"_t, u" I'll send it"_t, kEn, false},
        {u"Great"_t, u" I'll send it"_t, u"sq"_t, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAcknowledgementActionContinuation(c.prefix, c.suggestion, c.language), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.suggestion);
    }
}

TEST(DeclineContinuation, Cases) {
    const ContinuationCase cases[] = {
        {u"Sorry, I"_t, u" can't make it"_t, kEn, true},
        {u"Sorry, I"_t, u" am not able to"_t, kEn, true},
        {u"Sorry, I"_t, u" am happy to"_t, kEn, false},
        {u"Sorry, I"_t, u" am not"_t, kEn, false},
        {u"Sorry, I"_t, u" can't."_t, kEn, false},
        {u"Sorry, they"_t, u" can't make it"_t, kEn, false},
        {u"Sorry, we "_t, u"won\u2019t be there"_t, kNone, true},
        {u"I"_t, u"\u2019m not sure"_t, kEn, true},
        {u"Long before that, WE"_t, u" don't agree"_t, kEn, true},
        {u"Honestly, I "_t, u"couldn't"_t, kEn, true},
        {u"Sorry, I"_t, u" can't make it"_t, u"en-GB"_t, true},
        {u"Sorry, I"_t, u" can't make it"_t, u"en_us"_t, true},
        {u"Sorry, I"_t, u" can't make it"_t, u"eng"_t, false},
        {u"..."_t, u" can't make it"_t, kEn, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isDeclineContinuation(c.prefix, c.suggestion, c.language), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.suggestion);
    }
}

}  // namespace
}  // namespace jorvalen::CompletionCandidateRanker
