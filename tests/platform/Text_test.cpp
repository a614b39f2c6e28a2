/*
 * Tests the text library's Text type and the free functions of namespace text against tables of
 * hard cases, and in several places against ICU itself: character counts and boundaries, scalar
 * classes, locale case mapping, exact and caseless search, canonical comparison, trimming, UTF-8
 * conversion and streaming, the Regex holder, stream-safe form, composition, runs, and normalisers
 * first used on many threads at once. The helper u turns UTF-8 literals into Text, so most cases
 * are written as byte escapes. Exhaustive loops over code points or piece combinations compare the
 * library's ASCII shortcuts with ICU's break iterator and property queries, so both paths must
 * give one answer.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include "platform/Regex.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace jorvalen {
namespace {

using namespace text;

// Goes through fromUtf8, so a malformed byte in a case literal turns into U+FFFD instead of
// failing, as the UTF-8 edge test below shows.
Text u(const char* utf8) { return fromUtf8(utf8); }

// Tricky texts: counts of user-perceived characters and the class of the last one.
struct GraphemeCase {
    const char* name;
    Text text;
    // The expected count of user-perceived characters; graphemeBoundaries must return one more
    // than this, since it lists both 0 and the end.
    int64_t graphemes;
    bool lastIsLetter;
    bool lastIsWhitespace;
};

TEST(TextGraphemes, CountsAndLastCharacterClasses) {
    // A lone high surrogate between two letters; the case expects three characters, so the
    // unpaired unit is kept as a character of its own rather than dropped or merged with its
    // neighbours.
    const Text unpaired = Text(u"a") + Text(static_cast<char16_t>(0xD800)) + Text(u"b");
    const GraphemeCase cases[] = {
        {"empty", Text(), 0, false, false},
        {"crlf is one character", u("a\r\n"), 2, false, true},
        {"e plus combining acute", u("cafe\xCC\x81"), 4, true, false},
        {"zwj family emoji", u("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1, false,
         false},
        {"flag pair", u("\xF0\x9F\x87\xA6\xF0\x9F\x87\xB1\xF0\x9F\x87\xBD\xF0\x9F\x87\xB0"), 2, false, false},
        {"nbsp", u("a\xC2\xA0"), 2, false, true},
        {"line separator", u("a\xE2\x80\xA8"), 2, false, true},
        {"sharp s", u("Stra\xC3\x9F"), 5, true, false},
        {"dotted capital I", u("\xC4\xB0"), 1, true, false},
        {"ideograph", u("\xE4\xB8\x80"), 1, true, false},
        {"albanian", u("\xC3\xA7" "far\xC3\xAB"), 5, true, false},
        {"unpaired surrogate", unpaired, 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
        EXPECT_EQ(isLetter(lastCharacterScalar(c.text)), c.lastIsLetter);
        EXPECT_EQ(isWhitespace(lastCharacterScalar(c.text)), c.lastIsWhitespace);
        // For the empty text this is a single boundary at 0; for "a" plus CR LF it is 0, 1 and 3,
        // because CR LF is one character.
        EXPECT_EQ(static_cast<int64_t>(graphemeBoundaries(c.text).size()), c.graphemes + 1);
    }
}

// Counts passed to prefixGraphemes and suffixGraphemes are in whole characters, so one flag takes
// two surrogate pairs; asking for more characters than exist returns the whole text, and the last
// character of an empty text is empty.
TEST(TextGraphemes, PrefixSuffixAndLast) {
    const Text flags = u("\xF0\x9F\x87\xA6\xF0\x9F\x87\xB1\xF0\x9F\x87\xBD\xF0\x9F\x87\xB0");
    EXPECT_EQ(prefixGraphemes(flags, 1), u("\xF0\x9F\x87\xA6\xF0\x9F\x87\xB1"));
    EXPECT_EQ(suffixGraphemes(flags, 1), u("\xF0\x9F\x87\xBD\xF0\x9F\x87\xB0"));
    EXPECT_EQ(prefixGraphemes(u"ab", 5), u"ab");
    EXPECT_EQ(lastGrapheme(u("x\r\n")), u("\r\n"));
    EXPECT_EQ(firstGrapheme(u("e\xCC\x81x")), u("e\xCC\x81"));
    EXPECT_EQ(lastGrapheme(Text()), Text());
}

TEST(TextClasses, ScalarProperties) {
    EXPECT_TRUE(isNumber(0x00B2));   // superscript two
    EXPECT_TRUE(isNumber(0x00BD));   // vulgar fraction one half
    EXPECT_TRUE(isNumber(0x0663));   // Arabic-Indic three
    // This code point is both a number and a letter, so isNumber and isLetter are not exclusive
    // classes.
    EXPECT_TRUE(isNumber(0x4E00));   // 一 has a numeric value
    EXPECT_TRUE(isLetter(0x4E00));
    EXPECT_TRUE(isNewline(0x2028));
    EXPECT_TRUE(isWhitespace(0x85));
    EXPECT_TRUE(isWhitespace(0xA0));
    EXPECT_FALSE(isNewline(0xA0));
    EXPECT_TRUE(isPunctuation(u'-'));
    EXPECT_TRUE(isPunctuation(0x201C));
    EXPECT_FALSE(isPunctuation(u'+'));
    EXPECT_TRUE(isSpaceOrTab(u'\t'));
    EXPECT_TRUE(isSpaceOrTab(0xA0));
    EXPECT_FALSE(isSpaceOrTab(u'\n'));
    EXPECT_TRUE(isEmojiPresentation(0x1F600));
    EXPECT_TRUE(isEmojiPresentation(0x231A));   // watch: the first scalar shown as an emoji by default
    EXPECT_FALSE(isEmojiPresentation(0x00A9));  // copyright sign: an emoji, shown as text
    EXPECT_TRUE(isEmojiModifierBase(0x1F44D));
    // A value that is not a scalar gives false rather than failing.
    EXPECT_FALSE(isLetter(-1));
}

TEST(TextClasses, ControlsAreC0DelAndC1Only) {
    for (const UChar32 c : {0x00, 0x0A, 0x1B, 0x1F, 0x7F, 0x80, 0x85, 0x9F}) EXPECT_TRUE(isControl(c)) << c;
    // Format characters that names of many scripts need are no controls.
    for (const UChar32 c : {0x20, 0x7E, 0xA0, 0xAD, 0x200C, 0x200D, 0x2028, 0xFEFF, -1})
        EXPECT_FALSE(isControl(c)) << c;
    // Walks every code point up to 0x10FFFF and requires isControl to agree with ICU's Cc general
    // category, so the format characters listed just above must stay outside it.
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (isControl(c) != (u_charType(c) == U_CONTROL_CHAR)) ADD_FAILURE() << c;
    }
}

// Only the 128 ASCII scalars are checked; each predicate must give ICU's property answer, so any
// ASCII fast path inside these functions cannot drift from the full lookup.
TEST(TextClasses, AsciiShortcutsAgreeWithUnicodeProperties) {
    for (UChar32 c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(isLetter(c), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_ALPHABETIC)));
        EXPECT_EQ(isNumber(c), u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
        EXPECT_EQ(isWhitespace(c), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)));
        EXPECT_EQ(isPunctuation(c), (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0);
        EXPECT_EQ(isEmojiPresentation(c), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)));
    }
}

// These take a whole character as Text, not a scalar; a digit or an ideograph has no case and is
// neither upper nor lower.
TEST(TextClasses, WholeCharacterCase) {
    EXPECT_TRUE(isUppercaseCharacter(u"A"));
    EXPECT_TRUE(isUppercaseCharacter(u("\xC3\x87")));
    EXPECT_TRUE(isLowercaseCharacter(u("\xC3\xAB")));
    EXPECT_FALSE(isUppercaseCharacter(u"1"));
    EXPECT_FALSE(isLowercaseCharacter(u("\xE4\xB8\x80")));
    EXPECT_TRUE(isLowercaseCharacter(u("\xC3\x9F")));  // ß uppercases to SS
}

TEST(TextCase, LocalesAreExplicit) {
    EXPECT_EQ(lowercased(u("\xC4\xB0")), u("i\xCC\x87"));        // root: İ -> i + dot
    EXPECT_EQ(lowercased(u("I"), "tr"), u("\xC4\xB1"));          // Turkish dotless ı
    EXPECT_EQ(lowercased(u("I")), u("i"));
    EXPECT_EQ(uppercased(u("stra\xC3\x9F" "e")), u("STRASSE"));
    EXPECT_EQ(folded(u("\xC3\x87\x66\x61r\xC3\xAB"), "sq"), u("cfare"));
    EXPECT_EQ(folded(u("\xC4\xB0")), u("i"));
    EXPECT_EQ(withoutDiacritics(u("cafe\xCC\x81")), u("cafe"));
    EXPECT_EQ(localeIdFor(u"en-GB"), "en_GB");
}

// Marks are dropped in place: surrogate pairs, unpaired surrogates, Hangul and long texts keep
// everything else.
TEST(TextCase, WithoutDiacriticsKeepsAllButNonspacingMarks) {
    // 4000 repeats give a text of tens of thousands of units, so the mark removal is also checked
    // far past any small buffer; each repeat in longMarked must map to exactly one repeat in
    // longPlain.
    Text longMarked;
    Text longPlain;
    for (int i = 0; i < 4000; ++i) {
        longMarked.append(u"\u00EBe\u0301\U0001D49C "_t);
        longPlain.append(u"ee\U0001D49C "_t);
    }
    const std::pair<Text, Text> cases[] = {
        {u"\u00C7far\u00EB \u1EC7"_t, u"Cfare e"_t},
        {Text(char16_t{0xD800}) + u"x\u0301"_t + Text(char16_t{0xDC00}),  // unpaired surrogates stay
         Text(char16_t{0xD800}) + u"x"_t + Text(char16_t{0xDC00})},
        {u"\uD55C\uAD6D\u0301"_t, u"\uD55C\uAD6D"_t},  // Hangul decomposes and composes again
        {u"\u0915\u093F"_t, u"\u0915\u093F"_t},        // a spacing mark stays
        {u"\u0301\u0301"_t, u""_t},
        {longMarked, longPlain},
    };
    // A nonspacing mark alone, with nothing to attach to, is removed too, so two bare marks give
    // an empty text.
    for (const auto& [marked, plain] : cases) EXPECT_EQ(withoutDiacritics(marked), plain);
}

// Offsets refer to the original haystack, not to a folded copy: the emoji before "Hello" takes two
// UTF-16 units and the blank one more, so the match starts at 3. An empty needle matches at 0 with
// length 0.
TEST(TextSearch, CaselessOffsetsAreOriginal) {
    struct Case {
        Text haystack;
        Text needle;
        std::optional<TextRange> expected;
    };
    const Case cases[] = {
        {u"Sure ENDOFTEXT", u"endoftext", TextRange{5, 9}},
        {u("\xC3\xA7" "far\xC3\xAB \xC3\x87\x46\x41R\xC3\x8B"), u("\xC3\xA7\x66\x61r\xC3\xAB"), TextRange{0, 5}},
        {u("\xF0\x9F\x98\x80 Hello"), u"hello", TextRange{3, 5}},
        {u"abc", u"abd", std::nullopt},
        {u"abc", Text(), TextRange{0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findCaseless(c.haystack, c.needle), c.expected) << toUtf8(c.haystack);
    }
    // The third argument is the offset to start from: starting at 1 skips the first "a" and finds
    // the one at 2.
    EXPECT_EQ(findCaseless(u"aXa", u"a", 1), (TextRange{2, 1}));
    EXPECT_TRUE(equalsCaseless(u"Hello", u"hELLO"));
}

// Composed and decomposed forms of a letter compare equal, but a prefix or suffix must end on a
// character boundary, so "e" does not open a decomposed accented e and "\n" does not end a text
// whose last character is CR LF.
TEST(TextCompare, CanonicalEquivalenceAndCharacterPrefixes) {
    EXPECT_TRUE(canonicallyEqual(u("caf\xC3\xA9"), u("cafe\xCC\x81")));
    EXPECT_TRUE(hasSuffix(u("caf\xC3\xA9"), u("e\xCC\x81")));
    EXPECT_TRUE(hasPrefix(u("cafe\xCC\x81s"), u("caf\xC3\xA9")));
    // "e" is not a whole character of "é" written as e plus a combining accent.
    EXPECT_FALSE(hasPrefix(u("e\xCC\x81"), u("e")));
    EXPECT_FALSE(hasSuffix(u("a\r\n"), u("\n")));
    // An empty text is a suffix of any text.
    EXPECT_TRUE(hasSuffix(u"abc", Text()));
}

// Three sets: whitespace with newlines, which also strips the no-break space and the line
// separator in the first case; spaces and tabs only, which keeps a trailing line feed; and
// punctuation. splitAtWhitespace yields no empty pieces from repeated or edge blanks.
TEST(TextTrim, ThreeSets) {
    EXPECT_EQ(trimWhitespaceAndNewlines(u(" \t\xC2\xA0word\r\n\xE2\x80\xA8")), u"word");
    EXPECT_EQ(trimSpacesAndTabs(u(" \tword\n")), u("word\n"));
    EXPECT_EQ(trimPunctuation(u("\xC2\xBFword?!\"")), u"word");
    EXPECT_EQ(trimWhitespaceAndNewlines(u"   "), Text());
    EXPECT_EQ(splitAtWhitespace(u("  one  two\nthree ")), (std::vector<Text>{u"one", u"two", u"three"}));
}

// Each invalid byte becomes its own U+FFFD, so an encoded surrogate yields three replacements; an
// unpaired surrogate inside Text comes out of toUtf8 as the UTF-8 of U+FFFD.
TEST(TextEdges, Utf8RoundTripAndInvalidInput) {
    EXPECT_EQ(toUtf8(u("\xC3\xAB\xF0\x9F\x98\x80")), "\xC3\xAB\xF0\x9F\x98\x80");
    EXPECT_EQ(fromUtf8("a\xFF" "b"), Text(u"a\uFFFDb"));
    EXPECT_EQ(fromUtf8("\xED\xA0\x80"), Text(u"\uFFFD\uFFFD\uFFFD"));  // an encoded surrogate is invalid
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));
    EXPECT_TRUE(isValidUtf8("\xC3\xAB"));
    const Text unpaired = Text(static_cast<char16_t>(0xDC00));
    EXPECT_FALSE(isWellFormed(unpaired));
    EXPECT_EQ(toUtf8(unpaired), "\xEF\xBF\xBD");
}

// Pieces of UTF-8 as a model's tokens bring them: each push gives the characters that became whole.
TEST(TextEdges, Utf8AccumulatorPassesOnWholeCharacters) {
    // push returns only the bytes that now form whole characters and keeps an unfinished tail;
    // holding reports whether such a tail remains, and finish returns it as a replacement and
    // empties the accumulator. For "Mir" plus a lead byte, the first push gives "Mir" and holds
    // one byte; the next piece completes the letter and releases it together with "dita".
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        // One entry per pushed piece, in order; an empty string means the piece only extended a
        // held tail.
        std::vector<std::string> released;  // after each piece
        std::string atEnd;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ascii passes at once", {"ab", "c"}, {"ab", "c"}, ""},
        {"e with diaeresis in two byte pieces",
         {"Mir\xC3",
          "\xAB"
          "dita"},
         {"Mir",
          "\xC3\xAB"
          "dita"},
         ""},
        {"a Cyrillic letter alone in each piece",
         {"\xD0", "\x9C", "\xD1", "\x8B"},
         {"", "\xD0\x9C", "", "\xD1\x8B"},
         ""},
        {"emoji in four pieces", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!"}, ""},
        {"a lone continuation byte never completes", {"a\xAB", "b"}, {"a" + fffd, "b"}, ""},
        {"a lead byte followed by ascii", {"\xC3", "b"}, {"", fffd + "b"}, ""},
        {"a lead byte cut off by the end", {"ok \xE2\x82"}, {"ok "}, fffd},
        {"bytes no character begins with", {"\xC0\xAF\xFF"}, {fffd + fffd + fffd}, ""},
        {"an encoded surrogate", {"\xED", "\xA0\x80"}, {"", fffd + fffd + fffd}, ""},
        {"beyond the last scalar", {"\xF4\x90\x80\x80"}, {fffd + fffd + fffd + fffd}, ""},
        {"decomposed text stays as it came", {"e\xCC", "\x88"}, {"e", "\xCC\x88"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Accumulator accumulator;
        std::vector<std::string> released;
        for (const std::string& piece : c.pieces) {
            released.push_back(accumulator.push(piece));
            // Every released piece must itself be valid UTF-8, so a consumer never receives half a
            // character.
            EXPECT_TRUE(isValidUtf8(released.back()));
        }
        EXPECT_EQ(released, c.released);
        // Only the case cut off at the end has a non-empty atEnd, so only there may a tail still
        // be held before finish.
        EXPECT_EQ(accumulator.holding(), !c.atEnd.empty());
        EXPECT_EQ(accumulator.finish(), c.atEnd);
        EXPECT_FALSE(accumulator.holding());
    }
    // wellFormedUtf8 replaces a lone lead byte or a lone continuation byte with one U+FFFD each
    // and leaves valid text as it is.
    EXPECT_EQ(wellFormedUtf8("\xC3"), fffd);
    EXPECT_EQ(wellFormedUtf8("\xAB"), fffd);
    EXPECT_EQ(wellFormedUtf8("t\xC3\xAB"), "t\xC3\xAB");
}

// A pattern that fails to compile, by syntax or by an unknown property, leaves valid false; find
// on it then gives no match and replaceAll returns the input unchanged.
TEST(RegexHolder, CompilesOnceAndStaysAbsentOnError) {
    const Regex good(u"(?i)end_?of", 0);
    const Regex bad(u"(unclosed", 0);
    EXPECT_TRUE(good.valid());
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(Regex(u"\\p{NoSuchProperty}").valid());
    // The match range is in units of the subject: "END_OF" starts at 4 and is 6 long, with "(?i)"
    // making the match caseless.
    EXPECT_EQ(good.find(u"The END_OF it"), (TextRange{4, 6}));
    EXPECT_FALSE(bad.find(u"(unclosed").has_value());
    EXPECT_EQ(bad.replaceAll(u"text", u"x"), u"text");
    EXPECT_EQ(Regex(u"\\s+").replaceAll(u"a  b\tc", u" "), u"a b c");
    EXPECT_TRUE(Regex(u"\\p{L}+").matchesWhole(u("\xC3\xABs")));
}

TEST(RegexHolder, TimeLimitTurnsRunawayIntoNoMatch) {
    // This pattern backtracks through exponentially many splits of a long run of "a" that cannot
    // reach the end because of the final "!".
    Regex catastrophic(u"(a+)+$");
    // With the limit set, search reports no match instead of running without end, so a runaway
    // pattern turns into a false result.
    catastrophic.setTimeLimit(1);
    Text input(30000, u'a', 30000);
    input.append(u'!');
    EXPECT_FALSE(catastrophic.search(input));
}

}  // namespace
}  // namespace jorvalen

namespace jorvalen {
namespace {

// The ASCII shortcuts must agree with ICU's own character breaks wherever ASCII meets other text.
TEST(TextGraphemes, ShortcutsAgreeWithTheBreakIterator) {
    // 21 pieces, combined three at a time between "x" and "y", give 9261 samples in which ASCII
    // meets marks, joiners, emoji, regional indicators, Hangul jamo and controls.
    const std::vector<Text> pieces = {u"a",       u"\r",         u"\n",     u" ",
                                      u"e\u0301", u"\u0600",     u"\u0301", u"\U0001F44D\U0001F3FD",
                                      u"\u200D",  u"\U0001F1E6", u"1",      u"\u0D4E",
                                      u"\u00E9",  u"\u0431",     u"\u0483", u"\u00AD",
                                      u"\u0085",  u"\u0903",     u"\u1100", u"\u1161",
                                      u"\u007F"};
    UErrorCode status = U_ZERO_ERROR;
    // The root-locale character break iterator is the reference; first and then next list every
    // boundary, including 0 and the end.
    std::unique_ptr<icu::BreakIterator> reference(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (const Text& a : pieces) {
        for (const Text& b : pieces) {
            for (const Text& c : pieces) {
                const Text sample = Text(u"x") + a + b + c + Text(u"y");
                reference->setText(sample);
                std::vector<int32_t> expected;
                for (int32_t at = reference->first(); at != icu::BreakIterator::DONE; at = reference->next()) {
                    expected.push_back(at);
                }
                ASSERT_EQ(text::graphemeBoundaries(sample), expected) << text::toUtf8(sample);
                text::Graphemes g(sample);
                // The end is put in first because preceding only returns offsets before its
                // argument; the walk stops on a negative result, and inserting at the front keeps
                // the list ascending.
                std::vector<int32_t> backwards{sample.length()};
                for (int32_t at = g.preceding(sample.length()); at >= 0; at = g.preceding(at)) {
                    backwards.insert(backwards.begin(), at);
                }
                ASSERT_EQ(backwards, expected) << text::toUtf8(sample);
                std::vector<int32_t> visited;
                // forEachCluster reports each cluster's start, so the end is appended to make the
                // list match the boundaries.
                text::forEachCluster(sample, [&](int32_t start, int32_t) { visited.push_back(start); });
                visited.push_back(sample.length());
                ASSERT_EQ(visited, expected) << text::toUtf8(sample);
                // isBoundary is checked at every offset from 0 to the length inclusive, so both
                // ends and each unit inside a cluster are covered.
                for (int32_t at = 0; at <= sample.length(); ++at) {
                    ASSERT_EQ(g.isBoundary(at), std::count(expected.begin(), expected.end(), at) == 1)
                        << text::toUtf8(sample) << " at " << at;
                }
            }
        }
    }
}

// Two characters of break value Other always break, in every script and after joiners: every such
// character of the basic plane beside one of each kind, both ways round, against ICU's own breaks.
TEST(TextGraphemes, OtherPairsBreakInEveryScript) {
    // Every scalar from U+00A0 below the surrogates that ICU classes as Other is paired with each
    // of these 12, in 4 contexts and both orders, giving 96 samples per scalar.
    const std::vector<Text> others = {u"a",      u"\u00E9", u"\u0431", u"\u4E2D", u"\u0639", u"\u0915",
                                      u"\u0E01", u"\u00A9", u"\u263A", u"\uFF21", u"\u3042", u"1"};
    // The empty context tests the pair alone; the others end in characters that could join with
    // what follows, per the comment above.
    const std::vector<Text> before = {u"", u"\u0915\u094D", u"\u263A\u200D", u"\U0001F1E6"};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> reference(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    int64_t pairs = 0;
    for (UChar32 c = 0xA0; c < 0xD800; ++c) {
        if (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER) continue;
        for (const Text& context : before) {
            for (const Text& other : others) {
                for (const bool otherFirst : {false, true}) {
                    Text sample(context);
                    sample.append(otherFirst ? other : Text(c));
                    // The offset where the two characters meet; the trailing "z" keeps the second
                    // character from being the last of the text.
                    const int32_t between = sample.length();
                    sample.append(otherFirst ? Text(c) : other).append(u'z');
                    reference->setText(sample);
                    text::Graphemes g(sample);
                    ASSERT_EQ(g.isBoundary(between), reference->isBoundary(between)) << text::toUtf8(sample);
                    // following from one unit before the meeting point must land on the same next
                    // boundary as ICU.
                    ASSERT_EQ(g.following(between - 1), reference->following(between - 1))
                        << text::toUtf8(sample);
                    ++pairs;
                }
            }
        }
    }
    // The count proves the scan covered well over ten thousand Other scalars, so a skipped range
    // would fail here.
    EXPECT_GT(pairs, 1000000);
}

TEST(TextSearch, CaselessSearchIsLinearOnRepetitiveText) {
    // 65536 lowercase "a" followed by "B"; the needle is 4096 "A" followed by "b", so it fits
    // caselessly only at the very end, starting at 65536 - 4096 = 61440 with length 4097.
    Text haystack(65536, u'a', 65536);
    haystack.append(u"B");
    Text needle(4096, u'A', 4096);
    needle.append(u"b");
    EXPECT_EQ(text::findCaseless(haystack, needle), (TextRange{65536 - 4096, 4097}));
    // "ac" never occurs, so the whole haystack is scanned and the answer is absent.
    EXPECT_FALSE(text::findCaseless(haystack, Text(u"ac")).has_value());
}

// Stream-safe form: a joiner after every 30 non-starters in a row; nothing else changes.
Text marks(const Text& start, int count, std::u16string_view cycle) {
    // Appends count units, cycling through cycle; with a two-unit cycle and 31 marks the last mark
    // is the cycle's first unit.
    Text out(start);
    for (int i = 0; i < count; ++i)
        out.append(static_cast<UChar>(cycle[static_cast<size_t>(i) % cycle.size()]));
    return out;
}

TEST(TextStreamSafe, JoinerAfterThirtyNonStarters) {
    // Exactly 30 marks after the starter is still stream-safe, and streamSafe returns such a text
    // unchanged.
    const Text thirty = marks(u"a"_t, 30, u"\u0301\u0316");
    EXPECT_TRUE(isStreamSafe(thirty));
    EXPECT_EQ(streamSafe(thirty), thirty);

    const Text thirtyOne = marks(u"a"_t, 31, u"\u0301\u0316");
    EXPECT_FALSE(isStreamSafe(thirtyOne));
    Text expected = marks(u"a"_t, 30, u"\u0301\u0316");
    // Index 0 holds "a", so charAt(31) is the 31st mark; the expected text is the first 30 marks,
    // the U+034F joiner, and then that mark.
    expected.append(static_cast<UChar>(0x034F)).append(thirtyOne.charAt(31));
    EXPECT_EQ(streamSafe(thirtyOne), expected);
    EXPECT_TRUE(isStreamSafe(streamSafe(thirtyOne)));

    // A starter ends the run; a precomposed letter brings the marks of its decomposition
    // ("ḉ" is c, cedilla, acute: two trailing non-starters).
    EXPECT_TRUE(isStreamSafe(marks(marks(u"a"_t, 30, u"\u0301") + u"b"_t, 30, u"\u0301")));
    // The precomposed letter adds two non-starters from its decomposition, so 29 more marks make
    // 31, one too many, while 28 make exactly 30.
    EXPECT_FALSE(isStreamSafe(marks(u"\u1E09"_t, 29, u"\u0301")));
    EXPECT_TRUE(isStreamSafe(marks(u"\u1E09"_t, 28, u"\u0301")));
    for (const Text& plain :
         {u""_t, u"plain words"_t, u"caf\u00E9 na\u0308ive"_t, u"\U0001F468\u200D\U0001F469"_t})
        EXPECT_EQ(streamSafe(plain), plain);
}

TEST(TextStreamSafe, LongRunGetsAJoinerPerThirtyMarks) {
    // 4000 marks: one joiner per 30 of them, so normalising it reorders only 30 at a time.
    const Text safe = streamSafe(marks(u"a"_t, 4000, u"\u0301\u0316"));
    EXPECT_TRUE(isStreamSafe(safe));
    // 4000 / 30 rounds down to 133 joiners, one after each full 30 marks; the last 10 marks need
    // none, giving 1 + 4000 + 133 = 4134 units.
    EXPECT_EQ(safe.length(), 1 + 4000 + 4000 / 30);
}

// ---- Composition, search, runs, cluster tests and the edges the toolkit gives every rule ----

TEST(TextSearch, SearcherFindsExactOrCaselessWithinItsLimits) {
    // Marks cases with no start limit; only these are also run through find and findCaseless,
    // which take no limit.
    constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        Text haystack;
        Text needle;
        bool caseless;
        int32_t from;
        int32_t startLimit;
        std::optional<TextRange> expected;
    };
    // startLimit bounds where a match may start, not where it ends: "ENDOFTEXT" at 3 is refused
    // with limit 3 and found with limit 4, and "ab" with limit 1 may still end at 2. A negative
    // from counts as 0, and an empty needle matches at from only while from is at most the length.
    const Case cases[] = {
        {"exact first", u"abcabc", u"abc", false, 0, kNoLimit, TextRange{0, 3}},
        {"exact from", u"abcabc", u"abc", false, 1, kNoLimit, TextRange{3, 3}},
        {"exact keeps case", u"ABC abc", u"abc", false, 0, kNoLimit, TextRange{4, 3}},
        {"caseless", u"ABC abc", u"abc", true, 0, kNoLimit, TextRange{0, 3}},
        {"start at the limit is out", u"xx ENDOFTEXT", u"endoftext", true, 0, 3, std::nullopt},
        {"start before the limit is in", u"xx ENDOFTEXT", u"endoftext", true, 0, 4, TextRange{3, 9}},
        {"may end past the limit", u"ab", u"ab", false, 0, 1, TextRange{0, 2}},
        {"offsets after a pair", u("\xF0\x9F\x98\x80Hello"), u"hello", true, 0, kNoLimit, TextRange{2, 5}},
        {"kelvin sign folds to k", u"\u212Aelvin", u"kelvin", true, 0, kNoLimit, TextRange{0, 6}},
        {"supplementary fold", u("x\xF0\x90\x90\x80"), u("\xF0\x90\x90\xA8"), true, 0, kNoLimit,
         TextRange{1, 2}},
        {"supplementary exact", u("x\xF0\x90\x90\x80"), u("\xF0\x90\x90\xA8"), false, 0, kNoLimit,
         std::nullopt},
        {"partial overlap restarts", u"aabaabaaab", u"aaab", false, 0, kNoLimit, TextRange{6, 4}},
        {"absent", u"abc", u"abd", false, 0, kNoLimit, std::nullopt},
        {"needle longer than the text", u"ab", u"abc", true, 0, kNoLimit, std::nullopt},
        {"match ends the text", u"xxAB", u"ab", true, 0, kNoLimit, TextRange{2, 2}},
        {"from past the last fitting start", u"abab", u"ab", false, 3, kNoLimit, std::nullopt},
        {"empty needle at from", u"abc", Text(), false, 3, kNoLimit, TextRange{3, 0}},
        {"empty needle past the end", u"abc", Text(), false, 4, kNoLimit, std::nullopt},
        {"negative from starts at 0", u"abc", u"a", false, -5, kNoLimit, TextRange{0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Searcher is built once per needle and case mode, then asked for the first match starting
        // at or after from and before startLimit.
        EXPECT_EQ(Searcher(c.needle, c.caseless).find(c.haystack, c.from, c.startLimit), c.expected);
        if (c.startLimit == kNoLimit) {
            const auto found =
                c.caseless ? findCaseless(c.haystack, c.needle, c.from) : find(c.haystack, c.needle, c.from);
            EXPECT_EQ(found, c.expected);
        }
    }
}

// The summary may only ever rule out needles that are absent: every piece of the haystack may occur,
// also once a long haystack has filled the summary's fixed size.
TEST(TextSearch, SubstringFilterNeverRulesOutAPresentNeedle) {
    const Text shortText = u"the notes from the workshop, café 😀 done"_t;
    std::string longUtf8;
    // Builds at least 70000 bytes of varied numbered words, enough to fill the filter's fixed-size
    // summary.
    for (int i = 0; longUtf8.size() < 70000; ++i) longUtf8 += "w" + std::to_string(i * 7919 % 100003) + " ";
    const Text longText = fromUtf8(longUtf8);
    for (const Text* haystack : {&shortText, &longText}) {
        const SubstringFilter filter(*haystack);
        const int32_t n = haystack->length();
        for (int32_t length : {0, 1, 3, 4, 5, 12, 24}) {
            // On the long text starts step by 997 to keep the run short; each substring of each
            // length, including empty ones, must be reported as possible.
            for (int32_t start = 0; start + length <= n; start += (n > 1000 ? 997 : 1))
                EXPECT_TRUE(filter.mayContain(Text(*haystack, start, length))) << start << "+" << length;
        }
        EXPECT_TRUE(filter.mayContain(*haystack));
    }
    struct Case {
        const char* name;
        Text haystack;
        Text needle;
        bool expected;
    };
    // The false cases show what the filter may rule out: an absent needle, one differing only in
    // case, and any non-empty needle against an empty haystack. A needle shorter than a gram
    // cannot be ruled out, so "xyz" against "abc" stays possible.
    const Case cases[] = {
        {"absent", u"the notes from the workshop", u"questions", false},
        {"case differs", u"the notes", u"The notes", false},
        {"shorter than a gram", u"abc", u"xyz", true},
        {"empty haystack", Text(), u"abcd", false},
        {"present", u"the notes from the workshop", u"from the", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubstringFilter(c.haystack).mayContain(c.needle), c.expected) << c.name;
}

TEST(TextSearch, EveryOccurrenceIsVisitedUntilOneIsAccepted) {
    const Searcher searcher(u"aa");
    std::vector<int32_t> starts;
    // Overlapping occurrences are visited in order, so "aa" in "aaaa xaa" is seen at 0, 1, 2 and
    // 6; a callback that never accepts makes anyOccurrence return false.
    EXPECT_FALSE(searcher.anyOccurrence(u"aaaa xaa", [&](TextRange found) {
        starts.push_back(found.start);
        return false;
    }));
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 1, 2, 6}));
    starts.clear();
    // Once the callback accepts the match at 1, the walk stops and returns true, so the later
    // starts are never visited.
    EXPECT_TRUE(searcher.anyOccurrence(u"aaaa xaa", [&](TextRange found) {
        starts.push_back(found.start);
        return found.start == 1;
    }));
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 1}));
}

TEST(TextComposition, ComposedFormAndItsSingleScalar) {
    struct Case {
        const char* name;
        Text input;
        Text composed;
        // The single scalar the whole input composes to, or -1 where it stays more than one scalar
        // or is empty.
        UChar32 scalar;  // of the whole input as one cluster
    };
    const Case cases[] = {
        {"ascii", u"a", u"a", u'a'},
        {"e plus acute", u("e\xCC\x81"), u("\xC3\xA9"), 0xE9},
        {"marks reordered, one composes", u("e\xCC\x81\xCC\x96"), u("\xC3\xA9\xCC\x96"), -1},
        {"hangul jamo", u("\xE1\x84\x80\xE1\x85\xA1"), u("\xEA\xB0\x80"), 0xAC00},
        {"angstrom sign is a singleton", u("\xE2\x84\xAB"), u("\xC3\x85"), 0xC5},
        {"already composed", u("\xC3\xA7"), u("\xC3\xA7"), 0xE7},
        {"emoji with skin tone", u("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), u("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
         -1},
        {"empty", Text(), Text(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composed(c.input), c.composed);
        EXPECT_EQ(composedScalar(c.input, 0, c.input.length()), c.scalar);
    }
    // A cluster inside a longer text, and a range outside it.
    EXPECT_EQ(composedScalar(u("xe\xCC\x81y"), 1, 3), 0xE9);
    // A range reaching past the text's end gives -1.
    EXPECT_EQ(composedScalar(u"ab", 1, 5), -1);
}

TEST(TextGraphemes, SingleCharacterTestsAndTheGraphemeList) {
    const Text sample = u("a.\r\ne\xCC\x81\xF0\x9F\x98\x80");
    const GraphemeList list(sample);
    // Five characters: "a", ".", CR LF, the accented e and the emoji; offset(5) is the end of the
    // text.
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list.offset(0), 0);
    EXPECT_EQ(list.offset(5), sample.length());
    EXPECT_TRUE(list.is(1, u'.'));
    // is holds only when the whole character is that one unit, so CR LF is not "\r" and the
    // accented e is not "e".
    EXPECT_FALSE(list.is(2, u'\r'));  // CRLF is one character
    EXPECT_FALSE(list.is(3, u'e'));   // e with its accent is not "e"
    EXPECT_EQ(list.at(3), u("e\xCC\x81"));
    EXPECT_EQ(list.scalar(4), 0x1F600);
    // The emoji starts at unit 6 and takes a surrogate pair, so its range is 2 long.
    EXPECT_EQ(list.range(4), (TextRange{6, 2}));

    struct Case {
        TextRange cluster;
        std::u16string_view units;
        bool expected;
    };
    // Each cluster is given by its start and length and passed as start and end; an empty set of
    // units never matches, and CR LF is not one of "\r\n" because it is two units, not one.
    const Case cases[] = {
        {{1, 1}, u".!?", true}, {{0, 1}, u".!?", false}, {{2, 2}, u"\r\n", false},
        {{4, 2}, u"e", false},  {{4, 1}, u"e", true},    {{1, 1}, u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cluster.start);
        EXPECT_EQ(clusterIsOneOf(sample, c.cluster.start, c.cluster.end(), c.units), c.expected);
        if (c.units.size() == 1) {
            EXPECT_EQ(clusterIs(sample, c.cluster.start, c.cluster.end(), c.units[0]), c.expected);
        }
    }
}

// runRanges takes up to limit runs from the start, lastRunRanges up to limit from the end, and
// both return them in ascending order, so "two from each end" differ only in which runs are kept.
// A limit of 0 gives none, and a no-break space counts as whitespace and separates runs.
TEST(TextRuns, RangesFromEitherEndStopAtTheirLimit) {
    const auto notSpace = [](UChar32 c) { return !isWhitespace(c); };
    using Ranges = std::vector<TextRange>;
    constexpr size_t kAll = std::numeric_limits<size_t>::max();
    struct Case {
        const char* name;
        Text input;
        size_t limit;
        Ranges first;
        Ranges last;
    };
    const Case cases[] = {
        {"all", u"  one two  three ", kAll, {{2, 3}, {6, 3}, {11, 5}}, {{2, 3}, {6, 3}, {11, 5}}},
        {"two from each end", u"  one two  three ", 2, {{2, 3}, {6, 3}}, {{6, 3}, {11, 5}}},
        {"limit 0", u"one two", 0, {}, {}},
        {"whole text is a run", u"abc", 1, {{0, 3}}, {{0, 3}}},
        {"no run", u" \n\t", kAll, {}, {}},
        {"empty", Text(), 3, {}, {}},
        {"a nonbreaking space separates",
         u("a\xC2\xA0"
           "b"),
         kAll,
         {{0, 1}, {2, 1}},
         {{0, 1}, {2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runRanges(c.input, notSpace, c.limit), c.first);
        EXPECT_EQ(lastRunRanges(c.input, notSpace, c.limit), c.last);
    }
    // The first scalar decides for the whole cluster: an accent stays with its letter.
    EXPECT_EQ(runRanges(u("e\xCC\x81-x"), isLetter), (Ranges{{0, 2}, {3, 1}}));
    EXPECT_EQ(lastRunOf(u("ab e\xCC\x81!"), isLetter), u("e\xCC\x81"));
    EXPECT_EQ(runsOf(u"a1b", isLetter), (std::vector<Text>{u"a", u"b"}));
}

// An unpaired surrogate counts 3 bytes, the size of the U+FFFD that toUtf8 writes for it, and a
// trail before a lead does not pair, so that case is 3 + 3 = 6.
TEST(TextEdges, Utf8LengthIsThatOfTheEncodedForm) {
    const Text lead = Text(static_cast<char16_t>(0xD83D));
    const Text trail = Text(static_cast<char16_t>(0xDE00));
    struct Case {
        const char* name;
        Text input;
        size_t bytes;
    };
    const Case cases[] = {
        {"empty", Text(), 0},
        {"ascii", u"abc", 3},
        {"two-byte", u("\xC3\xAB"), 2},
        {"three-byte", u("\xE2\x82\xAC"), 3},
        {"pair", u("\xF0\x9F\x98\x80"), 4},
        {"lone lead at the end", u"a" + lead, 4},
        {"lone trail", trail + u"a", 4},
        {"trail before lead", trail + lead, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Length(c.input), c.bytes);
        EXPECT_EQ(utf8Length(c.input), toUtf8(c.input).size());
    }
}

// A stream cut inside a character holds back the first half of the pair; nothing else is cut.
TEST(TextEdges, LengthBeforeAnUnfinishedPair) {
    // Only a lead surrogate at the very end is held back, since only it may still pair with a
    // later unit; of two leads only the second waits, and a trail alone stays.
    const Text lead(static_cast<UChar>(0xD83D));
    const Text trail(static_cast<UChar>(0xDE00));
    const struct {
        const char* name;
        Text input;
        int32_t length;
    } cases[] = {
        {"empty", Text(), 0},
        {"ascii", u"see"_t, 3},
        {"first half at the end", u"see "_t + lead, 4},
        {"first half alone", lead, 0},
        {"a whole pair", u"a"_t + lead + trail, 3},
        {"second half at the end stays", u"a"_t + trail, 2},
        {"two first halves: one waits", lead + lead, 1},
        {"a letter outside ASCII at the end", u"t\u00EB"_t, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lengthBeforeUnfinishedPair(c.input), c.length);
    }
}

// Offsets are clamped to 0 through the length, even at the int64 extremes, and an offset between a
// lead and its trail moves back to the lead; lone surrogates are scalar boundaries and keep their
// offset.
TEST(TextEdges, CaretClampsIntoTheTextAndOntoAScalarBoundary) {
    const Text pair =
        u("a\xF0\x9F\x98\x80"
          "b");  // a, lead, trail, b
    const Text loneTrail = Text(u"a") + Text(static_cast<char16_t>(0xDC00)) + Text(u"b");
    const Text loneLead = Text(u"a") + Text(static_cast<char16_t>(0xD800));
    struct Case {
        const char* name;
        const Text* text;
        int64_t offset;
        int32_t expected;
    };
    const Case cases[] = {
        {"before the start", &pair, -5, 0},
        {"lowest offset", &pair, std::numeric_limits<int64_t>::min(), 0},
        {"start", &pair, 0, 0},
        {"before the pair", &pair, 1, 1},
        {"inside the pair", &pair, 2, 1},
        {"after the pair", &pair, 3, 3},
        {"end", &pair, 4, 4},
        {"past the end", &pair, 99, 4},
        {"highest offset", &pair, std::numeric_limits<int64_t>::max(), 4},
        {"lone trail stays", &loneTrail, 1, 1},
        {"after a lone lead", &loneLead, 2, 2},
        {"empty text", nullptr, 3, 0},
    };
    const Text empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampToScalarBoundary(c.text ? *c.text : empty, c.offset), c.expected);
    }
}

}  // namespace
}  // namespace jorvalen

namespace jorvalen {
namespace {

// The run must stand as a whole run of letters: "sentences" fails, "sentence2" passes because the
// digit is no letter, and a trailing combining mark fails because it joins the last e into another
// character. An empty run is never found.
TEST(TextRuns, WholeRuns) {
    const auto isLetter = [](UChar32 c) { return text::isLetter(c); };
    const struct {
        Text text;
        Text run;
        bool found;
    } cases[] = {
        {u"one sentence."_t, u"sentence"_t, true},  {u"sentences"_t, u"sentence"_t, false},
        {u"a sentence"_t, u"sentence"_t, true},     {u"presentence x sentence"_t, u"sentence"_t, true},
        {u"sentence\u0301"_t, u"sentence"_t, false}, {u"sentence2"_t, u"sentence"_t, true},
        {u"abc"_t, u""_t, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::containsWholeRun(c.text, c.run, isLetter), c.found) << text::toUtf8(c.text);
    }
}

}  // namespace
}  // namespace jorvalen

namespace jorvalen::text {
namespace {

TEST(RunRanges, AsciiShortcutKeepsClusters) {
    const auto letters = [](UChar32 c) { return isLetter(c); };
    // "e" + U+0301 is one cluster; CR LF is one cluster and not a letter.
    const Text t = u"ab e\u0301f\r\ngh"_t;
    EXPECT_EQ(runRanges(t, letters), (std::vector<TextRange>{{0, 2}, {3, 3}, {8, 2}}));
    EXPECT_EQ(runsOf(t, letters), (std::vector<Text>{u"ab"_t, u"e\u0301f"_t, u"gh"_t}));
    // The predicate sees only the CR that starts the CR LF cluster, so the line feed never breaks
    // the run and the whole text is one run.
    EXPECT_EQ(runsOf(u"a\r\nb"_t, [](UChar32 c) { return c != u'\n'; }), std::vector<Text>{u"a\r\nb"_t});
    // Walking back finds the same clusters.
    EXPECT_EQ(lastRunRanges(t, letters, 3), (std::vector<TextRange>{{0, 2}, {3, 3}, {8, 2}}));
    EXPECT_EQ(lastRunRanges(
                  u"a\r\nb"_t, [](UChar32 c) { return c != u'\n'; }, 2),
              (std::vector<TextRange>{{0, 4}}));
    // "b" with its accent is one cluster whose first scalar is not "a", so walking back the run
    // ends after unit 0.
    EXPECT_EQ(lastRunRanges(
                  u"ab\u0301"_t, [](UChar32 c) { return c == u'a'; }, 2),
              (std::vector<TextRange>{{0, 1}}));
}

// DEL at 0x7F still counts as ASCII and 0x80 does not.
TEST(TextClasses, AsciiTextKeepsItsOffsets) {
    EXPECT_TRUE(isAscii(Text()));
    EXPECT_TRUE(isAscii(u"Plain text, 42.\r\n\x7F"_t));
    EXPECT_FALSE(isAscii(u"caf\u00E9"_t));
    EXPECT_FALSE(isAscii(u"\x80"_t));
}

TEST(CaseMapping, AsciiUnderANamedLocaleMatchesIcu) {
    EXPECT_EQ(lowercased(u"HELLO World"_t, "en_US_POSIX"), u"hello world"_t);
    EXPECT_EQ(uppercased(u"hello"_t, "sq"), u"HELLO"_t);
    // Turkic locales map the ASCII I and i differently and must not take the shortcut.
    EXPECT_EQ(lowercased(u"I"_t, "tr"), u"\u0131"_t);
    EXPECT_EQ(uppercased(u"i"_t, "az_AZ"), u"\u0130"_t);
    // Asked again with the same locale, the answer must match the first call.
    EXPECT_EQ(lowercased(u"I"_t, "tr"), u"\u0131"_t);  // the remembered locale answers alike
    EXPECT_EQ(lowercased(u"I"_t, "en"), u"i"_t);
}

// Eight threads making the first uses of every normaliser at once, each starting with another one.
// Run alone, as the test runner runs each test, these are the process's first uses; the answers are
// checked too.
TEST(TextNormalisers, EightThreadsMakingTheFirstUsesAtOnceAgree) {
    const Text decomposed =
        u"Mire\u0308dita, \u0437\u0434\u0440\u0430\u0301\u0432\u0441\u0442\u0432\u0443\u0439"_t;
    Text marks = u"e"_t;
    // One mark more than kMaxNonStarterRun, so isStreamSafe must say no.
    for (int i = 0; i <= kMaxNonStarterRun; ++i) marks.append(static_cast<char16_t>(0x301));
    const std::function<bool()> uses[] = {
        [&] { return withoutDiacritics(u"Mir\u00EBdita \u00C7ka"_t) == u"Miredita Cka"_t; },
        [&] { return composed(decomposed).indexOf(u"\u00EB"_t) == 3; },
        [&] { return !isStreamSafe(marks) && isStreamSafe(u"\u65E5\u672C \U0001F600"_t); },
        [&] { return hasPrefix(u"Mir\u00EBdita"_t, u"Mire\u0308"_t); },
    };
    constexpr size_t kThreads = 8;
    // The latch releases all eight threads together, so the first uses of the normalisers overlap.
    std::latch start(kThreads);
    std::vector<int> agreed(kThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t k = 0; k < std::size(uses); ++k)
                agreed[t] += uses[(t + k) % std::size(uses)]() ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(agreed[t], static_cast<int>(std::size(uses))) << t;
}

}  // namespace
}  // namespace jorvalen::text
