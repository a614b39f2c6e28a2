/*
 * Tests the suggestion language filters. languageVerdict returns allow, waitForMore or reject for
 * a suggestion, using its scripts, the prefix typed before it, an optional pinned language tag and
 * whether the suggestion is final. effectiveLanguage, completionLanguage,
 * languageSampleForContinuation, allowsAcceptance and languageCodesMatch are each checked on their
 * own. Most tests first install a fake dictionary, or none, through a scoped guard, so word
 * lookups answer only from the words listed. Verdict rows go through run(), which traces the row's
 * name and compares verdict names as strings.
 */
#include "filters/LanguageVerdict.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include <string>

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
using V = LanguageVerdict;

// Wraps one code point as a Text, so each script table row can send a single letter to
// languageVerdict.
Text scalar(UChar32 c) {
    return Text(c);
}

// Turns a verdict into a fixed string, so EXPECT_STREQ in run() prints a readable verdict when a
// row fails.
const char* name(V v) {
    switch (v) {
        case V::allow:
            return "allow";
        case V::waitForMore:
            return "waitForMore";
        case V::reject:
            return "reject";
    }
    // Reached only when v holds none of the three enumerators; it keeps every path returning a
    // string.
    return "?";
}

// One verdict row: its trace name, the suggestion, the prefix typed before it, the pinned tag,
// finality and the verdict expected.
struct VerdictCase {
    const char* name;
    Text suggestion;
    Text prefix;
    // none means no language is pinned, so the verdict must rely on the prefix alone.
    std::optional<Text> expected;
    bool isFinal;
    V verdict;
};

// SCOPED_TRACE attaches the row's name to any failure, because every row of a table shares one
// loop.
void run(const VerdictCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(name(languageVerdict(c.suggestion, c.prefix, c.expected, c.isFinal)), name(c.verdict));
}

// A suggestion with no letters, empty or not, is allowed whatever the pinned tag and finality.
TEST(LanguageVerdict, TextsWithoutLettersAreAlwaysAllowed) {
    ScopedNoDictionary noDictionary;
    // Digits, punctuation, blanks, a tab and one four-byte UTF-8 character, none of which the test
    // treats as letters.
    const Text noLetters = u("12 !? \xF0\x9F\x98\x80 \t");
    // Crosses unpinned, ru and sq with final and not final, six combinations, to show that neither
    // input changes the answer.
    for (const auto& expected : {none, std::optional<Text>(u"ru"_t), std::optional<Text>(u"sq"_t)}) {
        for (bool isFinal : {true, false}) {
            // An empty suggestion is allowed after a Latin prefix.
            EXPECT_EQ(languageVerdict(Text(), u("Hello"), expected, isFinal), V::allow);
            EXPECT_EQ(languageVerdict(noLetters, u("\xD0\xBF\xD1\x80\xD0\xB8"), expected, isFinal), V::allow);
        }
    }
}

// A suggestion's letters must fit both the scripts already in the prefix and the scripts the
// pinned tag allows. So "ok" after a prefix that holds it is still rejected under ru.
TEST(LanguageVerdict, ScriptsOfTheSuggestionAgainstPrefixAndLanguage) {
    ScopedNoDictionary noDictionary;
    const Text privet = u("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // привет
    const Text schwa = u("d\xC9\x99");                                          // də
    const Text greek = u("\xCE\xB3\xCE\xB5\xCE\xB9\xCE\xB1");                   // γεια
    const Text kana = u("\xE3\x82\xAB\xE3\x82\xBF");                            // カタ
    const Text kanji = u("\xE6\xBC\xA2\xE5\xAD\x97");                           // 漢字
    // Rows follow the steps in order. A script that is absent from a Latin prefix rejects, pinned
    // or not. With an empty prefix, only the pinned tag's scripts are checked. A passing
    // suggestion waits while it is produced, and a final one with nothing more to go on is
    // rejected. Greek is rejected even under el.
    const VerdictCase cases[] = {
        {"cyrillic after a latin prefix", privet, u"Hello there, ", none, true, V::reject},
        {"cyrillic after a latin prefix, pinned ru", privet, u"Hello there, ", u"ru"_t, true, V::reject},
        {"cyrillic with ru passes the script steps", privet, Text(), u"ru"_t, false, V::waitForMore},
        {"cyrillic with ru, final, nothing else to go on", privet, Text(), u"ru"_t, true, V::reject},
        {"cyrillic with a regional ru code, as with ru", privet, Text(), u"ru-RU"_t, false, V::waitForMore},
        {"cyrillic with ru_RU in capitals", privet, Text(), u"RU_ru"_t, false, V::waitForMore},
        {"latin with a regional ru code", u"privet"_t, Text(), u"ru-RU"_t, false, V::reject},
        {"schwa is not latin", schwa, Text(), u"en"_t, false, V::reject},
        {"greek with en", greek, Text(), u"en"_t, true, V::reject},
        {"schwa after a latin prefix", schwa, u"Hello ", none, true, V::reject},
        {"greek is allowed by no language", greek, u("\xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1 "), u"el"_t, false,
         V::reject},
        {"kana mixed with latin for ja", kana + u"abc"_t, Text(), u"ja"_t, false, V::reject},
        {"kana and han for ja", kana + kanji, Text(), u"ja"_t, false, V::waitForMore},
        {"han for ko", kanji, Text(), u"ko"_t, false, V::waitForMore},
        {"kana for zh", kana, Text(), u"zh"_t, false, V::reject},
        // A combining Cyrillic letter on a Latin base brings its own script.
        {"combining cyrillic on a latin letter", u("e\xE2\xB7\xA0"), Text(), u"en"_t, false, V::reject},
        {"latin suggestion inside a mixed prefix", u"ok"_t, privet + u" ok "_t, u"ru"_t, false, V::reject},
        {"prefix scripts cover the suggestion", privet, privet + u" hi "_t, u"ru"_t, false, V::waitForMore},
    };
    for (const auto& c : cases) run(c);
}

// Each row: a letter, a language that allows its script and one that does not. A one-letter
// suggestion still being produced waits when the script passes and is rejected when it does not.
TEST(LanguageVerdict, ScriptTableBoundaries) {
    // No dictionary is installed, so a lone letter can never be allowed outright; the only
    // outcomes left are waiting and rejection.
    ScopedNoDictionary noDictionary;
    // allowedBy and rejectedBy are raw UTF-16 tags, turned into Text at each call.
    struct Row {
        UChar32 letter;
        const char16_t* allowedBy;
        const char16_t* rejectedBy;
    };
    // Some rejecting tags carry a region, such as en-gb or he-IL, so these rows also check that a
    // region does not widen a language's scripts.
    const Row rows[] = {
        {u'A', u"en", u"ru"},   {0x024F, u"sq", u"ja"}, {0x1E00, u"de", u"zh"}, {0x1EFF, u"fr", u"ko"},
        {0x0400, u"ru", u"en"}, {0x052F, u"uk", u"he"}, {0xA640, u"mk", u"ar"}, {0x0431, u"bg", u"en-gb"},
        {0x05D0, u"he", u"en"}, {0x0627, u"ar", u"he"}, {0x0750, u"fa", u"en"}, {0x08A0, u"ur", u"he-IL"},
        {0x3042, u"ja", u"zh"}, {0x3400, u"zh", u"en"}, {0x4E00, u"ja", u"ru"}, {0xF900, u"ko", u"en"},
        {0x1100, u"ko", u"ja"}, {0x3131, u"ko", u"zh"}, {0xAC00, u"ko", u"en"},
    };
    for (const Row& r : rows) {
        // The trace prints the code point in decimal, since std::to_string takes the UChar32 as an
        // integer.
        SCOPED_TRACE(std::to_string(r.letter));
        // Not final, so a script that passes yields waitForMore rather than allow.
        EXPECT_EQ(languageVerdict(scalar(r.letter), Text(), Text(r.allowedBy), false), V::waitForMore);
        EXPECT_EQ(languageVerdict(scalar(r.letter), Text(), Text(r.rejectedBy), false), V::reject);
    }
    // A tag is its language: the regional tags allow their language's scripts and no other.
    const Row regional[] = {
        {0x0431, u"ru-RU", u"en-US"},      {0x0454, u"uk_UA", u"sq-XK"}, {0x0431, u"bg-BG", u"de_DE"},
        {0x0627, u"ar-EG", u"he-IL"},      {0x0686, u"fa_IR", u"ru-RU"}, {0x05D0, u"he-IL", u"ar-SA"},
        {0x4E00, u"zh-Hant-TW", u"ru-RU"}, {0x3042, u"ja_JP", u"zh-CN"}, {0xAC00, u"KO-kr", u"ja-JP"},
        {0x00EB, u"sq-XK", u"ru-RU"},      {u'A', u"en-GB", u"uk-UA"},
    };
    for (const Row& r : regional) {
        // The trace names the allowing tag, since the same letter recurs across rows.
        SCOPED_TRACE(text::toUtf8(Text(r.allowedBy)));
        EXPECT_EQ(languageVerdict(scalar(r.letter), Text(), Text(r.allowedBy), false), V::waitForMore);
        EXPECT_EQ(languageVerdict(scalar(r.letter), Text(), Text(r.rejectedBy), false), V::reject);
    }
    // Letters of script `other` and Greek are allowed by no language.
    for (UChar32 other : {0x0250, 0x02AF, 0x0E01, 0x0915, 0x0370, 0x1F00}) {
        SCOPED_TRACE(std::to_string(other));
        for (const char16_t* code : {u"en", u"el", u"ru", u"zh", u"ja"}) {
            EXPECT_EQ(languageVerdict(scalar(other), Text(), Text(code), false), V::reject);
        }
    }
}

// Under sq with no dictionary, the verdict rests on marker and common words.
TEST(LanguageVerdict, AlbanianExpected) {
    ScopedNoDictionary noDictionary;
    // A marker or common word alone is allowed when final. An English marker rejects when final
    // but only waits while produced, and a whole English sentence rejects even while produced. The
    // "counts 2" row shows that one such letter outweighs the word "hello", and sqi is not
    // Albanian.
    const VerdictCase cases[] = {
        {"kosovo marker alone", u"qysh"_t, Text(), u"sq"_t, true, V::allow},
        {"marker alone still being produced", u"qysh"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"english word alone", u"hello"_t, Text(), u"sq"_t, true, V::reject},
        {"english word alone still being produced", u"hello"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"common word alone, with punctuation", u"po."_t, Text(), u"SQ"_t, true, V::allow},
        {"diacritics fold before the lookup", u("\xC3\x87\x66\x61r\xC3\xAB"), Text(), u"sq"_t, true,
         V::allow},
        {"common plus strong word", u"po vjen"_t, Text(), u"sq"_t, true, V::allow},
        {"one english marker", u"see you"_t, Text(), u"sq"_t, true, V::reject},
        {"one english marker still being produced", u"see you"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"english sentence even while produced", u"thank you for the help"_t, Text(), u"sq"_t, false,
         V::reject},
        {"one common word among others", u"po hello"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"an e with diaeresis counts 2", u("x\xC3\xAB hello"), Text(), u"sq"_t, true, V::allow},
        {"no diaeresis, no evidence", u"xe hello"_t, Text(), u"sq"_t, true, V::reject},
        // A region, with either separator and in any case, is still Albanian.
        {"regional albanian code", u"qysh"_t, Text(), u"sq-XK"_t, true, V::allow},
        {"regional albanian code with an underscore", u"qysh"_t, Text(), u"sq_AL"_t, true, V::allow},
        {"regional albanian code in capitals", u"po vjen"_t, Text(), u"SQ-xk"_t, true, V::allow},
        {"regional albanian code, english words", u"see you"_t, Text(), u"sq-XK"_t, true, V::reject},
        {"a longer code is another language", u"qysh"_t, Text(), u"sqi"_t, true, V::reject},
    };
    // Every row above runs with no dictionary, so only word lists and letters decide.
    for (const auto& c : cases) run(c);
}

// Albanian without marker words is judged by the pinned tag's dictionary: one word, or every run
// of letters, after the English test has had its say.
TEST(LanguageVerdict, AlbanianThroughTheDictionary) {
    // The dictionary is keyed sq-AL yet answers the tags sq, sq-XK and sq_AL. It also lists
    // English words, so the last row shows the English test rejecting before any lookup.
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t,
          {u("vog\xC3\xABl"), u"ka"_t, u"skaduar"_t, u"thank"_t, u"you"_t, u"for"_t, u"the"_t, u"help"_t}}});
    // A decomposed spelling finds the stored precomposed word. When every run is known, the
    // suggestion is allowed even while produced. One unknown run rejects when final but only waits
    // while produced.
    const VerdictCase cases[] = {
        {"one known word", u("vog\xC3\xABl"), Text(), u"sq"_t, true, V::allow},
        {"one known word, decomposed", u("voge\xCC\x88l"), Text(), u"sq-XK"_t, true, V::allow},
        {"one unknown word", u"vogxl"_t, Text(), u"sq"_t, true, V::reject},
        {"every run known", u"ka skaduar."_t, Text(), u"sq_AL"_t, true, V::allow},
        {"every run known while produced", u"ka skaduar"_t, Text(), u"sq"_t, false, V::allow},
        {"one run unknown", u"ka skadxuar"_t, Text(), u"sq"_t, true, V::reject},
        {"one run unknown while produced", u"ka skadxuar"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"english is rejected before the dictionary is asked", u"thank you for the help"_t, Text(), u"sq"_t,
         true, V::reject},
    };
    // The tags vary between rows, so every Albanian tag shape must reach the same sq-AL entries.
    for (const auto& c : cases) run(c);
}

// Names, acronyms with their endings and elisions are no foreign words; words the English
// dictionary knows too make no Albanian text alone.
TEST(LanguageVerdict, AlbanianNamesElisionsAndEnglishWords) {
    // be, sure, to, para and me sit in both dictionaries, so they count as English as much as
    // Albanian.
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t,
          {u"dhe"_t, u"zgjidhni"_t, u"me"_t, u"ka"_t, u"mbetur"_t, u"s'do"_t, u"Printeri"_t, u"hapet"_t,
           u"para"_t, u"be"_t, u"sure"_t, u"to"_t}},
         {u"en-US"_t, {u"be"_t, u"sure"_t, u"to"_t, u"para"_t, u"me"_t, u"Nautilus"_t}}});
    // Names must be fewer than the Albanian words, or one name beside one word. "Printeri
    // Hewlett-Packard ka mbetur." has three known words against two name parts and passes.
    // "Hewlett-Packard ka mbetur." has two against two and is rejected. An ending after a
    // lowercase known word, as in dhe-in, is not an acronym ending.
    const VerdictCase cases[] = {
        {"a name", u"me Nautilus dhe zgjidhni"_t, Text(), u"sq"_t, true, V::allow},
        {"an acronym with its ending", u"PIN-in dhe"_t, Text(), u"sq"_t, true, V::allow},
        {"acronyms with endings", u"CD-ve dhe DVD-ve"_t, Text(), u"sq-XK"_t, true, V::allow},
        {"a hyphenated name", u"Printeri Hewlett-Packard ka mbetur."_t, Text(), u"sq"_t, true, V::allow},
        {"an elision with a typographic apostrophe",
         u("s\xE2\x80\x99"
           "do hapet"),
         Text(), u"sq_AL"_t, true, V::allow},
        {"an elision with the ASCII apostrophe", u"s'do hapet"_t, Text(), u"sq"_t, true, V::allow},
        {"one albanian word among english ones", u"be sure dhe"_t, Text(), u"sq"_t, true, V::allow},
        {"a common word english knows too is still albanian", u"me CD-ve"_t, Text(), u"sq"_t, true, V::allow},
        // Still foreign.
        {"a lowercase unknown word is no name", u"pin-in dhe"_t, Text(), u"sq"_t, true, V::reject},
        {"an ending after a word is no ending", u"dhe-in"_t, Text(), u"sq"_t, true, V::reject},
        {"an unknown elision", u"x'do hapet"_t, Text(), u"sq"_t, true, V::reject},
        {"names alone", u"Hewlett Packard"_t, Text(), u"sq"_t, true, V::reject},
        // A misspelled word with a capital looks like a name: names must be fewer than the words,
        // or one name beside one word.
        {"as many names as words", u"Hewlett-Packard ka mbetur."_t, Text(), u"sq"_t, true, V::reject},
        {"one name beside one word", u"Hewlett ka"_t, Text(), u"sq"_t, true, V::allow},
        {"names beside one word English knows too", u"Google Drive para"_t, Text(), u"sq"_t, true, V::reject},
        {"words english knows too, two or more", u"be sure to"_t, Text(), u"sq"_t, true, V::reject},
        {"two of them", u"sure to"_t, Text(), u"sq"_t, true, V::reject},
        {"two of them while produced", u"sure to"_t, Text(), u"sq"_t, false, V::waitForMore},
    };
    // All rows are final, so each must reach allow or reject.
    for (const auto& c : cases) run(c);
}

// A name is a capitalised word inside Albanian text: alone as the next word, after one small word,
// with an Albanian ending; lowercase loanwords take endings too. Not code in capitals, nor English
// that starts with a capital.
TEST(LanguageVerdict, AlbanianNamesInEveryShape) {
    // English lists both enter and Enter, and both we and We, so a capitalised form can be known
    // to English as written.
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t,
          {u"e"_t, u"me"_t, u"te"_t, u"nga"_t, u"mbi"_t, u"tuaj"_t, u"prej"_t, u"shfletuesit"_t, u"faqes"_t,
           u"do"_t, u"a"_t, u"lot"_t, u"ka"_t, u("n\xC3\xAB")}},
         {u"en-US"_t,
          {u"me"_t, u"e"_t, u"a"_t, u"do"_t, u"lot"_t, u"we"_t, u"We"_t, u"select"_t, u"from"_t, u"users"_t,
           u"cookie"_t, u"email"_t, u"link"_t, u"enter"_t, u"Enter"_t, u"pin"_t, u"Nautilus"_t}}});
    // Rows cover a name alone, a small word before a name, and a name or acronym with an Albanian
    // ending. They also cover loanwords such as cookie-t, whose head English knows and whose
    // ending Albanian has; taking away the known head or the ending rejects. Code in capitals and
    // English that opens with a capital reject.
    const VerdictCase cases[] = {
        // A name or an acronym alone.
        {"a key's name", u"Enter"_t, u"Shtypni tastin "_t, u"sq"_t, true, V::allow},
        {"a name", u"Nautilus"_t, Text(), u"sq-XK"_t, true, V::allow},
        {"an acronym and a full stop", u"PDF."_t, Text(), u"sq"_t, true, V::allow},
        {"a short name", u"Alt"_t, Text(), u"sq_AL"_t, true, V::allow},
        {"a name while produced waits", u"Enter"_t, Text(), u"sq"_t, false, V::waitForMore},
        {"a lowercase unknown word alone", u"firefox"_t, Text(), u"sq"_t, true, V::reject},
        {"an English marker word with a capital", u"The"_t, Text(), u"sq"_t, true, V::reject},
        {"a name in another script", u("\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"), Text(), u"sq"_t,
         true, V::reject},
        // One small word and a name.
        {"e and a name", u"e Nautilus"_t, Text(), u"sq"_t, true, V::allow},
        {"me and a name", u"me Firefox"_t, Text(), u"sq"_t, true, V::allow},
        {"nga and a name", u"nga Microsoft"_t, Text(), u"sq"_t, true, V::allow},
        {"a name with its ending", u"Nautilus-it"_t, Text(), u"sq"_t, true, V::allow},
        {"an ending with ë, decomposed", u("USB-ne\xCC\x88"), Text(), u"sq"_t, true, V::allow},
        {"a name with an ending Albanian has not", u"Nautilus-xyz"_t, Text(), u"sq"_t, true, V::reject},
        // Loanwords with an Albanian ending.
        {"cookie-t", u"cookie-t prej shfletuesit"_t, Text(), u"sq"_t, true, V::allow},
        {"email-in", u"email-in tuaj"_t, Text(), u"sq"_t, true, V::allow},
        {"link-un", u"link-un e faqes"_t, Text(), u"sq"_t, true, V::allow},
        {"no English word before the ending", u"cookxe-t prej shfletuesit"_t, Text(), u"sq"_t, true,
         V::reject},
        {"no Albanian ending", u"cookie-xy prej shfletuesit"_t, Text(), u"sq"_t, true, V::reject},
        {"no ending at all", u"cookie prej shfletuesit"_t, Text(), u"sq"_t, true, V::reject},
        // Code in capitals is no acronym, English with a capital first word no name.
        {"a keyword after a word", u"mbi SELECT"_t, Text(), u"sq"_t, true, V::reject},
        {"a query", u"SELECT * FROM users"_t, Text(), u"sq"_t, true, V::reject},
        {"a keyword alone", u"SELECT"_t, Text(), u"sq"_t, true, V::reject},
        {"a four-letter word of English in capitals", u"mbi FROM"_t, Text(), u"sq"_t, true, V::reject},
        {"digits are no word either way", u"me 2 Firefox"_t, Text(), u"sq"_t, true, V::allow},
        {"a short acronym English knows in small letters", u"PIN-in e"_t, Text(), u"sq"_t, true, V::allow},
        {"English with a capital", u"We do a lot"_t, Text(), u"sq"_t, true, V::reject},
        {"a name, then a word English does not know", u"Nautilus ka"_t, Text(), u"sq"_t, true, V::allow},
    };
    // Only "a name while produced waits" is not final, and it gets waitForMore where the final
    // Nautilus row gets allow. The digit in "me 2 Firefox" is skipped, leaving me beside a name.
    for (const auto& c : cases) run(c);
}

// Capitals that are English words in small letters are acronyms alone and code beside a sign of
// code; a capitalised English word alone is English unless the typed text ends where a name goes;
// names and loanwords take endings after heads either dictionary knows; digits are no foreign word.
TEST(LanguageVerdict, AlbanianAcronymsEnglishCapitalsAndNumbers) {
    // English entries are in small letters, so GRUB, TIFF, BIOS and CUPS are English only in that
    // form. Albanian lists Linux, server and Are to test heads and capitals that the Albanian side
    // knows.
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t,
          {u"dhe"_t, u"te"_t, u"programit"_t, u"serveri"_t, u"Linux"_t, u"server"_t, u"libri"_t, u"i"_t,
           u"do"_t, u"Are"_t}},
         {u"en-US"_t,
          {u"grub"_t, u"tiff"_t, u"bios"_t, u"cup"_t, u"cups"_t, u"null"_t, u"select"_t, u"this"_t, u"if"_t,
           u"create"_t, u"word"_t, u"drive"_t, u"server"_t, u"touch"_t, u"pad"_t, u"do"_t, u"i"_t, u"we"_t,
           u"are"_t, u"a"_t}}});
    // Rows with this prefix end where no name fits, so a capitalised English word after it is
    // judged as English. Rows whose prefixes end on a verb of clicking, pressing, needing or
    // using, or on a preposition, end where a name goes.
    const Text after = u"Skedari nuk u gjet "_t;  // no place for a name
    // An acronym that English knows in small letters passes alone, with an ending or after a word.
    // Beside = a three-letter one passes (CUP) but a four-letter one rejects (CUPS), unless
    // English lacks the word (UEFI). A star, semicolon, call or empty parentheses mark code. A
    // remark in parentheses does not, and a second keyword rejects where a second acronym does
    // not.
    const VerdictCase cases[] = {
        // Acronyms that are English words in small letters.
        {"a long acronym alone", u"GRUB"_t, u"Zgjidhni "_t, u"sq"_t, true, V::allow},
        {"a long acronym with its ending", u"BIOS-in"_t, u"P\u00EBrdit\u00EBsoni "_t, u"sq"_t, true,
         V::allow},
        {"a long acronym after a word", u"dhe TIFF"_t, after, u"sq-XK"_t, true, V::allow},
        {"three letters beside a sign", u"dhe CUP = 1"_t, after, u"sq"_t, true, V::allow},
        {"four letters beside a sign", u"dhe CUPS = 1"_t, after, u"sq"_t, true, V::reject},
        {"four letters English lacks beside a sign", u"dhe UEFI = 1"_t, after, u"sq"_t, true, V::allow},
        {"beside a star", u"dhe GRUB *"_t, after, u"sq"_t, true, V::reject},
        {"beside a semicolon", u"dhe GRUB;"_t, after, u"sq"_t, true, V::reject},
        {"beside the parentheses of a call", u"dhe GRUB(1"_t, after, u"sq"_t, true, V::reject},
        {"beside empty parentheses", u"dhe GRUB ()"_t, after, u"sq"_t, true, V::reject},
        {"in a remark in parentheses", u"dhe (GRUB) 1"_t, after, u"sq"_t, true, V::allow},
        {"beside a second keyword", u"GRUB dhe NULL"_t, after, u"sq"_t, true, V::reject},
        {"beside a second acronym", u"GRUB dhe TIFF"_t, after, u"sq"_t, true, V::allow},
        {"a keyword of a query alone", u"SELECT"_t, u"Shtypni butonin "_t, u"sq"_t, true, V::reject},
        // One capitalised word the English dictionary knows.
        {"this", u"This"_t, after, u"sq"_t, true, V::reject},
        {"this while produced", u"This"_t, after, u"sq"_t, false, V::waitForMore},
        {"this even where a name goes", u"This"_t, u"Shtypni tastin "_t, u"sq"_t, true, V::reject},
        {"if", u"If."_t, after, u"sq_AL"_t, true, V::reject},
        {"a word the Albanian dictionary knows with a capital", u"Are"_t, after, u"sq"_t, true, V::reject},
        {"an Albanian word", u"Do"_t, after, u"sq"_t, true, V::allow},
        {"a verb", u"Create"_t, after, u"sq"_t, true, V::reject},
        {"a verb after a button", u"Create"_t, u"Klikoni butonin "_t, u"sq"_t, true, V::allow},
        {"a verb after a button and a comma", u"Create"_t, u"Klikoni butonin, "_t, u"sq"_t, true, V::reject},
        {"a name after a verb of clicking", u"Create"_t, u"Klikoni "_t, u"sq"_t, true, V::allow},
        {"after a verb of pressing", u"Word"_t, u"P\u00EBr t\u00EB dal\u00EB shtypni "_t, u"sq"_t, true,
         V::allow},
        {"after a verb of needing", u"Word"_t, u"Programi k\u00EBrkon "_t, u"sq"_t, true, V::allow},
        {"after a verb of using", u"Word"_t, u"Un\u00EB p\u00EBrdor "_t, u"sq"_t, true, V::allow},
        {"after a decomposed verb", u"Word"_t, u("Une\xCC\x88 pe\xCC\x88rdor "), u"sq"_t, true, V::allow},
        {"after a verb and a comma", u"Word"_t, u"Instaloni, "_t, u"sq"_t, true, V::reject},
        {"a function word after a verb", u"This"_t, u"Shtypni "_t, u"sq"_t, true, V::reject},
        {"a name after a preposition", u"Word"_t, u"Ruajeni dokumentin n\u00EB "_t, u"sq"_t, true, V::allow},
        {"a name after a decomposed preposition", u"Word"_t, u("Ruajeni dokumentin ne\xCC\x88 "), u"sq"_t,
         true, V::allow},
        {"a name after a name", u"Drive"_t, u"Ruajeni n\u00EB Google "_t, u"sq"_t, true, V::allow},
        {"a capitalised first word is no name", u"Drive"_t, u"Google "_t, u"sq"_t, true, V::reject},
        {"nor one after a full stop", u"Drive"_t, u"Mbyllni. Google "_t, u"sq"_t, true, V::reject},
        {"a name after a name and dhe", u"Word"_t, u"Hapni Writer dhe "_t, u"sq"_t, true, V::allow},
        {"dhe after a word", u"Word"_t, u"Hapni dosjen dhe "_t, u"sq"_t, true, V::reject},
        {"the word being typed is no whole word", u"Word"_t, u"Ruajeni dokumentin n\u00EB Wo"_t, u"sq"_t,
         true, V::allow},
        {"typed after no place for a name", u"Create"_t, u"Skedari nuk u gjet Cr"_t, u"sq"_t, true,
         V::reject},
        {"a name English does not know", u"Firefox"_t, after, u"sq"_t, true, V::allow},
        // Endings after heads a dictionary knows, and loanwords joined of two English words.
        {"a name the Albanian dictionary knows", u"Linux-in"_t, after, u"sq"_t, true, V::allow},
        {"a word both dictionaries know", u"server-in"_t, after, u"sq"_t, true, V::allow},
        {"an Albanian word", u"libri-in"_t, after, u"sq"_t, true, V::reject},
        {"an Albanian word English knows too", u"do-in"_t, after, u"sq"_t, true, V::reject},
        {"two English words joined", u"touchpad-in"_t, after, u"sq"_t, true, V::allow},
        {"no English words joined", u"touchxad-in"_t, after, u"sq"_t, true, V::reject},
        {"an article before a name", u"i Firefox"_t, after, u"sq"_t, true, V::allow},
        {"a name before a word English knows", u"Firefox do"_t, after, u"sq"_t, true, V::allow},
        {"an English word with a capital before one", u"We do"_t, after, u"sq"_t, true, V::reject},
        // Numbers and names with digits.
        {"a version number", u"1.0 te programit"_t, after, u"sq"_t, true, V::allow},
        {"a decimal comma", u"2,5 te programit"_t, after, u"sq"_t, true, V::allow},
        {"a name with a digit", u"IPv6 te serveri"_t, after, u"sq"_t, true, V::allow},
        {"a name with a digit alone", u"IPv6"_t, u"P\u00EBrdorni adres\u00EBn "_t, u"sq"_t, true, V::allow},
        {"a small letter and a digit", u"v2 te programit"_t, after, u"sq"_t, true, V::allow},
        {"an emoji beside them", u("IPv6 \xF0\x9F\x99\x82 te serveri"), after, u"sq"_t, true, V::allow},
        // Long texts: many acronyms and one keyword at the end, a long head before an ending.
        {"many acronyms", repeatedText("GRUB dhe ", 4000) + u"TIFF"_t, after, u"sq"_t, true, V::allow},
        {"many acronyms and a keyword", repeatedText("GRUB dhe ", 4000) + u"NULL"_t, after, u"sq"_t, true,
         V::reject},
        {"a long head", repeatedText("touch", 4000) + u"-in"_t, after, u"sq"_t, true, V::reject},
    };
    // A comma or full stop breaks the place for a name: "Create" passes after "Klikoni butonin "
    // but not after "Klikoni butonin, ". Numbers and names with digits are no foreign word. The
    // long rows run to tens of thousands of characters, and the trailing NULL alone turns allow
    // into reject.
    for (const auto& c : cases) run(c);
}

// "them", "do" and "me" are Albanian words too; in an English text they are English.
TEST(LanguageVerdict, EnglishWordsAreNoEvidenceAgainstEnglish) {
    // Only English is installed, and it also lists jam, mire and sot. So the rows show that words
    // English knows are not enough when none of them is English.
    ScopedFakeDictionary dictionary({{u"en-US"_t,
                                      {u"either"_t, u"burned"_t, u"them"_t, u"or"_t, u"do"_t, u"me"_t, u"a"_t,
                                       u"favor"_t, u"jam"_t, u"mire"_t, u"sot"_t}}});
    // Under en, one word English lacks among English words, or a letter English lacks, still
    // rejects the text.
    const VerdictCase cases[] = {
        {"them among english words", u"either burned them or"_t, Text(), u"en"_t, true, V::allow},
        {"two common words among english ones", u"do me a favor"_t, Text(), u"en-US"_t, true, V::allow},
        {"them with a region", u"either burned them or"_t, Text(), u"en_GB"_t, true, V::allow},
        // Albanian stays Albanian.
        {"albanian words english knows, with no english word", u"jam mire sot"_t, Text(), u"en"_t, true,
         V::reject},
        {"an albanian word english does not know", u"faleminderit them or"_t, Text(), u"en"_t, true,
         V::reject},
        {"an albanian letter", u("either burned them t\xC3\xAB"), Text(), u"en"_t, true, V::reject},
    };
    for (const auto& c : cases) run(c);
}

TEST(LanguageVerdict, EnglishAndOtherExpectedLanguages) {
    ScopedNoDictionary noDictionary;
    // Under en, Albanian words reject even while produced. Two points of Albanian evidence reject
    // a final text unless English markers come with them: "ne je with the" passes, while "ne je"
    // alone rejects when final and waits while produced. Under de with no dictionary, a lone word
    // waits while produced and rejects when final.
    const VerdictCase cases[] = {
        {"plain english", u"the meeting went well"_t, Text(), u"en"_t, true, V::allow},
        {"upper-case code", u"the meeting went well"_t, Text(), u"EN"_t, true, V::allow},
        {"albanian with en", u"faleminderit shume"_t, Text(), u"en"_t, true, V::reject},
        {"albanian with en still being produced", u"faleminderit shume"_t, Text(), u"en"_t, false, V::reject},
        {"evidence 2 with an english hypothesis", u"ne je with the"_t, Text(), u"en"_t, true, V::allow},
        {"evidence 2 and no hypothesis", u"ne je"_t, Text(), u"en"_t, true, V::reject},
        {"evidence 2 and no hypothesis, produced", u"ne je"_t, Text(), u"en"_t, false, V::waitForMore},
        {"regional en takes the shortcut", u"the meeting went well"_t, Text(), u"en-us"_t, true, V::allow},
        {"regional en with an underscore", u"the meeting went well"_t, Text(), u"en_GB"_t, true, V::allow},
        {"regional en in capitals", u"the meeting went well"_t, Text(), u"EN-gb"_t, true, V::allow},
        {"regional en, albanian words", u"faleminderit shume"_t, Text(), u"en-US"_t, true, V::reject},
        {"a longer code is not english", u"the meeting went well"_t, Text(), u"eng"_t, true, V::reject},
        {"regional en matches the english hypothesis", u"thank you for the help"_t, Text(), u"en-US"_t, true,
         V::allow},
        {"german sentence", u"guten Tag"_t, Text(), u"de"_t, true, V::reject},
        {"english sentence with de", u"see you with the team"_t, Text(), u"de"_t, false, V::reject},
        {"german word without a dictionary", u"Tag"_t, Text(), u"de"_t, true, V::reject},
        {"one token while produced", u"Tag"_t, Text(), u"de"_t, false, V::waitForMore},
    };
    // The tags en-us, en_GB and EN-gb take the same path as en, but eng does not.
    for (const auto& c : cases) run(c);
}

TEST(LanguageVerdict, SingleWordPassesThroughTheDictionary) {
    // German and Russian each hold one word, and fr has no entry, so any word under fr is
    // rejected.
    ScopedFakeDictionary dictionary({{u"de"_t, {u"Tag"_t}}, {u"ru"_t, {u("\xD0\xBC\xD0\xB8\xD1\x80")}}});
    // Leading blanks and trailing punctuation are dropped before the lookup, while a hyphen splits
    // Tag-Tag into two runs, which is no single word.
    const VerdictCase cases[] = {
        {"known german word", u"Tag!"_t, Text(), u"de"_t, true, V::allow},
        {"known word, upper-case code", u" Tag"_t, Text(), u"DE"_t, true, V::allow},
        {"unknown german word", u"Tagx"_t, Text(), u"de"_t, true, V::reject},
        {"two runs are not one word", u"Tag-Tag"_t, Text(), u"de"_t, true, V::reject},
        {"known russian word", u("\xD0\xBC\xD0\xB8\xD1\x80"), Text(), u"ru"_t, true, V::allow},
        {"no dictionary for fr", u"Tag"_t, Text(), u"fr"_t, true, V::reject},
    };
    // Lookups are recorded in order, so front() holds the one made for "Tag!", the first row, with
    // its "!" dropped.
    for (const auto& c : cases) run(c);
    // The run is asked as written, with the lowercased code.
    EXPECT_EQ(dictionary.provider().lookups.front(), std::make_pair(u"Tag"_t, u"de"_t));
}

TEST(LanguageVerdict, WithoutExpectedLanguage) {
    ScopedNoDictionary noDictionary;
    // With nothing pinned, the language comes from the prefix. "Hi there" decides nothing, so any
    // Latin text passes. An English prefix rejects Albanian, and an Albanian prefix rejects
    // English even while produced.
    const VerdictCase cases[] = {
        {"short latin prefix says nothing", u"xyz qwerty"_t, u"Hi there"_t, none, true, V::allow},
        {"albanian after a short neutral prefix", u"faleminderit shume"_t, u"Hi there"_t, none, true,
         V::allow},
        {"english prefix is detected", u"faleminderit shume"_t, u"Thank you for the help, "_t, none, true,
         V::reject},
        {"albanian prefix is detected", u"thank you for the help"_t, u"Pershendetje, si je "_t, none, false,
         V::reject},
        {"albanian prefix, albanian suggestion", u"mire faleminderit"_t, u"Pershendetje, si je "_t, none,
         true, V::allow},
        // A new sentence: the word being typed leaning the other way is judged by neither; with
        // nothing typed of the sentence, the earlier ones judge what starts it.
        {"a new sentence leaning the other way", u"That"_t, u"Faleminderit shume per ndihmen. Tha"_t, none,
         true, V::allow},
        {"nothing typed of the new sentence", u"This"_t, u"Faleminderit shume per ndihmen. "_t, none, true,
         V::reject},
        {"both alike in the sentence being typed", u"thank you for the help"_t,
         u"Faleminderit shume per ndihmen. Please ku j"_t, none, true, V::allow},
    };
    // All rows run without a dictionary, so detection rests on word lists alone.
    for (const auto& c : cases) run(c);
}

// Under "sq": words in capitals that are code or shouted English, and names one after another.
TEST(LanguageVerdict, AlbanianCapitalsAndNamePhrases) {
    // Albanian lists LIMIT in capitals, so the "LIMIT 10" row shows a keyword rejected even when
    // written as the Albanian entry.
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t, {u"dhe"_t, u"e"_t, u"i"_t, u"LIMIT"_t}},
         {u"en-US"_t,
          {u"active"_t, u"begin"_t, u"grub"_t, u"limit"_t, u"path"_t, u"smart"_t, u"transaction"_t,
           u"warning"_t, u"work"_t, u"When"_t, u"Drive"_t, u"Firefox"_t, u"Google"_t, u"Mozilla"_t, u"drive"_t}}});
    const Text after = u"Skedari nuk u gjet "_t;  // no place for a name
    // Hapni ends on a verb with nothing of a name typed yet, the shape the "none being typed" row
    // needs.
    const Text verb = u"Hapni "_t;
    // Two English words in capitals next to each other reject, while one alone or two apart pass.
    // Shouted English passes up to ACTIVE's six letters, and WARNING's seven reject. += and ==
    // mark code but a plain = does not, and an identifier such as MAX_PATH rejects where PATH
    // alone passes.
    const VerdictCase cases[] = {
        {"two English words in capitals", u"e BEGIN TRANSACTION"_t, after, u"sq"_t, true, V::reject},
        {"two short ones", u"e BEGIN WORK"_t, after, u"sq"_t, true, V::reject},
        {"one of them", u"e BEGIN"_t, after, u"sq"_t, true, V::allow},
        {"two apart", u"GRUB dhe SMART"_t, after, u"sq"_t, true, V::allow},
        {"shouted past an acronym's length", u"WARNING"_t, after, u"sq"_t, true, V::reject},
        {"at an acronym's length", u"ACTIVE"_t, after, u"sq"_t, true, V::allow},
        {"and shorter", u"SMART"_t, after, u"sq"_t, true, V::allow},
        {"an identifier", u"i MAX_PATH"_t, after, u"sq"_t, true, V::reject},
        {"its part alone", u"i PATH"_t, after, u"sq"_t, true, V::allow},
        {"an acronym beside an operator", u"i CFLAGS += -O2"_t, after, u"sq"_t, true, V::reject},
        {"beside a comparison", u"dhe UEFI == 1"_t, after, u"sq"_t, true, V::reject},
        {"beside a plain equals sign", u"dhe UEFI = 1"_t, after, u"sq"_t, true, V::allow},
        {"a keyword the Albanian dictionary knows", u"LIMIT 10"_t, after, u"sq"_t, true, V::reject},
        // Names one after another, each known as written, where a name goes.
        {"two names being typed after a verb", u"Mozilla Firefox"_t, u"Hapni Mozil"_t, u"sq"_t, true, V::allow},
        {"after a preposition", u"Google Drive"_t, u"Ruajeni n\u00EB Go"_t, u"sq"_t, true, V::allow},
        {"none being typed", u"Mozilla Firefox"_t, verb, u"sq"_t, true, V::reject},
        {"typed in small letters", u"mozilla Firefox"_t, u"Hapni mozil"_t, u"sq"_t, true, V::reject},
        {"where no name goes", u"Mozilla Firefox"_t, u"Skedari nuk u gjet Mozil"_t, u"sq"_t, true, V::reject},
        {"after a name", u"Google Drive"_t, u"Hapni Writer dhe Go"_t, u"sq"_t, true, V::reject},
        {"one unknown as written", u"Google Dirve"_t, u"Hapni Go"_t, u"sq"_t, true, V::reject},
        {"a name and a lowercase word", u"Google drive"_t, u"Hapni Go"_t, u"sq"_t, true, V::reject},
        {"a function word first", u"When Drive"_t, u"Hapni Wh"_t, u"sq"_t, true, V::reject},
    };
    // A name phrase passes only when the prefix ends partway into its first name, in the same
    // case, after a verb or preposition, and each name is known as written. "Hapni Mozil" before
    // "Mozilla Firefox" passes; "Hapni " alone does not.
    for (const auto& c : cases) run(c);
}

TEST(LanguageVerdict, EffectiveLanguage) {
    ScopedNoDictionary noDictionary;
    // pinned overrides detection, and language is the tag expected back, none where the prefix
    // settles nothing.
    struct Case {
        const char* name;
        Text prefix;
        std::optional<Text> pinned;
        std::optional<Text> language;
    };
    // Pinned tags come back lowercased whatever the text says. A single character more, "you for
    // je shume" against "you for je mire", moves the answer from none to sq. A second combining
    // mark after the diaeresis makes another character and removes the sq signal.
    const Case cases[] = {
        {"pinned is lowercased", u"Hello there"_t, u"SQ"_t, u"sq"_t},
        {"pinned wins over the text", u"Pershendetje, si je"_t, u"en-GB"_t, u"en-gb"_t},
        {"albanian body", u"Pershendetje, si je"_t, none, u"sq"_t},
        {"short english prefix", u"Hello ther"_t, none, none},
        {"two english markers", u"see you with the"_t, none, u"en"_t},
        {"the typed word tips the evidence", u"hello po vjen"_t, none, u"sq"_t},
        {"english body, albanian whole, short", u"you for je mire"_t, none, none},
        {"english body, albanian whole, long", u"you for je shume"_t, none, u"sq"_t},
        {"one english marker, long", u"Thank you so much indeed"_t, none, none},
        {"e with diaeresis", u("x\xC3\xAB je "), none, u"sq"_t},
        {"decomposed e with diaeresis", u("xe\xCC\x88 je "), none, u"sq"_t},
        {"capital C with cedilla", u("X\xC3\x87 je "), none, u"sq"_t},
        {"another mark makes another character", u("xe\xCC\x88\xCC\x81 je "), none, none},
        {"no diaeresis", u"xe je "_t, none, none},
        {"empty", Text(), none, none},
        // The sentence being typed first; the earlier ones where it shows nothing of either.
        {"english, then albanian", u"Please send it with your team. Faleminderit shume per n"_t, none,
         u"sq"_t},
        {"albanian, then english", u"Faleminderit shume per ndihmen. Please send it with your t"_t, none,
         u"en"_t},
        {"one word of the new sentence", u"Faleminderit shume per ndihmen. Sorry ab"_t, none, u"en"_t},
        {"both alike in it", u"Faleminderit shume per ndihmen. Please ku j"_t, none, none},
        {"nothing typed of it", u"Faleminderit shume per ndihmen. "_t, none, u"sq"_t},
        {"only the word being typed", u"Faleminderit shume per ndihmen. Tha"_t, none, u"sq"_t},
        {"after a line break", u"Faleminderit shume per ndihmen\nPlease send it with your t"_t, none,
         u"en"_t},
        {"after an emoji and a capital", u("Faleminderit shume \xF0\x9F\x99\x8F Please send it with your t"),
         none, u"en"_t},
        {"an emoji and a small letter", u("Faleminderit shume \xF0\x9F\x99\x8F please send it with your t"),
         none, u"sq"_t},
        {"a full stop with no blank", u"Faleminderit shume per ndihmen.Please send it with your t"_t, none,
         u"sq"_t},
    };
    // A line break, or an emoji followed by a capital, starts a new sentence that decides. A full
    // stop with no blank, or an emoji before a small letter, does not, so the earlier Albanian
    // decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveLanguage(c.prefix, c.pinned), c.language);
    }
}

TEST(LanguageVerdict, CompletionLanguageFallsBackToTheEndOfTheContext) {
    ScopedNoDictionary noDictionary;
    const Text albanian = u"Pershendetje, si je? "_t;
    const Text filler = repeatedText("x ", 700);  // 1400 characters
    // A pinned tag wins and is lowercased, whatever the prefix and context say.
    EXPECT_EQ(completionLanguage(u"Hi"_t, u"Whatever"_t, u"DE"_t), u"de"_t);
    // A prefix with its own English evidence decides before the context is consulted.
    EXPECT_EQ(completionLanguage(u"see you with the"_t, albanian, none), u"en"_t);
    // A prefix with no evidence falls back to the context, and an empty context gives none.
    EXPECT_EQ(completionLanguage(u"Hi"_t, albanian, none), u"sq"_t);
    EXPECT_EQ(completionLanguage(u"Hi"_t, Text(), none), none);
    // Albanian followed by 1400 characters of filler gives none, while filler then Albanian gives
    // sq, so only the end of the context is read.
    EXPECT_EQ(completionLanguage(u"Hi"_t, albanian + filler, none), none);
    EXPECT_EQ(completionLanguage(u"Hi"_t, filler + albanian, none), u"sq"_t);
}

TEST(LanguageVerdict, LanguageSampleForContinuation) {
    const Text longPrefix = repeatedText("abcdefghij", 9) + u" "_t;  // 91 characters
    struct Case {
        const char* name;
        Text suggestion;
        Text prefix;
        Text sample;
    };
    // A suggestion that starts with a blank or punctuation is sampled alone. One that finishes a
    // partial word takes only that word, so "go" and "ing" give "going". A word after a blank, or
    // a text mostly of digits, takes the prefix, so "Room" and "12345 abcd" join with no blank.
    const Case cases[] = {
        {"mostly numbers take the prefix", u"2 pm"_t, u"See you at "_t, u"See you at 2 pm"_t},
        {"new word stays alone", u" tomorrow"_t, u"See you"_t, u" tomorrow"_t},
        {"completion takes the partial word", u"ing"_t, u"I am go"_t, u"going"_t},
        {"word after a space takes the prefix", u"tomorrow"_t, u"See you "_t, u"See you tomorrow"_t},
        {"number with four letters and no partial word", u"12345 abcd"_t, u"Room "_t, u"Room 12345 abcd"_t},
        {"number with four letters after a word", u"12345 abcd"_t, u"Room"_t, u"Room12345 abcd"_t},
        {"punctuation first", u", and"_t, u"Yes"_t, u", and"_t},
        {"empty", Text(), u"Yes"_t, Text()},
        {"only the last 80 characters", u"5"_t, longPrefix, Text(longPrefix, 11) + u"5"_t},
        {"roman numeral is a letter and a number", u(" \xE2\x85\xAB"), u"Chapter"_t,
         u("Chapter \xE2\x85\xAB")},
    };
    // For the 91-character prefix, Text(longPrefix, 11) keeps the characters from index 11 on, 91
    // − 11 = 80, the most the sample takes from the prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(languageSampleForContinuation(c.suggestion, c.prefix), c.sample);
    }
}

TEST(LanguageVerdict, AllowsAcceptance) {
    ScopedNoDictionary noDictionary;
    // A phrase completion is judged with its context, not as a fragment.
    EXPECT_TRUE(allowsAcceptance(u"ou there"_t, u"can y"_t, u"en"_t));
    // These bytes are the first half of privet above, so the script rule refuses them after the
    // Latin "Hello ".
    EXPECT_FALSE(allowsAcceptance(u("\xD0\xBF\xD1\x80\xD0\xB8"), u"Hello "_t, u"en"_t));
    // 'going' is one English token, which Albanian does not take.
    EXPECT_FALSE(allowsAcceptance(u"ing"_t, u"I am go"_t, u"sq"_t));
    // "cka me b" with "oj sot" is judged as whole words in context, so sq accepts it.
    EXPECT_TRUE(allowsAcceptance(u"oj sot"_t, u"cka me b"_t, u"sq"_t));
}

TEST(LanguageVerdict, LongAdversarialInputs) {
    ScopedNoDictionary noDictionary;
    // The inputs are 65536 blanks, 40000 characters of "a.", and "<" followed by 50000 x's.
    const Text spaces = repeatedText(" ", 65536);
    const Text dots = repeatedText("a.", 20000);
    const Text angle = u"<"_t + repeatedText("x", 50000);
    EXPECT_EQ(languageVerdict(dots, spaces, none, true), V::allow);
    EXPECT_EQ(languageVerdict(dots, spaces, u"en"_t, true), V::allow);
    // 30000 copies of the one-letter word e under sq are allowed when final.
    EXPECT_EQ(languageVerdict(repeatedText("e ", 30000), Text(), u"sq"_t, true), V::allow);
    // A prefix of "<" and a long run yields no language, so an unpinned Latin word passes.
    EXPECT_EQ(languageVerdict(u"hello"_t, angle, none, true), V::allow);
    // 80000 characters of the English marker "the" after a 64000-character Albanian prefix are
    // rejected.
    EXPECT_EQ(languageVerdict(repeatedText("the ", 20000), repeatedText("po vjen ", 8000), none, true),
              V::reject);
    EXPECT_EQ(effectiveLanguage(angle, none), none);
    // Even from 65536 blanks, the sample keeps only the last 80 prefix characters before the
    // suggestion.
    EXPECT_EQ(languageSampleForContinuation(u"1"_t, spaces), repeatedText(" ", 80) + u"1"_t);
}

// Words repeated back to back count once per occurrence, whether alternating with others or not,
// on short texts and on long hostile ones alike.
TEST(LanguageVerdict, RepeatedWordsCountEveryTime) {
    ScopedNoDictionary noDictionary;
    struct Case {
        const char* name;
        Text prefix;
        std::optional<Text> language;
    };
    // "je je je" reaches sq but "je je" does not, so each repeat adds once more. "the the" is
    // already en, and markers around one common word keep en.
    const Case detected[] = {
        {"one marker twice", u"the the "_t, u"en"_t},
        {"one common word three times", u"je je je "_t, u"sq"_t},
        {"one common word twice", u"je je "_t, none},
        {"markers around a common word", u"the je the "_t, u"en"_t},
        {"common words around a marker", u"je the je "_t, none},
        {"a strong word after a repeat", u"je je qysh "_t, u"sq"_t},
        {"one-letter words", repeatedText(":a", 32768), none},
        {"a common word repeated", repeatedText(":je", 4000) + u" "_t, u"sq"_t},
        {"a marker repeated", repeatedText(":the", 4000) + u" "_t, u"en"_t},
        {"a repeat ended by a marker", repeatedText(":a", 8000) + u" the"_t, none},
    };
    for (const auto& c : detected) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveLanguage(c.prefix, none), c.language);
    }
    // Under sq, a long run of one-letter words rejects when final and waits while produced; under
    // en it passes. A repeated common word under en rejects even with English words after it,
    // while one occurrence does not.
    const VerdictCase verdicts[] = {
        {"one-letter words under sq", repeatedText(":a", 30000), Text(), u"sq"_t, true, V::reject},
        {"one-letter words under en", repeatedText(":a", 30000), Text(), u"en"_t, true, V::allow},
        {"one-letter words while produced", repeatedText(":a", 30000), Text(), u"sq"_t, false,
         V::waitForMore},
        {"a common word repeated under en", u"je je je with the"_t, Text(), u"en"_t, true, V::reject},
        {"one common word under en", u"je with the"_t, Text(), u"en"_t, true, V::allow},
        {"a repeated common word under sq", u"je je"_t, Text(), u"sq"_t, false, V::allow},
        {"a long albanian repeat after an english prefix", repeatedText("je ", 20000),
         u"Thank you for the help, "_t, none, true, V::reject},
    };
    for (const auto& c : verdicts) run(c);
}

TEST(LanguageCodesMatch, Cases) {
    struct Case {
        Text lhs;
        Text rhs;
        bool expected;
    };
    // Codes match when their language parts agree after lowercasing, with either separator and any
    // region or script subtags. eng and en do not match in either order.
    const Case cases[] = {
        {u"en"_t, u"en-gb"_t, true},    {u"pt-br"_t, u"pt"_t, true},      {u"sq"_t, u"sq"_t, true},
        {u"en-us"_t, u"en-gb"_t, true}, {u"en"_t, u"EN"_t, true},         {u"en_us"_t, u"en"_t, true},
        {u"sq"_t, u"SQ_xk"_t, true},    {u"sq-xk"_t, u"en"_t, false},     {u"eng"_t, u"en"_t, false},
        {u"en"_t, u"eng"_t, false},     {u"zh-hant-tw"_t, u"zh"_t, true},
    };
    for (const auto& c : cases) {
        // The trace shows both codes, since either side may carry the region.
        SCOPED_TRACE(text::toUtf8(c.lhs) + " / " + text::toUtf8(c.rhs));
        EXPECT_EQ(languageCodesMatch(c.lhs, c.rhs), c.expected);
    }
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
