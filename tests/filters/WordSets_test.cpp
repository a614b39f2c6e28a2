/*
 * Checks the Albanian word sets and helpers the suggestion filters use: how the Kosovo lexicon,
 * strong-word and common-word sets overlap, that every entry is stored folded, how lexicon lookup
 * folds its input, how text splits into folded language tokens, and how a language code maps to an
 * English language name.
 */
#include "filters/WordSets.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>


namespace jorvalen {
namespace {

using namespace SuggestionFilters;
using List = std::vector<Text>;

// Collects the lexicon words missing from the strong set and sorts them, so the comparison holds
// whatever order the set iterates in; exactly per and shkruj are expected, and per must still be
// in the common set.
TEST(AlbanianWordSets, OverlapsTheEvidenceCountReliesOn) {
    EXPECT_TRUE(albanianCommonWords().count(u"per"_t));
    EXPECT_TRUE(albanianStrongWords().count(u"kemi"_t) && albanianCommonWords().count(u"kemi"_t));
    List notStrong;
    for (const Text& word : KosovoAlbanianLexicon::words()) {
        if (!albanianStrongWords().count(word)) notStrong.push_back(word);
    }
    std::sort(notStrong.begin(), notStrong.end());
    EXPECT_EQ(notStrong, (List{u"per"_t, u"shkruj"_t}));
}

// Each entry of all four sets must be non-empty and unchanged by foldedAlbanian, the form that
// folded input is compared against.
TEST(AlbanianWordSets, EveryEntryIsInFoldedForm) {
    for (const TextSet* set : {&KosovoAlbanianLexicon::words(), &albanianStrongWords(), &albanianCommonWords(),
                               &albanianIncompleteParticles()}) {
        for (const Text& word : *set) {
            SCOPED_TRACE(text::toUtf8(word));
            EXPECT_EQ(foldedAlbanian(word), word);
            EXPECT_FALSE(word.isEmpty());
        }
    }
}

// The cases show contains folding case and diacritics, composed or decomposed, yet rejecting a
// leading space, a trailing comma and a two-word phrase; the last check keeps shkruj out of the
// strong set even after folding.
TEST(KosovoAlbanianLexicon, ContainsFoldsButDoesNotTrim) {
    struct Case {
        Text word;
        bool expected;
    };
    const Case cases[] = {
        {u""_t, false},      {u"PËR"_t, true},     {u"Qysh"_t, true},   {u"QYSH"_t, true},
        {u"qysh,"_t, false}, {u" qysh"_t, false},  {u"shkruj"_t, true}, {u"Çka"_t, true},
        {u"qysh tash"_t, false}, {u"pe\u0308r"_t, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.word));
        EXPECT_EQ(KosovoAlbanianLexicon::contains(c.word), c.expected);
    }
    EXPECT_FALSE(albanianStrongWords().count(foldedAlbanian(u"shkruj"_t)));
}

// Tokens are runs of letters, lower-cased and folded; digits, emoji, spaces, hyphens and
// apostrophes act as separators, so e2e gives two tokens, 123 456 gives none, and Cyrillic stays
// as lower-case letters.
TEST(LanguageTokens, Cases) {
    struct Case {
        Text input;
        List expected;
    };
    const Case cases[] = {
        {u""_t, {}},
        {u"123 456"_t, {}},
        {u"!!"_t, {}},
        {u"Mirë-dita"_t, {u"mire"_t, u"dita"_t}},
        {u"Çfarë po bën?"_t, {u"cfare"_t, u"po"_t, u"ben"_t}},
        {u"don't"_t, {u"don"_t, u"t"_t}},
        {u"e2e"_t, {u"e"_t, u"e"_t}},
        {u"Tash 😀 QYSH\njom"_t, {u"tash"_t, u"qysh"_t, u"jom"_t}},
        {u"Привет, мир"_t, {u"привет"_t, u"мир"_t}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.input));
        EXPECT_EQ(languageTokens(c.input), c.expected);
    }
}

// Only the part before the first hyphen or underscore is read, in any case; a space is no
// separator, so en US and a leading space give nothing, as do three-letter codes, auto, empty and
// absent codes, and codes such as no, el or bg that have no name here.
TEST(LanguageName, Cases) {
    using Name = std::optional<Text>;
    struct Case {
        std::optional<Text> code;
        Name expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u"auto"_t, std::nullopt},
        {u"NB"_t, u"Norwegian"_t},
        {u"SQ"_t, u"Albanian"_t},
        {u"en"_t, u"English"_t},
        {u"uk"_t, u"Ukrainian"_t},
        {u" en"_t, std::nullopt},
        {u"no"_t, std::nullopt},
        {u"el"_t, std::nullopt},
        {u"he"_t, std::nullopt},
        {u"bg"_t, std::nullopt},
        {u"mk"_t, std::nullopt},
        {u""_t, std::nullopt},
        {u"ZH"_t, u"Chinese"_t},
        {u"ko"_t, u"Korean"_t},
        {u"pt"_t, u"Portuguese"_t},
        // A tag is its language, whatever its region and separator.
        {u"sq_AL"_t, u"Albanian"_t},
        {u"sq-XK"_t, u"Albanian"_t},
        {u"SQ-al"_t, u"Albanian"_t},
        {u"en-US"_t, u"English"_t},
        {u"EN_gb"_t, u"English"_t},
        {u"ru-RU"_t, u"Russian"_t},
        {u"zh-Hant-TW"_t, u"Chinese"_t},
        {u"pt_BR"_t, u"Portuguese"_t},
        // Only the language before the first separator counts.
        {u"eng"_t, std::nullopt},
        {u"eng-US"_t, std::nullopt},
        {u"-en"_t, std::nullopt},
        {u"en US"_t, std::nullopt},
        {u"bg-BG"_t, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? text::toUtf8(*c.code) : "none");
        EXPECT_EQ(languageName(c.code), c.expected);
    }
}

}  // namespace
}  // namespace jorvalen
