#include "filters/WordCompletion.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "dictionary/PortableDictionary.h"
#include "filters/SuggestionFilters.h"
#include "filters/WordSets.h"
#include "platform/BoundedCache.h"

namespace jorvalen::SuggestionFilters {
namespace {

// Endings served for a lowercased partial word; English only, in the order they are offered.
struct FallbackEntry {
    const char16_t* partial;
    const char16_t* ending;
};
constexpr FallbackEntry kEnglishWordCompletionFallbacks[] = {
    {u"y", u"ou"}, {u"p", u"lease"}, {u"try", u"ing"}, {u"wonderfu", u"l"}, {u"docum", u"ent"},
};

// One row of the phrase table: a partial word (null: any non-empty one), the endings of the
// normalised text before the caret that select it (none: always), and the certain completion.
struct PhraseRule {
    const char16_t* partial;
    std::array<const char16_t*, 2> endings;
    const char16_t* completion;
};
constexpr PhraseRule kEnglishPhrases[] = {
    {u"y", {u"can y", nullptr}, u"ou"},
    {u"p", {u"can you p", nullptr}, u"lease"},
    {u"try", {u"i'm try", u"i am try"}, u"ing"},
    {u"tom", {u"meeting is tom", nullptr}, u"orrow"},
    {u"docum", {nullptr, nullptr}, u"ent"},
};
constexpr PhraseRule kAlbanianPhrases[] = {
    {u"b", {u"cka me b", u"qka me b"}, u"oj"},
    {u"lajm", {nullptr, nullptr}, u"eroj"},
    {u"shk", {nullptr, nullptr}, u"rujt"},
    {u"q", {u"ma q", nullptr}, u"u"},
    {u"p", {u"falemners p", u"faleminderit p"}, u"er"},
    {nullptr, {u"falemners per", u"faleminderit per"}, u" gjithcka"},
};

// After these a known word may still be the start of a longer one ("I am sure" -> "surely").
const TextSet& copulas() {
    static const TextSet set = [] {
        TextSet s;
        for (const char16_t* w : {u"am", u"is", u"are", u"was", u"were", u"i'm", u"you're", u"we're", u"they're",
                                  u"he's", u"she's", u"it's"}) {
            s.emplace(w);
        }
        return s;
    }();
    return set;
}

// The full list of endings for one key, shared by reference between the cache and its readers.
struct WordCompletionCacheEntry {
    explicit WordCompletionCacheEntry(std::vector<Text> list) : suffixes(std::move(list)) {}
    const std::vector<Text> suffixes;
};

BoundedCache<std::shared_ptr<const WordCompletionCacheEntry>>& wordCompletionCache() {
    static BoundedCache<std::shared_ptr<const WordCompletionCacheEntry>> cache(256);
    return cache;
}

// Lowercasing here is locale-free (a Turkish tag must not turn "I" into a dotless i); only the
// diacritic folding is tied to a language, and it is the same for every language we fold.
Text foldedFor(const Text& text, const std::optional<Text>& /*language*/) {
    return text::withoutDiacritics(text::lowercased(text));
}

std::vector<Text> firstEndings(const std::vector<Text>& all, int64_t limit) {
    const size_t count = std::min(all.size(), static_cast<size_t>(limit));
    return std::vector<Text>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// `normalize` gives the prefix as the endings are matched against; most partials have no rule, so it
// is called only once one applies.
template <typename Normalize>
std::optional<Text> firstMatchingPhrase(const PhraseRule* rules, size_t count, Normalize normalize,
                                        const Text& partial) {
    std::optional<Text> normalized;
    for (size_t i = 0; i < count; ++i) {
        const PhraseRule& rule = rules[i];
        if (rule.partial && !text::equalsCaseless(partial, Text(rule.partial))) continue;
        bool holds = rule.endings[0] == nullptr;
        for (const char16_t* ending : rule.endings) {
            if (!ending) continue;
            if (!normalized) normalized = normalize();
            if (text::hasSuffix(*normalized, Text(ending))) holds = true;
        }
        if (holds) return Text(rule.completion);
    }
    return std::nullopt;
}

bool isHeadCharacter(UChar32 c) { return c == u'-' || text::isWordScalar(c); }

bool isWordLetterOrApostrophe(UChar32 c) {
    return text::isApostrophe(c) || text::isLetter(c);
}

}  // namespace

std::optional<Text> spellingLanguage(const std::optional<Text>& language) {
    auto available = PortableDictionary::availableLanguages();
    if (!available) return std::nullopt;
    return PortableDictionary::resolve(language, *available);
}

bool isDictionaryWord(const Text& word, const std::optional<Text>& language) {
    if (word.isEmpty() || !text::allGraphemes(word, text::isLetter)) return false;
    // Dictionaries hold composed words: a decomposed "ë" is asked as the one letter it is.
    return PortableDictionary::contains(text::composed(word), language).value_or(false);
}

bool isDictionaryElision(const Text& word, const std::optional<Text>& language) {
    // The word breaks keep letters joined by an apostrophe as one word and leave one at either end
    // or two in a row outside it: one word spanning the whole text is a well-formed elision.
    const std::vector<TextRange> words = text::wordRanges(word);
    if (words.size() != 1 || words[0].start != 0 || words[0].length != word.length()) return false;
    Text asked;
    bool elided = false;
    text::Graphemes g(word);
    for (int32_t at = 0; at < word.length();) {
        const int32_t next = g.nextBoundary(at);
        const UChar32 c = word.char32At(at);
        if (text::isLetter(c)) {
            asked.append(word, at, next - at);
        } else if (text::isApostrophe(c) && next - at == 1) {
            asked.append(u'\'');
            elided = true;
        } else {
            return false;
        }
        at = next;
    }
    return elided && PortableDictionary::contains(text::composed(asked), language).value_or(false);
}

std::vector<Text> preferredWordCompletionSuffixes(const Text& partial, const std::optional<Text>& language,
                                                  int64_t limit) {
    if (partial.isEmpty() || limit < 1) return {};

    Text key = language ? *language : Text();
    key.append(static_cast<char16_t>(0));
    key.append(partial);
    auto& cache = wordCompletionCache();
    if (auto entry = cache.get(key)) return firstEndings((*entry)->suffixes, limit);

    std::vector<Text> endings;
    if (text::isLanguage(language, u"en")) {
        const Text lowered = text::lowercased(partial);
        TextSet seen;
        for (const FallbackEntry& fallback : kEnglishWordCompletionFallbacks) {
            if (lowered != Text(fallback.partial)) continue;
            const Text ending(fallback.ending);
            if (seen.insert(text::lowercased(ending)).second) endings.push_back(ending);
        }
    }
    auto entry = std::make_shared<const WordCompletionCacheEntry>(std::move(endings));
    cache.put(key, entry);
    return firstEndings(entry->suffixes, limit);
}

bool shouldPreferWordCompletion(const Text& partial, const Text& prefix, const std::optional<Text>& language) {
    if (partial.isEmpty()) return false;
    const Text folded = foldedFor(partial, language);
    const int64_t length = text::graphemeCount(partial);

    if (length < 3) {
        if (text::isLanguage(language, u"sq") && albanianCommonWords().count(folded) > 0) {
            return false;
        }
        if (folded == Text(u"a") || folded == Text(u"i")) return false;
        return !isDictionaryWord(partial, language);
    }

    if (!isDictionaryWord(partial, language)) return true;
    if (!text::hasSuffix(text::lowercased(prefix), text::lowercased(partial))) return false;

    const int64_t prefixLength = text::graphemeCount(prefix);
    const Text before = text::trimWhitespaceAndNewlines(text::prefixGraphemes(prefix, prefixLength - length));
    const Text lastPiece = text::lastRunOf(before, isWordLetterOrApostrophe);
    if (lastPiece.isEmpty()) return false;
    return copulas().count(text::lowercased(lastPiece)) > 0;
}

std::optional<Text> deterministicHighConfidenceCompletion(const Text& prefix, const Text& partial,
                                                          const std::optional<Text>& language) {
    if (partial.isEmpty()) return std::nullopt;
    const auto normalized = [&] {
        return text::join(text::splitAtWhitespace(foldedFor(prefix, language)), Text(u" "));
    };
    if (!language || text::isLanguage(language, u"en")) {
        return firstMatchingPhrase(kEnglishPhrases, std::size(kEnglishPhrases), normalized, partial);
    }
    if (text::isLanguage(language, u"sq")) {
        return firstMatchingPhrase(kAlbanianPhrases, std::size(kAlbanianPhrases), normalized, partial);
    }
    return std::nullopt;
}

bool isTrustedWordCompletion(const Text& suggestion, const Text& partial, const Text& prefix,
                             const std::optional<Text>& language) {
    if (partial.isEmpty() || suggestion.isEmpty()) return false;
    if (text::isWhitespace(suggestion.char32At(0))) return false;

    text::Graphemes graphemes(suggestion);
    int32_t headEnd = 0;
    while (headEnd < suggestion.length() && isHeadCharacter(suggestion.char32At(headEnd))) {
        headEnd = graphemes.nextBoundary(headEnd);
    }
    if (headEnd == 0) return false;
    const Text head(suggestion, 0, headEnd);

    if (auto completion = deterministicHighConfidenceCompletion(prefix, partial, language)) {
        return text::equalsCaseless(head, *completion);
    }
    Text word(partial);
    word.append(head);
    return isDictionaryWord(word, language);
}

WordCompletionCacheStats wordCompletionCacheStats() {
    const auto& cache = wordCompletionCache();
    return {cache.hits(), cache.misses()};
}

}  // namespace jorvalen::SuggestionFilters
