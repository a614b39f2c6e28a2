/*
 * Tests the truncation helpers of the suggestion filter chain one at a time. Most tests feed a
 * table of rows to a single helper and compare its output with the expected text. The helpers are
 * called as free functions from SuggestionFilters: most take only the candidate text, and some
 * also take the typed text before the caret, a word limit or a word set. One randomized test
 * checks the placeholder cut against a plain regex over 20000 generated strings. The last test
 * runs each helper on inputs tens of thousands of characters long and checks the results there
 * too.
 */
#include "filters/Truncation.h"
#include "filters/SuggestionFilters.h"
#include "filters/WordSets.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Regex.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using namespace SuggestionFilters;
using testing::repeatedText;

// One row for a helper that reads only the candidate: its input and the exact text it must return.
struct Case {
    Text input;
    Text expected;
};

// One row for a helper that also reads the typed text; prefix is the text before the caret.
struct PrefixCase {
    Text prefix;
    Text input;
    Text expected;
};

// The words that may not end an Albanian suggestion, as the filter chain passes them.
TextSet albanianDangling() {
    // This is a copy of the particle set, so the inserts below leave albanianIncompleteParticles'
    // own set untouched.
    TextSet set = albanianIncompleteParticles();
    // Inserting a word already in the set changes nothing, so overlap with the particles does no
    // harm.
    for (const Text& w : {u"cka"_t, u"per"_t, u"qka"_t, u"qysh"_t, u"dhe"_t, u"e"_t, u"ne"_t, u"nje"_t})
        set.insert(w);
    return set;
}

TEST(TruncationExpressions, AllCompile) {
    const auto expressions = truncationExpressions();
    for (const auto& [name, regex] : expressions) {
        // ASSERT stops the loop at the first null, so valid() is never called through a null
        // pointer.
        ASSERT_NE(regex, nullptr) << name;
        EXPECT_TRUE(regex->valid()) << name;
    }
}

// The placeholder search starts only at the first "<" after a ">" or line feed; it must cut
// exactly where the plain pattern's first match starts.
TEST(TruncationExpressions, PlaceholderCutsWhereThePlainPatternMatches) {
    // The reference pattern is a '<', then a run with no '>' or line feed that holds at least one
    // space or '@', then a '>'.
    const Regex plain(u"<[^>\\n]*[ @][^>\\n]*>"_t);
    // The pieces hit the pattern's edges: lone brackets, the space and '@' it needs, line feeds
    // that break a candidate, and whole tags with and without a space.
    const std::vector<Text> pieces = {u"<"_t, u">"_t, u" "_t, u"@"_t, u"\n"_t, u"a"_t, u"<a b>"_t, u"<b>"_t};
    // The fixed seed makes every run build the same 20000 strings, so a failure can be reproduced.
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    // Zero to ten pieces, so the empty text is among the generated cases.
    std::uniform_int_distribution<int> length(0, 10);
    for (int i = 0; i < 20000; ++i) {
        Text t;
        for (int n = length(rng); n > 0; --n) t.append(pieces[piece(rng)]);
        const std::optional<TextRange> match = plain.find(t);
        // Without a match the input comes back whole; with one it is cut there and trimmed, e.g.
        // "a<a b>" matches at 1 and gives "a".
        const Text expected = match ? text::trimWhitespaceAndNewlines(Text(t, 0, match->start)) : t;
        ASSERT_EQ(truncateBeforePlaceholder(t), expected) << text::toUtf8(t);
    }
}

TEST(CutAtPunctuationStutter, Cases) {
    struct StutterCase {
        Text input;
        // nullopt means no stutter was found, while an empty Text means a cut that left nothing,
        // as with ", , x".
        std::optional<Text> expected;
    };
    const StutterCase cases[] = {
        {u"Sure,, thanks"_t, u"Sure"_t},
        {u"Wait. . . no"_t, u"Wait"_t},
        {u"Hi! ? ok"_t, u"Hi"_t},
        {u", , x"_t, u""_t},
        {u"Yes;: no"_t, u"Yes"_t},
        {u"Done.\n, and"_t, u"Done"_t},
        {u"ok ,. then"_t, u"ok"_t},
        {u"Sure \u0301,, thanks"_t, u"Sure"_t},  // a space with a combining mark is one whitespace character
        {u"Well... ok"_t, std::nullopt},
        {u"Really?! Yes"_t, std::nullopt},
        {u"one; two"_t, std::nullopt},
        {u""_t, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutAtPunctuationStutter(c.input), c.expected) << text::toUtf8(c.input);
}

// The rows show a typed ',' ':' or ';' strips the marks and blanks that open the input but keeps
// the space before its first word. A typed '.' or an empty prefix leaves the input as it is, and
// so does input made only of whitespace.
TEST(DroppingPunctuationAfterTypedMark, Cases) {
    const PrefixCase cases[] = {
        {u"Dear Sam,"_t, u", thanks for"_t, u" thanks for"_t},
        {u"Note: "_t, u": see below"_t, u" see below"_t},
        {u"List;\n"_t, u" ! ; go"_t, u" go"_t},
        {u"Dear Sam,"_t, u"thanks"_t, u"thanks"_t},
        {u"Hello"_t, u", world"_t, u", world"_t},
        {u"Hi,"_t, u" ,."_t, u""_t},
        {u"Hi."_t, u", so"_t, u", so"_t},
        {u""_t, u", so"_t, u", so"_t},
        {u"Hi,"_t, u"   "_t, u"   "_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(droppingPunctuationAfterTypedMark(c.input, c.prefix), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.input);
    }
}

// The prefix decides whether a number at the very start is a marker: after "the answer is" the row
// "1. Yes" stays, after "the answer is." it is cut to nothing. Mid-sentence, "2. Then" is prose,
// yet a second numbered stop in the same text is cut.
TEST(TruncateBeforeListMarker, Cases) {
    const PrefixCase cases[] = {
        {u""_t, u"things:\n- milk"_t, u"things:"_t},
        {u""_t, u"- milk"_t, u""_t},
        {u""_t, u"we need 1) water"_t, u"we need"_t},
        {u""_t, u"I counted 2. Then"_t, u"I counted 2. Then"_t},
        {u""_t, u"I counted 2."_t, u"I counted 2."_t},
        {u""_t, u"steps: 1. mix"_t, u"steps:"_t},
        {u""_t, u"well - maybe"_t, u"well"_t},
        {u""_t, u"buy • eggs"_t, u"buy"_t},
        {u""_t, u"a * b"_t, u"a"_t},
        {u""_t, u"Got 2. Then 3. then"_t, u"Got 2. Then"_t},  // the second number is cut
        {u""_t, u"in 2, 3) more"_t, u"in 2,"_t},
        {u"the answer is"_t, u"1. Yes"_t, u"1. Yes"_t},
        {u"the answer is."_t, u"1. Yes"_t, u""_t},
        // A leading combining mark joins the typed text's last letter: a letter stands before "2.".
        {u"we ate"_t, u"\u0301 2. Then more"_t, u"\u0301 2. Then more"_t},
        {u""_t, u"e-mail and 3.5 kg"_t, u"e-mail and 3.5 kg"_t},
        {u""_t, u""_t, u""_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncateBeforeListMarker(c.input, c.prefix), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.input);
    }
}

TEST(TruncateBeforePlaceholder, Cases) {
    const Case cases[] = {
        {u"Regards, <your name>"_t, u"Regards,"_t},
        {u"Mail <me@x.org> now"_t, u"Mail"_t},
        {u"<b>"_t, u"<b>"_t},
        {u"a<b"_t, u"a<b"_t},
        {u"if a < b and c > d"_t, u"if a"_t},
        {u"a <x\ny> b"_t, u"a <x\ny> b"_t},  // a line feed ends the candidate
        {u"x > y <first name>"_t, u"x > y"_t},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncateBeforePlaceholder(c.input), c.expected) << text::toUtf8(c.input);
}

// Rows show a period before a capitalised word can be an abbreviation ("Dr.", "St.", "U.S."),
// while a following digit or '(' never starts a new sentence.
TEST(TruncateAfterFirstSentence, Cases) {
    const Case cases[] = {
        {u"Yes. And more"_t, u"Yes."_t},
        {u"Dr. Smith is here. Bye"_t, u"Dr. Smith is here."_t},
        {u"Meet at St. Louis. Then"_t, u"Meet at St. Louis."_t},
        {u"Go to the st. then home"_t, u"Go to the st."_t},
        {u"It costs 3.5 now. Ok"_t, u"It costs 3.5 now."_t},
        {u"He said no. 5 more"_t, u"He said no. 5 more"_t},
        {u"He said no. Five more"_t, u"He said no."_t},
        {u"Done.\n\n"_t, u"Done."_t},
        {u"Wow! (great)"_t, u"Wow! (great)"_t},
        {u"Really? yes"_t, u"Really?"_t},
        {u"Hi."_t, u"Hi."_t},
        {u"Ok"_t, u"Ok"_t},
        {u"U.S. troops left. Then"_t, u"U.S. troops left."_t},
        {u"See fig. 3 and etc. more. End"_t, u"See fig. 3 and etc. more."_t},
        {u"Came 1st. Then left"_t, u"Came 1st."_t},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncateAfterFirstSentence(c.input), c.expected) << text::toUtf8(c.input);
}

TEST(PeriodIsAbbreviation, Cases) {
    struct AbbrevCase {
        Text input;
        // Grapheme index of the period, e.g. 6 in "approx. 5" and 3 in "MRS. Jones".
        int64_t index;
        bool expected;
    };
    const AbbrevCase cases[] = {
        {u"1st. Then"_t, 3, false},   {u"A. Smith"_t, 1, true},   {u"Mr."_t, 2, true},
        {u"MRS. Jones"_t, 3, true},   {u"st."_t, 2, false},       {u"St. Louis"_t, 2, true},
        {u"St.  Louis"_t, 2, true},   {u"st. louis"_t, 2, false}, {u"No. 5"_t, 2, true},
        {u"No.\t5"_t, 2, false},  // only plain spaces are skipped
        {u"say no. Yes"_t, 6, false}, {u"U.S."_t, 3, true},       {u"I saw a. Then"_t, 7, false},
        {u"3. x"_t, 1, false},        {u"approx. 5"_t, 6, true},  {u"approxx. 5"_t, 7, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(periodIsAbbreviation(text::GraphemeList(c.input), c.index), c.expected) << text::toUtf8(c.input);
    }
}

TEST(CapWords, Cases) {
    struct CapCase {
        Text input;
        int64_t max;
        Text expected;
    };
    // A limit of zero or below returns the input whole. A lone '-' counts as a word ("a - b" at 2
    // gives "a -"). The blanks before a cut word go with it, while trailing blanks after the last
    // kept word stay.
    const CapCase cases[] = {
        {u"one two three"_t, 2, u"one two"_t},        {u" one two three"_t, 2, u" one two"_t},
        {u"one,  two"_t, 5, u"one,  two"_t},          {u"one two three"_t, 0, u"one two three"_t},
        {u"one two three"_t, -1, u"one two three"_t}, {u"a - b"_t, 2, u"a -"_t},
        {u"one\ntwo\n\nthree"_t, 2, u"one\ntwo"_t},   {u"one two "_t, 2, u"one two "_t},
    };
    for (const auto& c : cases) EXPECT_EQ(capWords(c.input, c.max), c.expected) << text::toUtf8(c.input);
}

TEST(DroppingUnfinishedTail, Cases) {
    // Only a piece that ends the text and follows something is dropped. "10:" and "-" alone stay,
    // "at 100:" stays with three digits, and Arabic-Indic digits count as digits ("at ١٠:" is
    // cut).
    const Case cases[] = {
        {u"see you at 10:"_t, u"see you at"_t},
        {u"10:"_t, u"10:"_t},
        {u"a well-"_t, u"a"_t},
        {u"a state-of-"_t, u"a"_t},
        {u"well-"_t, u""_t},
        {u"-"_t, u"-"_t},
        {u"x -"_t, u"x -"_t},
        {u"at 10:30"_t, u"at 10:30"_t},
        {u"at 100:"_t, u"at 100:"_t},
        {u"at ١٠:"_t, u"at"_t},
        {u""_t, u""_t},
        // Whitespace after the last piece: the piece still goes whole, not characters counted from the end.
        {u"see you at 10: "_t, u"see you at"_t},
        {u"see you at \u030110:"_t, u"see you at"_t},  // the space and its mark are one character
    };
    for (const auto& c : cases)
        EXPECT_EQ(droppingUnfinishedTail(c.input), c.expected) << text::toUtf8(c.input);
}

TEST(TrimTrailingWords, AlbanianDanglingWords) {
    const TextSet dangling = albanianDangling();
    // Trailing set members are removed one after another ("shkoj te ne" gives "shkoj"), in any
    // case, and never past a '.'. An ending hyphenated to an all-capital or digit head is kept.
    const Case cases[] = {
        {u"shkoj te ne"_t, u"shkoj"_t},
        {u"shkoj për"_t, u"shkoj"_t},
        {u"Shkoj TE"_t, u"Shkoj"_t},
        {u"për"_t, u""_t},
        {u"po, po"_t, u"po,"_t},
        {u"shkoj te."_t, u"shkoj te."_t},
        {u"shkoj  te\nne"_t, u"shkoj "_t},  // whitespace before the cut stays
        {u"dje-te"_t, u""_t},               // one piece whose last token is a member
        // An ending hyphenated to a name or an acronym is no particle; after a lowercase head it is.
        {u"PDF-të"_t, u"PDF-të"_t},
        {u"Hapni URL-në"_t, u"Hapni URL-në"_t},
        {u"Ruani si MP3-te\u0308"_t, u"Ruani si MP3-te\u0308"_t},  // a digit in the head; "ë" decomposed
        {u"Hapni PDF\u2010të"_t, u"Hapni PDF\u2010të"_t},
        {u"PDF-të dhe"_t, u"PDF-të"_t},
        {u"Hapni pdf-të"_t, u"Hapni"_t},
        {u"Hapni PDF- të"_t, u"Hapni PDF-"_t},
        {u"-të"_t, u""_t},
        {u""_t, u""_t},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimTrailingWords(c.input, dangling), c.expected) << text::toUtf8(c.input);
}

// Host-supplied text of any length: each of these must finish quickly and give the right text.
TEST(TruncationAdversarial, LongInputs) {
    // Each long input repeats one pattern thousands of times, so a scan that restarts at every
    // position would take far longer than these rows allow.
    const Text spaces(65536, u' ', 65536);
    EXPECT_EQ(cutAtPunctuationStutter(u","_t + spaces + u"x"_t), std::nullopt);
    EXPECT_EQ(cutAtPunctuationStutter(u"Hi."_t + spaces + u"."_t), u"Hi"_t);
    EXPECT_EQ(cutAtPunctuationStutter(repeatedText(u"!"_t, 65536)), std::nullopt);

    // 30000 ", " pairs after a typed comma are all stripped, leaving nothing.
    EXPECT_EQ(droppingPunctuationAfterTypedMark(repeatedText(u", "_t, 30000), u"x,"_t), u""_t);

    const Text prose = u"a"_t + repeatedText(u" 1. A"_t, 12000);
    EXPECT_EQ(truncateBeforeListMarker(prose), prose);
    const Text digits = u"x "_t + repeatedText(u"9"_t, 65536) + u"x"_t;
    EXPECT_EQ(truncateBeforeListMarker(digits), digits);
    // The marker cut also drops the 65536 blanks on each side of "a".
    EXPECT_EQ(truncateBeforeListMarker(spaces + u"a"_t + spaces + u"1. b"_t), u"a"_t);

    const Text angles = repeatedText(u"<"_t, 32768) + u" "_t + repeatedText(u"x"_t, 32768);
    EXPECT_EQ(truncateBeforePlaceholder(angles), angles);
    const Text open = u"<"_t + repeatedText(u"a b"_t, 20000);
    EXPECT_EQ(truncateBeforePlaceholder(open), open);
    // The same open run, closed by '>', is one placeholder, so only "hi" is left.
    EXPECT_EQ(truncateBeforePlaceholder(u"hi "_t + open + u">"_t), u"hi"_t);

    const Text dotted = repeatedText(u"a."_t, 32768);
    EXPECT_EQ(truncateAfterFirstSentence(dotted), dotted);
    const Text titles = repeatedText(u"Mr. "_t, 16384);
    EXPECT_EQ(truncateAfterFirstSentence(titles), titles);
    const Text longWord = repeatedText(u"a"_t, 65536);
    EXPECT_EQ(truncateAfterFirstSentence(longWord + u". Next"_t), longWord + u"."_t);
    EXPECT_EQ(truncateAfterFirstSentence(u"!"_t + spaces + u"(x)"_t), u"!"_t + spaces + u"(x)"_t);

    EXPECT_EQ(capWords(repeatedText(u"a "_t, 32768), 3), u"a a a"_t);
    EXPECT_EQ(droppingUnfinishedTail(spaces), spaces);
    // The cut takes "well-" and the blank before it, leaving 29999 "x " pairs and a final "x".
    EXPECT_EQ(droppingUnfinishedTail(repeatedText(u"x "_t, 30000) + u"well-"_t),
              repeatedText(u"x "_t, 29999) + u"x"_t);
    // Every word is a member, so trimming walks back over all 20001 of them and leaves an empty
    // text.
    EXPECT_EQ(trimTrailingWords(repeatedText(u"te "_t, 20000) + u"te"_t, albanianDangling()), u""_t);
    EXPECT_EQ(trimTrailingWords(u"shkoj"_t + repeatedText(u" te"_t, 20000), albanianDangling()), u"shkoj"_t);
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
