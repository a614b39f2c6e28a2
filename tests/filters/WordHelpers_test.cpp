/*
 * Tests WordHelpers' text utilities: the partial word at the end of typed text, the counts of all
 * words and finished words, trimming back to the last whole word, preferred suffixes, break
 * offsets, and GrowingText, which keeps counts as text is appended. Dictionary-dependent cases use
 * the same scoped fake or absent dictionary as the completion tests. Two tests compare against a
 * slower reference. partialWordByCharacters walks grapheme boundaries for trailingPartialWord, and
 * the whole-text counts serve as the reference for GrowingText after every append.
 */
#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "filters/WordHelpers.h"
#include "support/FakeDictionary.h"


namespace jorvalen {
namespace {

using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using Words = std::map<Text, std::set<Text>>;
using List = std::vector<Text>;

struct TextCase {
    const char* name;
    Text input;
    Text expected;
};

TEST(TrailingPartialWord, Cases) {
    // The partial word runs back from the end over letters, digits and apostrophes, but it must
    // end in a letter or digit. A trailing apostrophe, space, punctuation mark or emoji gives
    // empty, while hyphens, colons, no-break spaces and line breaks split words. Characters stay
    // whole, so combining accents and Devanagari spacing marks remain in the word, and a mark on a
    // separator does not turn it into one.
    const TextCase cases[] = {
        {"word being typed", u"I am hap"_t, u"hap"_t},
        {"typographic apostrophes inside", u"rock’n’roll"_t, u"rock’n’roll"_t},
        {"opening apostrophe belongs to the word", u"he said 'hel"_t, u"'hel"_t},
        {"ends in an apostrophe", u"I don'"_t, u""_t},
        {"ends in a space", u"Hello "_t, u""_t},
        {"ends in punctuation", u"Hello."_t, u""_t},
        {"hyphen separates", u"e-mail"_t, u"mail"_t},
        {"letters and digits", u"abc123"_t, u"abc123"_t},
        {"colon separates", u"12:30"_t, u"30"_t},
        {"empty", u""_t, u""_t},
        {"ends in an emoji", u"so happy 😀"_t, u""_t},
        {"emoji then letters", u"😀abc"_t, u"abc"_t},
        {"whole text is one word", u"hello"_t, u"hello"_t},
        {"non-ASCII letters", u"Ç'kemi, çfarë"_t, u"çfarë"_t},
        {"combining accent stays with its letter", u"un cafe\u0301"_t, u"cafe\u0301"_t},
        {"accented letter right before an ASCII run", u"x ñandu"_t, u"ñandu"_t},
        {"ASCII run after a non-ASCII space", u"one\u00A0two"_t, u"two"_t},
        {"combining mark on the separator does not make it a word", u"a.\u0301b"_t, u"b"_t},
        {"spacing marks in Devanagari", u"मैं नमस्ते"_t, u"नमस्ते"_t},
        {"ideographs", u"我们去吃"_t, u"我们去吃"_t},
        {"other digits are numbers", u"x²"_t, u"x²"_t},
        {"line break before the word", u"one\r\ntwo"_t, u"two"_t},
        {"ends in CRLF", u"one\r\n"_t, u""_t},
        {"a lone letter", u"a"_t, u"a"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordHelpers::trailingPartialWord(c.input), c.expected);
    }
}

// The character walk as the rule states it, over every character of the text.
Text partialWordByCharacters(const Text& text) {
    // The boundary list is read as the start of each character plus the end offset, so
    // bounds.size() - 2 indexes the last character's start; e.g. "ab" gives {0, 1, 2} and first =
    // 1.
    const std::vector<int32_t> bounds = text::graphemeBoundaries(text);
    if (bounds.size() < 2) return Text();
    size_t first = bounds.size() - 2;
    // Only the first code point of a character is tested, so a letter followed by combining marks
    // still counts as a letter.
    const UChar32 last = text.char32At(bounds[first]);
    // The last character must be a letter or number; apostrophes count only inside the word.
    if (!text::isLetter(last) && !text::isNumber(last)) return Text();
    while (first > 0 && text::isWordScalar(text.char32At(bounds[first - 1]))) --first;
    return Text(text, bounds[first], text.length() - bounds[first]);
}

TEST(TrailingPartialWord, AgreesWithTheCharacterWalkOnMixedTexts) {
    // ASCII and non-ASCII pieces, including marks and prepended characters that join their
    // neighbours into one character, combined three at a time.
    const Text pieces[] = {u"a"_t,  u"Z9"_t,     u"'"_t,      u"’"_t,      u" "_t,      u"."_t,
                           u"-"_t,  u"\r"_t,     u"\n"_t,     u"é"_t,      u"\u0301"_t, u"😀"_t,
                           u"\u0600"_t, u"\u0D4E"_t, u"²"_t, u"\u00A0"_t, u"\u200D"_t};
    // 17 pieces taken three at a time give 17³ = 4913 texts, covering joins between ASCII runs and
    // marks, prepended characters, joiners and line breaks.
    for (const Text& a : pieces) {
        for (const Text& b : pieces) {
            for (const Text& c : pieces) {
                Text input(a);
                input.append(b).append(c);
                SCOPED_TRACE(text::toUtf8(input));
                EXPECT_EQ(WordHelpers::trailingPartialWord(input), partialWordByCharacters(input));
            }
        }
    }
}

struct CountCase {
    const char* name;
    Text input;
    int64_t words;
    // Excludes a last word that is still being typed, meaning one with no whitespace after it.
    int64_t completed;
};

TEST(WordCounts, Cases) {
    // Words are runs between whitespace, with line feeds and no-break spaces counting as
    // whitespace, and punctuation stays inside the word. The last word counts as completed only
    // when whitespace follows it, so "Hello, world." has 2 words and 1 completed.
    const CountCase cases[] = {
        {"mixed whitespace and line feeds", u"  one  two\nthree "_t, 3, 3},
        {"empty", u""_t, 0, 0},
        {"two line feeds", u"\n\n"_t, 0, 0},
        {"last word still typed", u"one two"_t, 2, 1},
        {"last word finished", u"one two "_t, 2, 2},
        {"single word typed", u"one"_t, 1, 0},
        {"single word then line feed", u"one\n"_t, 1, 1},
        {"three spaces", u"   "_t, 0, 0},
        {"no-break space separates", u"one\u00A0two\u00A0"_t, 2, 2},
        {"punctuation is part of a word", u"Hello, world."_t, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordHelpers::wordCount(c.input), c.words);
        EXPECT_EQ(WordHelpers::completedWordCount(c.input), c.completed);
    }
}

TEST(TrimmedToLastWholeWord, WithoutDictionary) {
    ScopedNoDictionary noDictionary;
    // Without a dictionary, only short fragments are dropped: a single letter other than a and
    // capital I, including an accented one, and one or two digits. The trim removes the fragment
    // and just one whitespace before it, so "Room  5" keeps a space.
    const TextCase cases[] = {
        {"single letter", u"I went to the s"_t, u"I went to the"_t},
        {"lowercase i is unfinished", u"so i"_t, u"so"_t},
        {"capital I is a word", u"so I"_t, u"so I"_t},
        {"a is a word", u"I saw a"_t, u"I saw a"_t},
        {"lone digit", u"Call me at 5"_t, u"Call me at"_t},
        {"two digits", u"Room 12"_t, u"Room"_t},
        {"three digits", u"Room 123"_t, u"Room 123"_t},
        {"only the last whitespace is dropped", u"Room  5"_t, u"Room "_t},
        {"unknown fragment kept without a dictionary", u"Hello, wor"_t, u"Hello, wor"_t},
        {"one word", u"Hello"_t, u"Hello"_t},
        {"ends in whitespace", u"Hello "_t, u"Hello "_t},
        {"ends in punctuation", u"Hello world."_t, u"Hello world."_t},
        {"empty", u""_t, u""_t},
        {"line feed is whitespace", u"Hello\nx"_t, u"Hello"_t},
        {"one accented letter", u"shko te\u0301 ë"_t, u"shko te\u0301"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(c.input, u"en"_t), c.expected);
    }
}

TEST(TrimmedToLastWholeWord, DictionaryRejectsUnknownLastWord) {
    // With a dictionary the last word must be known, and that overrides the single-letter
    // exceptions: "a" and "I" are dropped because this fake lacks them.
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"Hello"_t, u"world"_t, u"saw"_t}}});
    const TextCase cases[] = {
        {"unknown fragment", u"Hello, wor"_t, u"Hello,"_t},
        {"known word", u"Hello, world"_t, u"Hello, world"_t},
        {"single letters the dictionary does not know", u"I saw a"_t, u"I saw"_t},
        {"capital I unknown too", u"so I"_t, u"so"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(c.input, u"en"_t), c.expected);
    }
}

TEST(TrimmedToLastWholeWord, DictionaryTestNeedsLanguageAndAllLetterTail) {
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {}}});
    // Without a language there is no dictionary test at all.
    EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(u"Hello, wor"_t, std::nullopt), u"Hello, wor"_t);
    // An apostrophe or a number in the tail keeps it from the dictionary.
    EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(u"I don't"_t, u"en"_t), u"I don't"_t);
    // Digits keep the tail from the dictionary, and three digits are kept anyway.
    EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(u"Room 123"_t, u"en"_t), u"Room 123"_t);
    // A language the dictionary does not serve: no test.
    EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(u"Hello, wor"_t, u"fr"_t), u"Hello, wor"_t);
    // None of the calls above made a lookup.
    EXPECT_TRUE(dictionary.provider().lookups.empty());
}

TEST(TrimmedToLastWholeWord, NoAnswerCountsAsUnknown) {
    ScopedNoDictionary restore;
    // The dictionary lists the language but cannot answer for it.
    auto provider = std::make_shared<testing::FakeDictionaryProvider>();
    provider->tags = {u"en-US"_t};
    PortableDictionary::install(provider);
    // The provider still receives one lookup for "wor", and its missing answer makes the fragment
    // unknown, so it is trimmed.
    EXPECT_EQ(WordHelpers::trimmedToLastWholeWord(u"Hello, wor"_t, u"en"_t), u"Hello,"_t);
    ASSERT_EQ(provider->lookups.size(), 1u);
    EXPECT_EQ(provider->lookups[0].first, u"wor"_t);
}

TEST(PreferredWordSuffixes, Cases) {
    ScopedNoDictionary noDictionary;
    // Only English gets "ou" for "y"; no language, a lone "a" and an empty partial all give
    // nothing.
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"Thank y"_t, u"y"_t, u"en"_t), List{u"ou"_t});
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"Thank y"_t, u"y"_t, std::nullopt), List{});
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"I saw a"_t, u"a"_t, u"en"_t), List{});
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"Thank "_t, u""_t, u"en"_t), List{});
}

TEST(PreferredWordSuffixes, KnownWordIsNotCompleted) {
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"try"_t}}});
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"let me try"_t, u"try"_t, u"en"_t), std::vector<Text>{});
    // The known word "try" is left alone unless a copula comes before it, in which case "ing" is
    // offered.
    EXPECT_EQ(WordHelpers::preferredWordSuffixes(u"I am try"_t, u"try"_t, u"en"_t),
              std::vector<Text>{u"ing"_t});
}

struct BreakCase {
    const char* name;
    WordHelpers::BreakLevel level;
    Text input;
    // nullopt when the text holds no break at this level.
    std::optional<int64_t> expected;
};

TEST(BreakOffset, Cases) {
    using Level = WordHelpers::BreakLevel;
    const BreakCase cases[] = {
        {"word", Level::word, u"Hello world"_t, 5},
        {"word without whitespace", Level::word, u"Hello"_t, std::nullopt},
        {"word counts characters", Level::word, u"cafe\u0301 noir"_t, 4},
        {"sentence", Level::sentence, u"Hi. There"_t, 4},
        {"sentence needs whitespace", Level::sentence, u"Hi.There"_t, std::nullopt},
        {"sentence in empty text", Level::sentence, u""_t, std::nullopt},
        {"sentence one character", Level::sentence, u"."_t, std::nullopt},
        {"sentence at the end", Level::sentence, u"Why?\n"_t, 5},
        {"sentence after exclamation", Level::sentence, u"No! Yes. Ok"_t, 4},
        {"paragraph", Level::paragraph, u"A\n\nB"_t, 3},
        {"paragraph single line feeds", Level::paragraph, u"A\nB\nC"_t, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordHelpers::breakOffset(c.level, c.input), c.expected);
    }
}

}  // namespace
}  // namespace jorvalen

namespace jorvalen {
namespace {

// Grown one code unit at a time, or in two halves at every split point, the counts match the
// whole-text answers after every append (pairs, marks, CRLF and flags split between appends).
TEST(GrowingText, CountsMatchTheWholeTextAfterEveryAppend) {
    const Text texts[] = {
        u"red cat dog"_t,   u"  two  blanks "_t,   u"cafe\u0301 au lait"_t,       u"line\r\nbreak\n"_t,
        u"\U0001F600 ok"_t, u"\U0001F1E6\U0001F1F1\U0001F1FD x"_t, u"a\u200D\U0001F468 b"_t, u""_t,
    };
    for (const Text& whole : texts) {
        SCOPED_TRACE(text::toUtf8(whole));
        WordHelpers::GrowingText units;
        for (int32_t i = 0; i < whole.length(); ++i) {
            // Appending one code unit at a time splits surrogate pairs, marks, CRLF and flag pairs
            // across appends.
            units.append(Text(whole, i, 1));
            const Text soFar(whole, 0, i + 1);
            // ASSERT stops this text at the first mismatch, and the streamed index names the
            // append that diverged.
            ASSERT_EQ(units.characters(), text::graphemeCount(soFar)) << i;
            ASSERT_EQ(units.completedWords(), WordHelpers::completedWordCount(soFar)) << i;
        }
        // After all appends, the stored text equals the input exactly.
        EXPECT_EQ(units.text(), whole);
        // split runs from 0 to length inclusive, so appends with an empty first half and an empty
        // second half are both covered; the empty text runs only split 0.
        for (int32_t split = 0; split <= whole.length(); ++split) {
            WordHelpers::GrowingText halves;
            halves.append(Text(whole, 0, split));
            halves.append(Text(whole, split));
            EXPECT_EQ(halves.characters(), text::graphemeCount(whole)) << split;
            EXPECT_EQ(halves.completedWords(), WordHelpers::completedWordCount(whole)) << split;
        }
    }
}

}  // namespace
}  // namespace jorvalen
