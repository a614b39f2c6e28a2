#include "filters/Echo.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace SuggestionFilters;
using testing::repeatedText;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using testing::u;

struct PairCase {
    Text context;  // the text before the caret, the field, or the text after the caret
    Text suggestion;
    Text expected;
};

TEST(StripWordEchoStreaming, Cases) {
    const Text twelve = u"a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12"_t;
    const PairCase cases[] = {
        {u"I would like to"_t, u"Like to go home"_t, u" go home"_t},
        {u"see you"_t, u"See you"_t, u""_t},
        {u"I would li"_t, u"like to go"_t, u"like to go"_t},
        {u""_t, u"hello there"_t, u"hello there"_t},
        {u"over there,"_t, u"there, by the tree"_t, u" by the tree"_t},
        {u"over there,"_t, u"there by the tree"_t, u"there by the tree"_t},
        {u"a b"_t, u"  b\tc"_t, u"\tc"_t},
        {u"ok"_t, u"   "_t, u"   "_t},
        {u"Ça va ÇA"_t, u"ça\nva"_t, u"\nva"_t},
        {u"x "_t + twelve, twelve + u" next"_t, u" next"_t},
        // Thirteen echoed words: only twelve are compared, and those do not line up.
        {u"a0 "_t + twelve, u"a0 "_t + twelve, u"a0 "_t + twelve},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripWordEchoStreaming(c.suggestion, c.context), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.suggestion);
    }
}

TEST(StripPrefixOverlap, WithoutDictionary) {
    ScopedNoDictionary noDictionary;
    const PairCase cases[] = {
        {u"The Sto"_t, u"store"_t, u"re"_t},
        // The repeat begins inside the typed word, and with no language no dictionary is asked: the
        // model's word stands ("too", "hello", "arritëm").
        {u"to"_t, u"o"_t, u"o"_t},
        {u"hel"_t, u"lo"_t, u"lo"_t},
        {u("Dielli doli pik\xC3\xABrisht kur ar"), u("rit\xC3\xABm n\xC3\xAB maj\xC3\xAB"),
         u("rit\xC3\xABm n\xC3\xAB maj\xC3\xAB")},
        // After a typed blank the suggestion starts a word of its own, however the typed word ends.
        {u"Kalo tek dosja pasuese "_t, u"e vizituar"_t, u"e vizituar"_t},
        {u("Cil\xC3\xABsimet e llogaris\xC3\xAB "), u("s\xC3\xAB re ruhen"), u("s\xC3\xAB re ruhen")},
        {u("\xD0\x92\xD0\xBE\xD0\xB7\xD1\x8C\xD0\xBC\xD0\xB8 \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8 "),
         u("\xD0\xB8 \xD0\xBF\xD1\x80\xD0\xB8\xD1\x85\xD0\xBE\xD0\xB4\xD0\xB8"),
         u("\xD0\xB8 \xD0\xBF\xD1\x80\xD0\xB8\xD1\x85\xD0\xBE\xD0\xB4\xD0\xB8")},
        {u"I will send the agenda "_t, u"a day early"_t, u"a day early"_t},
        {u"Book room 12 "_t, u"2 nights ahead"_t, u"2 nights ahead"_t},  // numbers make words too
        // A repeat from a word's start is cut, after a blank or not.
        {u"Kalo tek "_t, u"tek dosja"_t, u"dosja"_t},
        {u"Kalo tek dosja pasu"_t, u"pasuese e vizituar"_t, u"ese e vizituar"_t},
        {u"I'm at home"_t, u"home now"_t, u" now"_t},
        {u"abc"_t, u"xyz"_t, u"xyz"_t},
        {u"abc"_t, u""_t, u""_t},
        {u""_t, u"abc"_t, u"abc"_t},
        // Only the last 24 characters before the caret are compared.
        {u"abcdefghijklmnopqrstuvwxyz"_t, u"abcdefghijklmnopqrstuvwxyz more"_t,
         u"abcdefghijklmnopqrstuvwxyz more"_t},
        {u"x abcdefghijklmnopqrstuvwx"_t, u"abcdefghijklmnopqrstuvwx y"_t, u" y"_t},
        {u"x abcdefghijklmnopqrstuvwxy"_t, u"abcdefghijklmnopqrstuvwxy z"_t,
         u"abcdefghijklmnopqrstuvwxy z"_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripPrefixOverlap(c.suggestion, c.context), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.suggestion);
    }
}

TEST(StripPrefixOverlap, DictionaryWordsAreNotBroken) {
    ScopedFakeDictionary dictionary(
        {{u"en-US"_t, {u"too"_t, u"hello"_t, u"store"_t, u"dinner"_t, u"diner"_t}}});
    const PairCase cases[] = {
        {u"to"_t, u"o"_t, u"o"_t},                // "too" is a word: the suggestion completes it
        {u"hel"_t, u"lo"_t, u"lo"_t},             // "hello"; cutting to "o" would give "helo"
        {u"hel"_t, u"llo"_t, u"lo"_t},            // the cut completes "hello", the whole would not
        {u"I am hel"_t, u"l and"_t, u""_t},       // "hell" is no word here, nor is "hel"
        {u"The sto"_t, u"store"_t, u"re"_t},      // "stostore" is no word
        {u"say to"_t, u"o much"_t, u"o much"_t},  // "too", and the overlap is shorter than "to"
        {u"I do"_t, u"do it"_t, u" it"_t},        // "dodo" is no word
        // "dinner", and the overlap is shorter than "din": cutting to "er" would give "diner".
        {u"We had din"_t, u"ner at six"_t, u"ner at six"_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripPrefixOverlap(c.suggestion, echoPrefix(c.context, u"en"_t)), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.suggestion);
    }
    EXPECT_LE(dictionary.provider().lookups.size(), 3 * std::size(cases));  // at most three per call
}

// A doubled letter at the caret ("l" + "logarisë"): the pinned language's dictionary decides what the
// typed letter and the suggestion make, whatever the user's locale. With none pinned no dictionary
// is asked, the locale's least of all: the model's word stands where only a dictionary could tell.
TEST(StripPrefixOverlap, ThePinnedLanguagesDictionaryDecides) {
    ScopedFakeDictionary dictionary(
        {{u"sq-AL"_t,
          {u("llogaris\xC3\xAB"), u"rreshtit"_t, u"arritur"_t, u"paparashikuar"_t, u"parashikuar"_t,
           u("kolon\xC3\xABs"), u"Gogle"_t, u"bufer"_t, u"Mozila"_t, u"pasuese"_t, u"rri"_t, u"ri"_t,
           u"kka"_t, u"ka"_t, u"rreth"_t}},
         {u"en-US"_t,
          {u"tomorrow"_t, u"illegal"_t, u"better"_t, u"see"_t, u"an"_t, u"analysis"_t, u"oof"_t, u"of"_t,
           u"ththe"_t, u"the"_t, u"thathat"_t, u"that"_t, u"hello"_t, u"Google"_t, u"Mozilla"_t, u"SSL"_t,
           u"it"_t, u"is"_t, u"URL"_t}},
         {u"ru-RU"_t, {u("\xD0\xB2\xD0\xB2\xD0\xBE\xD0\xB4")}}});
    const struct {
        const char* prefix;
        const char* suggestion;
        const char16_t* language;
        const char* kept;      // what the pinned language's dictionary keeps
        const char* unpinned;  // what is kept with no language, under every locale
    } cases[] = {
        {"Shkruani numrin e l", "logaris\xC3\xAB tuaj.", u"sq", "logaris\xC3\xAB tuaj.",
         "logaris\xC3\xAB tuaj."},
        {"Numri i r", "reshtit", u"sq", "reshtit", "reshtit"},
        {"Kemi ar", "ritur n\xC3\xAB fund", u"sq", "ritur n\xC3\xAB fund", "ritur n\xC3\xAB fund"},
        // Decomposed "ë" meets the dictionary's composed word.
        {"Shkruani numrin e l", "logarise\xCC\x88 tuaj.", u"sq_AL", "logarise\xCC\x88 tuaj.",
         "logarise\xCC\x88 tuaj."},
        {"Shkoni r", "reth qendr\xC3\xABs", u"sq", "reth qendr\xC3\xABs", "reth qendr\xC3\xABs"},
        {"See you tomor", "row at noon", u"en", "row at noon", "row at noon"},
        {"an il", "legal action.", u"en-US", "legal action.", "legal action."},
        {"We will do bet", "ter next time", u"en", "ter next time", "ter next time"},
        {"\xD0\x9D\xD0\xB0\xD0\xB6\xD0\xBC\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xB2",
         "\xD0\xB2\xD0\xBE\xD0\xB4 \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85", u"ru",
         "\xD0\xB2\xD0\xBE\xD0\xB4 \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85",
         "\xD0\xB2\xD0\xBE\xD0\xB4 \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85"},
        // One letter doubled inside the typed word is the model's spelling ("kollonës", "buffer"),
        // not the dictionary's ("kolonës", "bufer"): kept as written.
        {"Numri i kol", "lon\xC3\xABs", u"sq", "lon\xC3\xABs", "lon\xC3\xABs"},
        {"Rrit madh\xC3\xABsin\xC3\xAB e buf", "fer-it", u"sq", "fer-it", "fer-it"},
        // A third letter in a row is a stutter: cut into the dictionary's word, or with no language
        // cut all the same.
        {"Say hel", "llo there", u"en", "lo there", "lo there"},
        {"Say hell", "lo there", u"en", "o there", "o there"},
        // Two letters written again inside the typed word are an echo, cut as before.
        {"Kalo te dosja pasu", "suese", u"sq", "ese", "ese"},
        // A typed word with a capital is a name: the dictionary's "Gogle" or "Mozila" is no reason
        // to cut it, and one the English names know is kept as written; an unknown one is not shown.
        {"Ruajeni dokumentin n\xC3\xAB Go", "ogle Drive", u"sq", "ogle Drive", "ogle Drive"},
        {"Hapni Mozil", "la Firefox", u"sq", "la Firefox", "la Firefox"},
        {"Federal Democratic Re", "eublic of", u"en", "", ""},
        // One typed capital written again with a capital after it stays doubled only where the
        // English list knows the doubled word ("SSL"); else the acronym was typed again ("URL", "TL").
        // A capital then a small letter is the typed letter written again ("The").
        {"This needs S", "SL to work", u"en", "SL to work", "SL to work"},
        {"Open the U", "URL in your browser", u"en", "RL in your browser", "RL in your browser"},
        {"Hapni U", "URL-n\xC3\xAB n\xC3\xAB shfletues", u"sq", "RL-n\xC3\xAB n\xC3\xAB shfletues",
         "RL-n\xC3\xAB n\xC3\xAB shfletues"},
        {"Ta \xF0\x9F\x98\x80 T", "TL;DR", u"en", "L;DR", "L;DR"},
        {"This needs s", "SSL to work", u"en", "SL to work", "SL to work"},
        {"I think T", "The plan", u"en", "he plan", "he plan"},
        // Both readings are words, and the cut reads a short one: "of", not the rare "oof". With no
        // language the typed letter may begin the model's word, and it stands.
        {"He is one o", "of the best", u"en", "f the best", "of the best"},
        {"I saw th", "the man", u"en", "e man", "e man"},
        // Four letters are no short word: "thathat" or "that" stays undecided; with no language the
        // typed word written again from its start is an echo.
        {"I saw tha", "that man", u"en", "", "t man"},
        // A repeat that reaches back past the typed blank repeats only a typed word's end: the
        // suggestion goes on the word being typed ("it", "an"), whatever the dictionary reads.
        {"I know that i", "t is late", u"en", "t is late", "t is late"},
        {"We can run a", "n analysis now", u"en", "n analysis now", "n analysis now"},
        // Albanian goes by its common words: "ka" is one, "kka" is not; "ri" (new) and "rri" (stay)
        // are both as common, so nothing is shown.
        {"Ai k", "ka sh\xC3\xABnim", u"sq", "a sh\xC3\xABnim", "ka sh\xC3\xABnim"},
        {"Do t\xC3\xAB r", "ri n\xC3\xAB sht\xC3\xABpi", u"sq", "", "ri n\xC3\xAB sht\xC3\xABpi"},
        // A true echo is still cut ("sesee" is no word).
        {"I will se", "see you", u"en", "e you", "e you"},
        // Inside the typed word, neither reading is a word of the pinned dictionary: nothing is shown.
        {"Kemi ar", "rxtur n\xC3\xAB fund", u"sq", "", "rxtur n\xC3\xAB fund"},
        // Both readings are words ("paparashikuar", unforeseen, or "parashikuar", foreseen): the cut
        // would change which word the user gets, so nothing is shown.
        {"Pjes\xC3\xAB ikone e pa", "parashikuar n\xC3\xAB animim", u"sq", "", "rashikuar n\xC3\xAB animim"},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8", "ru_RU.UTF-8"}) {
            SCOPED_TRACE(std::string(c.prefix) + " | " + c.suggestion + " under " + locale);
            testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
            EXPECT_EQ(stripPrefixOverlap(u(c.suggestion), echoPrefix(u(c.prefix), Text(c.language))),
                      u(c.kept));
            EXPECT_EQ(stripPrefixOverlap(u(c.suggestion), u(c.prefix)), u(c.unpinned));
        }
    }
}

// With no language no dictionary is asked for the typed word, the locale's least of all; the
// English list is asked only for a typed capital (a name or an acronym).
TEST(StripPrefixOverlap, WithNoLanguageNoDictionaryIsAsked) {
    ScopedFakeDictionary dictionary({{u"en-US"_t, {u"call"_t, u"add"_t, u"eth"_t, u"ojin"_t}},
                                     {u"sq-AL"_t, {u"rreth"_t, u"lojin"_t, u"eth"_t}}});
    const struct {
        const char* prefix;
        const char* suggestion;
    } cases[] = {
        {"Shkoni r", "reth qendr\xC3\xABs"},
        {"Zgjidhni l", "lojin e skedarit"},
        {"Can I cal", "l you later"},
        {"We should ad", "d more tests"},
        {"Hyr n\xC3\xAB l", "logarin\xC3\xAB t\xC3\xABnde \xF0\x9F\x99\x82"},
        {"Nuk mund t\xC3\xAB mar", "r\xC3\xAB mesazhin"},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        testing::ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.prefix) + " | " + c.suggestion + " under " + locale);
            EXPECT_EQ(stripPrefixOverlap(u(c.suggestion), u(c.prefix)), u(c.suggestion));
        }
    }
    EXPECT_TRUE(dictionary.provider().lookups.empty());
}

TEST(DoublesAlbanianTe, Cases) {
    const struct {
        const char* prefix;
        const char* suggestion;
        bool doubles;
    } cases[] = {
        {"Do t\xC3\xAB ", "t\xC3\xAB d\xC3\xABrgoj", true},
        {"Do t\xC3\xAB ", " t\xC3\xAB d\xC3\xABrgoj", true},
        {"Do T\xC3\x8B ", "T\xC3\xAB d\xC3\xABrgoj", true},
        {"Do te\xCC\x88 ", "t\xC3\xAB d\xC3\xABrgoj", true},  // decomposed and composed alike
        {"Do t\xC3\xAB ", "t\xC3\xAB", true},
        // The blank not typed yet: the suggestion brings it.
        {"Un\xC3\xAB do t\xC3\xAB", " t\xC3\xAB d\xC3\xABrgoj", true},
        {"Do t\xC3\xAB", "\xC2\xA0t\xC3\xAB d\xC3\xABrgoj", true},  // a no-break space is a blank too
        // Not a doubled "të".
        {"Do t\xC3\xAB", "t\xC3\xAB d\xC3\xABrgoj", false},             // no blank: still typing the word
        {"Do t\xC3\xAB", " t\xC3\xAB t\xC3\xAB d\xC3\xABrgoj", false},  // an echo and the doubled one
        {"Do t\xC3\xAB", " te d\xC3\xABrgoj", false},
        {"Do t\xC3\xAB ", "t\xC3\xAB t\xC3\xAB d\xC3\xABrgoj", false},  // an echo and the doubled one
        {"Do te ", "te d\xC3\xABrgoj", false},                          // "te" is another word
        {"Harrova t\xC3\xAB ", "them se", false},
        {"", "t\xC3\xAB d\xC3\xABrgoj", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doublesAlbanianTe(u(c.suggestion), echoPrefix(u(c.prefix), u"sq"_t)), c.doubles)
            << c.prefix << " | " << c.suggestion;
    }
}

TEST(LooksLikeRepetitionLoop, Cases) {
    struct LoopCase {
        Text prefix;
        Text suggestion;
        bool expected;
    };
    const Text sixteen = u"b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11 b12 b13 b14 b15 b16"_t;
    const LoopCase cases[] = {
        {u"I think we should go now"_t, u"we should stay"_t, true},
        {u"I think we should go now"_t, u"We, should!"_t, true},
        {u"I think we should go now"_t, u"we could stay"_t, false},
        {u"I think we should go now"_t, u"we"_t, false},
        {u"Hi"_t, u"Hi there"_t, false},
        {u"it's a test, isn't it"_t, u"isn't it?"_t, true},
        {u"it’s a test"_t, u"s a"_t, true},  // the typographic apostrophe separates
        {u"we should "_t + sixteen, u"we should"_t, false},
        {u"we should "_t + sixteen, u"b15 b16"_t, true},
        // Words are equal under canonical equivalence: "é" precomposed or with a combining accent.
        {u"we met at the cafe\u0301 today"_t, u"caf\u00E9 today again"_t, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looksLikeRepetitionLoop(c.suggestion, c.prefix), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.suggestion);
    }
}

TEST(RepeatsExistingText, Cases) {
    const Text field = u"Ok. Thanks so much for that"_t;
    EXPECT_TRUE(repeatsExistingText(u"Thanks so much"_t, field));
    EXPECT_TRUE(repeatsExistingText(u"  THANKS so much\n"_t, field));
    EXPECT_FALSE(repeatsExistingText(u"Thanks so"_t, field));
    EXPECT_FALSE(repeatsExistingText(u"Thanks so very much"_t, field));
    EXPECT_FALSE(repeatsExistingText(u"a b c"_t, u""_t));
}

TEST(TrimEchoOfExistingText, Cases) {
    const PairCase cases[] = {
        {u"Hi Anna. Are you free tomorrow?"_t, u"Sure. Are you free tomorrow"_t, u"Sure."_t},
        {u"Hi Anna. Are you free tomorrow?"_t, u"Are you free"_t, u""_t},
        {u"Hi. Are you ok"_t, u"Fine, are you"_t, u"Fine,"_t},  // a short probe starting a sentence
        {u"we are here"_t, u"x re here"_t, u"x re here"_t},     // a short probe inside a sentence
        {u"so are you fine"_t, u"and are you fi"_t, u"and"_t},  // whole words and a cut-off word
        {u"Hi Anna"_t, u"Hi!"_t, u"Hi!"_t},                     // fewer than 4 characters
        {u""_t, u"Are you free"_t, u"Are you free"_t},
        {u"Call me at\nthe office   today please"_t, u"ok, the office today please"_t, u"ok,"_t},
        {u"so cafe\u0301 au lait"_t, u"and caf\u00E9 au la"_t, u"and"_t},  // canonically equal words
        // The start is a word start even before whitespace: its probe spans the space and matches.
        {u"Hi Anna. Are you free tomorrow?"_t, u" Are you free tomorrow? Yes"_t, u""_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimEchoOfExistingText(c.suggestion, c.context), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.suggestion);
    }
}

TEST(IsTruncatedEchoOfField, Cases) {
    EXPECT_TRUE(isTruncatedEchoOfField(u"are you fre"_t, u"are you free tomorrow"_t));
    EXPECT_TRUE(isTruncatedEchoOfField(u"are you fre"_t, u"so are you fre"_t));
    EXPECT_FALSE(isTruncatedEchoOfField(u"are you fre"_t, u"are you"_t));
    EXPECT_FALSE(isTruncatedEchoOfField(u"are you fre"_t, u"are your free"_t));
    EXPECT_FALSE(isTruncatedEchoOfField(u"a b"_t, u"a bc d"_t));  // head shorter than 3 characters
    EXPECT_FALSE(isTruncatedEchoOfField(u"are"_t, u"are you"_t));
    // Character-wise: "e" is not a whole character of "é" written with a combining accent.
    EXPECT_FALSE(isTruncatedEchoOfField(u"abc e"_t, u"abc e\u0301x"_t));
    EXPECT_TRUE(isTruncatedEchoOfField(u"abc e\u0301"_t, u"abc e\u0301x"_t));
}

TEST(TrimEchoOfFollowingText, Cases) {
    const PairCase cases[] = {
        {u" world, again"_t, u"hello world, again"_t, u"hello"_t},
        {u"world and"_t, u"World and more"_t, u""_t},
        {u"abc"_t, u"abc def"_t, u"abc def"_t},
        {u""_t, u"abc def"_t, u"abc def"_t},
        {u"abcd"_t, u""_t, u""_t},
        {u"ÇFARË do"_t, u"ok çfarë do"_t, u"ok"_t},
        {u"next one"_t, u"no echo here"_t, u"no echo here"_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimEchoOfFollowingText(c.suggestion, c.context), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.suggestion);
    }
}

// Host-supplied text of any length: each of these must finish quickly and give the right text.
TEST(EchoAdversarial, LongInputs) {
    ScopedNoDictionary noDictionary;
    const Text words = repeatedText(u"a "_t, 32768);
    const Text letters = repeatedText(u"b"_t, 65536);
    const Text spaces(65536, u' ', 65536);

    EXPECT_EQ(stripWordEchoStreaming(words, words), Text(words, 23));
    EXPECT_EQ(stripWordEchoStreaming(letters, spaces), letters);
    EXPECT_EQ(stripPrefixOverlap(letters, letters), Text(letters, 24));
    EXPECT_FALSE(looksLikeRepetitionLoop(letters + u" "_t + letters, spaces));
    EXPECT_TRUE(looksLikeRepetitionLoop(words, words));

    // Repetitive texts that make a plain substring search quadratic.
    const Text almost = repeatedText(u"a "_t, 16384) + u"b"_t;
    EXPECT_FALSE(repeatsExistingText(almost, words));
    EXPECT_TRUE(repeatsExistingText(almost, words + u"b"_t));

    EXPECT_EQ(trimEchoOfExistingText(words, words), u""_t);
    const Text unrelated = repeatedText(u"xq "_t, 20000);
    EXPECT_EQ(trimEchoOfExistingText(unrelated, words), unrelated);
    EXPECT_EQ(trimEchoOfExistingText(u"so "_t + almost, words + u"b"_t), u"so"_t);
    EXPECT_TRUE(isTruncatedEchoOfField(u"a a b"_t, Text(words).append(u"bc"_t)));

    // One huge leading character: a plain search would compare it from every position.
    const Text marks(65536, static_cast<UChar>(0x0301), 65536);
    const Text afterCaret = Text(marks, 0, 32768) + u"xyzw"_t;
    EXPECT_EQ(trimEchoOfFollowingText(marks, afterCaret), marks);
    EXPECT_EQ(trimEchoOfFollowingText(letters + u" STOP here"_t, u"stop here"_t), letters);
}

}  // namespace
}  // namespace jorvalen
