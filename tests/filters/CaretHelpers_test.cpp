// Placing a suggestion by the caret, cutting it into display words, and following what is typed.
#include "filters/CaretHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {
namespace {

using jorvalen::testing::ScopedEnvironment;
using jorvalen::testing::ScopedFakeDictionary;
using jorvalen::testing::ScopedNoDictionary;

// Short names for the two placements that the table expects.
constexpr SuggestionPlacement kInline = SuggestionPlacement::inline_;
constexpr SuggestionPlacement kPopdown = SuggestionPlacement::popdown;

// Wraps a literal in an engaged optional so the expected values in the tables stay brief.
std::optional<Text> some(const char16_t* text) {
    return Text(text);
}

// ---- Placement ----

TEST(CaretHelpers, Placement) {
    // Per the cases, a suggestion is inline when nothing visible follows the caret before a line
    // break or the end of the text. Spaces and invisible formatting marks are skipped, but a tab
    // or no-break space followed by a letter still gives a popdown. A caret past the end counts as
    // the end, and a negative caret as the start.
    const struct {
        const char* name;
        const char16_t* value;
        int64_t caret;
        SuggestionPlacement expected;
    } cases[] = {
        {"caret at the end", u"abc", 3, kInline},
        {"caret past the end", u"abc", 10, kInline},
        {"empty text", u"", 0, kInline},
        {"a letter after the caret", u"abc", 1, kPopdown},
        {"a negative caret reads from the start", u"abc", -5, kPopdown},
        {"a line break before any visible character", u"ab  \nx", 2, kInline},
        {"CR LF before any visible character", u"ab \r\nx", 2, kInline},
        {"caret between CR and LF", u"ab\r\nx", 3, kInline},
        {"a paragraph separator", u"ab\u2029x", 2, kInline},
        {"a form feed", u"ab\fx", 2, kInline},
        {"spaces and invisible marks to the end", u"ab \u200B\u2060", 2, kInline},
        {"an invisible mark, then a letter", u"ab\uFEFFx", 2, kPopdown},
        {"a no-break space, then a letter", u"ab\u00A0x", 2, kPopdown},
        {"a tab, then a letter", u"ab\tx", 2, kPopdown},
        {"another format character (soft hyphen)", u"ab\u00AD", 2, kInline},
        {"a direction mark, then a line break", u"ab\u200E\u202A\nx", 2, kInline},
        {"an emoji after the caret", u"ab\U0001F600", 2, kPopdown},
        // Inside a pair the whole character is read.
        {"caret inside a surrogate pair", u"ab\U0001F600", 3, kPopdown},
        {"caret inside a pair of an invisible tag", u"ab\U000E0041", 3, kInline},
        // Inside a cluster the rest of it is a character of its own: a lone mark is visible.
        {"caret between a letter and its mark", u"e\u0301", 1, kPopdown},
        {"caret before a joiner that ends the text", u"ab\u200D", 2, kInline},
        {"only invisible marks", u"\u200B\u200C\u200D\u2060\uFEFF", 0, kInline},
    };
    // SCOPED_TRACE labels every failing expectation in the loop with its case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suggestionMode(Text(c.value), c.caret), c.expected);
    }
}

// The true rows are the invisible formatting scalars, and the false neighbours (0x200A before
// 0x200B, 0x2010 after 0x200F, 0x2065 after 0x2064) pin the edges of their ranges. Spaces, the
// no-break space, a combining mark, an emoji and -1 are all false.
TEST(CaretHelpers, InvisibleFormattingScalars) {
    const struct {
        UChar32 scalar;
        bool invisible;
    } cases[] = {
        {0x200B, true},  {0x200F, true},  {0x202A, true},   {0x202E, true},  {0x2060, true},
        {0x2064, true},  {0xFEFF, true},  {0x00AD, true},   {0x061C, true},  {0xE0001, true},
        {0x200A, false}, {0x2010, false}, {0x2065, false},  {0x0020, false}, {0x00A0, false},
        {u'a', false},   {0x0301, false}, {0x1F600, false}, {-1, false},
    };
    // A failing scalar is printed in hex so it can be matched against the table.
    for (const auto& c : cases)
        EXPECT_EQ(isInvisibleFormatting(c.scalar), c.invisible) << std::hex << c.scalar;
}

// ---- Cutting into words ----

struct Shown {
    // Expected body and trailing separator of one word, as raw literals.
    const char16_t* body;
    const char16_t* separator;
};

// The ASSERT on the counts ends the check early, so the loop never indexes past either vector.
void expectWords(const std::vector<Word>& words, const std::vector<Shown>& expected) {
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].body, Text(expected[i].body));
        EXPECT_EQ(words[i].trailingSeparator, Text(expected[i].separator));
        // Every word keeps the initialiser's defaults apart from its body and separator.
        EXPECT_EQ(words[i], Word(words[i].body, words[i].trailingSeparator));
    }
}

// Per the cases, a comma, colon or semicolon joins the following space as the separator. Otherwise
// the separator is a single space, one line feed, or a blank line for two or more line feeds; CR
// LF and a no-break space count as a space. A lone full stop, question or exclamation mark after
// letters or digits becomes a word of its own. A mark after another mark, a symbol or a
// typographic apostrophe stays inside the word.
TEST(CaretHelpers, CuttingIntoWords) {
    const struct {
        const char* name;
        const char16_t* raw;
        std::vector<Shown> words;
    } cases[] = {
        {"sentence end split off", u"Hello world.", {{u"Hello", u" "}, {u"world", u""}, {u".", u""}}},
        {"comma and paragraph break",
         u"Hi, there\n\nfriend  ",
         {{u"Hi", u", "}, {u"there", u"\n\n"}, {u"friend", u""}}},
        {"colon", u"wait: yes", {{u"wait", u": "}, {u"yes", u""}}},
        {"semicolon", u"so; then", {{u"so", u"; "}, {u"then", u""}}},
        {"hyphens in the word", u"well-known?", {{u"well-known", u""}, {u"?", u""}}},
        {"comma after a hyphenated word", u"rock-n-roll, baby", {{u"rock-n-roll", u", "}, {u"baby", u""}}},
        {"ASCII apostrophe counts as a letter", u"can't. go", {{u"can't", u""}, {u".", u" "}, {u"go", u""}}},
        {"typographic apostrophe keeps the word whole", u"can\u2019t.", {{u"can\u2019t.", u""}}},
        {"a dot inside keeps the word whole", u"e.g. this", {{u"e.g.", u" "}, {u"this", u""}}},
        {"two marks keep the word whole", u"ok!!", {{u"ok!!", u""}}},
        {"a mark alone stays whole", u".", {{u".", u""}}},
        {"a comma at the end", u"x, ", {{u"x", u","}}},
        {"a mark after digits", u"at 10.", {{u"at", u" "}, {u"10", u""}, {u".", u""}}},
        {"a sentence end mid-text", u"Yes! Sure", {{u"Yes", u""}, {u"!", u" "}, {u"Sure", u""}}},
        {"a sentence end before a line break",
         u"Done.\nNext",
         {{u"Done", u""}, {u".", u"\n"}, {u"Next", u""}}},
        {"a mark after a symbol keeps the word", u"$5.", {{u"$5.", u""}}},
        {"CR LF is no line feed", u"a\r\nb", {{u"a", u" "}, {u"b", u""}}},
        {"two line feeds with a space between", u"a\n \nb", {{u"a", u"\n\n"}, {u"b", u""}}},
        {"three line feeds", u"a\n\n\nb", {{u"a", u"\n\n"}, {u"b", u""}}},
        {"leading whitespace skipped", u" \t\nhi there", {{u"hi", u" "}, {u"there", u""}}},
        {"a trailing line break removed", u"hi\n", {{u"hi", u""}}},
        {"empty", u"", {}},
        {"spaces only", u"    ", {}},
        {"invisible marks are a word", u"\u200B\u2060", {{u"\u200B\u2060", u""}}},
        {"an emoji with a modifier and a joiner",
         u"\U0001F469\U0001F3FD\u200D\U0001F4BB!",
         {{u"\U0001F469\U0001F3FD\u200D\U0001F4BB!", u""}}},
        {"a combining mark first", u"\u0301a. b", {{u"\u0301a.", u" "}, {u"b", u""}}},
        {"a mark carrying a combining mark", u"no.\u0301 go", {{u"no.\u0301", u" "}, {u"go", u""}}},
        {"a letter with a mark before a full stop", u"cafe\u0301.", {{u"cafe\u0301", u""}, {u".", u""}}},
        {"a no-break space separates", u"a\u00A0b", {{u"a", u" "}, {u"b", u""}}},
    };
    // No partial word is passed, so no word should be marked as attaching.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWords(tokenizeIntoWords(Text(c.raw)), c.words);
    }
}

// The rendered words give the text back with its whitespace runs made canonical.
TEST(CaretHelpers, RenderedWordsRebuildTheText) {
    // Leading and trailing white space disappears, runs of spaces and tabs become one space, and
    // CR LF with further line feeds collapses to at most one blank line.
    const struct {
        const char16_t* raw;
        const char16_t* rebuilt;
    } cases[] = {
        {u"  Hello   world.  ", u"Hello world."},
        {u"Hi,\t there\r\n\n\nfriend", u"Hi, there\n\nfriend"},
        {u"one\ntwo", u"one\ntwo"},
    };
    for (const auto& c : cases) {
        Text rebuilt;
        // Appending each word's rendered form in order rebuilds the text, which the expected
        // strings bear out as body then separator.
        for (const Word& w : tokenizeIntoWords(Text(c.raw))) rebuilt.append(w.rendered());
        EXPECT_EQ(rebuilt, Text(c.rebuilt));
    }
}

// Lookups without a language go to the user's locale: pin it.
class CaretHelpersWithDictionary : public ::testing::Test {
  protected:
    // Both variables are restored when the fixture is torn down, so later tests see the original
    // locale.
    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
};

TEST_F(CaretHelpersWithDictionary, FirstWordAttachesToThePartialWord) {
    // A small en-US list; the outcomes depend on which words and joins are in it, e.g. "in" + "to"
    // gives "into".
    ScopedFakeDictionary dictionary{
        {{u"en-US", {u"the", u"cat", u"sat", u"hello", u"world", u"in", u"to", u"into"}}}};
    // Per the cases, the first word attaches when joining it to the partial word makes a
    // dictionary word, or when its head is not a word. Two words that join into none stay apart. A
    // leading space, punctuation mark or combining mark, or an empty partial word, never attaches,
    // while leading digits always do.
    const struct {
        const char* name;
        const char16_t* raw;
        const char16_t* partial;
        bool attaches;
    } cases[] = {
        {"a fragment that is no word", u"lo world", u"hel", true},
        {"two words that make none together", u"cat sat", u"the", false},
        {"two words that make a word together", u"to the", u"in", true},
        {"a head that is no word", u"xq sat", u"the", true},
        {"a leading space never attaches", u" cat", u"hel", false},
        {"a punctuation mark first never attaches", u", cat", u"hel", false},
        {"digits always attach", u"42 more", u"abc", true},
        {"digits after a word's letters", u"cat42", u"the", false},
        {"an empty partial word never attaches", u"cat sat", u"", false},
        {"a combining mark first never attaches", u"\u0301cat", u"the", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Word> words = tokenizeIntoWords(Text(c.raw), Text(c.partial));
        const std::vector<Word> plain = tokenizeIntoWords(Text(c.raw));
        // A partial word may change only the first word's flag: the cut has the same length, and
        // with the flag cleared it equals the plain cut word for word.
        ASSERT_EQ(words.size(), plain.size());
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0].attachesToPriorWord, c.attaches);
        // Nothing else changes, and only the first word is ever marked.
        Word first = words[0];
        first.attachesToPriorWord = false;
        EXPECT_EQ(first, plain[0]);
        for (size_t i = 1; i < words.size(); ++i) EXPECT_EQ(words[i], plain[i]);
    }
    // Empty or blank text yields no words even with a partial word, so there is nothing to mark.
    EXPECT_TRUE(tokenizeIntoWords(u""_t, u"hel"_t).empty());
    EXPECT_TRUE(tokenizeIntoWords(u"   "_t, u"hel"_t).empty());
}

TEST_F(CaretHelpersWithDictionary, WithoutADictionaryEveryLetterStartAttaches) {
    // With no dictionary no join can be rejected, so a word starting with a letter attaches, while
    // one after a leading space still does not.
    ScopedNoDictionary none;
    EXPECT_TRUE(tokenizeIntoWords(u"cat sat"_t, u"the"_t)[0].attachesToPriorWord);
    EXPECT_FALSE(tokenizeIntoWords(u" cat"_t, u"the"_t)[0].attachesToPriorWord);
}

TEST(CaretHelpers, FirstWordAndRemainder) {
    // The first word comes with the trimmed text after it; a full stop split off the word becomes
    // the remainder, and trailing white space is dropped.
    const auto hello = extractFirstWord(u"Hello big world."_t);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->word, Word(u"Hello"_t, u" "_t));
    EXPECT_EQ(hello->remainder, u"big world."_t);

    const auto single = extractFirstWord(u"  Hi!  "_t);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->word, Word(u"Hi"_t, u""_t));
    EXPECT_EQ(single->remainder, u"!"_t);

    const auto alone = extractFirstWord(u"word"_t);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->word, Word(u"word"_t, u""_t));
    EXPECT_EQ(alone->remainder, u""_t);

    // Blank or empty text has no first word, so the optional is empty.
    EXPECT_FALSE(extractFirstWord(u"   "_t));
    EXPECT_FALSE(extractFirstWord(u""_t));
}

// ---- The word before the caret and the first word ----

TEST(CaretHelpers, WordBeforeTheCaret) {
    // Per the cases, the word is read back from the caret over scalars up to a space, punctuation
    // mark, apostrophe, hyphen or line break. A caret past the end counts as the end. A caret at
    // or before the start, right after a separator, or inside a surrogate pair gives no word.
    // Invisible marks count as word characters.
    const struct {
        const char* name;
        const char16_t* text;
        int64_t caret;
        std::optional<Text> expected;
    } cases[] = {
        {"inside the last word", u"hello wor", 9, some(u"wor")},
        {"after a space", u"hello ", 6, std::nullopt},
        {"after a full stop", u"foo.bar", 7, some(u"bar")},
        {"past the end", u"abc", 99, some(u"abc")},
        {"before the start", u"abc", -1, std::nullopt},
        {"at the start", u"abc", 0, std::nullopt},
        {"in the middle of a word", u"hello", 3, some(u"hel")},
        {"an apostrophe separates", u"don't", 5, some(u"t")},
        {"a hyphen separates", u"well-known", 10, some(u"known")},
        {"a line break separates", u"one\ntwo", 7, some(u"two")},
        {"an emoji alone, caret inside it", u"\U0001F600", 1, std::nullopt},
        {"an emoji alone, caret after it", u"\U0001F600", 2, some(u"\U0001F600")},
        {"caret inside the pair of a word's last emoji", u"hi\U0001F600", 3, std::nullopt},
        {"an emoji with a modifier and a joiner", u"a \U0001F469\U0001F3FD\u200D\U0001F4BB", 9,
         some(u"\U0001F469\U0001F3FD\u200D\U0001F4BB")},
        // Scalars, not clusters: a caret between a letter and its mark ends the word at the letter.
        {"caret between a letter and its mark", u"cafe\u0301", 4, some(u"cafe")},
        {"a combining mark at the start", u"\u0301ab", 3, some(u"\u0301ab")},
        {"after CR LF", u"x\r\n", 3, std::nullopt},
        {"only invisible marks", u"\u200B\u2060", 2, some(u"\u200B\u2060")},
    };
    // Each case runs on its own; the name labels a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(currentWord(Text(c.text), c.caret), c.expected);
    }
}

TEST(CaretHelpers, FirstWordOfAText) {
    // Leading spaces, tabs and no-break spaces are kept, then the first word, then one space in
    // place of whatever white space followed when trailingSpace is set. Nothing is added when the
    // word ends the text. A leading line break stops the scan before any word, leaving only the
    // requested space, and spaces alone come back as they are.
    const struct {
        const char* name;
        const char16_t* text;
        bool trailingSpace;
        const char16_t* expected;
    } cases[] = {
        {"leading spaces kept, one space after", u"  hello world", true, u"  hello "},
        {"leading spaces kept, nothing after", u"  hello world", false, u"  hello"},
        {"nothing follows the word", u"hello", true, u"hello"},
        {"a line break after the word", u"hello\nworld", true, u"hello "},
        {"tabs after the word", u"hello\t\tworld", true, u"hello "},
        {"a leading tab", u"\thi", false, u"\thi"},
        {"a leading line break, with the space", u"\nhello", true, u" "},
        {"a leading line break, without", u"\nhello", false, u""},
        {"empty", u"", true, u""},
        {"spaces only", u"   ", true, u"   "},
        {"a no-break space leads", u"\u00A0hi there", true, u"\u00A0hi "},
        {"an emoji word", u"\U0001F600 ok", true, u"\U0001F600 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstWord(Text(c.text), c.trailingSpace), Text(c.expected));
    }
}

// ---- What was typed between two looks ----

// Each pair of snapshots through both tests: the appended character counts user-perceived
// characters, the appended text UTF-16 code units.
TEST(CaretHelpers, WhatWasAppended) {
    // detectAppendedChar answers only when the newer text adds exactly one character that does not
    // merge into the older last character. detectAppendedString needs the older text as a
    // code-unit prefix of the newer with something after it.
    const struct {
        const char* name;
        const char16_t* older;
        const char16_t* newer;
        std::optional<Text> character;
        std::optional<Text> appended;
    } cases[] = {
        {"one letter", u"hel", u"help", some(u"p"), some(u"p")},
        {"two letters", u"hel", u"hello", std::nullopt, some(u"lo")},
        {"from nothing", u"", u"a", some(u"a"), some(u"a")},
        {"three from nothing", u"", u"abc", std::nullopt, some(u"abc")},
        {"nothing", u"hel", u"hel", std::nullopt, std::nullopt},
        {"another start", u"hel", u"xelp", std::nullopt, std::nullopt},
        {"another start, longer", u"abc", u"xbcd", std::nullopt, std::nullopt},
        {"shorter", u"help", u"he", std::nullopt, std::nullopt},
        {"both empty", u"", u"", std::nullopt, std::nullopt},
        {"a mark joins the last character", u"e", u"e\u0301", std::nullopt, some(u"\u0301")},
        {"an emoji", u"a", u"a\U0001F600", some(u"\U0001F600"), some(u"\U0001F600")},
        {"an emoji with a modifier", u"ok ", u"ok \U0001F44D\U0001F3FD", some(u"\U0001F44D\U0001F3FD"),
         some(u"\U0001F44D\U0001F3FD")},
        {"a modifier joins the emoji", u"\U0001F44D", u"\U0001F44D\U0001F3FD", std::nullopt,
         some(u"\U0001F3FD")},
        {"CR LF is one character", u"a", u"a\r\n", some(u"\r\n"), some(u"\r\n")},
        {"a line feed after a CR joins it", u"a\r", u"a\r\n", std::nullopt, some(u"\n")},
        // Characters compare by canonical equivalence; code units do not.
        {"the older text composed differently", u"caf\u00E9", u"cafe\u0301s", some(u"s"), std::nullopt},
    };
    // Both functions see the same pair, so their differing answers show where clusters and code
    // units part ways.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectAppendedChar(Text(c.older), Text(c.newer)), c.character);
        EXPECT_EQ(detectAppendedString(Text(c.older), Text(c.newer)), c.appended);
    }
    // The older text ended inside a pair: no half of a character comes back.
    Text splitPair(u"a"_t);
    // 0xD83D is a high surrogate with no low half after it, so the older text is a code-unit
    // prefix of the newer yet ends mid-character.
    splitPair.append(static_cast<UChar>(0xD83D));
    EXPECT_EQ(detectAppendedString(splitPair, u"a\U0001F600!"_t), std::nullopt);
    EXPECT_EQ(detectAppendedChar(splitPair, u"a\U0001F600!"_t), std::nullopt);
}

// ---- Long texts ----

TEST(CaretHelpers, SixtyFourKilobyteTexts) {
    // With no dictionary the answers rest on cutting and scanning alone, not on any word list.
    ScopedNoDictionary none;
    Text prose;
    while (prose.length() < 64 * 1024) prose.append(u"Hello there, big world. "_t);
    const std::vector<Word> words = tokenizeIntoWords(prose);
    // Each 24-unit repetition cuts into five words (Hello, there, big, world, .). The loop runs
    // 2731 times to reach 65544 units, so 65544 / 24 * 5 = 13655 words.
    EXPECT_EQ(words.size(), static_cast<size_t>(prose.length() / 24 * 5));
    EXPECT_EQ(words.back(), Word(u"."_t, u""_t));
    EXPECT_EQ(extractFirstWord(prose)->word, Word(u"Hello"_t, u" "_t));
    // Caret 5 is the space after "Hello", and "there" follows on the same line, so the placement
    // is a popdown.
    EXPECT_EQ(suggestionMode(prose, 5), kPopdown);
    // Length minus 2 is just before the final full stop, so the word before the caret is "world".
    EXPECT_EQ(currentWord(prose, prose.length() - 2), some(u"world"));
    EXPECT_EQ(firstWord(prose, true), u"Hello "_t);
    EXPECT_EQ(detectAppendedString(prose, prose + u"x"_t), some(u"x"));
    EXPECT_EQ(detectAppendedChar(prose, prose + u"x"_t), some(u"x"));

    // A text of invisible marks only: nothing visible follows caret 0, and the whole run is one
    // word.
    Text invisible;
    while (invisible.length() < 64 * 1024) invisible.append(u"\u200B\u2060\uFEFF"_t);
    EXPECT_EQ(suggestionMode(invisible, 0), kInline);
    EXPECT_EQ(tokenizeIntoWords(invisible).size(), 1u);

    // A single run of 64 Ki letters 'a', with no separator anywhere.
    const Text oneWord(64 * 1024, static_cast<UChar32>(u'a'), 64 * 1024);
    EXPECT_EQ(currentWord(oneWord, oneWord.length()), oneWord);
    EXPECT_TRUE(tokenizeIntoWords(oneWord, u"b"_t)[0].attachesToPriorWord);
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
