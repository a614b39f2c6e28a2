// A pinned language with a region ("en-US", "sq_AL") takes the path of its language, and plain
// Albanian that the dictionary knows is kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filters/LanguageVerdict.h"
#include "filters/SuggestionFilters.h"
#include "support/FakeDictionary.h"
#include "support/RealDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {
namespace {

using testing::ScopedNoDictionary;
using testing::u;

// One continuation at one caret, and what every tag of a language shows ("" for a rejection).
struct TagCase {
    const char* raw;
    const char* partial;
    const char* prefixTail;
    const char* shown;
};

void expectEveryTagShows(const TagCase& c, std::initializer_list<const char16_t*> tags) {
    for (const char16_t* tag : tags) {
        SCOPED_TRACE(std::string(c.raw) + " after " + c.prefixTail + " with " + text::toUtf8(Text(tag)));
        EXPECT_EQ(clean(u(c.raw), u(c.partial), u(c.prefixTail), Text(tag), 4), u(c.shown));
    }
}

constexpr std::initializer_list<const char16_t*> kEnglishTags = {u"en", u"en-US", u"en_GB", u"EN-gb",
                                                                 u"En_us"};
constexpr std::initializer_list<const char16_t*> kAlbanianTags = {u"sq", u"sq-XK", u"sq_AL", u"SQ-al",
                                                                  u"Sq_xk"};

using WithRealDictionary = testing::RealDictionaryTest;

TEST_F(WithRealDictionary, EnglishWithARegionKeepsWhatEnglishKeeps) {
    const TagCase cases[] = {
        {" will be there soon", "", "I ", "will be there soon"},
        {" meeting went well.", "", "I think the ", "meeting went well."},
        {"re and more", "sto", "I went to the sto", "re and more"},
        {" and i think so", "", "Yes", " and I think so"},
        // "them" is Albanian too, but an English word in an English text is no evidence against it.
        {" either burned them or", "", "Betsy had ", "either burned them or"},
        {" told them the news.", "", "He called his parents and ", "told them the news."},
        // A leading "a" that repeats the end of the typed word is a word of its own.
        {"a day early.", "", "I will send the agenda ", "a day early."},
        // Rejected alike.
        {" faleminderit shume", "", "Thanks ", ""},
        {" jam mire sot", "", "Hello, ", ""},
        {" blork and more", "", "I want ", ""},
        {" the cat", "qz", "I qz", ""},
    };
    for (const TagCase& c : cases) expectEveryTagShows(c, kEnglishTags);
}

// Albanian is shown as the model wrote it (no English "I", no cut article) or not at all.
TEST_F(WithRealDictionary, AlbanianWithARegionIsShownAsWritten) {
    const TagCase cases[] = {
        {" i", "", "Sajt aktualisht ", "i"},
        {" për t'i", "", "Shtypni butonin ", "për t'i"},
        {" e vizituar", "", "Kalo tek dosja pasuese ", "e vizituar"},
        // A particle that repeats the end of the typed word is a word of its own, not an echo.
        {"e vizituar", "", "Kalo tek dosja pasuese ", "e vizituar"},
        {"i ri shfaqet", "", "Butoni ", "i ri shfaqet"},
        {"së re ruhen", "", "Cilësimet e llogarisë ", "së re ruhen"},
        {"të gjesh një zgjidhje.", "", "Nuk është e lehtë ", "të gjesh një zgjidhje."},
        {"në katin e dytë.", "", "Takimi do të mbahet në zyrën tonë ", "në katin e dytë."},
        // Neither "arritëm" nor "aritëm" is known: not shown as "itëm", not at all.
        {"ritëm në majë", "ar", "Dielli doli pikërisht kur ar", ""},
        // Albanian doubles "të": the second one is no echo of the typed one.
        {"të dërgoj raportin", "", "Do të ", "të dërgoj raportin"},
        // Echoes are still cut: a whole typed word, or the typed part of the word.
        {"pasuese e vizituar", "", "Kalo tek dosja pasuese ", "e vizituar"},
        {"pasuese e vizituar", "pasu", "Kalo tek dosja pasu", "ese e vizituar"},
        {"do të dërgoj", "", "Unë do ", "të dërgoj"},
        // Read as an echo of "ë t", the cut would show "hjeshtë", a head the model never wrote.
        {"ë thjeshtë, me", "t", "Përdorni theksues më t", ""},
        // So would a cut that completes a word of the locale's dictionary ("thanks").
        {"ë thanks", "t", "Përdorni theksues më t", ""},
        {" i figurës", "", "Ngjyra ", "i figurës"},
        // Rejected alike.
        {" see you there", "", "Mirë, ", ""},
        {" dhe", "", "Shkova në treg ", ""},
    };
    for (const TagCase& c : cases) expectEveryTagShows(c, kAlbanianTags);
}

// Albanian without marker words: one word or several, each known to the dictionary.
TEST_F(WithRealDictionary, PlainAlbanianThroughTheDictionary) {
    const TagCase cases[] = {
        {" vogël", "", "Vlera më e ", "vogël"},
        {" objekteve", "", "Lëvizja midis ", "objekteve"},
        {" ka skaduar.", "", "Fjalëkalimi yt ", "ka skaduar."},
        {" skedarët e rinj", "", "Ruaj ", "skedarët e rinj"},
        // Decomposed letters meet the dictionary's composed words.
        {" vo\x67\x65\xCC\x88l", "", "Vlera më e ", "vo\x67\x65\xCC\x88l"},
        // One unknown word, alone or among known ones.
        {" vogxl", "", "Vlera më e ", ""},
        {" ka skadxuar.", "", "Fjalëkalimi yt ", ""},
        // English is still rejected before the dictionary is asked.
        {" thank you for the help", "", "Mirë, ", ""},
        // Names, acronyms with their endings and elisions are no foreign words.
        {" me Nautilus dhe zgjidhni", "", "Hapni dosjen ", "me Nautilus dhe zgjidhni"},
        {" PIN-in dhe shtypni", "", "Futni ", "PIN-in dhe shtypni"},
        {" CD-ve dhe DVD-ve", "", "Lexuesi i ", "CD-ve dhe DVD-ve"},
        {" Hewlett-Packard ka mbetur pa", "", "Printeri ", "Hewlett-Packard ka mbetur pa"},
        {" s’do hapet", "", "Skedari ", "s’do hapet"},
        // A misspelled word beside a name is still foreign, and so are words with a capital that
        // outnumber the words ("Esftathi" for "Efstathi").
        {" me Nautilus dhe zgjidxhni", "", "Hapni dosjen ", ""},
        {" Esftathi deh Svaa", "", "Boner, Shën ", ""},
        // The Albanian dictionary lists some English words: English made only of them is English.
        {" Be sure to", "", "Shkarkoni skedarin. ", ""},
        {" be sure to visit", "", "Mirë, ", ""},
        {" with Nautilus and", "", "Hapni dosjen ", ""},
    };
    for (const TagCase& c : cases) expectEveryTagShows(c, kAlbanianTags);
}

TEST(PinnedLanguages, WithoutADictionaryAlbanianNeedsItsMarkers) {
    ScopedNoDictionary noDictionary;
    const struct {
        const char* suggestion;
        LanguageVerdict verdict;
    } cases[] = {
        {"vogël", LanguageVerdict::reject},
        {"ka skaduar", LanguageVerdict::reject},
        {"qysh", LanguageVerdict::allow},
        {"po vjen", LanguageVerdict::allow},
    };
    for (const auto& c : cases) {
        for (const char16_t* tag : kAlbanianTags) {
            SCOPED_TRACE(std::string(c.suggestion) + " with " + text::toUtf8(Text(tag)));
            EXPECT_EQ(languageVerdict(u(c.suggestion), Text(), Text(tag), true), c.verdict);
        }
    }
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
