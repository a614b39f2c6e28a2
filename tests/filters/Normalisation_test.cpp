/*
 * Tests each normalisation step that shapes suggestion text: trimming, stripping inline tags,
 * dashes, leading spacing against the text before it, capitalising a lone "i" and sentence starts,
 * common OCR misreads, and filtering of OCR chat lines. Most tests are tables of input and
 * expected output run in a loop, with the input printed in UTF-8 on failure.
 * continuationAttachesToPartial depends on a dictionary, so its tests set up either
 * ScopedNoDictionary or a ScopedFakeDictionary whose lists are keyed by region tag and whose
 * provider records each (word, tag) lookup. The named regexes from normalisationExpressions are
 * checked against simpler reference patterns on seeded random texts. A last test runs every step
 * on inputs tens of thousands of characters long.
 */
#include "filters/Normalisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/Regex.h"
#include "support/FakeDictionary.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace SuggestionFilters;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using testing::u;
using Words = std::map<Text, std::set<Text>>;
using Lang = std::optional<Text>;

// The input and the exact text the step must return for it.
struct NormalisationCase {
    Text input;
    Text expected;
};

// Linear search of normalisationExpressions by name. A missing name records a non-fatal failure
// and hands back a function-local static, so the caller still gets a reference that outlives the
// call; its pattern "(" is an unclosed group, not a working expression.
const Regex& keptExpression(const char* name) {
    for (const auto& [n, regex] : normalisationExpressions()) {
        if (std::string(n) == name) return *regex;
    }
    ADD_FAILURE() << "no expression " << name;
    static const Regex absent(u"("_t);
    return absent;
}

// Random texts made of the given pieces: short enough for the plain patterns to be cheap.
std::vector<Text> randomTexts(const std::vector<Text>& pieces, int count, unsigned seed) {
    // A fixed seed makes the sequence, and so any failing text, the same on every run.
    std::mt19937 rng(seed);
    // pieces must not be empty; each text takes 0 to 10 pieces, so empty texts are among the
    // results.
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 10);
    std::vector<Text> out;
    for (int i = 0; i < count; ++i) {
        Text t;
        for (int n = length(rng); n > 0; --n) t.append(pieces[piece(rng)]);
        out.push_back(t);
    }
    return out;
}

TEST(NormalisationExpressions, AllCompile) {
    const auto expressions = normalisationExpressions();
    for (const auto& [name, regex] : expressions) {
        // ASSERT stops here, so valid() is never called through a null pointer.
        ASSERT_NE(regex, nullptr) << name;
        EXPECT_TRUE(regex->valid()) << name;
    }
}

// The kept forms start matches only where no whitespace precedes; they must replace exactly
// what the plain patterns replace.
TEST(NormalisationExpressions, BoundedFormsMatchThePlainPatterns) {
    // Reference form: any whitespace, an em or en dash, then any whitespace. Wrapping each whole
    // match in "<$0>" exposes a difference in where a match starts or ends, not just in what is
    // removed: on "a — b" the reference gives "a< — >b".
    const Regex plainDash(u"\\s*[\\x{2014}\\x{2013}]\\s*"_t);
    for (const Text& t :
         randomTexts({u" "_t, u"\t"_t, u"\n"_t, u"—"_t, u"–"_t, u"a"_t, u"1"_t, u","_t}, 20000, 7)) {
        ASSERT_EQ(keptExpression("dashClause").replaceAll(t, u"<$0>"_t), plainDash.replaceAll(t, u"<$0>"_t))
            << text::toUtf8(t);
    }
    // Reference timestamp: optional whitespace, one or two digits, a colon, two digits, an
    // optional AM or PM in any case, then only whitespace and check marks up to the end. Pieces
    // such as "12" next to "1" build digit runs longer than two, where \b decides whether a match
    // may start.
    const Regex plainTime(u"\\s*\\b\\d{1,2}:\\d{2}(\\s*(AM|PM))?\\b[\\s✓√✔]*$"_t, UREGEX_CASE_INSENSITIVE);
    const std::vector<Text> pieces = {u" "_t, u"1"_t, u"12"_t, u":"_t,  u"30"_t, u" pm"_t,  u"AM"_t,
                                      u"✓"_t, u"√"_t, u"x"_t,  u"\n"_t, u"\t"_t, u"10:42"_t};
    for (const Text& t : randomTexts(pieces, 20000, 11)) {
        ASSERT_EQ(keptExpression("bubbleTimestamp").replaceAll(t, u"<$0>"_t),
                  plainTime.replaceAll(t, u"<$0>"_t))
            << text::toUtf8(t);
    }
}

TEST(TrimPreservingLeadingSeparator, Cases) {
    // Leading whitespace of any kind, the line separator included, becomes one space; trailing
    // whitespace goes; text of only whitespace becomes empty.
    const NormalisationCase cases[] = {
        {u"  hello world \n"_t, u" hello world"_t},
        {u"\n\nhi"_t, u" hi"_t},
        {u"   "_t, u""_t},
        {u"hi"_t, u"hi"_t},
        {u""_t, u""_t},
        {u"\u2028x\t"_t, u" x"_t},
        // A space with a combining mark on it is one whitespace character and goes whole.
        {u"hi \u0301"_t, u"hi"_t},
        {u" \u0301hi"_t, u" hi"_t},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimPreservingLeadingSeparator(c.input), c.expected) << text::toUtf8(c.input);
}

TEST(StripSimpleInlineMarkup, AllOrNothing) {
    // Tags come off only when every tag in the text pairs up, open and close, with exactly the
    // same name. A mismatched, nested or differently cased pair leaves the whole text as it was.
    // Spaces inside the brackets are allowed.
    const NormalisationCase cases[] = {
        {u"<b>bold</b> text"_t, u"bold text"_t},
        {u"< em >x</ em > and <i>y</i>"_t, u"x and y"_t},
        {u"<b>x</i>"_t, u"<b>x</i>"_t},                // names differ
        {u"<b><i>x</i></b>"_t, u"<b><i>x</i></b>"_t},  // outer pair would remain
        {u"a < b"_t, u"a < b"_t},
        {u"<B>x</b>"_t, u"<B>x</b>"_t},  // case of the names differs
        {u"no tags"_t, u"no tags"_t},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripSimpleInlineMarkup(c.input), c.expected) << text::toUtf8(c.input);
}

TEST(NormalizeDashes, RangesClausesAndSpaces) {
    // Between digits a dash becomes a bare hyphen. Between words it becomes ", ", swallowing the
    // surrounding whitespace, newlines included. A dash at the start goes along with the space
    // after it, one at the end becomes ", ", and each dash in "a — — b" gives its own comma.
    const NormalisationCase cases[] = {
        {u"pages 10–20"_t, u"pages 10-20"_t},
        {u"pages 10 — 20"_t, u"pages 10-20"_t},
        {u"It was great — really"_t, u"It was great, really"_t},
        {u"— and then"_t, u"and then"_t},
        {u"a—b—c"_t, u"a, b, c"_t},
        {u"x —  y"_t, u"x, y"_t},
        {u"wait —"_t, u"wait, "_t},
        {u"a — — b"_t, u"a, , b"_t},
        {u"a —   b"_t, u"a, b"_t},
        {u"—— x"_t, u"x"_t},
        {u"no  dash  here"_t, u"no  dash  here"_t},  // untouched without a dash
        {u"x —\n\ny"_t, u"x, y"_t},
        {u"—\u0301x"_t, u", \u0301x"_t},  // the space carries the mark: not a leading ", "
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeDashes(c.input), c.expected) << text::toUtf8(c.input);
}

// prefix is the text already before the insertion; midWord says the insertion falls inside a word.
TEST(NormalizeLeadingWhitespace, Cases) {
    struct LeadCase {
        Text prefix;
        Text text;
        bool midWord;
        Text expected;
    };
    // Leading whitespace shrinks to one space, and text that is all whitespace becomes empty.
    // Without leading whitespace, a space is added after a word, a comma or a closing quote. None
    // is added when midWord is set, the prefix is empty or ends in a space or hyphen, or the text
    // starts with a comma.
    const LeadCase cases[] = {
        {u"Hi"_t, u"   world"_t, false, u" world"_t},
        {u"Hi"_t, u" \n "_t, false, u""_t},
        {u"Hello"_t, u"world"_t, false, u" world"_t},
        {u"Hello"_t, u"world"_t, true, u"world"_t},
        {u"Hello,"_t, u"world"_t, false, u" world"_t},
        {u"Hello "_t, u"world"_t, false, u"world"_t},
        {u"Hello"_t, u","_t, false, u","_t},
        {u""_t, u"world"_t, false, u"world"_t},
        {u"(see"_t, u"3 more"_t, false, u" 3 more"_t},
        {u"said “yes”"_t, u"and"_t, false, u" and"_t},
        {u"a-"_t, u"b"_t, false, u"b"_t},
        {u"Hello"_t, u""_t, false, u""_t},
        {u"Hi"_t, u" \u0301world"_t, false, u" world"_t},  // one whitespace character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeLeadingWhitespace(c.text, c.prefix, c.midWord), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.text);
    }
}

// The first argument is what comes before, the second what follows. Clause-closing marks, closing
// quotes, letters and digits want a space after them; opening marks, hyphen, apostrophe, slash and
// space do not. A following comma or emoji gets none here.
TEST(NeedsLeadingSpace, SeparatorMarks) {
    for (const Text& mark : {u","_t, u";"_t, u":"_t, u"."_t, u"!"_t, u"?"_t, u")"_t, u"]"_t, u"}"_t, u"\""_t,
                             u"”"_t, u"a"_t, u"7"_t}) {
        EXPECT_TRUE(needsLeadingSpace(mark, u"w"_t)) << text::toUtf8(mark);
    }
    for (const Text& mark : {u"("_t, u"-"_t, u"'"_t, u"“"_t, u" "_t, u"/"_t}) {
        EXPECT_FALSE(needsLeadingSpace(mark, u"w"_t)) << text::toUtf8(mark);
    }
    EXPECT_FALSE(needsLeadingSpace(u"a"_t, u","_t));
    EXPECT_FALSE(needsLeadingSpace(u"a"_t, u"😀"_t));
}

// An empty partial word gives false even where the pieces would join. A continuation that starts
// with whitespace, a comma or a hyphen, or is empty, does not attach either.
TEST(ContinuationAttachesToPartial, NeverWithoutAWordStart) {
    ScopedNoDictionary noDictionary;
    EXPECT_FALSE(continuationAttachesToPartial(u"lo"_t, u""_t, u"hel"_t, Lang(u"en"_t)));
    for (const Text& continuation : {u" there"_t, u", then"_t, u"-based"_t, u""_t}) {
        EXPECT_FALSE(continuationAttachesToPartial(continuation, u"web"_t, u"the web"_t, Lang(u"en"_t)))
            << text::toUtf8(continuation);
    }
}

// The fake records every lookup as a (word, region tag) pair. Language "en" is looked up under
// "en-US", the only list here.
TEST(ContinuationAttachesToPartial, DictionaryLooksUpTheJoinedWord) {
    ScopedFakeDictionary dictionary(
        Words{{u"en-US"_t, {u"hel"_t, u"hello"_t, u"do"_t, u"don"_t, u"world"_t, u"use"_t, u"would"_t}}});
    // "hel" is a known word here, so completion is not preferred and the joined word decides.
    EXPECT_TRUE(continuationAttachesToPartial(u"lo world"_t, u"hel"_t, u"Say hel"_t, Lang(u"en"_t)));
    // Finding the joined "hello" among the recorded lookups shows that the joined word, not the
    // continuation alone, was checked.
    EXPECT_NE(std::find(dictionary.provider().lookups.begin(), dictionary.provider().lookups.end(),
                        std::make_pair(u"hello"_t, u"en-US"_t)),
              dictionary.provider().lookups.end());

    // "don't" holds an apostrophe and is never looked up; its part before the apostrophe is.
    dictionary.provider().lookups.clear();
    // Clearing the record first lets back() below name the last word looked up by this call alone.
    EXPECT_TRUE(continuationAttachesToPartial(u"n't go"_t, u"do"_t, u"I do"_t, Lang(u"en"_t)));
    for (const auto& [word, tag] : dictionary.provider().lookups) EXPECT_NE(word, u"don't"_t);
    EXPECT_EQ(dictionary.provider().lookups.back().first, u"don"_t);

    // A blank goes in only where the dictionary reads two words; a word it lacks stays joined.
    EXPECT_FALSE(continuationAttachesToPartial(u"world"_t, u"would"_t, u"Say would"_t, Lang(u"en"_t)));
    // "helxyz" is in no list, so the joint stays as the model wrote it.
    EXPECT_TRUE(continuationAttachesToPartial(u"xyz"_t, u"hel"_t, u"Say hel"_t, Lang(u"en"_t)));
    // A capital after a small letter begins a word of its own, known or not; after a capital it
    // may go on an acronym or a name.
    EXPECT_FALSE(continuationAttachesToPartial(u"Firefox"_t, u"use"_t, u"I use"_t, Lang(u"en"_t)));
    EXPECT_TRUE(continuationAttachesToPartial(u"SL"_t, u"S"_t, u"I need S"_t, Lang(u"en"_t)));
    // A continuation that starts with an emoji does not attach.
    EXPECT_FALSE(continuationAttachesToPartial(u"\U0001F600 yes"_t, u"use"_t, u"I use"_t, Lang(u"en"_t)));
}

TEST(ContinuationAttachesToPartial, PreferredCompletionAndCertainEnding) {
    {
        ScopedNoDictionary noDictionary;
        // Without a dictionary an unknown fragment is to be completed.
        EXPECT_TRUE(continuationAttachesToPartial(u"ppy"_t, u"hap"_t, u"so hap"_t, Lang(u"en"_t)));
    }
    ScopedFakeDictionary dictionary(
        Words{{u"en-US"_t, {u"y"_t, u"es"_t}}, {u"sq-AL"_t, {u"per"_t, u"gjithcka"_t}}});
    // "y" is listed, yet both the lower- and upper-case continuations attach to it.
    EXPECT_TRUE(continuationAttachesToPartial(u"ou there"_t, u"y"_t, u"Can y"_t, Lang(u"en"_t)));
    EXPECT_TRUE(continuationAttachesToPartial(u"OU"_t, u"y"_t, u"Can y"_t, Lang(u"en"_t)));
    // The certain Albanian ending " gjithcka" starts with a space, which no head holds.
    EXPECT_FALSE(
        continuationAttachesToPartial(u"gjithcka"_t, u"per"_t, u"faleminderit per"_t, Lang(u"sq"_t)));
}

// The lists know every letter and many short pieces: halves that are words of the list are no
// evidence of two words where one is a letter or in capitals, both are short, or the head goes on
// with a hyphen. The model's joint stands there.
TEST(ContinuationAttachesToPartial, HalvesThatAreNoEvidenceOfTwoWords) {
    ScopedFakeDictionary dictionary(
        Words{{u"en-US"_t, {u"con"_t,  u"fig"_t, u"D"_t,  u"NS"_t,   u"d"_t,     u"pkg"_t,   u"an"_t,
                            u"ti"_t,   u"y"_t,   u"es"_t, u"USB"_t,  u"cable"_t, u"hello"_t, u"world"_t,
                            u"much"_t, u"for"_t, u"e"_t,  u"mail"_t, u"multi"_t, u"media"_t}},
              {u"sq-AL"_t, {u("t\xC3\xAB"), u("r\xC3\xAB"), u"ka"_t, u"fshe"_t}},
              {u"ru-RU"_t, {u("\xD0\xBF\xD1\x80\xD0\xB8"), u("\xD0\xB2\xD0\xB5\xD1\x82")}}});
    // language is the tag turned into Lang; attaches is the expected answer.
    const struct {
        const char* prefix;
        const char* partial;
        const char* text;
        const char16_t* language;
        bool attaches;
    } cases[] = {
        {"Open the con", "con", "fig file", u"en", true},
        {"Check the D", "D", "NS settings", u"en", true},
        {"Run d", "d", "pkg to install it", u"en", true},
        {"Update the an", "an", "ti-virus now", u"en", true},
        {"Send me an e", "e", "mail today", u"en", true},
        {"Open the multi", "multi", "media-player settings", u"en", true},
        {"Can y", "y", "es", u"en", true},
        {"Plug in the USB", "USB", "cable", u"en", true},
        {"Lexova librin e t\xC3\xAB", "t\xC3\xAB", "r\xC3\xAB \xF0\x9F\x93\x96", u"sq", true},
        {"\xD0\x9D\xD1\x83 \xD0\xBF\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\xB2\xD0\xB5\xD1\x82",
         u"ru", true},
        // Two words, one of four letters or more, get their blank.
        {"Say hello", "hello", "world", u"en", false},
        {"Thank you very much", "much", "for the help", u"en", false},
        {"ka", "ka", "fshe", u"sq", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " + " + c.text);
        // Each row's byte strings pass through text::fromUtf8, and the char16_t tag builds the
        // Lang.
        EXPECT_EQ(continuationAttachesToPartial(text::fromUtf8(c.text), text::fromUtf8(c.partial),
                                                text::fromUtf8(c.prefix), Lang(Text(c.language))),
                  c.attaches);
    }
}

TEST(ContinuationAttachesToPartial, AlbanianFragments) {
    {
        ScopedNoDictionary noDictionary;
        EXPECT_TRUE(continuationAttachesToPartial(u"kruaj"_t, u"sh"_t, u"sh"_t, Lang(u"sq"_t)));
        // The language tag matches in any case: "SQ" behaves like "sq".
        EXPECT_TRUE(continuationAttachesToPartial(u"kruaj"_t, u"sh"_t, u"sh"_t, Lang(u"SQ"_t)));
        // "ka" is a common word, so no word start by length; with no dictionary to read "ka" and
        // "fshe" as two words, the joint stays as written.
        EXPECT_TRUE(continuationAttachesToPartial(u"fshe"_t, u"ka"_t, u"ka"_t, Lang(u"sq"_t)));
    }
    {
        ScopedFakeDictionary dictionary(Words{{u"sq-AL"_t, {u"ka"_t, u"fshe"_t}}});
        // With both halves in the sq-AL list, the same pair that stayed joined without a
        // dictionary now gets its blank.
        EXPECT_FALSE(continuationAttachesToPartial(u"fshe"_t, u"ka"_t, u"ka"_t, Lang(u"sq"_t)));
    }
    // "qys" + "h" is a Kosovo marker: attached for Albanian whatever the region.
    ScopedFakeDictionary dictionary(Words{{u"sq-AL"_t, {u"qys"_t, u"de"_t}}});
    // The answers hold for a bare tag, another region, and an upper-case tag written with an
    // underscore.
    for (const Text& tag : {u"sq"_t, u"sq-XK"_t, u"SQ_al"_t}) {
        SCOPED_TRACE(text::toUtf8(tag));
        EXPECT_TRUE(continuationAttachesToPartial(u"h"_t, u"qys"_t, u"po qys"_t, Lang(tag)));
        // "de" is listed but "deri" is not, and the joint stays for each tag.
        EXPECT_TRUE(continuationAttachesToPartial(u"ri"_t, u"de"_t, u"de"_t, Lang(tag)));
    }
}

// Each "i" that stands alone as a word, including one before an apostrophe, becomes "I"; one
// inside a word or next to a digit stays. With midWordHead set, the first token is the tail of a
// word already begun, so only later ones change, and a text that is just "i" stays as it is.
TEST(CapitalizeStandaloneI, Cases) {
    struct ICase {
        Text input;
        bool midWordHead;
        Text expected;
    };
    const ICase cases[] = {
        {u"and i think i'm right"_t, false, u"and I think I'm right"_t},
        {u"iris and pi"_t, false, u"iris and pi"_t},
        {u"i there, i said"_t, true, u"i there, I said"_t},
        {u"i there, i said"_t, false, u"I there, I said"_t},
        {u"i"_t, true, u"i"_t},
        {u"i think so"_t, false, u"I think so"_t},  // the only lone "i" opens the text
        {u"so do i"_t, false, u"so do I"_t},        // or ends it
        {u"i2 and 3i"_t, false, u"i2 and 3i"_t},
        {u""_t, true, u""_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capitalizeStandaloneI(c.input, c.midWordHead), c.expected) << text::toUtf8(c.input);
    }
}

// A "1" opening the text becomes "I" before "'ll", "'m", or a following whole "was" or "think",
// and "1n" at a word start becomes "In". Any other word after the "1", a longer contraction, a
// digit or letter before it, or "wasn't" leaves the digit. A run of spaces between stays as it
// was.
TEST(FixCommonOCRMisreads, Cases) {
    const NormalisationCase cases[] = {
        {u"1'll go"_t, u"I'll go"_t},
        {u"1'm sure"_t, u"I'm sure"_t},
        {u"1 was there"_t, u"I was there"_t},
        {u"1 think so"_t, u"I think so"_t},
        {u"1  don't know"_t, u"I  don't know"_t},
        {u"1 went"_t, u"1 went"_t},
        {u"1n"_t, u"In"_t},
        {u"1n the end"_t, u"In the end"_t},
        {u"1'mm"_t, u"1'mm"_t},
        {u"21 was"_t, u"21 was"_t},
        {u"x1n"_t, u"x1n"_t},
        {u"1 wasn't"_t, u"1 wasn't"_t},  // "was" must end a word
    };
    for (const auto& c : cases) EXPECT_EQ(fixCommonOCRMisreads(c.input), c.expected) << text::toUtf8(c.input);
}

// The first letter is capitalised when the prefix is empty or blank, ends with "\n", or ends a
// sentence followed only by spaces and tabs; "Done.\r\n" blocks it. Leading spaces and opening
// marks in the text are skipped, while a digit or hyphen ends the search. "ß" stays because its
// capital form is longer.
TEST(CapitalizeSentenceStart, Cases) {
    struct StartCase {
        Text prefix;
        Text text;
        Text expected;
    };
    const StartCase cases[] = {
        {u""_t, u"hello"_t, u"Hello"_t},
        {u"Done. "_t, u"next"_t, u"Next"_t},
        {u"Done.\t "_t, u"next"_t, u"Next"_t},
        {u"Wow!"_t, u" great"_t, u" Great"_t},
        {u"line\n"_t, u"next"_t, u"Next"_t},
        {u"and"_t, u"next"_t, u"next"_t},
        {u"Done.\r\n"_t, u"next"_t, u"next"_t},
        {u"Done.\u00A0"_t, u"next"_t, u"next"_t},  // only space and tab are skipped
        {u"."_t, u"ábc"_t, u"Ábc"_t},
        {u"."_t, u" (well"_t, u" (Well"_t},
        {u""_t, u"“hello"_t, u"“Hello"_t},
        {u""_t, u"3 apples"_t, u"3 apples"_t},
        {u""_t, u"-a"_t, u"-a"_t},
        {u""_t, u"Already"_t, u"Already"_t},
        {u""_t, u"ßtraße"_t, u"ßtraße"_t},  // uppercase form is two characters
        {u"   "_t, u"x"_t, u"X"_t},
        {u"ok."_t, u""_t, u""_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capitalizeSentenceStart(c.text, c.prefix), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.text);
    }
}

// A trailing time, with optional AM/PM and check marks, is dropped, then lines too short to be
// prose go: "ok", "Thanks", a lone time, or symbols and numbers, while one long word survives.
// Blank lines go and kept lines are rejoined with "\n". A line joined by "\r\n" comes back
// unchanged, and a check mark inside a line is removed without closing the gap.
TEST(FilterOCRProseLines, Cases) {
    const NormalisationCase cases[] = {
        {u"Hey, are you coming tonight? 10:42 PM ✓✓"_t, u"Hey, are you coming tonight?"_t},
        {u"10:42 pm"_t, u""_t},
        {u"ok"_t, u""_t},
        {u"$$$ 100 200"_t, u""_t},
        {u"Thanks"_t, u""_t},
        {u"Wonderfulness"_t, u"Wonderfulness"_t},
        {u"\n\nfirst line here\n\nok\nsecond one here\n"_t, u"first line here\nsecond one here"_t},
        {u"Hello there\r\nGood morning"_t, u"Hello there\r\nGood morning"_t},
        {u"  See you at 9:05am ✓ "_t, u"See you at"_t},
        {u"Meet ✓ later"_t, u"Meet  later"_t},
        {u""_t, u""_t},
    };
    for (const auto& c : cases) EXPECT_EQ(filterOCRProseLines(c.input), c.expected) << text::toUtf8(c.input);
}

// Host-supplied text of any length: each of these must finish quickly and give the right text.
TEST(NormalisationAdversarial, LongInputs) {
    const Text spaces(65536, u' ', 65536);
    const Text dashes = u"—"_t + spaces + u"x"_t;
    // The leading dash takes all the spaces after it, leaving "x".
    EXPECT_EQ(normalizeDashes(dashes), u"x"_t);
    EXPECT_EQ(normalizeDashes(u"a"_t + spaces + u"b –"_t), u"a"_t + Text(32768, u' ', 32768) + u"b, "_t);
    // Whitespace of any length before the dash collapses into the ", ".
    EXPECT_EQ(normalizeDashes(u"x"_t + spaces + u"— y"_t), u"x, y"_t);

    Text commas;
    for (int i = 0; i < 20000; ++i) commas.append(u"— "_t);
    // Each of the 20000 leading "— " pairs is dropped like a single leading dash.
    EXPECT_EQ(normalizeDashes(commas + u"end"_t), u"end"_t);

    const Text openTag = u"<"_t + Text(65536, u'a', 65536);
    // A tag that never closes, an open pair with no close, and 20000 unfinished tags all leave the
    // text as it was.
    EXPECT_EQ(stripSimpleInlineMarkup(openTag), openTag);
    const Text unclosed = u"<b>"_t + Text(65536, u'x', 65536);
    EXPECT_EQ(stripSimpleInlineMarkup(unclosed), unclosed);
    Text manyOpen;
    for (int i = 0; i < 20000; ++i) manyOpen.append(u"<b "_t);
    EXPECT_EQ(stripSimpleInlineMarkup(manyOpen), manyOpen);

    const Text clock = spaces + u"10:42"_t + spaces + u"x"_t;
    // The only content apart from whitespace is a time and one letter, so nothing survives.
    EXPECT_EQ(filterOCRProseLines(clock), u""_t);
    // Only the prose line remains; the long run of line separators and the trailing time with its
    // check mark go.
    EXPECT_EQ(filterOCRProseLines(u"Call me later"_t + Text(65536, u'\u2028', 65536) + u"10:42 ✓"_t),
              u"Call me later"_t);

    Text ones;
    for (int i = 0; i < 20000; ++i) ones.append(u"1 "_t);
    // The 20000 "1 " pairs have no trigger word after them and stay digits; only the last "1",
    // followed by a long space run and "am", becomes "I".
    EXPECT_EQ(fixCommonOCRMisreads(ones + u"1"_t + spaces + u"am"_t), ones + u"I"_t + spaces + u"am"_t);

    Text is = u"i"_t;
    Text capitalised = u"i"_t;
    for (int i = 0; i < 30000; ++i) {
        is.append(u" i"_t);
        capitalised.append(u" I"_t);
    }
    // With midWordHead set, the first of the 30001 "i"s stays and every later one becomes "I".
    EXPECT_EQ(capitalizeStandaloneI(is, true), capitalised);

    // The trailing run goes entirely and the leading run shrinks to one space.
    EXPECT_EQ(trimPreservingLeadingSeparator(spaces + u"a"_t + spaces), u" a"_t);
    // A prefix made only of tabs still counts as blank, so "x" is capitalised.
    EXPECT_EQ(capitalizeSentenceStart(u"x"_t, Text(65536, u'\t', 65536)), u"X"_t);
    // Given prefix "a", the long leading run shrinks to the single space that separates the words.
    EXPECT_EQ(normalizeLeadingWhitespace(spaces + u"x"_t, u"a"_t, false), u" x"_t);
}

}  // namespace
}  // namespace jorvalen
