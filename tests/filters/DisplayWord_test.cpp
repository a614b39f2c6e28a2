// Display words: what a word shows, what completes it and what is drawn after the typed part.
#include "filters/DisplayWord.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Built from the body alone, every other field takes its default, so the rendered text is just the
// body plus the default single-space separator.
TEST(DisplayWord, DefaultsOfTheInitialiser) {
    const Word word(u"hello"_t);
    EXPECT_EQ(word.trailingSeparator, u" "_t);
    EXPECT_EQ(word.userPortionLength, 0);
    EXPECT_FALSE(word.strikethrough);
    EXPECT_EQ(word.backdrop, std::nullopt);
    EXPECT_EQ(word.partialDiff, std::nullopt);
    EXPECT_EQ(word.firstWordLength, 0);
    EXPECT_FALSE(word.attachesToPriorWord);
    EXPECT_EQ(word.rendered(), u"hello "_t);
}

// Each row gives a body, separator and typed length, then the three texts the word must derive:
// rendered is always body plus separator; insertable drops the typed characters ("two typed" gives
// "llo "); ghost equals insertable until typing passes the body's end, then it is empty ("one past
// the word", 6 of 5 characters, gives insertable " " but ghost "").
TEST(DisplayWord, DerivedTexts) {
    const struct {
        const char* name;
        const char16_t* body;
        const char16_t* separator;
        // A 64-bit signed length lets the rows reach INT64_MIN and INT64_MAX; the negative rows
        // expect the full text, as if nothing were typed.
        int64_t typed;
        const char16_t* rendered;
        const char16_t* insertable;
        const char16_t* ghost;
    } cases[] = {
        {"nothing typed", u"hello", u" ", 0, u"hello ", u"hello ", u"hello "},
        {"two typed", u"hello", u" ", 2, u"hello ", u"llo ", u"llo "},
        {"all typed", u"hello", u" ", 5, u"hello ", u" ", u" "},
        {"typed past the word", u"hello", u" ", 7, u"hello ", u" ", u""},
        {"one past the word", u"hello", u" ", 6, u"hello ", u" ", u""},
        {"negative typed length", u"hello", u" ", -3, u"hello ", u"hello ", u"hello "},
        {"no separator", u"hello", u"", 0, u"hello", u"hello", u"hello"},
        {"a mark in the separator", u"wait", u": ", 4, u"wait: ", u": ", u": "},
        {"a paragraph break", u"end", u"\n\n", 1, u"end\n\n", u"nd\n\n", u"nd\n\n"},
        // Characters, not code units: e + combining acute is one character.
        {"a combining mark", u"e\u0301te", u" ", 1, u"e\u0301te ", u"te ", u"te "},
        // Three characters in four code units: typing bounds count characters on both sides.
        {"a combining mark, all typed", u"e\u0301te", u" ", 3, u"e\u0301te ", u" ", u" "},
        {"a combining mark, typed past the word", u"e\u0301te", u" ", 4, u"e\u0301te ", u" ", u""},
        {"a surrogate pair, typed past the word", u"\U0001F600ok", u" ", 4, u"\U0001F600ok ", u" ", u""},
        {"a surrogate pair", u"\U0001F600ok", u" ", 1, u"\U0001F600ok ", u"ok ", u"ok "},
        {"an emoji with a modifier and a joiner", u"\U0001F469\U0001F3FD\u200D\U0001F4BBx", u"", 1,
         u"\U0001F469\U0001F3FD\u200D\U0001F4BBx", u"x", u"x"},
        {"CR LF is one character", u"a\r\nb", u"", 2, u"a\r\nb", u"b", u"b"},
        {"a huge typed length", u"hi", u" ", INT64_MAX, u"hi ", u" ", u""},
        {"a huge negative typed length", u"hi", u" ", INT64_MIN, u"hi ", u"hi ", u"hi "},
        {"an empty body", u"", u" ", 0, u" ", u" ", u" "},
        {"an empty body, typed past it", u"", u" ", 1, u" ", u" ", u""},
    };
    for (const auto& c : cases) {
        // Labels every failure with the row's name, so one failing row among twenty can be found.
        SCOPED_TRACE(c.name);
        const Word word(Text(c.body), Text(c.separator), c.typed);
        EXPECT_EQ(word.rendered(), Text(c.rendered));
        EXPECT_EQ(word.insertableSuffix(), Text(c.insertable));
        EXPECT_EQ(word.ghostSlice(), Text(c.ghost));
    }
}

TEST(DisplayWord, TintsFromTheirRawValues) {
    const struct {
        const char16_t* raw;
        std::optional<Word::BackdropTint> tint;
    } cases[] = {
        {u"correctionGreen", Word::BackdropTint::correctionGreen},
        {u"strikethroughRed", Word::BackdropTint::strikethroughRed},
        {u"neutral", Word::BackdropTint::neutral},
        {u"CorrectionGreen", std::nullopt},
        {u"green", std::nullopt},
        {u"neutral ", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The raw text is printed as UTF-8 so a failure shows which string was parsed.
        EXPECT_EQ(backdropTint(Text(c.raw)), c.tint) << text::toUtf8(Text(c.raw));
        // Only rows that parse are checked in reverse, so each tint round-trips to exactly its raw
        // text; the rejected rows show that matching is exact in case and whitespace.
        if (c.tint) {
            EXPECT_EQ(rawValue(*c.tint), Text(c.raw));
        }
    }
}

// One word changed in one field at a time: each change makes it unequal, and (for these values)
// hash otherwise; an unchanged copy is equal and hashes alike.
TEST(DisplayWord, EqualityAndHashingVisitEveryField) {
    // Every field is set explicitly here, so each change below moves exactly one field away from a
    // known value.
    const Word base(u"hello"_t, u" "_t, 2, false, std::nullopt, std::nullopt, 0, false);
    using Change = std::function<void(Word&)>;
    const struct {
        const char* name;
        Change change;
    } changes[] = {
        {"body", [](Word& w) { w.body = u"help"_t; }},
        {"separator", [](Word& w) { w.trailingSeparator = u"\n"_t; }},
        {"typed length", [](Word& w) { w.userPortionLength = 3; }},
        {"strike-through", [](Word& w) { w.strikethrough = true; }},
        {"backdrop absent against neutral", [](Word& w) { w.backdrop = Word::BackdropTint::neutral; }},
        {"partial difference",
         [](Word& w) {
             // An empty front range at 0 is still a present value, so it must differ from the
             // base's absent one.
             w.partialDiff = Word::PartialDiff{Word::PartialDiff::Kind::front, 0, 0};
         }},
        {"first word length", [](Word& w) { w.firstWordLength = 1; }},
        {"attaches", [](Word& w) { w.attachesToPriorWord = true; }},
    };
    const WordHash hash;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // The copy is checked equal and hash-equal before the change, so any later difference
        // comes from that one field alone.
        Word changed = base;
        EXPECT_EQ(changed, base);
        EXPECT_EQ(hash(changed), hash(base));
        c.change(changed);
        EXPECT_NE(changed, base);
        // Unequal hashes are expected only for these particular values; a collision between them
        // would fail the test.
        EXPECT_NE(hash(changed), hash(base));
    }
}

// Each row sets two optional partial differences on otherwise identical words and says whether the
// words must compare equal.
TEST(DisplayWord, MarksCompareByCaseAndValue) {
    using Kind = Word::PartialDiff::Kind;
    const Word::PartialDiff front{Kind::front, 1, 2};
    const struct {
        const char* name;
        std::optional<Word::PartialDiff> a;
        std::optional<Word::PartialDiff> b;
        bool equal;
    } diffs[] = {
        {"same case and range", front, Word::PartialDiff{Kind::front, 1, 2}, true},
        {"other case, same range", front, Word::PartialDiff{Kind::middle, 1, 2}, false},
        {"tail against middle", Word::PartialDiff{Kind::tail, 1, 2}, Word::PartialDiff{Kind::middle, 1, 2},
         false},
        {"other location", front, Word::PartialDiff{Kind::front, 2, 2}, false},
        {"other length", front, Word::PartialDiff{Kind::front, 1, 3}, false},
        {"both absent", std::nullopt, std::nullopt, true},
        // Absent differs from every value, an empty range at 0 included.
        {"absent against an empty front", std::nullopt, Word::PartialDiff{Kind::front, 0, 0}, false},
    };
    const WordHash hash;
    for (const auto& d : diffs) {
        SCOPED_TRACE(d.name);
        Word a(u"x"_t);
        Word b(u"x"_t);
        a.partialDiff = d.a;
        b.partialDiff = d.b;
        EXPECT_EQ(a == b, d.equal);
        // Equal rows must hash alike; unequal rows are expected to hash apart, again only for
        // these values.
        if (d.equal) {
            EXPECT_EQ(hash(a), hash(b));
        } else {
            EXPECT_NE(hash(a), hash(b));
        }
    }
    // Two different present tints must also differ, beyond the present-against-absent case checked
    // in the previous test.
    Word green(u"x"_t);
    Word red(u"x"_t);
    green.backdrop = Word::BackdropTint::correctionGreen;
    red.backdrop = Word::BackdropTint::strikethroughRed;
    EXPECT_NE(green, red);
    EXPECT_NE(hash(green), hash(red));
}

// Texts compare by canonical equivalence, so equal words must hash alike in a set.
TEST(DisplayWord, CanonicallyEquivalentWordsAreOneInASet) {
    // U+00E9 against "e" followed by U+0301: different code units that form one canonical text.
    const Word composed(u"caf\u00E9"_t);
    const Word decomposed(u"cafe\u0301"_t);
    EXPECT_EQ(composed, decomposed);
    // The set holds only the composed form, so finding the decomposed one needs both an equal hash
    // and equality; the hash must therefore agree with equality across canonical forms.
    std::unordered_set<Word, WordHash> words{composed};
    EXPECT_EQ(words.count(decomposed), 1u);
}

}  // namespace
}  // namespace jorvalen
