#include "ranking/RankerWords.h"

namespace jorvalen::RankerWords {
namespace {

// The ranker's rules fold under a fixed locale, never the user's, so they answer alike everywhere.
constexpr const char* kFoldingLocale = "en_US_POSIX";

bool isExactly(const std::optional<Text>& language, const Text& code) {
    return language && text::lowercased(*language) == code;
}

}  // namespace

bool passesEnglishGate(const std::optional<Text>& language) {
    return !language || isExactly(language, u"en"_t);
}

bool passesAlbanianGate(const std::optional<Text>& language) {
    return isExactly(language, u"sq"_t);
}

Text folded(const Text& text) {
    return text::folded(text, kFoldingLocale);
}

std::vector<Text> foldedWords(const Text& text) {
    return text::runsOf(folded(text), [](UChar32 c) { return text::isLetter(c) || text::isNumber(c); });
}

std::vector<Text> letterApostropheRuns(const Text& text) {
    return text::runsOf(text, isLetterOrApostrophe);
}

}  // namespace jorvalen::RankerWords
