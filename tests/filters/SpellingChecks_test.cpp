/*
 * Tests the spelling filters, which judge a suggestion against the partial word before the caret.
 * They ask whether joining the two makes an unknown word, whether a missing space can be repaired,
 * whether a new word is misspelled, and whether words look glued or a head looks cut off from its
 * fragment. They also ask which ending of a mid-line word may be shown, and whether a remainder is
 * showable at all. The fixture installs a fake dictionary with a few words per language and
 * records each lookup, so tests also check when the dictionary is asked and with what. The
 * NoDictionary tests run with no dictionary at all.
 */
#include "filters/SpellingChecks.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include "support/FakeDictionary.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {
namespace {

using testing::none;
using testing::repeatedText;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using testing::u;

// The spelling language most cases use; it is one of the fake's languages.
const std::optional<Text> en = u"en"_t;

// The dictionary of the examples: knows these words and nothing else.
class SpellingChecks : public ::testing::Test {
  protected:
    ScopedFakeDictionary dictionary{{
        {u"en"_t, {u"the"_t, u"cat"_t, u"marks"_t, u"world"_t, u"sat"_t}},
        {u"de"_t, {u"Tag"_t}},
        {u"sq"_t, {u"mire"_t, u"brr"_t}},
    }};
    // Every query sent to the fake, in order, as a (word, language) pair. Tests clear it before a
    // call to see whether that call looked anything up.
    std::vector<std::pair<Text, Text>>& lookups() { return dictionary.provider().lookups; }
};

TEST_F(SpellingChecks, InvalidJoinedWord) {
    // A single preferred completion suffix, so "th" completes to "the".
    const std::vector<Text> e = {u"e"_t};
    struct Case {
        const char* name;
        Text suggestion;
        Text partial;
        std::optional<Text> language;
        std::vector<Text> suffixes;
        bool invalid;
        bool looksUp;
    };
    // The looksUp column shows which rows are settled without the dictionary. These are rows with
    // no suffixes, no partial word or no known language, and rows whose suggestion starts with a
    // blank or a digit. An English capitalised partial word is settled too, while German "DE"
    // still checks it. "sat" is known yet invalid, because it is the completion "sa" with a letter
    // glued on. "cat" is shorter than the completion "cats", so it passes.
    const Case cases[] = {
        {"no preferred suffixes", u"ea"_t, u"th"_t, en, {}, false, false},
        {"empty partial word", u"ea"_t, Text(), en, e, false, false},
        {"suggestion starts with a space", u" ea"_t, u"th"_t, en, e, false, false},
        {"suggestion starts with a digit", u"1a"_t, u"th"_t, en, e, false, false},
        {"no spelling language", u"ea"_t, u"th"_t, u"fr"_t, e, false, false},
        {"no language at all", u"ea"_t, u"th"_t, none, e, false, false},
        {"capitalised partial word", u"ea"_t, u"Th"_t, en, e, false, false},
        {"capitalised partial word in german", u"e"_t, u"Th"_t, u"DE"_t, e, true, true},
        {"joined non-word", u"ea cat"_t, u"th"_t, en, e, true, true},
        {"joined preferred completion", u"e cat"_t, u"th"_t, en, e, false, true},
        {"known word glued onto a completion", u"at"_t, u"s"_t, en, {u"a"_t}, true, true},
        {"known word shorter than the completion", u"at"_t, u"c"_t, en, {u"ats"_t}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must start with an empty record, or looksUp would see the queries of the rows
        // before it.
        lookups().clear();
        EXPECT_EQ(hasInvalidJoinedWord(c.suggestion, c.partial, c.language, c.suffixes), c.invalid);
        EXPECT_EQ(!lookups().empty(), c.looksUp);
    }
    lookups().clear();
    // Only the first joined word is looked up, with the partial word in front: "th" + "ecat"
    // becomes "thecat". The comma and "sat" cause no further query.
    hasInvalidJoinedWord(u"ecat, sat"_t, u"th"_t, en, e);
    ASSERT_EQ(lookups().size(), 1u);
    EXPECT_EQ(lookups()[0], std::make_pair(u"thecat"_t, u"en"_t));
}

TEST(SpellingChecksNoDictionary, GluesNextWordOntoCommonWord) {
    // No dictionary is installed, so each answer comes from the joined text and the suffixes
    // alone.
    ScopedNoDictionary noDictionary;
    struct Case {
        Text joined;
        std::vector<Text> suffixes;
        bool glues;
    };
    // With the completion "the", one or two extra letters glue a word on, but three do not. Nor do
    // the endings "s", "ed" and "ly". A joined form equal to another listed completion does not
    // glue either, as "their" shows. An empty suffix list glues nothing, and case is ignored.
    const Case cases[] = {
        {u"thea"_t, {u"e"_t}, true},
        {u"thes"_t, {u"e"_t}, false},    // inflection ending
        {u"the"_t, {u"e"_t}, false},     // the completion itself
        {u"theirs"_t, {u"e"_t}, false},  // three extra letters
        {u"THEA"_t, {u"e"_t}, true},     // compared lowercased
        {u"theab"_t, {u"e"_t}, true},    // two extra letters
        {u"theed"_t, {u"e"_t}, false},
        {u"thely"_t, {u"e"_t}, false},
        {u"their"_t, {u"eir"_t, u"e"_t}, false},  // equal to a later completion
        {u"theirx"_t, {u"ey"_t, u"eir"_t}, true},
        {u"thea"_t, {}, false},
        {u("th\xC3\xA9"
           "a"),
         {u("e\xCC\x81")},
         true},  // canonical equivalence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.joined));
        // Every row uses the partial word "th".
        EXPECT_EQ(gluesNextWordOntoCommonWord(c.joined, u"th"_t, c.suffixes), c.glues);
    }
}

TEST_F(SpellingChecks, RepairingMissingSpace) {
    struct Case {
        Text suggestion;
        std::vector<Text> suffixes;
        std::optional<Text> repaired;
    };
    // A space is put after a completion when the rest, up to a blank or a comma, is a known word.
    // "esat" fails with "es", since "at" is unknown here, and succeeds with "e". An empty or
    // non-matching suffix is passed over, and "E" matches "e". A capitalised rest, an unknown
    // rest, or a suggestion starting with a blank gives none.
    const Case cases[] = {
        {u"ecat sat"_t, {u"e"_t}, u"e cat sat"_t},
        {u"Ecat"_t, {u"e"_t}, u"E cat"_t},
        {u"ec"_t, {u"e"_t}, none},
        {u"eCat"_t, {u"e"_t}, none},
        {u"ecat, sat"_t, {u"e"_t}, u"e cat, sat"_t},
        {u"ecat sat"_t, {Text(), u"x"_t, u"E"_t}, u"e cat sat"_t},
        {u"eblork"_t, {u"e"_t}, none},
        {u"ecat"_t, {u"ecat"_t, u"eca"_t}, none},  // rests of 0 and 1 letters
        {u"esat"_t, {u"es"_t, u"e"_t}, u"e sat"_t},
        {u" ecat"_t, {u"e"_t}, none},
        {Text(), {u"e"_t}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.suggestion));
        EXPECT_EQ(repairingMissingSpace(c.suggestion, u"th"_t, en, c.suffixes), c.repaired);
    }
}

TEST(SpellingChecksNoDictionary, RepairNeedsTheDictionary) {
    // Without a dictionary, every check holds back and the mid-line ending is returned as it is.
    ScopedNoDictionary noDictionary;
    EXPECT_EQ(repairingMissingSpace(u"ecat sat"_t, u"th"_t, en, {u"e"_t}), none);
    EXPECT_FALSE(hasInvalidJoinedWord(u"ea"_t, u"th"_t, en, {u"e"_t}));
    EXPECT_FALSE(hasMisspelledNewWord(u" x y blork"_t, false, en));
    EXPECT_FALSE(looksLikeDetachedNonWordHead(u" blork"_t, u"qz"_t, en));
    EXPECT_EQ(midLineWordEnding(u"x"_t, u"qz"_t, u" is great"_t, en), u"x"_t);
}

TEST_F(SpellingChecks, MisspelledNewWord) {
    struct Case {
        Text suggestion;
        bool attaches;
        std::optional<Text> language;
        bool misspelled;
    };
    // With attaches set, the first word continues the typed word and is not judged, so "qz cat"
    // passes while " qz cat" does not. " x marks" is flagged but " x marks the cat" is not.
    // Capitalised "Blork" passes. The region code "EN-GB" uses the en words, and "fr" flags
    // nothing. In sq, " x y" passes while " qz" does not.
    const Case cases[] = {
        {u" x marks"_t, false, en, true},
        {u" x marks the cat"_t, false, en, false},
        {u" x y"_t, false, en, true},
        {u" a cat"_t, false, en, false},
        {u" brr"_t, false, en, true},
        {u" hmm"_t, false, en, true},  // passes the vowel test, then the dictionary does not know it
        {u" Blork"_t, false, en, false},
        {u" blork,"_t, false, en, true},
        {u"\"cat\" sat."_t, false, en, false},
        {u" cat's blork-ish 4x"_t, false, en, false},
        {u"qz cat"_t, true, en, false},
        {u" qz cat"_t, true, en, true},
        {u"x marks"_t, true, en, false},
        {u" x y"_t, false, u"EN-GB"_t, true},
        {u" x y"_t, false, u"sq"_t, false},
        {u" brr mire"_t, false, u"sq"_t, false},
        {u" qz"_t, false, u"sq"_t, true},
        {u" x y"_t, false, u"fr"_t, false},
        {Text(), true, en, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.suggestion) + (c.language ? " " + text::toUtf8(*c.language) : ""));
        EXPECT_EQ(hasMisspelledNewWord(c.suggestion, c.attaches, c.language), c.misspelled);
    }
    lookups().clear();
    // "hmm" is looked up once, without its leading blank.
    hasMisspelledNewWord(u" hmm"_t, false, en);
    ASSERT_EQ(lookups().size(), 1u);
    EXPECT_EQ(lookups()[0].first, u"hmm"_t);
}

TEST(SpellingChecksNoDictionary, LooksLikeGluedWords) {
    ScopedNoDictionary noDictionary;
    struct Case {
        const char* name;
        Text suggestion;
        Text partial;
        Text prefixTail;
        bool glued;
    };
    // With no dictionary, gluing is judged by letter case. A switch from lower to upper case
    // inside a run of at least 15 letters counts, and 14 is too few. Typed text that already uses
    // camel case lifts it. A suggestion with no leading blank joins the partial word into the run.
    // Digits and blanks break the run, and non-ASCII letters count as letters.
    const Case cases[] = {
        {"camel-case run of 20 letters", u" goodMorningEverybody today"_t, Text(), u"Hi "_t, true},
        {"short name", u" McKay"_t, Text(), u"Hi "_t, false},
        {"prefix already uses camel case", u" goodMorningEverybody"_t, Text(), u"my fooBar is "_t, false},
        {"joined with the partial word", u"Everyone"_t, u"goodmorning"_t, u"Say goodmorning"_t, true},
        {"alone it is a plain word", u"Everyone"_t, Text(), u"Say goodmorning "_t, false},
        {"no join after a space", u" Everyone"_t, u"goodmorning"_t, u"Say goodmorning"_t, false},
        {"14 letters", u"abcdefghijklmN"_t, Text(), Text(), false},
        {"15 letters", u"abcdefghijklmnO"_t, Text(), Text(), true},
        {"switch must sit inside the run", u"abcdefghijklmno Pqrst"_t, Text(), Text(), false},
        {"upper to lower is no switch", u"ABCDEFGHIJKLMNOpqrs"_t, Text(), Text(), false},
        {"digit breaks the run", u"abcdefgh1ijklmnOp"_t, Text(), Text(), false},
        {"non-ascii letters",
         u("\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9\xC3\xA9t\xC3\xA9"), Text(),
         Text(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksLikeGluedWords(c.suggestion, c.partial, c.prefixTail), c.glued);
    }
}

TEST_F(SpellingChecks, DetachedNonWordHead) {
    struct Case {
        const char* name;
        Text suggestion;
        Text partial;
        std::optional<Text> language;
        bool detached;
    };
    // The rows vary one thing at a time. The language code qualifies as en or EN, with or without
    // a region after - or _, but "eng" does not. Other rows vary the leading whitespace and the
    // fragment (empty, known, capitalised or holding a digit). The rest test whether fragment and
    // head join into a known word, as "c" + "at" does.
    const Case cases[] = {
        {"regional english qualifies", u" the"_t, u"qz"_t, u"en-US"_t, true},
        {"regional english with an underscore qualifies", u" the"_t, u"qz"_t, u"en_us"_t, true},
        {"a longer code is not english", u" the"_t, u"qz"_t, u"eng"_t, false},
        {"upper-case EN qualifies", u" the"_t, u"qz"_t, u"EN"_t, true},
        {"typed fragment is no word", u" the"_t, u"qz"_t, en, true},
        {"head is a word", u" cat"_t, u"t"_t, en, false},
        {"no leading whitespace", u"the"_t, u"qz"_t, en, false},
        {"no partial word", u" blork"_t, Text(), en, false},
        {"head no word alone nor joined", u" at"_t, u"C"_t, en, true},
        {"head joins the fragment into a word", u" at"_t, u"c"_t, en, false},
        {"capitalised fragment, one-letter head", u" x"_t, u"Qz"_t, en, false},
        {"capitalised fragment, unknown head", u"\n blork"_t, u"Qz"_t, en, true},
        {"a mark on the leading space stays with it", u" \u0301the"_t, u"qz"_t, en, true},
        {"capitalised fragment, head after a marked space", u" \u0301blork"_t, u"Qz"_t, en, true},
        {"lowercase non-word fragment, no head", u" 42"_t, u"qz"_t, en, false},
        {"known fragment, known head", u" the"_t, u"cat"_t, en, false},
        {"fragment with a digit", u" the"_t, u"q2"_t, en, false},
        {"no dictionary for the language", u" the"_t, u"qz"_t, u"fr"_t, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksLikeDetachedNonWordHead(c.suggestion, c.partial, c.language), c.detached);
    }
}

TEST_F(SpellingChecks, MidLineWordEnding) {
    struct Case {
        const char* name;
        Text suggestion;
        Text partial;
        Text after;
        std::optional<Text> ending;
    };
    // An ending is returned only when the after text holds a letter or a number before the next
    // line feed. CR LF does not end the line here. A letter right at the caret gives none. "qz" +
    // "x" is no word, so an empty Text comes back instead of none. No partial word, or a
    // suggestion that starts a new word, gives none.
    const Case cases[] = {
        {"word ending before more text", u"ld is nice"_t, u"wor"_t, u" is great"_t, u"ld"_t},
        {"nothing after the caret", u"ld is nice"_t, u"wor"_t, Text(), none},
        {"line ends at the caret", u"ld is nice"_t, u"wor"_t, u"\nis great"_t, none},
        {"no letter or number on the line", u"ld is nice"_t, u"wor"_t, u" ."_t, none},
        {"letters only on the next line", u"ld is nice"_t, u"wor"_t, u" .\nmore"_t, none},
        {"crlf does not end the line", u"ld is nice"_t, u"wor"_t, u"\r\nis"_t, u"ld"_t},
        {"number on the line", u"ld, 2"_t, u"wor"_t, u" 42"_t, u"ld"_t},
        {"text right at the caret", u"ld"_t, u"wor"_t, u"x is"_t, none},
        {"non-word ending", u"x"_t, u"qz"_t, u" is great"_t, Text()},
        {"no partial word", u"ld"_t, Text(), u" is great"_t, none},
        {"suggestion starts a new word", u" is"_t, u"wor"_t, u" is great"_t, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(midLineWordEnding(c.suggestion, c.partial, c.after, en), c.ending);
    }
    // Without a spelling language the ending is shown unchecked.
    EXPECT_EQ(midLineWordEnding(u"x y"_t, u"qz"_t, u" is"_t, u"fr"_t), u"x"_t);
}

TEST_F(SpellingChecks, IsShowableRemainder) {
    struct Case {
        const char* name;
        Text remainder;
        Text before;
        bool showable;
    };
    // before is the whole text before the caret, and its unfinished last word is what the
    // remainder continues. "at sat" after "c" makes "cat" and then "sat", while "qz" after "c"
    // makes no word. After a capital "C" the remainder is not joined and passes.
    const Case cases[] = {
        {"glued words", u"Everyone"_t, u"Say goodmorning"_t, false},
        {"detached non-word head", u" the"_t, u"I qz"_t, false},
        {"completes a word, then a known word", u"at sat"_t, u"I saw the c"_t, true},
        {"completes into a non-word", u"qz sat"_t, u"I saw the c"_t, false},
        {"capitalised fragment is not joined", u"qz"_t, u"I saw the C"_t, true},
        {"new misspelled word", u"cat blork"_t, u"I saw the "_t, false},
        {"new known words", u"cat sat"_t, u"I saw the "_t, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isShowableRemainder(c.remainder, c.before, en), c.showable);
    }
}

TEST_F(SpellingChecks, LongAdversarialInputs) {
    // 65536 blanks, and a word of "e" followed by 100000 x letters; the answers must stay right at
    // these sizes.
    const Text spaces = repeatedText(" ", 65536);
    const Text letters = u"e"_t + repeatedText("x", 100000);
    // 32768 copies of "aB" make one 65536-letter camel-case run. Typed blanks lift nothing, while
    // typed text ending in "aaa…B" already uses camel case and clears the run.
    EXPECT_TRUE(looksLikeGluedWords(repeatedText("aB", 32768), Text(), spaces));
    EXPECT_FALSE(looksLikeGluedWords(repeatedText("aB", 32768), Text(), repeatedText("a", 65536) + u"B"_t));
    // One-letter words by the tens of thousands: "a" is not flagged, whether dots or blanks
    // separate them, while "x" is.
    EXPECT_FALSE(hasMisspelledNewWord(repeatedText("a.", 20000), false, en));
    EXPECT_FALSE(hasMisspelledNewWord(repeatedText("a ", 30000), false, en));
    EXPECT_TRUE(hasMisspelledNewWord(repeatedText("x ", 30000), false, en));
    // After "th" this makes "the" followed by 100000 x letters: the join is invalid and no space
    // repairs it.
    EXPECT_TRUE(hasInvalidJoinedWord(letters, u"th"_t, en, {u"e"_t}));
    EXPECT_EQ(repairingMissingSpace(letters, u"th"_t, en, {u"e"_t}), none);
    EXPECT_EQ(midLineWordEnding(u"ld"_t, u"wor"_t, spaces, en), none);
    // A letter after 65536 blanks still puts text on the line, so the ending is returned.
    EXPECT_EQ(midLineWordEnding(u"ld"_t, u"wor"_t, spaces + u"x"_t, en), u"ld"_t);
    // Leading blanks of any length before " cat" with fragment "t" give the same answer as the
    // short row.
    EXPECT_FALSE(looksLikeDetachedNonWordHead(spaces + u"cat"_t, u"t"_t, en));
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
