#include "filters/WordSets.h"

#include <unordered_map>
#include <utility>

#include "filters/AlbanianWordSets.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen {
namespace {

template <size_t N>
TextSet makeSet(const char16_t* const (&words)[N]) {
    TextSet set;
    set.reserve(N);
    for (const char16_t* word : words) set.emplace(word);
    return set;
}

// English names of the language codes the system knows by name; the settings list the same codes.
const std::unordered_map<Text, Text, TextHash>& languageNames() {
    static const std::unordered_map<Text, Text, TextHash> names = [] {
        const std::pair<const char16_t*, const char16_t*> entries[] = {
            {u"en", u"English"},  {u"sq", u"Albanian"},   {u"de", u"German"},    {u"fr", u"French"},
            {u"es", u"Spanish"},  {u"it", u"Italian"},    {u"pt", u"Portuguese"}, {u"nl", u"Dutch"},
            {u"pl", u"Polish"},   {u"sv", u"Swedish"},    {u"nb", u"Norwegian"}, {u"da", u"Danish"},
            {u"fi", u"Finnish"},  {u"tr", u"Turkish"},    {u"ru", u"Russian"},   {u"uk", u"Ukrainian"},
            {u"ar", u"Arabic"},   {u"zh", u"Chinese"},    {u"ja", u"Japanese"},  {u"ko", u"Korean"},
        };
        std::unordered_map<Text, Text, TextHash> map;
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
    if (word.isEmpty()) return false;
    return words().count(SuggestionFilters::foldedAlbanian(word)) > 0;
}

}  // namespace KosovoAlbanianLexicon

namespace SuggestionFilters {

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

std::optional<Text> languageName(const std::optional<Text>& code) {
    if (!code) return std::nullopt;
    const auto& names = languageNames();
    // A tag is its language: "sq-XK", "sq_AL" and "SQ" all name Albanian.
    auto it = names.find(text::primaryLanguageSubtag(*code));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

std::vector<Text> languageTokens(const Text& text) {
    if (text.isEmpty()) return {};
    return text::runsOf(foldedAlbanian(text), text::isLetter);
}

}  // namespace SuggestionFilters
}  // namespace jorvalen
