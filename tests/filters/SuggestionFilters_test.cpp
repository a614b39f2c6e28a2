// The whole filter chain: raw model continuations in, the text shown after the caret out.
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "filters/LanguageVerdict.h"
#include "filters/StreamingVerdict.h"
#include "support/FakeDictionary.h"
#include "support/HangGuard.h"
#include "support/RealDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using jorvalen::testing::ScopedEnvironment;
using jorvalen::testing::ScopedFakeDictionary;
using jorvalen::testing::ScopedNoDictionary;

struct CleanCase {
    const char* name;
    const char16_t* raw;
    const char16_t* partial;
    const char16_t* prefixTail;
    const char16_t* language;  // null: none pinned
    int64_t maxWords;
    const char16_t* expected;  // u"" for a rejection
};

void runCleanCases(const CleanCase* begin, const CleanCase* end) {
    for (const CleanCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        const std::optional<Text> language =
            c->language ? std::optional<Text>(Text(c->language)) : std::nullopt;
        EXPECT_EQ(SuggestionFilters::clean(Text(c->raw), Text(c->partial), Text(c->prefixTail), language,
                                           c->maxWords),
                  Text(c->expected));
        const SuggestionFilters::CaretContext caret(Text(c->partial), Text(c->prefixTail), language,
                                                    c->maxWords);
        EXPECT_EQ(SuggestionFilters::clean(Text(c->raw), caret), Text(c->expected));
    }
}

template <std::size_t N>
void runCleanCases(const CleanCase (&cases)[N]) {
    runCleanCases(cases, cases + N);
}

// Lookups without a language go to the user's locale: pin it so the answers do not depend on
// the machine running the tests.
class SuggestionFiltersClean : public ::testing::Test {
  protected:
    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
};

// A small dictionary holding every word the kept outputs below bring in, as they are written there.
class WithFakeDictionary : public SuggestionFiltersClean {
  protected:
    ScopedFakeDictionary dictionary_{{
        {u"en-US",
         {u"agree",  u"and",   u"at",     u"can",   u"context", u"counted",  u"do",      u"eat",  u"for",
          u"go",     u"good",  u"great",  u"hello", u"help",    u"here",     u"home",    u"huh",  u"is",
          u"meet",   u"more",  u"next",   u"nice",  u"noon",    u"Oh",       u"ok",      u"okay", u"pages",
          u"really", u"right", u"see",    u"soon",  u"sounds",  u"store",    u"subtext", u"sure", u"thanks",
          u"the",    u"there", u"things", u"think", u"to",      u"tomorrow", u"tonight", u"too",  u"very",
          u"was",    u"we",    u"world",  u"yes",   u"you",     u"your"}},
        {u"sq-AL", {u"dhe", u"figurës", u"i", u"nesër", u"sot", u"zgjerueshëm"}},
    }};
};

// ---- A fake dictionary ----

TEST_F(WithFakeDictionary, ScrubbingAndFirstCuts) {
    const CleanCase cases[] = {
        {"text before a control token is kept", u"see you soon<|im_end|>junk", u"", u"Thanks for the help. ",
         u"en", 4, u"See you soon"},
        {"nothing before the control token", u"<|im_start|>assistant", u"", u"Thanks. ", u"en", 4, u""},
        {"control token with nothing typed to echo", u"see you soon<|im_end|>junk", u"", u"", u"en", 4,
         u"See you soon"},
        {"only whitespace", u" \n\t ", u"", u"Thanks. ", u"en", 4, u""},
        {"punctuation stutter", u"sure,, thanks", u"", u"Sounds good. ", u"en", 4, u"Sure"},
        {"stutter at the very start", u", , thanks", u"", u"Sounds good. ", u"en", 4, u""},
        {"mark already typed", u", thanks for your help", u"", u"Dear Sam,", u"en", 4,
         u" thanks for your help"},
        {"another mark after a typed comma", u"; thanks for your help", u"", u"Dear Sam,", u"en", 4,
         u" thanks for your help"},
        {"private value being typed", u"1234", u"", u"My PIN is ", u"en", 4, u""},
        {"amount being typed", u"0 dollars", u"", u"The total is 12", u"en", 4, u""},
        {"words pointing at a link", u"Click here: https://example.com for more", u"",
         u"Details are online. ", u"en", 4, u"Click here"},
        {"invented link", u"Visit example.com today", u"", u"Details are online. ", u"en", 4, u""},
        {"text before a label", u"Sure. TEXT: something", u"", u"", u"en", 4, u"Sure."},
        {"label in any case with nothing before it", u"text: something", u"", u"", u"en", 4, u""},
        {"second label", u"Sounds good\nCONTINUATION: more", u"", u"", u"en", 4, u"Sounds good"},
        {"label after punctuation", u"Sure!TEXT: something", u"", u"", u"en", 4, u"Sure!"},
        // A label begins a word: after a letter or a number it is the end of a word.
        {"a word ending in the first label", u" the subtext: more", u"", u"Read", u"en", 4,
         u" the subtext: more"},
        {"a word ending in the second label", u" context: we agree", u"", u"In this", u"en", 4,
         u" context: we agree"},
        {"a real label after a word ending in one", u" the subtext: TEXT: more", u"", u"Read", u"en", 4,
         u" the subtext:"},
        // A label in capitals glued to a letter that is no capital is cut all the same.
        {"a label glued to a word", u" sounds goodTEXT: more", u"", u"That", u"en", 4, u" sounds good"},
        {"the second label glued to a word", u" sounds goodCONTINUATION: more", u"", u"That", u"en", 4,
         u" sounds good"},
        {"a label glued to CJK text", u" \u597D\u7684TEXT: \u66F4\u591A", u"", u"\u6211\u4EEC", nullptr, 4,
         u" \u597D\u7684"},
        {"a label glued to an Albanian word", u" nes\u00EBrTEXT: sot", u"", u"Shihemi", u"sq", 4,
         u" nes\u00EBr"},
        // ... but after a capital it ends a word in capitals, and written otherwise it ends a word.
        {"a word in capitals ending in a label", u" CONTEXT: we agree", u"", u"In this", u"en", 4,
         u" CONTEXT: we agree"},
        {"a label after a capital \u00CB", u" SOT FJAL\u00CBTEXT: sot", u"", u"Nj\u00EB", u"sq", 4,
         u" SOT FJAL\u00CBTEXT: sot"},
        // The first label cuts, not the last.
        {"two labels", u" sounds good TEXT: we can TEXT: two", u"", u"That", u"en", 4, u" sounds good"},
        // What the model wrote before a label keeps its leading space: it is a new word, not the rest
        // of the typed one, so no letter of it is taken for an echo.
        {"a new word before a label", u" ok TEXT: more", u"Hello", u"Hello", u"en", 4, u" ok"},
        {"a new word before the second label", u" okay CONTINUATION: more", u"Hello", u"Hello", u"en", 4,
         u" okay"},
        {"a new line before a label", u" Oh yes\nTEXT: more", u"So", u"So", u"en", 4, u" Oh yes"},
        {"a sentence before a label", u" is nice. TEXT: more", u"This", u"This", u"en", 4, u" is nice."},
        {"words before a label", u" we agree TEXT: more", u"", u"In this case", u"en", 4, u" we agree"},
        {"only white space before a label", u" \n TEXT: more", u"", u"Hello", u"en", 4, u""},
        // The label is cut before the echo steps: cut after them, the echo of the typed words
        // would leave ' to the' standing.
        {"an echo of the typed text before a label", u" to the dump, to theTEXT: more", u"",
         u"A: To the dump,", u"en", 4, u""},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, EchoOfTheTypedText) {
    const CleanCase cases[] = {
        {"repeated last words", u"like to go home", u"", u"I would like to ", u"en", 4, u"go home"},
        {"repeated words spaced otherwise", u"like  to go home", u"", u"I would like to ", u"en", 4,
         u"go home"},
        {"start of a control token", u"endoft", u"", u"Thanks. ", nullptr, 4, u""},
        {"loop on known words", u"we can go", u"", u"I think we can go now. ", u"en", 4, u""},
        {"repeated letters of the partial word", u"store and", u"sto", u"I went to the sto", u"en", 4,
         u"re and"},
        {"echo against the partial word alone", u"store", u"sto", u"", u"en", 4, u"Re"},
        {"overlap kept when it completes a word", u"o", u"to", u"to", u"en", 4, u"o"},
        {"loop on the words just written", u"we should stay", u"", u"I think we should go now. ", u"en", 4,
         u""},
        {"the word just typed again", u" HELLO", u"hello", u"Say \u201Chello", u"en", 4, u""},
        {"the word just typed again, nothing pinned", u" HELLO", u"hello", u"Say \u201Chello", nullptr, 4,
         u""},
        {"the word just typed, then a mark", u" hello.", u"hello", u"Say \u201Chello", u"en", 4, u" hello."},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, RetypedFragments) {
    const CleanCase cases[] = {
        {"retyped start that makes no word", u"he", u"hel", u"Say hel", u"en", 4, u""},
        {"retyped start that makes a word", u"h", u"hu", u"Well hu", u"en", 4, u"h"},
        // The fragment ends in a decomposed "é": "ne" is not its start, character by character.
        {"a start that splits a character", u"ne", u"ne\u0301", u"So ne\u0301", u"en", 4, u"ne"},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, MidWordContinuations) {
    const CleanCase cases[] = {
        {"rest of the word, then more words", u"ld is nice", u"wor", u"Hello wor", u"en", 4, u"ld is nice"},
        {"a lone i that ends the typed word", u"i there", u"h", u"Oh h", u"en", 4, u"i there"},
        {"new word after a non-word fragment", u" is nice", u"wor", u"Hello wor", u"en", 4, u""},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, CutsToShape) {
    const CleanCase cases[] = {
        {"list marker", u"things:\n- milk", u"", u"We still need some ", u"en", 4, u"things:"},
        {"a count ending a sentence is no list marker", u"I counted 2. Then", u"", u"Nine apples left. ",
         u"en", 0, u"I counted 2."},
        {"first sentence, abbreviation kept", u"Dr. Smith is here. Bye", u"", u"The doctor is in. ", u"en", 0,
         u"Dr. Smith is here."},
        {"placeholder", u"Regards, <your name>", u"", u"Thanks again.\n", u"en", 4, u"Regards,"},
        {"word cap", u"we can meet tomorrow at noon", u"", u"Sure, ", u"en", 4, u"we can meet tomorrow"},
        {"a cap of one word", u"we can meet tomorrow", u"", u"Sure, ", u"en", 1, u"we"},
        {"no cap at 0", u"we can meet tomorrow at noon", u"", u"Sure, ", u"en", 0,
         u"we can meet tomorrow at noon"},
        {"no cap below 0", u"we can meet tomorrow at noon", u"", u"Sure, ", u"en", -1,
         u"we can meet tomorrow at noon"},
        {"unfinished hour", u"see you at 10:", u"", u"Great, ", u"en", 4, u"see you at"},
        {"composer help text", u"Shift + Return to add a new line", u"", u"Hi ", u"en", 0, u""},
        {"composer help text, nothing pinned", u"Shift + Return to add a new line", u"", u"Hi ", nullptr, 0,
         u""},
        {"inline markup removed", u"<b>very</b> good", u"", u"That is ", u"en", 4, u"very good"},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, RejectTests) {
    const CleanCase cases[] = {
        {"prompt leak", u"Here is my writing", u"", u"", u"en", 4, u""},
        {"runs into the prompt heading", u"of my", u"", u"Notes on the part ", u"en", 4, u""},
        {"prompt leak, nothing pinned", u"here is my writing", u"", u"Sure, ", nullptr, 4, u""},
        {"runs into the prompt heading, nothing pinned", u"of my", u"", u"Notes on the part ", nullptr, 4,
         u""},
        {"a call in prose", u"f(x);", u"", u"Call ", nullptr, 4, u""},
        {"quoted code", u"see `you`", u"", u"Say ", nullptr, 4, u""},
        {"false start", u"store and more", u"", u"I went to the stor ", u"en", 4, u""},
        {"model began with a space", u" store and more", u"", u"I went to the stor ", u"en", 4,
         u"store and more"},
        {"answer to the user's own question", u"Yes, I do", u"", u"Do you like it? ", u"en", 4, u""},
        {"loop of one word", u"the the the", u"", u"", u"en", 4, u""},
        {"digits after prose", u"12345 67890", u"", u"Call me on ", u"en", 4, u""},
        {"misspelled new word", u"blork and more", u"", u"I want ", u"en", 4, u""},
        {"words glued in camel case", u"goodMorningEverybody", u"", u"Say ", u"en", 4, u""},
        {"a mark worth adding skips the junk test", u".", u"works", u"It works", u"en", 4, u"."},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, Albanian) {
    const CleanCase cases[] = {
        {"dangling last word dropped", u"sot dhe", u"", u"Shkoj në shtëpi ", u"sq", 4, u"sot"},
        {"dangling word before a full stop kept", u"sot dhe.", u"", u"Shkoj në shtëpi ", u"sq", 4,
         u"sot dhe."},
        {"only dangling words", u"dhe", u"", u"Shkova në treg ", u"SQ", 4, u""},
        {"only dangling words, a region", u"dhe", u"", u"Shkova në treg ", u"sq-XK", 4, u""},
        {"only dangling words, a region with an underscore", u"dhe", u"", u"Shkova në treg ", u"SQ_al", 4,
         u""},
        {"digits alone without digits typed", u"2024", u"", u"Kjo ndodhi në ", u"sq", 4, u""},
        {"digits alone after typed digits", u"2024", u"", u"Nga 1 janari deri në ", u"sq", 4, u"2024"},
        {"particle before a lone mark", u".", u"po", u"Nuk po", u"sq", 4, u""},
        {"completes the typed word", u"sër", u"ne", u"Shihemi ne", u"sq", 4, u"sër"},
        // "i" is an article in Albanian: never capitalised as the English pronoun.
        {"article after a word", u"zgjerueshëm i", u"", u"Një sistem ", u"sq", 4, u"zgjerueshëm i"},
        {"article first", u"i figurës", u"", u"Ngjyra ", u"sq", 4, u"i figurës"},
        // The end of the typed word is the user's; only the words after it are trimmed.
        {"a particle's letters end the typed word", u"ë dhe", u"nj", u"Mesazhi është nj", u"sq", 4, u"ë"},
        {"and alone", u"ë", u"mir", u"Kjo është shumë mir", u"sq", 4, u"ë"},
        {"a word after the typed one", u"sot dhe", u"", u"Shkoj ", u"sq", 4, u"sot"},
    };
    runCleanCases(cases);
}

// With nothing pinned, an "ë" or a "ç" in the typed text or the continuation marks the "i" beside
// it as the Albanian article, composed or not; the pronoun is capitalised where neither is seen.
TEST_F(WithFakeDictionary, AlbanianLettersMakeTheArticle) {
    const CleanCase cases[] = {
        {"e with diaeresis", u"umë më i gjatë", u"sh", u"Filmi ishte sh", nullptr, 4, u"umë më i gjatë"},
        {"decomposed", u"ume\u0308 me\u0308 i gjate\u0308", u"sh", u"Filmi ishte sh", nullptr, 4,
         u"ume\u0308 me\u0308 i gjate\u0308"},
        {"c with cedilla", u"çelësin i ri", u"", u"Hapni ", nullptr, 4, u"çelësin i ri"},
        {"neither", u"and i think", u"", u"Yes, ", nullptr, 4, u"and I think"},
    };
    runCleanCases(cases);
}

TEST_F(WithFakeDictionary, Repairs) {
    const CleanCase cases[] = {
        {"dash between clauses", u"It was great \u2014 really", u"", u"About the trip: ", u"en", 0,
         u"It was great, really"},
        {"dash between numbers", u"pages 10\u201320 tonight", u"", u"Read ", u"en", 0,
         u"pages 10-20 tonight"},
        {"lone i", u"and i think i'm right", u"", u"Yes, ", u"en", 0, u"and I think I'm right"},
        {"digit read for I", u"1'm here", u"", u"Sure, ", u"en", 4, u"I'm here"},
        {"sentence start", u"next we eat", u"", u"Done. ", u"en", 4, u"Next we eat"},
        {"space after a finished word", u"thanks", u"", u"Great,", u"en", 4, u" thanks"},
    };
    runCleanCases(cases);
}

// Ranking makes one context per caret and cleans every candidate against it, in any order.
TEST_F(WithFakeDictionary, OneCaretContextForManyCandidates) {
    const SuggestionFilters::CaretContext caret(u"wor"_t, u"Hello wor"_t, Text(u"en"), 4);
    const char16_t* candidates[] = {u"ld is nice", u" is nice",  u"ld", u"ld is very nice today",
                                    u"<|im_end|>", u"ld is nice"};
    for (int pass = 0; pass < 2; ++pass) {
        for (const char16_t* raw : candidates) {
            EXPECT_EQ(SuggestionFilters::clean(Text(raw), caret),
                      SuggestionFilters::clean(Text(raw), u"wor"_t, u"Hello wor"_t, Text(u"en"), 4))
                << text::toUtf8(Text(raw));
        }
    }
}

// A context made for one word limit serves another through withMaxWords, with the other's results.
TEST_F(WithFakeDictionary, CaretContextWithAnotherWordLimit) {
    const SuggestionFilters::CaretContext four(u"wor"_t, u"Hello wor"_t, Text(u"en"), 4);
    const char16_t* candidates[] = {u"ld is very nice today", u"ld is nice", u" is a very nice world"};
    for (const int64_t limit : {int64_t{0}, int64_t{2}, int64_t{5}}) {
        const SuggestionFilters::CaretContext other = four.withMaxWords(limit);
        EXPECT_EQ(other.maxWords(), limit);
        for (const char16_t* raw : candidates) {
            EXPECT_EQ(SuggestionFilters::clean(Text(raw), other),
                      SuggestionFilters::clean(Text(raw), u"wor"_t, u"Hello wor"_t, Text(u"en"), limit))
                << text::toUtf8(Text(raw)) << " limit " << limit;
        }
    }
    EXPECT_EQ(SuggestionFilters::clean(u"ld is very nice today"_t, four), u"ld is very nice"_t);
}

// A long run of combining marks is bounded where it enters the chain: a candidate holding one is
// rejected, a typed text holding one still lets ordinary candidates through.
TEST_F(WithFakeDictionary, LongRunsOfCombiningMarks) {
    Text marks;
    for (int i = 0; i < 32 * 1024; ++i) marks.append(static_cast<UChar>(i % 2 ? 0x0316 : 0x0301));
    const std::optional<Text> english = Text(u"en");
    EXPECT_EQ(SuggestionFilters::clean(u"a"_t + marks, u""_t, u"Say "_t, english, 4), u""_t);
    // Thirty marks on one letter are still shown; a thirty-first rejects.
    const Text acutes(30, static_cast<UChar32>(0x0301), 30);
    EXPECT_EQ(SuggestionFilters::clean(u"see you"_t + acutes, u""_t, u"Hi "_t, std::nullopt, 4),
              u"see you"_t + acutes);
    EXPECT_EQ(SuggestionFilters::clean(u"see you"_t + acutes + u"\u0301"_t, u""_t, u"Hi "_t, std::nullopt, 4),
              u""_t);
    EXPECT_EQ(SuggestionFilters::clean(u"see you"_t, u""_t, u"Say a"_t + marks + u". "_t, english, 4),
              u"See you"_t);
    EXPECT_EQ(SuggestionFilters::clean(u"ld is nice"_t, u"a"_t + marks + u"wor"_t, u"a"_t + marks + u"wor"_t,
                                       english, 4),
              u"ld is nice"_t);
}

// ---- No language known: the model's word stands ----

// With none pinned and none read from the typed text, the overlap step and the re-typed start ask
// no dictionary, the locale's least of all: whatever the locale, the model's word is shown as
// written. Pinned, the language's dictionary decides. The fake lists hold each word in one
// language only, so a locale that judged would drop or respell the other's.
TEST_F(SuggestionFiltersClean, NoLanguageKnownKeepsTheModelsWordUnderEveryLocale) {
    ScopedFakeDictionary dictionary{{
        {u"en-US",
         {u"add", u"call", u"know", u"later", u"more", u"tests", u"that", u"you", u"I", u"can", u"should",
          u"we", u"think", u"URL", u"in", u"your", u"browser", u"it", u"is"}},
        {u"sq-AL",
         {u"rreth", u"qendrës", u"llojin", u"skedarit", u"sipas", u"llogarinë", u"tënde", u"shkoni",
          u"zgjidhni", u"e", u"hyr", u"në", u"hapni", u"shfletues", u"ligjit", u"kjo", u"nuk",
          u"funksionon"}},
    }};
    const struct {
        const char16_t* prefixTail;
        const char16_t* partial;
        const char16_t* raw;
        const char16_t* pinned;  // the text's language
        const char16_t* shown;   // pinned and with none, under every locale
    } cases[] = {
        {u"Shkoni r", u"r", u"reth qendrës", u"sq", u"reth qendrës"},
        {u"Zgjidhni l", u"l", u"lojin e skedarit", u"sq", u"lojin e skedarit"},
        {u"Hapni l", u"l", u"logarinë tënde 🙂", u"sq", u"logarinë tënde 🙂"},
        {u"Can I cal", u"cal", u"l you later", u"en", u"l you later"},
        {u"We should ad", u"ad", u"d more tests", u"en", u"d more tests"},
        // The re-typed start ("tha" + "t", "sipa" + "s").
        {u"I know tha", u"tha", u"t", u"en", u"t"},
        {u"Shkoni sipa", u"sipa", u"s", u"sq", u"s"},
        // One typed capital that the model writes again is cut where no list knows the doubled word.
        {u"Open the U", u"U", u"URL in your browser", u"en", u"RL in your browser"},
        {u"Hapni U", u"U", u"URL-në në shfletues", u"sq", u"RL-në në shfletues"},
        // A cut never spans the typed blank.
        {u"I know that i", u"i", u"t is later", u"en", u"t is later"},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "sq_AL.UTF-8"}) {
        ScopedEnvironment environment{"LC_ALL", std::string(locale)};
        for (const auto& c : cases) {
            SCOPED_TRACE(text::toUtf8(Text(c.prefixTail) + Text(u" + ") + Text(c.raw)) + " under " + locale);
            // The typed text alone names no language.
            EXPECT_EQ(SuggestionFilters::effectiveLanguage(Text(c.prefixTail), std::nullopt), std::nullopt);
            EXPECT_EQ(
                SuggestionFilters::clean(Text(c.raw), Text(c.partial), Text(c.prefixTail), Text(c.pinned), 4),
                Text(c.shown));
            EXPECT_EQ(
                SuggestionFilters::clean(Text(c.raw), Text(c.partial), Text(c.prefixTail), std::nullopt, 4),
                Text(c.shown));
        }
    }
}

// ---- No dictionary ----

TEST_F(SuggestionFiltersClean, WithoutADictionary) {
    ScopedNoDictionary none;
    const CleanCase cases[] = {
        {"retyped start is always rejected", u"h", u"hu", u"Well hu", u"en", 4, u""},
        {"overlap with the typed word is cut", u"o", u"to", u"to", u"en", 4, u""},
        // No dictionary reads "ne" and "sër" as two words: the joint stays as the model wrote it.
        {"the verdict sees the completed word", u"sër", u"ne", u"Shihemi ne", u"sq", 4, u"sër"},
        {"the verdict sees a new word alone", u" sër", u"ne", u"Shihemi ne", u"sq", 4, u""},
        {"English words with Albanian pinned", u"see you", u"", u"Mirë, ", u"sq", 4, u""},
        {"Albanian words with English pinned", u"faleminderit shume", u"", u"Thanks ", u"en", 4, u""},
        {"a script the typed text does not use", u"привет", u"", u"Hello there, ", u"en", 4, u""},
        {"code in prose", u"x = [1];", u"", u"Set the value ", u"en", 4, u""},
        {"nothing pinned", u" is nice", u"wor", u"Hello wor", nullptr, 4, u" is nice"},
        // Hyphenated to a word, a lone "i" is an Albanian ending, never the pronoun.
        {"an ending hyphenated to a name", u"WordPress-i ri", u"", u"Versioni ", nullptr, 4,
         u"WordPress-i ri"},
        {"the pronoun", u"and i will", u"", u"Yes, ", nullptr, 4, u"and I will"},
    };
    runCleanCases(cases);
}

// With nothing pinned, a lone "i" after a word only the Albanian dictionary knows is its article;
// after one the English dictionary knows, or one neither knows (a misspelling), the pronoun.
TEST_F(SuggestionFiltersClean, TheLoneIAfterAWord) {
    ScopedFakeDictionary dictionary(
        {{u"en-US", {u"and", u"can", u"if", u"me", u"Please", u"should", u"tell"}},
         {u"sq-AL", {u"Emri", u"i", u"Modeli", u"ri", u"skedarit"}}});
    const CleanCase cases[] = {
        {"after an Albanian word", u"i skedarit", u"", u"Emri ", nullptr, 4, u"i skedarit"},
        {"after one in the continuation", u"Modeli i ri", u"", u"Ky \U0001F600 ", nullptr, 4, u"Modeli i ri"},
        {"after an English word", u"i should", u"", u"Please tell me if ", nullptr, 4, u"I should"},
        {"after a misspelling", u"i can", u"", u"Please becuase ", nullptr, 4, u"I can"},
        {"after a mark", u"i can", u"", u"Emri, ", nullptr, 4, u"I can"},
    };
    runCleanCases(cases);
}

// ---- The real dictionary helper with the system's Hunspell dictionaries ----

using WithRealDictionary = jorvalen::testing::RealDictionaryTest;

TEST_F(WithRealDictionary, SpellingDecides) {
    const CleanCase cases[] = {
        {"rest of a typed word", u"store and", u"sto", u"I went to the sto", u"en", 4, u"re and"},
        {"retyped start that makes no word", u"he", u"hel", u"Say hel", u"en", 4, u""},
        {"retyped start that makes a word", u"h", u"hu", u"Well hu", u"en", 4, u"h"},
        {"known words", u"meeting went well. Then", u"", u"I think the ", u"en", 4, u"meeting went well."},
        {"unknown word", u"blork and more", u"", u"I want ", u"en", 4, u""},
        {"new word after a non-word fragment", u" the cat", u"qz", u"I qz", u"en", 4, u""},
        {"Albanian word completed", u"sër", u"ne", u"Shihemi ne", u"sq", 4, u"sër"},
        {"Albanian words", u"nesër dhe sot", u"", u"Po vij ", u"sq", 4, u"nesër dhe sot"},
        {"misspelled Albanian word", u"nesr dhe sot", u"", u"Po vij ", u"sq", 4, u""},
    };
    runCleanCases(cases);
}

// A row that the stream, once all of it has arrived, and the finished chain (English pinned) show alike.
struct BothChainsCase {
    const char16_t* raw;
    const char16_t* partial;
    const char16_t* prefixTail;
    const char16_t* shown;
};

template <std::size_t N>
void expectBothChainsShow(const BothChainsCase (&cases)[N]) {
    for (const BothChainsCase& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.raw)));
        const Text partial(c.partial);
        const Text prefixTail(c.prefixTail);
        EXPECT_EQ(SuggestionFilters::cleanForStreaming(Text(c.raw), partial, prefixTail, 4), Text(c.shown));
        EXPECT_EQ(SuggestionFilters::clean(Text(c.raw), partial, prefixTail, Text(u"en"), 4), Text(c.shown));
    }
}

// A continuation whose first letters repeat the last typed ones and complete the typed word: both
// chains keep it whole, the stream as it arrives and the finished chain at the end; re-typed
// letters of the word are still cut.
TEST_F(WithRealDictionary, OverlapKeptWhereItCompletesTheTypedWord) {
    const BothChainsCase cases[] = {
        {u"lo world", u"hel", u"I said hel", u"lo world"},
        {u"ly appear.", u"normal", u"Errors the user notices normal", u"ly appear."},
        {u"mittee will meet", u"com", u"The com", u"mittee will meet"},
        {u"ner consistent", u"man", u"in a man", u"ner consistent"},
        {u"hello world", u"hel", u"I said hel", u"lo world"},
        // The overlap is shorter than the typed word: cutting it would make another word.
        {u"ner at six", u"din", u"We had din", u"ner at six"},       // not "diner"
        {u"ping around", u"hop", u"They were hop", u"ping around"},  // not "hoping"
        {u"ned it", u"plan", u"We plan", u"ned it"},                 // not "planed"
    };
    expectBothChainsShow(cases);
}

// A continuation that ends at a label keeps its leading space in both chains, so the overlap step
// never takes its first letters for the rest of the typed word.
TEST_F(WithRealDictionary, TextBeforeALabelIsANewWord) {
    const BothChainsCase cases[] = {
        {u" okay CONTINUATION: more", u"Hello", u"Hello", u" okay"},
        {u" Oh yes\nTEXT: more", u"So", u"So", u" Oh yes"},
        {u" is nice. TEXT: more", u"This", u"This", u" is nice."},
        {u" we agree TEXT: more", u"", u"In this case", u" we agree"},
        {u" sounds goodTEXT: more", u"", u"That", u" sounds good"},
        {u" sounds good TEXT: we can TEXT: two", u"", u"That", u" sounds good"},
    };
    expectBothChainsShow(cases);
}

}  // namespace
}  // namespace jorvalen
