/*
 * Exercises the completion filters, from dictionary lookups up to the decision on a whole
 * suggestion. spellingLanguage maps a language onto a tag the installed dictionary lists.
 * isDictionaryWord and isDictionaryElision ask that dictionary, while
 * preferredWordCompletionSuffixes and deterministicHighConfidenceCompletion answer from fixed
 * tables. shouldPreferWordCompletion and isTrustedWordCompletion combine both sources. Dictionary
 * tests install a fake through a scoped guard, and the fake provider's lookups list lets a test
 * prove which paths never queried it. The suffix cache is shared across tests, so cache tests
 * compare counters before and after rather than expecting fresh values.
 */
#include "filters/WordCompletion.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "support/FakeDictionary.h"


namespace jorvalen {
namespace {

using namespace SuggestionFilters;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using Words = std::map<Text, std::set<Text>>;
using Lang = std::optional<Text>;
using List = std::vector<Text>;

// ---- Dictionary entry points ----

TEST(SpellingLanguage, ResolvesOntoTheDictionaryTags) {
    {
        // With no dictionary installed, even a language that would otherwise match resolves to
        // nothing.
        ScopedNoDictionary noDictionary;
        EXPECT_EQ(spellingLanguage(u"en"_t), std::nullopt);
    }
    // The fake lists two tags with empty word sets; only the tag list matters for resolving a
    // language.
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {}}, {u"sq-AL"_t, {}}});
    EXPECT_EQ(spellingLanguage(u"en"_t), Lang(u"en-US"_t));
    // An underscore and a lowercase region still land on the listed hyphenated tag.
    EXPECT_EQ(spellingLanguage(u"en_us"_t), Lang(u"en-US"_t));
    EXPECT_EQ(spellingLanguage(u"sq"_t), Lang(u"sq-AL"_t));
    // fr has no listed tag, so the answer is nullopt rather than some other tag.
    EXPECT_EQ(spellingLanguage(u"fr"_t), std::nullopt);
    EXPECT_EQ(spellingLanguage(std::nullopt), std::nullopt);
}

TEST(IsDictionaryWord, NonLetterWordsAreRejectedWithoutLookup) {
    // Every word tested is stored in the dictionary, so a false answer can only come from the
    // letter check made before any lookup.
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"don't"_t, u"e-mail"_t, u"abc1"_t, u"two words"_t}}});
    for (const Text& word : {u""_t, u"don't"_t, u"e-mail"_t, u"abc1"_t, u"two words"_t, u"end."_t}) {
        SCOPED_TRACE(text::toUtf8(word));
        EXPECT_FALSE(isDictionaryWord(word, u"en"_t));
    }
    // An empty lookup list proves each rejection happened before the provider was asked.
    EXPECT_TRUE(dictionary.provider().lookups.empty());
}

TEST(IsDictionaryWord, AnswersFromTheDictionary) {
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"Hello"_t, u"café"_t}}});
    EXPECT_TRUE(isDictionaryWord(u"Hello"_t, u"en"_t));
    // Non-ASCII letters pass the letter check and reach the dictionary.
    EXPECT_TRUE(isDictionaryWord(u"café"_t, u"en"_t));
    // The word goes to the dictionary as written, case and all.
    EXPECT_FALSE(isDictionaryWord(u"hello"_t, u"en"_t));
    // Each recorded lookup is a pair whose first element is the word asked; the last one shows the
    // lowercase spelling was sent unchanged.
    EXPECT_EQ(dictionary.provider().lookups.back().first, u"hello"_t);
    // A language without a tag gives no.
    EXPECT_FALSE(isDictionaryWord(u"Hello"_t, u"fr"_t));
}

TEST(IsDictionaryWord, FalseWithoutDictionaryOrAnswer) {
    {
        // No dictionary at all gives false, with no provider to ask.
        ScopedNoDictionary noDictionary;
        EXPECT_FALSE(isDictionaryWord(u"hello"_t, u"en"_t));
    }
    ScopedNoDictionary restore;
    auto provider = std::make_shared<testing::FakeDictionaryProvider>();
    provider->tags = {u"en-US"_t};  // listed, but no answers for it
    // Installed by hand so that en-US is listed while the fake has no word set for it.
    PortableDictionary::install(provider);
    EXPECT_FALSE(isDictionaryWord(u"hello"_t, u"en"_t));
    // Exactly one lookup: the provider was asked once, and its lack of an answer became false.
    EXPECT_EQ(provider->lookups.size(), 1u);
}

// Elisions are asked with the ASCII apostrophe, the way dictionaries write them.
TEST(IsDictionaryElision, Cases) {
    // Only sq-AL has words, all stored with the ASCII apostrophe, and one of them only in its
    // capitalised form.
    ScopedFakeDictionary dictionary(
        Words{{u"sq-AL"_t, {u"s'do"_t, u"S'ka"_t, text::fromUtf8("\xC3\xA7'kemi"), u"t'i"_t}}});
    // Each row pairs a UTF-8 spelling with whether the sq dictionary should know it as an elision.
    const struct {
        const char* word;
        bool known;
    } cases[] = {
        {"s\xE2\x80\x99"
         "do",
         true},  // a typographic apostrophe
        {"s'do", true},
        {"S\xE2\x80\x99ka", true},
        {"\xC3\xA7\xE2\x80\x99kemi", true},  // "ç" from its own letter
        {"c\xCC\xA7'kemi", true},            // and from "c" with a combining cedilla
        {"t'i", true},
        {"s'ka", false},  // the dictionary has it only in capitals
        {"s\xCA\xBC"
         "do",
         false},  // U+02BC is a letter, and the word holds no apostrophe
        // Not an elision at all.
        {"sdo", false},
        {"'do", false},
        {"s'", false},
        {"s''do", false},
        {"s' do", false},
        {"s-do", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Every spelling is converted from UTF-8 and asked under the bare sq code, which resolves
        // to sq-AL.
        EXPECT_EQ(isDictionaryElision(text::fromUtf8(c.word), u"sq"_t), c.known);
    }
    EXPECT_FALSE(isDictionaryElision(u"s'do"_t, u"en"_t));  // no dictionary for it
    // What is no single word by the word breaks is never asked.
    const size_t asked = dictionary.provider().lookups.size();
    for (const char16_t* malformed : {u"'do", u"s'", u"s''do", u"s' do", u"s-do"})
        EXPECT_FALSE(isDictionaryElision(Text(malformed), u"sq"_t));
    // Comparing against the count taken before this loop separates these calls from the lookups
    // the case table made.
    EXPECT_EQ(dictionary.provider().lookups.size(), asked);
}

// ---- Preferred endings ----

struct SuffixCase {
    const char* name;
    Text partial;
    Lang language;
    // Signed, so rows can show that zero and negative limits both give an empty list.
    int64_t limit;
    List expected;
};

TEST(PreferredWordCompletionSuffixes, Cases) {
    // English endings come back for en in any case and with either region separator, while sq and
    // a missing language give none. The partial is lowercased before the table is read, so "TRY"
    // finds "ing", and a limit of 1 still lets that single ending through.
    const SuffixCase cases[] = {
        {"english", u"y"_t, u"en"_t, 8, {u"ou"_t}},
        {"uppercase tag", u"y"_t, u"EN"_t, 8, {u"ou"_t}},
        {"tag with region", u"y"_t, u"en-US"_t, 8, {u"ou"_t}},
        {"tag with underscore region", u"y"_t, u"en_GB"_t, 8, {u"ou"_t}},
        {"albanian", u"y"_t, u"sq"_t, 8, {}},
        {"no language", u"y"_t, std::nullopt, 8, {}},
        {"partial is lowercased for the table", u"Docum"_t, u"en"_t, 8, {u"ent"_t}},
        {"long partial", u"wonderfu"_t, u"en"_t, 8, {u"l"_t}},
        {"please", u"p"_t, u"en"_t, 8, {u"lease"_t}},
        {"trying", u"TRY"_t, u"en"_t, 1, {u"ing"_t}},
        {"not in the table", u"hap"_t, u"en"_t, 8, {}},
        {"limit 0", u"y"_t, u"en"_t, 0, {}},
        {"negative limit", u"y"_t, u"en"_t, -3, {}},
        {"empty partial", u""_t, u"en"_t, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferredWordCompletionSuffixes(c.partial, c.language, c.limit), c.expected);
    }
}

TEST(PreferredWordCompletionSuffixes, SecondCallIsAnsweredFromTheCache) {
    // A language tag no other test uses, so the first call cannot have been cached before.
    const Lang language = u"en-x-cachetest"_t;
    // Counters are read as a baseline because other tests also fill the shared cache; only
    // differences are checked.
    const WordCompletionCacheStats before = wordCompletionCacheStats();
    // First call under the unique tag: one miss, no hit, and the table answer "ent".
    EXPECT_EQ(preferredWordCompletionSuffixes(u"docum"_t, language, 8), List{u"ent"_t});
    const WordCompletionCacheStats afterFirst = wordCompletionCacheStats();
    EXPECT_EQ(afterFirst.misses, before.misses + 1);
    EXPECT_EQ(afterFirst.hits, before.hits);

    // The limit is not part of the key, and empty lists are cached too.
    EXPECT_EQ(preferredWordCompletionSuffixes(u"docum"_t, language, 1), List{u"ent"_t});
    EXPECT_EQ(preferredWordCompletionSuffixes(u"docum"_t, language, 0), List{});  // never reaches the cache
    const WordCompletionCacheStats afterSecond = wordCompletionCacheStats();
    // One hit only: the limit 1 call was served from the cache, while the limit 0 call returned
    // before lookup and counted as neither.
    EXPECT_EQ(afterSecond.hits, afterFirst.hits + 1);
    EXPECT_EQ(afterSecond.misses, afterFirst.misses);

    // The key keeps case: "Docum" is its own entry, with the same answer.
    EXPECT_EQ(preferredWordCompletionSuffixes(u"Docum"_t, language, 8), List{u"ent"_t});
    // Because the key keeps case, the capitalised partial misses even though the table lowercases
    // it and yields the same ending.
    EXPECT_EQ(wordCompletionCacheStats().misses, afterSecond.misses + 1);
}

TEST(PreferredWordCompletionSuffixes, ConcurrentCallersSeeConsistentAnswersPastTheBound) {
    // More distinct keys than the cache holds, from several threads at once.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    // Four threads each ask 400 distinct tags built from two letters of i, e.g. i = 27 gives
    // "en-t" + 'b' (27 % 26 = 1) + 'b' (27 / 26 = 1) = "en-tbb".
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 400; ++i) {
                const Text language = Text(u"en-t") + Text(static_cast<char16_t>(u'a' + (i % 26))) +
                                      Text(static_cast<char16_t>(u'a' + (i / 26)));
                // The parity of i + t picks the partial, so threads 0 and 1 ask each tag with
                // different partials: "y" expecting "ou" and "zz" expecting nothing. An answer
                // served under the wrong entry would show up as a mismatch.
                const Text partial = (i + t) % 2 ? u"y"_t : u"zz"_t;
                const List expected = (i + t) % 2 ? List{u"ou"_t} : List{};
                // Mismatches are counted rather than asserted inside the thread, and each thread
                // writes only its own slot.
                if (preferredWordCompletionSuffixes(partial, language, 8) != expected) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Joining first makes every count final before the comparison.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- Whether to complete ----

struct PreferCase {
    const char* name;
    Text partial;
    Text prefix;
    Lang language;
    // Whether completing partial should be preferred, given the full prefix typed so far.
    bool expected;
};

TEST(ShouldPreferWordCompletion, WithoutDictionary) {
    ScopedNoDictionary noDictionary;
    const PreferCase cases[] = {
        {"empty partial", u""_t, u"Hello "_t, u"en"_t, false},
        {"a", u"a"_t, u"I saw a"_t, u"en"_t, false},
        {"A", u"A"_t, u"A"_t, u"en"_t, false},
        {"i", u"i"_t, u"so i"_t, u"en"_t, false},
        {"I", u"I"_t, u"I"_t, std::nullopt, false},
        {"lowercasing ignores the language's locale", u"I"_t, u"I"_t, u"tr"_t, false},
        {"short fragment", u"y"_t, u"Thank y"_t, u"en"_t, true},
        {"two letters", u"th"_t, u"th"_t, u"en"_t, true},
        {"longer fragment", u"happ"_t, u"I am happ"_t, u"en"_t, true},
        {"albanian common word", u"ne"_t, u"ne"_t, u"sq"_t, false},
        {"albanian common word, uppercase tag", u"Ne"_t, u"Ne"_t, u"SQ"_t, false},
        {"albanian common word with diacritics", u"të"_t, u"të"_t, u"sq"_t, false},
        {"region tag keeps the common words", u"ne"_t, u"ne"_t, u"sq-XK"_t, false},
        {"region tag with an underscore keeps them", u"ne"_t, u"ne"_t, u"SQ_al"_t, false},
        {"common words only for sq", u"ne"_t, u"ne"_t, u"en"_t, true},
        {"three letters never checked against common words", u"per"_t, u"per"_t, u"sq"_t, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shouldPreferWordCompletion(c.partial, c.prefix, c.language), c.expected);
    }
}

TEST(ShouldPreferWordCompletion, KnownWordsAfterCopulas) {
    // The fake knows "sure", "Sure" and "to"; a known word is completed only when the word before
    // it is a copula.
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"sure"_t, u"to"_t, u"Sure"_t}}});
    // am, 'm with a plain apostrophe, and IT'S count as copulas, matched without case and across
    // any whitespace; the typographic apostrophe does not match. Digits end the previous word, so
    // "is2" yields "is", while a hyphen keeps "is-not" whole. Unknown fragments are completed
    // whatever precedes them.
    const PreferCase cases[] = {
        {"after am", u"sure"_t, u"I am sure"_t, u"en"_t, true},
        {"after think", u"sure"_t, u"I think sure"_t, u"en"_t, false},
        {"typographic apostrophe", u"sure"_t, u"I’m sure"_t, u"en"_t, false},
        {"plain apostrophe", u"sure"_t, u"I'm sure"_t, u"en"_t, true},
        {"copula in capitals", u"sure"_t, u"IT'S sure"_t, u"en"_t, true},
        {"copula behind whitespace", u"sure"_t, u"they were \n sure"_t, u"en"_t, true},
        {"digits separate the previous word", u"sure"_t, u"is2 sure"_t, u"en"_t, true},
        {"hyphen separates the previous word", u"sure"_t, u"is-not sure"_t, u"en"_t, false},
        {"no previous word", u"sure"_t, u"sure"_t, u"en"_t, false},
        {"prefix does not end with partial", u"sure"_t, u"I am sure "_t, u"en"_t, false},
        {"case ignored on the ending", u"Sure"_t, u"is SURE"_t, u"en"_t, true},
        {"known short word", u"to"_t, u"going to"_t, u"en"_t, false},
        {"unknown short fragment", u"th"_t, u"th"_t, u"en"_t, true},
        {"unknown long fragment", u"sur"_t, u"I am sur"_t, u"en"_t, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shouldPreferWordCompletion(c.partial, c.prefix, c.language), c.expected);
    }
}

TEST(ShouldPreferWordCompletion, AsksTheDictionaryAtMostOnce) {
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"sure"_t}}});
    // This needs both the dictionary answer and the copula check, yet only one lookup is recorded.
    EXPECT_TRUE(shouldPreferWordCompletion(u"sure"_t, u"I am sure"_t, u"en"_t));
    EXPECT_EQ(dictionary.provider().lookups.size(), 1u);
}

// ---- Phrase table ----

struct PhraseCase {
    const char* name;
    Text prefix;
    Text partial;
    Lang language;
    // nullopt when no phrase row applies.
    Lang expected;
};

TEST(DeterministicHighConfidenceCompletion, Cases) {
    const PhraseCase cases[] = {
        {"spacing and case normalised", u"Can   Y"_t, u"Y"_t, std::nullopt, u"ou"_t},
        {"i am try", u"I am try"_t, u"try"_t, u"en"_t, u"ing"_t},
        {"i'm try", u"So I'm try"_t, u"try"_t, u"en"_t, u"ing"_t},
        {"region tag", u"I am try"_t, u"try"_t, u"en-US"_t, u"ing"_t},
        {"region tag with an underscore", u"I am try"_t, u"try"_t, u"en_GB"_t, u"ing"_t},
        {"a longer code is not english", u"I am try"_t, u"try"_t, u"eng"_t, std::nullopt},
        {"typographic apostrophe", u"I’m try"_t, u"try"_t, u"en"_t, std::nullopt},
        {"docum anywhere", u"Please read the docum"_t, u"docum"_t, u"en"_t, u"ent"_t},
        {"docum alone", u"docum"_t, u"docum"_t, std::nullopt, u"ent"_t},
        {"can you please", u"can you p"_t, u"p"_t, u"EN"_t, u"lease"_t},
        {"tomorrow", u"The meeting is tom"_t, u"tom"_t, u"en"_t, u"orrow"_t},
        {"ending condition fails", u"Thank y"_t, u"y"_t, u"en"_t, std::nullopt},
        {"albanian rows not tried for english", u"lajm"_t, u"lajm"_t, u"en"_t, std::nullopt},
        {"albanian b", u"Çka me b"_t, u"b"_t, u"sq"_t, u"oj"_t},
        {"albanian b, spacing", u"  qka   ME B"_t, u"B"_t, u"sq"_t, u"oj"_t},
        {"albanian lajm", u"te lajm"_t, u"lajm"_t, u"sq"_t, u"eroj"_t},
        {"albanian shk", u"shk"_t, u"shk"_t, u"SQ"_t, u"rujt"_t},
        {"albanian q", u"ma q"_t, u"q"_t, u"sq"_t, u"u"_t},
        {"albanian p", u"falemners p"_t, u"p"_t, u"sq"_t, u"er"_t},
        {"albanian gjithcka", u"Faleminderit për"_t, u"për"_t, u"sq"_t, u" gjithcka"_t},
        {"english rows not tried for albanian", u"docum"_t, u"docum"_t, u"sq"_t, std::nullopt},
        {"albanian region tag", u"ma q"_t, u"q"_t, u"sq-XK"_t, u"u"_t},
        {"albanian region tag with an underscore", u"ma q"_t, u"q"_t, u"SQ_al"_t, u"u"_t},
        {"other language", u"docum"_t, u"docum"_t, u"fr"_t, std::nullopt},
        {"empty partial", u"can y"_t, u""_t, u"en"_t, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deterministicHighConfidenceCompletion(c.prefix, c.partial, c.language), c.expected);
    }
}

// ---- Trusted completions ----

struct TrustCase {
    const char* name;
    Text suggestion;
    Text partial;
    Text prefix;
    Lang language;
    bool expected;
};

TEST(IsTrustedWordCompletion, PhraseTableDecidesWhenItAnswers) {
    ScopedFakeDictionary dictionary(Words{{u"en-US"_t, {u"yes"_t, u"hello"_t, u"tried"_t}}});
    // When the phrase table answers for the prefix, the suggestion must begin with that
    // completion, ignoring case, and the dictionary is not asked. Otherwise partial plus the
    // suggestion's head, up to whitespace or punctuation, goes to the dictionary, e.g. "he" + "llo
    // world" asks "hello". A hyphen keeps the head joined, so "hello-there" is rejected before any
    // lookup.
    const TrustCase cases[] = {
        {"phrase completion", u"ou there"_t, u"y"_t, u"can y"_t, u"en"_t, true},
        {"phrase completion in other case", u"OU?"_t, u"y"_t, u"can y"_t, u"en"_t, true},
        {"differs from the phrase completion", u"es"_t, u"y"_t, u"can y"_t, u"en"_t, false},
        {"leading space", u" there"_t, u"y"_t, u"can y"_t, u"en"_t, false},
        {"empty partial", u"ou"_t, u""_t, u"can y"_t, u"en"_t, false},
        {"empty suggestion", u""_t, u"he"_t, u"he"_t, u"en"_t, false},
        {"starts with punctuation", u", there"_t, u"he"_t, u"he"_t, u"en"_t, false},
        {"dictionary knows the word", u"llo world"_t, u"he"_t, u"he"_t, u"en"_t, true},
        {"dictionary does not know the word", u"lp me"_t, u"he"_t, u"he"_t, u"en"_t, false},
        {"hyphen joins the head", u"llo-there"_t, u"he"_t, u"he"_t, u"en"_t, false},
        {"head stops at punctuation", u"ied."_t, u"tr"_t, u"tr"_t, u"en"_t, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isTrustedWordCompletion(c.suggestion, c.partial, c.prefix, c.language), c.expected);
    }
    // Only the two dictionary cases reached the dictionary.
    const auto& lookups = dictionary.provider().lookups;
    // The lookups come in case order: the known word, the unknown word, and the head cut at
    // punctuation, each sent as partial plus head.
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].first, u"hello"_t);
    EXPECT_EQ(lookups[1].first, u"help"_t);
    EXPECT_EQ(lookups[2].first, u"tried"_t);
}

TEST(IsTrustedWordCompletion, WithoutDictionaryOnlyPhrasesAreTrusted) {
    ScopedNoDictionary noDictionary;
    // The "i am try" phrase row answers "ing", so a suggestion beginning with it passes without
    // any dictionary.
    EXPECT_TRUE(isTrustedWordCompletion(u"ing hard"_t, u"try"_t, u"I am try"_t, u"en"_t));
    // No phrase row and no dictionary to ask, so the result is false.
    EXPECT_FALSE(isTrustedWordCompletion(u"llo"_t, u"he"_t, u"he"_t, u"en"_t));
    EXPECT_FALSE(isTrustedWordCompletion(u"ppy"_t, u"ha"_t, u"I am ha"_t, std::nullopt));
    // The last Albanian row begins with a space, so it never equals a head.
    EXPECT_FALSE(isTrustedWordCompletion(u"gjithcka"_t, u"per"_t, u"faleminderit per"_t, u"sq"_t));
}

}  // namespace
}  // namespace jorvalen
