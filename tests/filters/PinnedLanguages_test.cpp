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
        // A repeat that reaches back past the typed blank ("n a") is no echo: the model's "an" stands.
        {"n analysis now", "a", "We can run a", "n analysis now"},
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
        // The pinned dictionary knows "arritëm": the doubled letter is kept, whatever the locale.
        {"ritëm në majë", "ar", "Dielli doli pikërisht kur ar", "ritëm në majë"},
        // Neither "arrxtëm" nor "axtëm" is known: not shown as "xtëm", not at all.
        {"rxtëm në majë", "ar", "Dielli doli pikërisht kur ar", ""},
        // A name being typed is cut into no dictionary word: "Google", not "Gogle".
        {"ogle Drive para", "Go", "Ruajeni dokumentin në Go", ""},
        // "pa" + "parashikuar" reads "paparashikuar" (unforeseen) or, cut, "parashikuar" (foreseen).
        {"parashikuar në animim", "pa", "Pjesë ikone e pa", ""},
        // Albanian doubles "të": the second one is no echo of the typed one.
        {"të dërgoj raportin", "", "Do të ", "të dërgoj raportin"},
        // Echoes are still cut: a whole typed word, or the typed part of the word.
        {"pasuese e vizituar", "", "Kalo tek dosja pasuese ", "e vizituar"},
        {"pasuese e vizituar", "pasu", "Kalo tek dosja pasu", "ese e vizituar"},
        {"do të dërgoj", "", "Unë do ", "të dërgoj"},
        // A repeat of "ë t" reaches back past the typed blank: no echo, the model's "të" stands.
        {"ë thjeshtë, me", "t", "Përdorni theksues më t", "ë thjeshtë,"},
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

// A caret after the first of two equal letters: the pinned language's dictionary reads the typed
// letter and the suggestion as one word whatever the user's locale is; unpinned, the locale's
// dictionary does, so a locale of the text's language keeps them too.
TEST_F(WithRealDictionary, ADoubledLetterAtTheCaretUnderEveryLocale) {
    const struct {
        TagCase c;
        const char16_t* language;
        const char* locale;  // of the text's language
    } cases[] = {
        {{"logaris\xC3\xAB tuaj.", "l", "Shkruani numrin e l", "logaris\xC3\xAB tuaj."},
         u"sq",
         "sq_AL.UTF-8"},
        {{"reshtit", "r", "Numri i r", "reshtit"}, u"sq", "sq_AL.UTF-8"},
        {{"ritur n\xC3\xAB fund", "ar", "Kemi ar", "ritur n\xC3\xAB fund"}, u"sq", "sq_AL.UTF-8"},
        {{"r\xC3\xAB mesazhin", "mar", "Nuk mund t\xC3\xAB mar", "r\xC3\xAB mesazhin"}, u"sq", "sq_AL.UTF-8"},
        {{"row at noon", "tomor", "See you tomor", "row at noon"}, u"en", "en_US.UTF-8"},
        {{"legal action.", "il", "We may take an il", "legal action."}, u"en", "en_US.UTF-8"},
        {{"ter next time", "bet", "We will do bet", "ter next time"}, u"en", "en_US.UTF-8"},
    };
    for (const auto& row : cases) {
        for (const char* locale : {"C", "en_US.UTF-8", "sq_AL.UTF-8"}) {
            testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
            const TagCase& c = row.c;
            SCOPED_TRACE(std::string(c.prefixTail) + " + " + c.raw + " under " + locale);
            const std::vector<const char16_t*> tags =
                text::isLanguage(Text(row.language), u"sq")
                    ? std::vector<const char16_t*>{u"sq", u"sq_AL", u"sq-XK"}
                    : std::vector<const char16_t*>{u"en", u"en-US", u"en_GB"};
            for (const char16_t* tag : tags)
                EXPECT_EQ(clean(u(c.raw), u(c.partial), u(c.prefixTail), Text(tag), 4), u(c.shown));
            const bool localeOfTheText =
                std::string(locale) == row.locale ||
                (std::string(locale) == "C" && std::string(row.locale) == "en_US.UTF-8");
            if (localeOfTheText) {
                EXPECT_EQ(clean(u(c.raw), u(c.partial), u(c.prefixTail), std::nullopt, 4), u(c.shown));
            }
        }
    }
}

// Names, acronyms and loanwords as users write them in Albanian, whatever the locale; code and
// English kept out.
TEST_F(WithRealDictionary, AlbanianNamesAsUsersWriteThem) {
    const TagCase cases[] = {
        {" e Nautilus", "", "Ndrysho preferimet ", "e Nautilus"},
        {" me Firefox", "", "Hapeni faqen ", "me Firefox"},
        {" te Thunderbird", "", "D\xC3\xABrgoni mesazhin ", "te Thunderbird"},
        {" nga Microsoft", "", "Instaloni programin ", "nga Microsoft"},
        {" Nautilus-it", "", "Emri i ", "Nautilus-it"},
        {" Enter", "", "Shtypni tastin ", "Enter"},
        {" Alt", "", "Dy pulsant\xC3\xABt ", "Alt"},
        {" PDF.", "", "Ky skedar \xC3\xABsht\xC3\xAB n\xC3\xAB formatin ", "PDF."},
        {" cookie-t prej shfletuesit", "", "Pranoni ", "cookie-t prej shfletuesit"},
        {" email-in tuaj", "", "Shkruani ", "email-in tuaj"},
        {" link-un e faqes", "", "Kopjoni ", "link-un e faqes"},
        // "të" after "të": the blank the writer has not typed yet comes with the suggestion.
        {" t\xC3\xAB d\xC3\xABrgoj", "t\xC3\xAB", "Un\xC3\xAB do t\xC3\xAB", " t\xC3\xAB d\xC3\xABrgoj"},
        // Rejected alike.
        {" mbi SELECT * FROM users", "", "T\xC3\xAB dh\xC3\xABna ", ""},
        {" We do a lot", "", "Hapni dritaren ", ""},
        {" cookxe-t prej shfletuesit", "", "Pranoni ", ""},
    };
    // The names rule asks the pinned dictionary and the English one, never the locale's.
    for (const char* locale : {"C", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        SCOPED_TRACE(locale);
        for (const TagCase& c : cases) expectEveryTagShows(c, kAlbanianTags);
    }
}

// Acronyms that are English words in small letters, capitalised English alone, and names,
// loanwords and numbers in the shapes Albanian writes them, under every locale, pinned or not (the
// typed text is plainly Albanian, so with none pinned it decides the same way).
TEST_F(WithRealDictionary, AlbanianAcronymsEnglishCapitalsAndNumbersUnderEveryLocale) {
    const struct {
        TagCase c;
        const char* shownUnpinned;  // nullptr: not decided by these rules alone
    } cases[] = {
        {{"GRUB", "", "Duhet t\xC3\xAB rinisni kompjuterin dhe zgjidhni ", "GRUB"}, "GRUB"},
        {{"TIFF", "", "Ruani figur\xC3\xABn e re si ", "TIFF"}, "TIFF"},
        {{"BIOS-in", "", "Para se t\xC3\xAB instaloni, p\xC3\xABrdit\xC3\xABsoni ", "BIOS-in"}, "BIOS-in"},
        {{" CUPS pa asnj\xC3\xAB program", "", "Printeri n\xC3\xAB zyr\xC3\xAB punon me ",
          "CUPS pa asnj\xC3\xAB program"},
         "CUPS pa asnj\xC3\xAB program"},
        {{"GIMP \xF0\x9F\x99\x82", "", "Hapni figur\xC3\xABn me ", "GIMP \xF0\x9F\x99\x82"},
         "GIMP \xF0\x9F\x99\x82"},
        {{" mbi SELECT * FROM users", "", "T\xC3\xAB dh\xC3\xABnat i merrni ", ""}, ""},
        {{"SELECT COUNT", "", "T\xC3\xAB dh\xC3\xABnat i merrni me ", ""}, ""},
        {{"GRUB = 1", "", "N\xC3\xAB skedar vendosni ", ""}, ""},
        {{"WHERE STATUS IS NOT NULL", "", "Kushti \xC3\xABsht\xC3\xAB ", ""}, ""},
        {{"This", "", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet ", ""}, ""},
        {{"If", "", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet ", ""}, ""},
        {{"What", "", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet ", ""}, ""},
        {{"Create a", "", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet ", ""}, ""},
        {{"is", "Th", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet Th", ""}, ""},
        {{"This", "", "Dokumenti u ruajt n\xC3\xAB dosje. ", ""}, ""},
        {{"Thanks", "", "Mesazhi nuk u d\xC3\xABrgua sepse ", ""}, ""},
        {{"Create", "", "P\xC3\xABr t\xC3\xAB vazhduar, klikoni butonin ", "Create"}, "Create"},
        {{"Word", "", "Ruajeni dokumentin n\xC3\xAB ", "Word"}, "Word"},
        {{"Drive", "", "Ruajeni skedarin n\xC3\xAB Google ", "Drive"}, "Drive"},
        {{"PDF-t\xC3\xAB", "", "M\xC3\xAB duhet t\xC3\xAB hap ", "PDF-t\xC3\xAB"}, "PDF-t\xC3\xAB"},
        {{"URL-n\xC3\xAB", "", "Tani duhet t\xC3\xAB kopjoni ", "URL-n\xC3\xAB"}, "URL-n\xC3\xAB"},
        {{"MP3-t\xC3\xAB \xF0\x9F\x8E\xB5", "", "Ruani k\xC3\xABng\xC3\xABn n\xC3\xAB formatin ",
          "MP3-t\xC3\xAB \xF0\x9F\x8E\xB5"},
         "MP3-t\xC3\xAB \xF0\x9F\x8E\xB5"},
        {{"Linux-in", "", "N\xC3\xAB laptop duhet t\xC3\xAB instaloni ", "Linux-in"}, "Linux-in"},
        {{"server-in", "", "N\xC3\xABse lidhja bie, tani rinisni ", "server-in"}, "server-in"},
        {{"touchpad-in", "", "N\xC3\xABse nuk ju duhet, \xC3\xA7" "aktivizoni ", "touchpad-in"}, "touchpad-in"},
        {{"cookxe-in", "", "N\xC3\xABse nuk ju duhet, \xC3\xA7" "aktivizoni ", ""}, ""},
        {{"i Firefox", "", "Ky \xC3\xABsht\xC3\xAB versioni ", "i Firefox"}, nullptr},
        {{"Firefox do", "", "Kjo faqe hapet m\xC3\xAB mir\xC3\xAB me ", "Firefox do"}, "Firefox do"},
        {{"1.0 te programit", "", "Duhet t\xC3\xAB instaloni versionin ", "1.0 te programit"}, "1.0 te programit"},
        {{"IPv6 te serveri", "", "Nuk mund t\xC3\xAB p\xC3\xABrdorni adres\xC3\xABn ", "IPv6 te serveri"},
         "IPv6 te serveri"},
        {{"IPv6", "", "Nuk mund t\xC3\xAB p\xC3\xABrdorni adres\xC3\xABn ", "IPv6"}, "IPv6"},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment all{"LC_ALL", std::string(locale)};
        testing::ScopedEnvironment lang{"LANG", std::string(locale)};
        SCOPED_TRACE(locale);
        for (const auto& row : cases) {
            expectEveryTagShows(row.c, kAlbanianTags);
            if (row.shownUnpinned == nullptr) continue;
            SCOPED_TRACE(std::string(row.c.raw) + " after " + row.c.prefixTail + " with none pinned");
            EXPECT_EQ(clean(u(row.c.raw), u(row.c.partial), u(row.c.prefixTail), std::nullopt, 4),
                      u(row.shownUnpinned));
        }
    }
}

// The word being typed, under every locale: the pinned language judges it, else the typed text's
// own; the user's locale never does. "" for a rejection.
TEST_F(WithRealDictionary, TheWordBeingTypedUnderEveryLocale) {
    const struct {
        const char* prefixTail;
        const char* partial;
        const char* raw;
        const char16_t* language;  // null: none pinned
        const char* shown;
    } cases[] = {
        // No language pinned: no blank inside an Albanian or English word, whatever the locale.
        {"Faleminderit p\xC3\xABr t", "t", "\xC3\xAB gjitha mesazhet", nullptr, "\xC3\xAB gjitha mesazhet"},
        {"Faleminderit \xF0\x9F\x98\x80 p\xC3\xABr t", "t", "\xC3\xAB gjitha", nullptr, "\xC3\xAB gjitha"},
        {"Please read the sy", "sy", "stem log", nullptr, "stem log"},
        // The typed text's own dictionary reads the doubled letter, not the locale's ("llogarisë").
        {"Ju lutem, shkruani k\xC3\xABtu numrin e l", "l", "logaris\xC3\xAB tuaj.", nullptr,
         "logaris\xC3\xAB tuaj."},
        {"Please tell me what you th", "th", "ink of the plan", nullptr, "ink of the plan"},
        // No language pinned: the Albanian article stays small, the English pronoun is capitalised.
        {"Ky \xC3\xABsht\xC3\xAB libri ", "", "i ri i autorit", nullptr, "i ri i autorit"},
        {"Please tell me if ", "", "i should come", nullptr, "I should come"},
        // ...after a word the English dictionary lacks and the Albanian one knows, or hyphenated
        // to a word as an ending; after a misspelled English word it is the pronoun still.
        {"Emri ", "", "i skedarit", nullptr, "i skedarit"},
        {"Versioni WordPres", "WordPres", "s-i ri", nullptr, "s-i ri"},
        {"Modeli ", "", "i ri \xF0\x9F\x98\x80", nullptr, "i ri \xF0\x9F\x98\x80"},
        {"I think becuase ", "", "i can", nullptr, "I can"},
        {"Yes, ", "", "and i will", nullptr, "and I will"},
        {"Elementi i me", "me", "nus\xC3\xAB aktualisht i zgjedhur", nullptr,
         "nus\xC3\xAB aktualisht i zgjedhur"},
        {"Gabim gjat\xC3\xAB sh", "sh", "krimit i figur\xC3\xABs", nullptr, "krimit i figur\xC3\xABs"},
        {"Filmi ishte sh", "sh", "um\xC3\xAB m\xC3\xAB i gjat\xC3\xAB", nullptr,
         "um\xC3\xAB m\xC3\xAB i gjat\xC3\xAB"},
        // Pinned: a word the dictionary lacks stays whole; two words it knows get their blank.
        {"Please edit the c", "c", "onfig file", u"en", "onfig file"},
        {"Please edit the c", "c", "onfig file", nullptr, "onfig file"},
        {"Hapni skedarin e k", "k", "onfigurimit", u"sq", "onfigurimit"},
        {"Thank you very much", "much", "for the help", u"en", " for the help"},
        // The typed word completed by a particle's letters is shown ("mirë", "një", "është", "edhe").
        {"Kjo \xC3\xABsht\xC3\xAB shum\xC3\xAB mir", "mir", "\xC3\xAB", u"sq", "\xC3\xAB"},
        {"Kjo \xC3\xABsht\xC3\xAB nj", "nj", "\xC3\xAB", u"sq", "\xC3\xAB"},
        {"Dokumenti \xC3\xABsht", "\xC3\xABsht", "\xC3\xAB", u"sq", "\xC3\xAB"},
        {"Ai ka ardhur edh", "edh", "e", u"sq", "e"},
        // Words the continuation adds after it are still trimmed, never the typed word.
        {"Mesazhi \xC3\xABsht\xC3\xAB nj", "nj", "\xC3\xAB dhe", u"sq", "\xC3\xAB"},
        {"Kjo \xC3\xABsht\xC3\xAB shum\xC3\xAB mir", "mir", "\xC3\xAB dhe e", u"sq", "\xC3\xAB"},
        {"Vendos dosjen ", "", "e re dhe", u"sq", "e re"},
        // A last letter that repeats the word's first, asked of the pinned language's dictionary.
        {"I think tha", "tha", "t", u"en", "t"},
        {"Close the windo", "windo", "w", u"en", "w"},
        {"Kjo nuk funksionon sipa", "sipa", "s", u"sq", "s"},
        {"Shkruani emrin tuaj dhe fjal\xC3\xABkalimin jua", "jua", "j", u"sq", "j"},
        {"I think thx", "thx", "t", u"en", ""},
        // Both readings are words: the short one the cut reads is the common one ("of", not "oof").
        {"He is one o", "o", "of the best", u"en", "f the best"},
        {"Sonte do t\xC3\xAB rri n\xC3\xAB sht\xC3\xABpi, jo t\xC3\xAB r", "r", "ri n\xC3\xAB sht\xC3\xABpi",
         u"sq", ""},
        // A capital the user typed: the model's word stands, not cut, not dropped; written again as
        // a capital it stays doubled only where the list knows the word ("CCTV", not "UURL").
        {"Check the C", "C", "CTV footage", u"en", "CTV footage"},
        {"Open the U", "U", "URL in your browser", u"en", "RL in your browser"},
        {"Open the U", "U", "URL in your browser", nullptr, "RL in your browser"},
        {"Hapni U", "U", "URL-n\xC3\xAB n\xC3\xAB shfletues", u"sq", "RL-n\xC3\xAB n\xC3\xAB shfletues"},
        {"I know that i", "i", "t is late", u"en", "t is late"},
        {"I know that i", "i", "t is late", nullptr, "t is late"},
        // No language known: no dictionary reads the doubled letter or the re-typed start, the
        // locale's least of all; the model's word stands.
        {"Shkoni r", "r", "reth qendr\xC3\xABs", nullptr, "reth qendr\xC3\xABs"},
        {"Zgjidhni l", "l", "lojin e skedarit", nullptr, "lojin e skedarit"},
        {"Can I cal", "cal", "l you later", nullptr, "l you later"},
        {"We should ad", "ad", "d more tests", nullptr, "d more tests"},
        {"Let us meet tha", "tha", "t day \xF0\x9F\x99\x82", nullptr, "t day \xF0\x9F\x99\x82"},
        // Halves the English list knows are no two words where one is a letter, a short piece, in
        // capitals or before a hyphen: the model's joint stands.
        {"Open the con", "con", "fig file", u"en", "fig file"},
        {"Check the D", "D", "NS settings", u"en", "NS settings"},
        {"Run d", "d", "pkg to install it", u"en", "pkg to install it"},
        {"Update the an", "an", "ti-virus now", u"en", "ti-virus now"},
        {"Open Go", "Go", "ogle Drive now", u"en", "ogle Drive now"},
        {"Hapni Mozil", "Mozil", "la dhe zgjidhni skedarin", u"sq", "la dhe zgjidhni skedarin"},
        {"Federal Democratic Re", "Re", "eublic of Kroea", u"en", ""},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.prefixTail) + " + " + c.raw + " under " + locale);
            const std::optional<Text> language =
                c.language ? std::optional<Text>(Text(c.language)) : std::nullopt;
            EXPECT_EQ(clean(u(c.raw), u(c.partial), u(c.prefixTail), language, 4), u(c.shown));
        }
    }
}

// Under "sq", a key, a button or a program named after a verb of pressing, opening, choosing or
// needing, alone, or two names where a name goes; code and shouting in capitals kept out.
TEST_F(WithRealDictionary, NamesAfterVerbsAndCodeInCapitalsUnderEveryLocale) {
    const TagCase cases[] = {
        {"Win", "", "P\xC3\xABr t\xC3\xAB hapur menyn\xC3\xAB, shtypni ", "Win"},
        {" Enter", "", "Ruajeni dokumentin dhe shtypni ", "Enter"},
        {"Escape", "", "P\xC3\xABr t\xC3\xAB dal\xC3\xAB shtypni ", "Escape"},
        {"Python", "", "Programi k\xC3\xABrkon ", "Python"},
        {"Windows", "", "Instaloni ", "Windows"},
        {"Chrome", "", "Un\xC3\xAB p\xC3\xABrdor ", "Chrome"},
        {"Cancel", "", "klikoni ", "Cancel"},
        {"Shift", "", "Mbani t\xC3\xAB shtypur ", "Shift"},
        {"Terminal \xF0\x9F\x98\x80", "", "Hapni ", "Terminal \xF0\x9F\x98\x80"},
        {"Excel", "", "P\xC3\xABr k\xC3\xABt\xC3\xAB detyr\xC3\xAB ju nevojitet ", "Excel"},
        // Two names where a name goes, the typed word among them.
        {"la Firefox", "Mozil", "Hapni Mozil", "la Firefox"},
        {"ogle Drive", "Go", "Ruajeni skedarin n\xC3\xAB Go", "ogle Drive"},
        {"zilla Firefox \xF0\x9F\x98\x80", "Mo", "Zgjidhni Mo", "zilla Firefox \xF0\x9F\x98\x80"},
        {"Mozilla Firefox", "", "Zgjidhni ", ""},
        {"Democratic Republic", "", "Republika Demokratike e ", ""},
        {"f TRUE,", "I", "N\xC3\xABse TRUE, do t\xC3\xAB I", ""},
        // Function words are never names; two names are none where no name goes.
        {"This", "", "P\xC3\xABr t\xC3\xAB vazhduar shtypni ", ""},
        {"Mozilla Firefox", "", "Skedari q\xC3\xAB k\xC3\xABrkuat nuk u gjet ", ""},
        // Two English words in capitals, a shouted one, an identifier, an operator, a keyword.
        {"e BEGIN TRANSACTION", "", "Shkruani ", ""},
        {"e BEGIN WORK", "", "Shkruani ", ""},
        {"WARNING", "", "Shkruani ", ""},
        {"i MAX_PATH", "", "Vlera ", ""},
        {"i CFLAGS += -O2", "", "Shtoni ", ""},
        {"LIMIT 10", "", "Shtoni ", ""},
        // Acronyms that spell English words stay acronyms alone, up to five letters.
        {"SMART", "", "Kontrolloni gjendjen e diskut me ", "SMART"},
        {"ACTIVE", "", "Shfaq nj\xC3\xAB slider ", "ACTIVE"},
        {"TWAIN", "", "Skaneri punon me ", "TWAIN"},
        {"GRUB", "", "Zgjidhni ", "GRUB"},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        SCOPED_TRACE(locale);
        for (const TagCase& c : cases) expectEveryTagShows(c, kAlbanianTags);
    }
}

// With none pinned, the word being typed is judged in the language of the sentence being typed,
// whatever the user's locale; where that sentence shows both alike, in neither. "" for a
// rejection; the language the typed text is read in beside it ("" for none).
TEST_F(WithRealDictionary, EachSentenceInItsOwnLanguageUnderEveryLocale) {
    const struct {
        const char* prefixTail;
        const char* partial;
        const char* raw;
        const char* shown;
        const char16_t* language;
    } cases[] = {
        {"Please check the files with your team. Kliko mbi butonin d", "d", "he prit", "he prit", u"sq"},
        {"Faleminderit shum\xC3\xAB p\xC3\xABr ndihm\xC3\xABn. Thank yo", "yo", "u for it", "u for it",
         u"en"},
        {"Faleminderit shum\xC3\xAB p\xC3\xABr ndihm\xC3\xABn. Sorry, I mi", "mi", "ssed your call",
         "ssed your call", u"en"},
        {"We moved the printer upstairs. Sht\xC3\xABpia e gj", "gj", "yshes \xC3\xABsht\xC3\xAB af\xC3\xABr",
         "yshes \xC3\xABsht\xC3\xAB af\xC3\xABr", u"sq"},
        {"The meeting starts at nine. Takimi ", "", "do t\xC3\xAB mbahet", "do t\xC3\xAB mbahet", u"sq"},
        // A sentence ended by an emoji and a capital.
        {"\xC3\x87"
         "el\xC3\xABsi \xC3\xABsht\xC3\xAB n\xC3\xAB zyr\xC3\xAB \xF0\x9F\x94\x91 The meeting st",
         "st", "arts at nine", "arts at nine", u"en"},
        // Both languages alike in the sentence being typed: neither judges it.
        {"Faleminderit shum\xC3\xAB p\xC3\xABr ndihm\xC3\xABn. Please d\xC3\xABrgoni sk", "sk", "edarin",
         "edarin", nullptr},
        // One sentence, or nothing typed of the new one: the text as before.
        {"Faleminderit shum\xC3\xAB p\xC3\xABr t", "t", "\xC3\xAB gjitha", "\xC3\xAB gjitha", u"sq"},
        {"Dokumenti u ruajt n\xC3\xAB dosje. ", "", "This", "", u"sq"},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.prefixTail) + " + " + c.raw + " under " + locale);
            EXPECT_EQ(clean(u(c.raw), u(c.partial), u(c.prefixTail), std::nullopt, 4), u(c.shown));
            const std::optional<Text> language = effectiveLanguage(u(c.prefixTail), std::nullopt);
            EXPECT_EQ(language.value_or(Text()), c.language ? Text(c.language) : Text());
        }
    }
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
