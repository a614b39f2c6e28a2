/*
 * Builds the word sets the language rules look up, each once on its first call as a function-local
 * static, from the Albanian tables or an inline list, and maps language codes to English names.
 * Every Albanian lookup uses the folded form (lowercase, diacritics dropped under "sq"), so
 * callers pass folded words or, like the lexicon's `contains`, fold first. `languageTokens` splits
 * folded text into letter runs, giving tokens in the same form the sets hold.
 */
#include "filters/WordSets.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "filters/AlbanianWordSets.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen {
namespace {

// Copies a fixed array of UTF-16 literals into a set sized for N up front; a word listed twice
// ends up in the set once.
template <size_t N>
TextSet makeSet(const char16_t* const (&words)[N]) {
    TextSet set;
    set.reserve(N);
    for (const char16_t* word : words) set.emplace(word);
    return set;
}

// English names of the language codes the system knows by name; the settings list the same codes.
const std::unordered_map<Text, Text, TextHash>& languageNames() {
    // Built once on first call; the language guarantees this initialisation runs only once even
    // when callers arrive concurrently.
    static const std::unordered_map<Text, Text, TextHash> names = [] {
        const std::pair<const char16_t*, const char16_t*> entries[] = {
            {u"en", u"English"},  {u"sq", u"Albanian"},   {u"de", u"German"},    {u"fr", u"French"},
            {u"es", u"Spanish"},  {u"it", u"Italian"},    {u"pt", u"Portuguese"}, {u"nl", u"Dutch"},
            {u"pl", u"Polish"},   {u"sv", u"Swedish"},    {u"nb", u"Norwegian"}, {u"da", u"Danish"},
            {u"fi", u"Finnish"},  {u"tr", u"Turkish"},    {u"ru", u"Russian"},   {u"uk", u"Ukrainian"},
            {u"ar", u"Arabic"},   {u"zh", u"Chinese"},    {u"ja", u"Japanese"},  {u"ko", u"Korean"},
        };
        std::unordered_map<Text, Text, TextHash> map;
        // emplace keeps the first entry when a code is repeated.
        for (const auto& [code, name] : entries) map.emplace(Text(code), Text(name));
        return map;
    }();
    return names;
}

}  // namespace

namespace KosovoAlbanianLexicon {

const TextSet& words() {
    static const TextSet set = makeSet(albanian_tables::kKosovoMarkers);
    return set;
}

bool contains(const Text& word) {
    // An empty word is rejected before any folding or hashing.
    if (word.isEmpty()) return false;
    // Folding first lets a capitalised or accented spelling find the same entry as its folded
    // form.
    return words().count(SuggestionFilters::foldedAlbanian(word)) > 0;
}

}  // namespace KosovoAlbanianLexicon

namespace SuggestionFilters {

// Every set and the tokenizer depend on this one form, so changing the folding means the tables'
// folded entries must change with it.
Text foldedAlbanian(const Text& text) { return text::folded(text, "sq"); }

const TextSet& albanianStrongWords() {
    static const TextSet set = makeSet(albanian_tables::kStrongWords);
    return set;
}

const TextSet& albanianCommonWords() {
    static const TextSet set = makeSet(albanian_tables::kCommonWords);
    return set;
}

const TextSet& albanianIncompleteParticles() {
    static const TextSet set = makeSet(albanian_tables::kIncompleteParticles);
    return set;
}

const TextSet& albanianArticles() {
    static const TextSet set = makeSet(albanian_tables::kArticles);
    return set;
}

bool albanianWordBeforeName(const Text& folded) {
    // The exact list is a hash lookup, tried before the slower prefix scans over both stem tables.
    static const TextSet before = makeSet(albanian_tables::kBeforeNames);
    if (before.count(folded) > 0) return true;
    // A stem matches any word that begins with it, so inflected forms pass without being listed;
    // since `folded` is already folded, the stems must be in folded form too.
    const auto startsWithOneOf = [&](const auto& stems) {
        return std::any_of(std::begin(stems), std::end(stems),
                           [&](const char16_t* stem) { return folded.startsWith(Text(stem)); });
    };
    return startsWithOneOf(albanian_tables::kNameHolderStems) ||
           startsWithOneOf(albanian_tables::kNameTakingVerbStems);
}

const TextSet& englishFunctionWords() {
    // Names that are also such words ("May", "Will", "Mark") are left out.
    static constexpr const char16_t* kWords[] = {
        u"this",   u"that",    u"these",    u"those",   u"there",     u"here",    u"what",    u"which",
        u"who",    u"whom",    u"whose",    u"when",    u"where",     u"why",     u"how",     u"if",
        u"because", u"before", u"after",    u"although", u"though",   u"while",   u"since",   u"unless",
        u"until",  u"so",      u"but",      u"and",     u"or",        u"nor",     u"yet",     u"also",
        u"however", u"maybe",  u"perhaps",  u"just",    u"only",      u"even",    u"still",   u"then",
        u"now",    u"today",   u"tomorrow", u"yesterday", u"sometimes", u"always", u"never",  u"often",
        u"every",  u"each",    u"some",     u"many",    u"most",      u"any",     u"all",     u"both",
        u"either", u"neither", u"our",      u"their",   u"his",       u"her",     u"its",     u"my",
        u"we",     u"they",    u"she",      u"he",      u"it",        u"us",      u"him",     u"is",
        u"are",    u"was",     u"were",     u"been",    u"being",     u"am",      u"has",     u"had",
        u"does",   u"did",     u"could",    u"would",   u"should",    u"can",     u"shall",   u"might",
        u"must",   u"let",     u"thank",    u"thanks",  u"sorry",     u"yes",     u"hello",   u"dear",
    };
    // Entries are stored in small letters, so callers must lowercase a word before looking it up.
    static const TextSet set = makeSet(kWords);
    return set;
}

std::optional<Text> languageName(const std::optional<Text>& code) {
    // No code gives no name rather than a default language.
    if (!code) return std::nullopt;
    const auto& names = languageNames();
    // A tag is its language: "sq-XK", "sq_AL" and "SQ" all name Albanian.
    auto it = names.find(text::primaryLanguageSubtag(*code));
    // A primary subtag missing from the table, such as "xx" from "xx-YY", yields no name.
    if (it == names.end()) return std::nullopt;
    return it->second;
}

std::vector<Text> languageTokens(const Text& text) {
    if (text.isEmpty()) return {};
    // Folds the whole text before splitting, so each run is already lowercase and diacritic-free,
    // and spaces, digits and punctuation between letter runs are dropped.
    return text::runsOf(foldedAlbanian(text), text::isLetter);
}

}  // namespace SuggestionFilters
}  // namespace jorvalen
