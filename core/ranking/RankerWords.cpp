#include "ranking/RankerWords.h"

#include "platform/BoundedCache.h"

namespace jorvalen::RankerWords {
namespace {

// The ranker's rules fold under a fixed locale, never the user's, so they answer alike everywhere.
constexpr const char* kFoldingLocale = "en_US_POSIX";
// Several rules fold the same prefix and context in one request. Texts at least this long are
// folded once and the answer kept; shorter ones cost less to fold again than to look up.
constexpr int32_t kKeptFoldLength = 512;
// Enough for a request's long texts: prefix, context, both joined, a long candidate.
constexpr size_t kKeptFolds = 8;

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
    if (text.length() < kKeptFoldLength) return text::folded(text, kFoldingLocale);
    static BoundedCache<Text> kept(kKeptFolds);
    if (std::optional<Text> known = kept.get(text)) return *std::move(known);
    Text out = text::folded(text, kFoldingLocale);
    kept.put(text, out);
    return out;
}

std::vector<Text> letterApostropheRuns(const Text& text) {
    return text::runsOf(text, isLetterOrApostrophe);
}

}  // namespace jorvalen::RankerWords
