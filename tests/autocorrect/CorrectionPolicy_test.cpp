/*
 * Table-driven checks of the CorrectionPolicy functions. words picks recently finished words
 * around a caret, given the text before and after it. checkerLanguage matches a requested tag
 * against the available ones. permitsGuess and plausibleCurrentWordFix decide whether a correction
 * may be offered. editDistance counts the edits between two texts. replacement turns a correction
 * into units to delete behind and ahead of the caret plus the text to insert. Each test runs a
 * named case array under SCOPED_TRACE, and the PrintTo overloads make a failing Word or
 * Replacement print its fields.
 */
#include "autocorrect/CorrectionPolicy.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

namespace jorvalen::CorrectionPolicy {

// Readable failures: words and edits print as their fields.
void PrintTo(const Word& word, std::ostream* out) {
    *out << '{' << text::toUtf8(word.text) << ", " << word.start.value << ", " << word.length.value << '}';
}
// The text is printed inside quotes so that trailing blanks in an expected edit stay visible in a
// failure message.
void PrintTo(const Replacement& edit, std::ostream* out) {
    *out << '{' << edit.backward.value << ", " << edit.forward.value << ", \"" << text::toUtf8(edit.text)
         << "\"}";
}

namespace {

// Only calls written u(...) reach this function; a bare u"..." is a char16_t literal. The function
// form is used where a string is spelled as UTF-8 byte escapes, such as an astral character or a
// combining accent.
Text u(const char* utf8) {
    return text::fromUtf8(utf8);
}

// Appends count copies of piece; a count of zero or less gives an empty Text.
Text repeated(const Text& piece, int count) {
    Text out;
    for (int i = 0; i < count; ++i) out.append(piece);
    return out;
}

// The start and length go inside their own braces because Word holds them as wrapped values, which
// PrintTo reads through .value.
Word word(const Text& text, int64_t start, int64_t length) {
    return Word{text, {start}, {length}};
}

// before is the text up to the caret and after is the text following it; words lists the expected
// words, nearest the caret first.
struct WordsCase {
    const char* name;
    Text before;
    Text after;
    std::vector<Word> words;
};

TEST(CorrectionWords, ReportsRecentFinishedWords) {
    // Positions count units, and an astral character takes two: the emoji plus its space puts
    // "teh" at 3. The window check works like this: "early" plus 59 spaces is 64 units, so the
    // word starts 64 units back and is reported, while one more space puts it at 65 and nothing
    // is. The length limit works the same way: 3 + 61 b's make a 64-long word starting at 1 that
    // is kept, and 3 + 62 are dropped. No more than four words come back.
    const WordsCase cases[] = {
        {"trailing space finishes the last word",
         u"I beleive teh ",
         Text(),
         {word(u"teh", 10, 3), word(u"beleive", 2, 7)}},
        {"word at the caret is still being typed", u"I beleive teh", Text(), {word(u"beleive", 2, 7)}},
        {"text after the caret finishes it",
         u"I beleive teh",
         u" end",
         {word(u"teh", 10, 3), word(u"beleive", 2, 7)}},
        {"word split by the caret is whole", u"recie", u"ve it", {word(u"recieve", 0, 7)}},
        {"numbers disqualify", u"3rd abc1 \u00BDway ", Text(), {}},
        {"apostrophes and hyphens join",
         u"don't well-known --- ",
         Text(),
         {word(u"---", 17, 3), word(u"well-known", 6, 10), word(u"don't", 0, 5)}},
        {"other apostrophes join",
         u"don\u2019t o\u02BCer ",
         Text(),
         {word(u"o\u02BCer", 6, 4), word(u"don\u2019t", 0, 5)}},
        {"four nearest the end",
         u"one two three four five ",
         Text(),
         {word(u"five", 19, 4), word(u"four", 14, 4), word(u"three", 8, 5), word(u"two", 4, 3)}},
        {"start 64 units back is inside the window",
         u"early" + repeated(u" ", 59),
         Text(),
         {word(u"early", 0, 5)}},
        {"start 65 units back is outside", u"early" + repeated(u" ", 60), Text(), {}},
        {"astral character counts two units", u("\xF0\x9F\x98\x80 teh "), Text(), {word(u"teh", 3, 3)}},
        {"combining mark stays in the word", u("cafe\xCC\x81 x"), Text(), {word(u("cafe\xCC\x81"), 0, 5)}},
        {"64 characters is reported",
         u" " + repeated(u"b", 3),
         repeated(u"b", 61) + u" ",
         {word(repeated(u"b", 64), 1, 64)}},
        {"65 characters is not", u" " + repeated(u"b", 3), repeated(u"b", 62) + u" ", {}},
        {"two characters is not", u"an ", Text(), {}},
        {"punctuation separates", u"(teh),", u"x", {word(u"teh", 1, 3)}},
        {"empty", Text(), Text(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // words must return exactly the listed words in the listed order; comparison uses Word's
        // operator==.
        EXPECT_EQ(words(c.before, c.after), c.words);
    }
}

// 65536 units on each side of the caret: no word is expected from the long text after the caret,
// and a 65536-letter run is not reported, so only "teh" comes back at the offset following the
// run.
TEST(CorrectionWords, LongTextsOnBothSides) {
    const Text spaces = repeated(u" ", 65536);
    EXPECT_EQ(words(spaces, spaces), std::vector<Word>{});
    EXPECT_EQ(words(spaces + u"teh  ", repeated(u"word ", 10000)), std::vector<Word>{word(u"teh", 65536, 3)});
    EXPECT_EQ(words(repeated(u"a", 65536) + u" teh ", Text()), std::vector<Word>{word(u"teh", 65537, 3)});
}

// requested is optional so the table can tell an absent request from an empty one; both are
// expected to give no language.
struct LanguageCase {
    const char* name;
    std::optional<Text> requested;
    std::vector<Text> available;
    std::optional<Text> language;
};

TEST(CorrectionLanguage, MatchesTagOrPrimarySubtag) {
    // Matching ignores letter case and treats "-" and "_" alike. A bare primary subtag takes the
    // first available tag that continues with a separator, so "en" gives en-US ahead of en-GB,
    // while "eng" does not match. A request carrying a region never falls back to the bare
    // language.
    const LanguageCase cases[] = {
        {"primary subtag with hyphen", u"en", {u"de-DE", u"en-US", u"en-GB"}, u"en-US"},
        {"case and underscore", u"EN", {u"en_GB"}, u"en_GB"},
        {"region not available", u"en-US", {u"en"}, std::nullopt},
        {"prefix without separator", u"en", {u"eng"}, std::nullopt},
        {"exact before later prefix", u"sq-AL", {u"sq-al", u"sq-AL-x"}, u"sq-al"},
        {"empty request", Text(), {u"en-US"}, std::nullopt},
        {"absent request", std::nullopt, {u"en-US"}, std::nullopt},
        {"nothing available", u"en", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkerLanguage(c.requested, c.available), c.language);
    }
}

struct GuessCase {
    const char* name;
    Text original;
    Text corrected;
    bool result;
};

TEST(CorrectionGuess, PermitsGuess) {
    const GuessCase cases[] = {
        {"distance 2", u"teh", u"the", true},
        {"distance 3", u"abc", u"xyz", false},
        {"too short", u"ab", u"at", false},
        {"four characters need no distance", u"helo", u"help", true},
        {"four characters at distance 3", u"abcd", u"axyz", true},
        {"case change alone", u"Teh", u"teh", true},
        {"equal", u"the", u"the", false},
        {"canonically equal", u("cafe\xCC\x81"), u("caf\xC3\xA9"), false},
        {"three characters with a combining mark", u("e\xCC\x81te"), u"ete", true},
        {"long correction of a short word", u"teh", u"theses", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(permitsGuess(c.original, c.corrected), c.result);
    }
}

TEST(CorrectionGuess, PlausibleCurrentWordFix) {
    // The correction must keep the first letter up to case (teh→eth fails, É→é passes). It may be
    // one character shorter (thee→the) but not two. Straight or curly apostrophes may be added,
    // but not a blank or a hyphen. A digit may be removed but not introduced, and empty input on
    // either side is refused.
    const GuessCase cases[] = {
        {"case of first letter", u"teh", u"The", true},
        {"curly apostrophe", u"dont", u"don\u2019t", true},
        {"straight apostrophe", u"dont", u"don't", true},
        {"blank and two longer", u"dont", u"do not", false},
        {"other first letter", u"teh", u"eth", false},
        {"empty original", Text(), u"the", false},
        {"empty correction", u"teh", Text(), false},
        {"hyphen is not allowed", u"wellknown", u"well-known", false},
        {"digit is not allowed", u"tw0", u"two", true},
        {"digit in correction", u"two", u"tw0", false},
        {"two shorter", u"thhee", u"the", false},
        {"one shorter", u"thee", u"the", true},
        {"accented first letter", u("\xC3\x89te"), u("\xC3\xA9t\xC3\xA9"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plausibleCurrentWordFix(c.original, c.corrected), c.result);
    }
}

TEST(CorrectionGuess, EditDistance) {
    // The thumbs-up with its skin-tone modifier counts as one character, so removing it from
    // before "a" costs 1. Decomposed and precomposed é are equal. "ab"→"ba" costs 2, so swapping
    // two letters is not a single edit.
    const struct {
        Text source;
        Text target;
        int64_t distance;
    } cases[] = {
        {Text(), u"abc", 3},
        {u"abc", Text(), 3},
        {u"sunday", u"saturday", 3},
        {u"ab", u"ba", 2},
        {u"same", u"same", 0},
        {u("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
           "a"),
         u"a", 1},
        {u("cafe\xCC\x81"), u("caf\xC3\xA9"), 0},
    };
    for (const auto& c : cases) {
        // The trace shows both texts, since these cases have no names.
        SCOPED_TRACE(text::toUtf8(c.source) + " / " + text::toUtf8(c.target));
        EXPECT_EQ(editDistance(c.source, c.target), c.distance);
    }
}

// edit is empty when no in-place replacement should be made.
struct ReplacementCase {
    const char* name;
    Text before;
    Text after;
    Text original;
    Text corrected;
    std::optional<Replacement> edit;
};

// backward counts units to delete before the caret, and forward counts units to delete after it.
Replacement edit(int64_t backward, int64_t forward, const Text& text) {
    return Replacement{{backward}, {forward}, text};
}

TEST(CorrectionReplacement, PutsTheCorrectionInPlace) {
    const Text longWord = repeated(u"a", 300);
    const ReplacementCase cases[] = {
        {"word ends before", u"I saw teh", Text(), u"teh", u"the", edit(3, 0, u"the")},
        {"two blanks kept", u"I saw teh  ", Text(), u"teh", u"the", edit(5, 0, u"the  ")},
        {"mixed blanks kept", u"I saw teh\u00A0\t", u"x", u"teh", u"the", edit(5, 0, u"the\u00A0\t")},
        {"four blanks", u"I saw teh    ", Text(), u"teh", u"the", edit(7, 0, u"the    ")},
        {"five blanks", u"I saw teh     ", Text(), u"teh", u"the", std::nullopt},
        {"line break is no blank", u"I saw teh\n", Text(), u"teh", u"the", std::nullopt},
        {"split after two", u"I saw te", u"h cat", u"teh", u"the", edit(2, 1, u"the")},
        {"split after one", u"I saw t", u"eh cat", u"teh", u"the", edit(1, 2, u"the")},
        {"longest left part first", u"aa", u"aa", u"aaa", u"ab", edit(2, 1, u"ab")},
        {"one character not at the caret", u"x ", u"y", u"a", u"b", std::nullopt},
        {"one character ends before", u"x a", Text(), u"a", u"b", edit(1, 0, u"b")},
        {"empty typed word", u"I saw teh", Text(), Text(), u"the", std::nullopt},
        {"empty correction", u"I saw teh", Text(), u"teh", Text(), std::nullopt},
        {"word not there", u"I saw it", u" now", u"teh", u"the", std::nullopt},
        {"astral characters count two units", u("saw \xF0\x9F\x98\x80x"), Text(), u("\xF0\x9F\x98\x80x"),
         u"y", edit(3, 0, u"y")},
        {"decomposed text deletes its own units", u("le cafe\xCC\x81"), Text(), u("caf\xC3\xA9"), u"cafe",
         edit(5, 0, u"cafe")},
        {"decomposed text before blanks", u("le cafe\xCC\x81 "), Text(), u("caf\xC3\xA9"), u"cafe",
         edit(6, 0, u"cafe ")},
        {"decomposed text split by the caret", u"le ca", u("fe\xCC\x81!"), u("caf\xC3\xA9"), u"cafe",
         edit(2, 3, u"cafe")},
        {"very long word ending before", u" " + longWord, Text(), longWord, u"a", edit(300, 0, u"a")},
        {"very long word split is not tried", Text(longWord, 0, 150), Text(longWord, 150), longWord, u"a",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // replacement returns an optional Replacement, compared with operator== against the
        // expected one, or against nullopt.
        EXPECT_EQ(replacement(c.before, c.after, c.original, c.corrected), c.edit);
    }
}

}  // namespace
}  // namespace jorvalen::CorrectionPolicy
