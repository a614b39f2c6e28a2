/*
 * Tests each reject predicate against a table of suggestions, and usually the prefix typed before
 * them, and compares the answer with the expected boolean. SCOPED_TRACE in each loop names the
 * input that failed. One test checks that a `ProsePrefix` prepared once from the prefix gives the
 * same answers as passing the prefix text itself. The last test runs every predicate over very
 * long repetitive texts, with the long text in both the suggestion and the prefix role.
 */
#include "filters/RejectPredicates.h"

#include <gtest/gtest.h>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

#include <string>

namespace jorvalen::SuggestionFilters {
namespace {

using testing::repeated;
using testing::u;

// Used alone as an emoji that is not junk, and doubled after letters as one that is.
const char* const kGrin = "\xF0\x9F\x98\x80";  // 😀

// One boolean covers all the patterns, so a failure says that some pattern does not compile but
// not which one.
TEST(RejectPredicates, EveryPatternCompiles) {
    EXPECT_TRUE(rejectPatternsCompile());
}

// The prefixes include a question, trailing blanks and a code-like line, each of which could set
// off a predicate; with an empty suggestion none may fire.
TEST(RejectPredicates, EmptySuggestionPassesEveryTest) {
    for (const char* prefix : {"", "Do you like it?", "Hello ", "x = 1;"}) {
        SCOPED_TRACE(prefix);
        const Text p = u(prefix);
        EXPECT_FALSE(looksLikeJunk(Text()));
        EXPECT_FALSE(looksLikeFalseStart(Text(), p));
        EXPECT_FALSE(looksLikeAnswerToOwnQuestion(Text(), p));
        EXPECT_FALSE(looksLikeCodeInProse(Text(), p));
        EXPECT_FALSE(looksLikeNumericNoise(Text(), p));
        EXPECT_FALSE(looksLikeMarkupTags(Text()));
        EXPECT_FALSE(looksLikeComposerChrome(Text()));
        EXPECT_FALSE(isUsefulPunctuationOnly(Text(), p));
    }
}

// The text is a std::string so that rows can be built by concatenation, as in "hi" + grin + grin.
struct PredicateCase {
    std::string text;
    bool expected;
};

TEST(RejectPredicates, Junk) {
    const std::string grin = kGrin;
    // The same token three times in a row, at the start or the end, is junk; "The the the" is not,
    // because the case differs. Three equal characters are junk ("aaab") but two are not ("aab").
    // In the é row, e plus a combining acute counts as the same character as the two precomposed
    // é, so the row reads as three é then x.
    const PredicateCase cases[] = {
        {"the the the", true},
        {"the the", false},
        {"The the the", false},
        {"ok ok ok fine", true},
        {"fine ok ok ok", true},
        {"ok ok fine ok ok", false},
        {"....", true},
        {"!!", true},
        {"", false},
        {"   ", false},
        {"aab", false},
        {"aaab", true},
        {"ab12", false},
        {"hi" + grin + grin, true},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x83\xF0\x9F\x98\x84\xF0\x9F\x98\x81", true},
        {grin, false},
        {"a.b.", false},
        {"a...", true},
        {"e\xCC\x81\xC3\xA9\xC3\xA9x", true},  // decomposed and precomposed é are one character
        {"good morning to you", false},
        {"#1 fan", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeJunk(u(c.text)), c.expected);
    }
}

// Digits, '#', © and ™ carry Unicode's Emoji property, yet they are expected false, so the check
// needs more than that property.
TEST(RejectPredicates, EmojiCharacter) {
    const PredicateCase cases[] = {
        {kGrin, true},
        {"#", false},
        {"7", false},
        {"\xC2\xA9", false},                         // ©
        {"\xE2\x84\xA2", false},                     // ™
        {"\xE2\x9D\xA4", true},                      // ❤ U+2764: Emoji, above U+238C
        {"\xE2\x8C\x9A", true},                      // ⌚ U+231A: Emoji_Presentation
        {"1\xEF\xB8\x8F\xE2\x83\xA3", false},        // keycap one: no scalar qualifies
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},  // thumbs up with skin tone
        {"a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isEmojiCharacter(u(c.text)), c.expected);
    }
}

TEST(RejectPredicates, FalseStart) {
    struct Case {
        const char* suggestion;
        const char* prefix;
        bool rawBeganWithSeparator;
        bool expected;
    };
    // The typed word "stor" followed by a separator, then a suggestion that starts with it again,
    // is a restart. Without the trailing blank, or when the raw text began with a separator, the
    // suggestion is a continuation instead. "the stor. " is closed by its period, so it is not a
    // restart. Digits count the same way as letters, as "45" then "4567" shows.
    const Case cases[] = {
        {"store and", "I went to the stor ", false, true},
        {"store and", "I went to the stor", false, false},
        {"  Store", "I went to the stor\n", false, true},
        {"Hello world", "Hello ", false, false},
        {"Into", "I ", false, false},
        {"store and", "I went to the stor ", true, false},
        {"storage", "the stor  ", false, true},
        {"shop", "the stor ", false, false},
        {"store", "the stor. ", false, false},
        {"", "the stor ", false, false},
        {"store", "", false, false},
        {"4567", "call 45 ", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "|" + c.suggestion);
        EXPECT_EQ(looksLikeFalseStart(u(c.suggestion), u(c.prefix), c.rawBeganWithSeparator), c.expected);
    }
}

TEST(RejectPredicates, AnswerToOwnQuestion) {
    struct Case {
        const char* suggestion;
        const char* prefix;
        bool expected;
    };
    // Only a prefix that ends in '?' (blanks after it allowed) can be answered. The rows pin down
    // which openings count: capitals ("NOPE") and digits ("123 yes") do, while "..." and "The
    // answer" do not.
    const Case cases[] = {
        {"Yes, I do", "Do you like it? ", true},
        {"It is done", "Is it ready?", true},
        {"I'm not", "Are you sure?", true},
        {"I\xE2\x80\x99m not", "Are you sure?", false},
        {"I think so too", "Will it rain?\n", true},
        {"That's right.", "Really?", true},
        {"NOPE", "Coming?", true},
        {"Yes, I do", "Do you like it.", false},
        {"Yes", "", false},
        {"It was late", "Why? ", true},
        {"The answer", "Why?", false},
        {"123 yes", "Why?", true},
        {"...", "Why?", false},
        {"it-is", "Why?", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "|" + c.suggestion);
        EXPECT_EQ(looksLikeAnswerToOwnQuestion(u(c.suggestion), u(c.prefix)), c.expected);
    }
}

TEST(RejectPredicates, CodeInProse) {
    struct Case {
        const char* suggestion;
        const char* prefix;
        bool expected;
    };
    // The prefix's own share of code characters matters. In "a = b and c", one '=' in 11
    // characters (9 %) already reads as code, so code in the suggestion is no surprise; in the
    // 23-character prefix (4 %), it is.
    const Case cases[] = {
        {"x = [1];", "", false},
        {"x = [1];", "Then we set the value", true},
        {"x = [1];", "a = b and c", false},             // 1 of 11 characters: 9 %
        {"x = [1];", "a = b and c is here now", true},  // 1 of 23: 4 %
        {"and then we left", "Then we set the value", false},
        {"a; b", "Then we set the value", true},  // 1 of 4 = 25 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "|" + c.suggestion);
        EXPECT_EQ(looksLikeCodeInProse(u(c.suggestion), u(c.prefix)), c.expected);
    }
}

// The prefix prepared once answers as the prefix itself, whatever characters it holds: a Greek
// question mark is ";" composed, Arabic-Indic digits are numbers, CR LF and an accent are one
// character each.
TEST(RejectPredicates, PreparedPrefixAnswersAsThePrefixItself) {
    // Each prefix holds characters that need normalising or classifying: a Greek question mark,
    // Arabic-Indic digits, CR LF and combining accents.
    const char* const prefixes[] = {
        "",
        "Then we set the value",
        "Then we set it\xCD\xBE",  // U+037E
        "a = b and c",
        "Call 555 0100 now",
        "Room \xD9\xA3\xD9\xA4 is free",  // U+0663 U+0664
        "x{\r\n}y",
        "cafe\xCC\x81 < nai\xCC\x88ve",
        "Is it 1? ",
    };
    // Each suggestion is aimed at one of the three predicates that accept a prepared prefix: code,
    // numeric noise and an answer to a question.
    const char* const suggestions[] = {"x = [1];", "a; b", "call 5550100 12345 now", "Yes it is"};
    for (const char* prefix : prefixes) {
        // The prefix is prepared once and reused for every suggestion, which is the use
        // `ProsePrefix` exists for.
        const ProsePrefix prepared = prosePrefix(u(prefix));
        for (const char* suggestion : suggestions) {
            SCOPED_TRACE(std::string(prefix) + "|" + suggestion);
            const Text s = u(suggestion);
            EXPECT_EQ(looksLikeCodeInProse(s, prepared), looksLikeCodeInProse(s, u(prefix)));
            EXPECT_EQ(looksLikeNumericNoise(s, prepared), looksLikeNumericNoise(s, u(prefix)));
            EXPECT_EQ(looksLikeAnswerToOwnQuestion(s, prepared), looksLikeAnswerToOwnQuestion(s, u(prefix)));
        }
    }
    // The Greek question mark makes the short prefix read as code: the code in the suggestion is no surprise.
    EXPECT_FALSE(looksLikeCodeInProse(u"x = [1];"_t, prosePrefix(u("Then we set it\xCD\xBE"))));
    // Without the Greek mark, the same short prefix is plain prose, so the code in the suggestion
    // is flagged.
    EXPECT_TRUE(looksLikeCodeInProse(u"x = [1];"_t, prosePrefix(u("Then we set it"))));
}

TEST(RejectPredicates, NumericNoise) {
    struct Case {
        const char* suggestion;
        const char* prefix;
        bool expected;
    };
    // Five digits are noise and four are not. Digits also count as a share of the suggestion: 5
    // digits of 15 characters are noise, but the same 5 digits beside 16 letters are not. A prefix
    // that already holds numbers lets a number through. Arabic-Indic digits count as digits.
    const Case cases[] = {
        {"1234", "My code", false},
        {"12345", "My code", true},
        {"12345", "", true},
        {"12345 abcdefghijklmnop", "My code", false},
        {"12345 abcdefghij", "My code", true},                       // 5 of 15
        {"12345", "Order 1234 of five", false},                      // prefix 4 of 13
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5", "text", true},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "|" + c.suggestion);
        EXPECT_EQ(looksLikeNumericNoise(u(c.suggestion), u(c.prefix)), c.expected);
    }
}

TEST(RejectPredicates, MarkupTags) {
    // Tag characters are weighed against the letters around them. "[note] text" is markup, but the
    // same tag before a long sentence is not, and "a/b" is markup while "and/or this" is not. A
    // lone "<" is not markup.
    const PredicateCase cases[] = {
        {"<div class", true},
        {"< br/>", true},
        {"  </p>", true},
        {"<h1>Title", true},
        {"[1] Smith", true},
        {"[see](x", true},
        {"[a]: b", true},
        {"![alt](pic", true},
        {"[note] text", true},
        {"[note] and the rest of it", false},
        {"<3 you", true},
        {"`x`", true},
        {"see ```code", true},
        {"   ", false},
        {"", false},
        {"a plain sentence", false},
        {"and/or this", false},  // 1 tag character to 8 letters
        {"a/b", true},
        {"<", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeMarkupTags(u(c.text)), c.expected);
    }
}

TEST(RejectPredicates, ComposerChrome) {
    // Blanks of any kind (tab, newline, no-break space) and '+' join "shift" and "return", but a
    // hyphen or another word between them does not.
    const PredicateCase cases[] = {
        {"Shift  +\nReturn to add a new line", true},
        {"press shift + return to add a new line", true},
        {"shift-return", false},
        {"Shift+Return", true},
        {"  shift\treturn  ", true},
        {"\xC2\xA0Shift + Return", true},
        {"press shift return", false},
        {"shift the return", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeComposerChrome(u(c.text)), c.expected);
    }
}

TEST(RejectPredicates, UsefulPunctuationOnly) {
    struct Case {
        const char* suggestion;
        const char* prefix;
        bool expected;
    };
    // A single closing mark, with blanks around it allowed, is useful after a word. It is not
    // useful when the prefix already ends in that same mark, even if blanks or newlines follow. A
    // different mark, such as '.' after "Hello!", is still useful. The Greek question mark and ';'
    // are treated as one mark. Runs of marks, an ellipsis and opening quotes never count.
    const Case cases[] = {
        {" .", "Hello", true},
        {".", "Hello.", false},
        {".", "Hello. ", false},
        {".", "Hello.\n\n", false},
        {".", "Hello!", true},
        {"..", "Hello", false},
        {"\xE2\x80\xA6", "Hello", false},  // …
        {",", "", true},
        {" ? ", "Really", true},
        {"?", "Really?", false},
        {"-", "Hello", false},
        {"a", "Hello", false},
        {"   ", "Hello", false},
        {"\xCD\xBE", "Hello", true},  // Greek question mark is canonically ";"
        {";", "Hello\xCD\xBE", false},
        // The same marks as other scripts write them, right after a word.
        {"\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD", true},               // 你好 + 。
        {"\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82", false},  // 。 typed already
        {"\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82 ", false},
        {"\xEF\xBC\x8C", "\xE4\xBD\xA0\xE5\xA5\xBD", true},                               // ，
        {"\xEF\xBC\x81", "\xE4\xBD\xA0\xE5\xA5\xBD", true},                               // ！
        {"\xEF\xBC\x9F", "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x9F", false},                  // ？ typed already
        {"\xE3\x80\x81", "\xE4\xBD\xA0\xE5\xA5\xBD", true},                               // 、
        {"\xD8\x9F", "\xD9\x83\xD9\x8A\xD9\x81 \xD8\xAD\xD8\xA7\xD9\x84\xD9\x83", true},  // كيف حالك + ؟
        {"\xD8\x9F", "\xD9\x83\xD9\x8A\xD9\x81 \xD8\xAD\xD8\xA7\xD9\x84\xD9\x83\xD8\x9F", false},
        {"\xD8\x8C", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true},  // مرحبا + ،
        {"\xD8\x9B", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true},  // ؛
        {"\xE0\xA5\xA4", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
         true},  // नमस्ते + ।
        // Marks that end nothing are not suggestions on their own.
        {"\xE3\x80\x8C", "\xE4\xBD\xA0\xE5\xA5\xBD", false},  // 「
        {"\xC2\xAB", "P\xC3\xABrsh\xC3\xABndetje", false},    // «
        {"\xE3\x80\x82\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "|" + c.suggestion);
        EXPECT_EQ(isUsefulPunctuationOnly(u(c.suggestion), u(c.prefix)), c.expected);
    }
}

TEST(RejectPredicates, ClosingPunctuation) {
    // These six ASCII marks close; '-', '…', "..", an apostrophe, a letter and the empty string do
    // not.
    for (const char* mark : {".", ",", "!", "?", ";", ":"}) {
        SCOPED_TRACE(mark);
        EXPECT_TRUE(isClosingPunctuation(u(mark)));
    }
    for (const char* other : {"-", "\xE2\x80\xA6", "a", "", "..", "'"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(isClosingPunctuation(u(other)));
    }
}

// Long hostile texts, each run once through every test; the answers must be right.
TEST(RejectPredicates, AdversarialTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool junk;
        bool markup;
    };
    // Each pattern is repeated 64 Ki times, so "a." alone gives a text of 128 Ki characters.
    const size_t n = 64 * 1024;
    // A '<' followed only by letters is junk but not markup, because nothing closes the tag;
    // adding '>' makes it markup as well.
    const Case cases[] = {
        {"spaces", repeated(" ", n), false, false},
        {"angle bracket then letters", "<" + repeated("a", n), true, false},
        {"angle bracket then tag", "<" + repeated("a", n) + ">", true, true},
        {"a dot repeated", repeated("a.", n), false, false},
        {"long dotted token", repeated("abcdefgh.", n), false, false},
        {"words", repeated("lorem ipsum dolor sit amet ", n), false, false},
        {"brackets", repeated("[", n), true, false},
        {"newlines", repeated("\n", n), false, false},
    };
    const Text prose = u("We were talking about the plan for ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Text t = u(c.text);
        EXPECT_EQ(looksLikeJunk(t), c.junk);
        EXPECT_EQ(looksLikeMarkupTags(t), c.markup);
        EXPECT_FALSE(looksLikeComposerChrome(t));
        EXPECT_FALSE(isUsefulPunctuationOnly(t, prose));
        EXPECT_FALSE(looksLikeNumericNoise(t, prose));
        EXPECT_FALSE(looksLikeAnswerToOwnQuestion(t, u"Why?"_t));
        // The arguments are swapped on purpose, so that the long text is also checked in the
        // prefix role.
        EXPECT_FALSE(looksLikeFalseStart(prose, t));
        EXPECT_FALSE(looksLikeCodeInProse(prose, t));
    }
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
