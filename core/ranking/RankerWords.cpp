#include "ranking/RankerWords.h"

#include <array>

namespace jorvalen::RankerWords {
namespace {

// The ranker's rules fold under a fixed locale, never the user's, so they answer alike everywhere.
constexpr const char* kFoldingLocale = "en_US_POSIX";
// Several rules fold the same prefix and context in one request. Texts at least this long are
// folded once and the answer kept; shorter ones cost less to fold again than to look up.
constexpr int32_t kKeptFoldLength = 512;
// Enough for a request's long texts: prefix, context, both joined, a long candidate.
constexpr size_t kKeptFolds = 4;

struct KeptFold {
    Text text;  // a copy with a buffer of its own
    Text folded;
};

}  // namespace

bool passesEnglishGate(const std::optional<Text>& language) {
    return !language || text::isLanguage(language, u"en");
}

bool passesAlbanianGate(const std::optional<Text>& language) {
    return text::isLanguage(language, u"sq");
}

Text folded(const Text& text) {
    if (text.length() < kKeptFoldLength) return text::folded(text, kFoldingLocale);
    // Kept per thread, the oldest replaced first: a request is ranked on one thread, and no kept
    // buffer is ever shared with another thread.
    thread_local std::array<KeptFold, kKeptFolds> kept;
    thread_local size_t oldest = 0;
    for (const KeptFold& k : kept) {
        if (k.text == text) return k.folded;
    }
    KeptFold& slot = kept[oldest];
    oldest = (oldest + 1) % kKeptFolds;
    slot.text = text::unsharedCopy(text);
    slot.folded = text::folded(text, kFoldingLocale);
    return slot.folded;
}

std::vector<Text> letterApostropheRuns(const Text& text) {
    return text::runsOf(text, isLetterOrApostrophe);
}

}  // namespace jorvalen::RankerWords
