// Language tags reduced to their language, and the words of a text in any script.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Per the table, the primary subtag is the text before the first '-' or '_', lowercased: "EN_gb"
// gives "en", "zh-Hant-TW" gives "zh", three letters such as "eng" stay whole, and a tag that
// opens with a separator or is empty gives an empty subtag.
TEST(LanguageTags, PrimarySubtagIgnoresRegionAndCase) {
    struct Case {
        const char16_t* tag;
        const char16_t* primary;
    };
    const Case cases[] = {
        {u"en", u"en"},    {u"en-US", u"en"}, {u"EN_gb", u"en"},       {u"sq-XK", u"sq"},
        {u"sq_AL", u"sq"}, {u"SQ", u"sq"},    {u"eng", u"eng"},        {u"zh-Hant-TW", u"zh"},
        {u"-en", u""},     {u"", u""},        {u"en_US_POSIX", u"en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.tag)));
        EXPECT_EQ(text::primaryLanguageSubtag(Text(c.tag)), Text(c.primary));
    }
}

// A match needs the whole primary subtag, case aside: "eng" and "e" both fail against "en", "ensq"
// fails against "sq", and an empty or absent tag never matches.
TEST(LanguageTags, IsLanguageNeedsTheWholePrimarySubtag) {
    struct Case {
        std::optional<Text> tag;
        const char16_t* primary;
        bool expected;
    };
    const Case cases[] = {
        {Text(u"en"), u"en", true},    {Text(u"en-US"), u"en", true},  {Text(u"EN_gb"), u"en", true},
        {Text(u"eng"), u"en", false},  {Text(u"e"), u"en", false},     {Text(u"sq-XK"), u"sq", true},
        {Text(u"sq_AL"), u"sq", true}, {Text(u"sq-XK"), u"en", false}, {Text(u"sqi"), u"sq", false},
        {Text(u""), u"en", false},     {std::nullopt, u"en", false},   {Text(u"ensq"), u"sq", false},
    };
    for (const Case& c : cases) {
        // An absent tag has no text to print, so the trace names it "(none)".
        SCOPED_TRACE(c.tag ? text::toUtf8(*c.tag) : std::string("(none)"));
        EXPECT_EQ(text::isLanguage(c.tag, c.primary), c.expected);
    }
}

using testing::wordsOf;

TEST(WordRanges, WordsInEveryScript) {
    using W = std::vector<std::string>;
    EXPECT_EQ(wordsOf(u"a wolf, a wolf!"_t), (W{"a", "wolf", "a", "wolf"}));
    EXPECT_EQ(wordsOf(text::fromUtf8("Çfarë po bën? t'i")), (W{"Çfarë", "po", "bën", "t'i"}));
    // An apostrophe inside a word keeps it whole and digits make a word, while the comma, "!" and
    // "?" in these cases never come out as words.
    EXPECT_EQ(wordsOf(u"don't 42"_t), (W{"don't", "42"}));
    // Decomposed letters stay inside their word.
    EXPECT_EQ(wordsOf(text::fromUtf8("vogel\xCC\x88l")), (W{"vogel\xCC\x88l"}));
    EXPECT_EQ(wordsOf(text::fromUtf8("привет мир")), (W{"привет", "мир"}));
    // No spaces: the words are found by the script's own dictionary.
    EXPECT_EQ(wordsOf(text::fromUtf8("ありがとうありがとう")).size(), 2u);
    EXPECT_EQ(wordsOf(text::fromUtf8("ありがとうありがとう")).front(), "ありがとう");
    // Emoji, dots and dashes alone yield no words, just as the empty text does.
    EXPECT_EQ(wordsOf(text::fromUtf8("👍 🎉 ... --")), W{});
    EXPECT_EQ(wordsOf(Text()), W{});
}

}  // namespace
}  // namespace jorvalen
