/*
 * Each operation wraps one compiled ICU pattern and asks matcher for a fresh RegexMatcher with the
 * time limit applied. An absent pattern or any ICU failure status counts as no match, or returns
 * the input unchanged for a replacement.
 */
#include "platform/Regex.h"

namespace jorvalen {

Regex::Regex(const Text& pattern, uint32_t flags) {
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status)) pattern_.reset();
}

std::unique_ptr<icu::RegexMatcher> Regex::matcher(const Text& input) const {
    if (!pattern_) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return nullptr;
    // A limit of 0 skips the call. A limit hit during matching shows up later as a failure status
    // at the call that matched.
    if (timeLimit_ > 0) m->setTimeLimit(timeLimit_, status);
    return m;
}

std::optional<TextRange> Regex::find(const Text& input, int32_t from) const {
    auto m = matcher(input);
    if (!m || from < 0 || from > input.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(from, status) || U_FAILURE(status)) return std::nullopt;
    int32_t start = m->start(status);
    int32_t end = m->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    return TextRange{start, end - start};
}

std::optional<TextRange> Regex::findAtStarts(const Text& input,
                                             const std::function<int32_t(int32_t)>& nextStart) const {
    auto m = matcher(input);
    if (!m) return std::nullopt;
    // Transparent bounds let look-arounds and \b see text before the region. Turning off anchoring
    // bounds keeps ^ at the real start of the input instead of each region's start.
    m->useTransparentBounds(true);
    m->useAnchoringBounds(false);
    const int32_t length = input.length();
    // If nextStart gives 0, then 4 for 1, then 9 for 5, lookingAt is tried on regions starting at
    // 0, 4 and 9, each running to the end. A negative offset or one past the length stops the
    // search.
    for (int32_t start = nextStart(0); start >= 0 && start <= length; start = nextStart(start + 1)) {
        UErrorCode status = U_ZERO_ERROR;
        m->region(start, length, status);
        const bool matched = m->lookingAt(status);
        if (U_FAILURE(status)) return std::nullopt;
        if (!matched) continue;
        const int32_t end = m->end(status);
        if (U_FAILURE(status)) return std::nullopt;
        return TextRange{start, end - start};
    }
    return std::nullopt;
}

bool Regex::matchesWhole(const Text& input) const {
    auto m = matcher(input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool matched = m->matches(status);
    return U_SUCCESS(status) && matched;
}

Text Regex::replaceAll(const Text& input, const Text& replacement) const {
    auto m = matcher(input);
    if (!m) return input;
    UErrorCode status = U_ZERO_ERROR;
    Text out = m->replaceAll(replacement, status);
    return U_SUCCESS(status) ? out : input;
}

Text Regex::replaceFirst(const Text& input, const Text& replacement) const {
    auto m = matcher(input);
    if (!m) return input;
    UErrorCode status = U_ZERO_ERROR;
    Text out = m->replaceFirst(replacement, status);
    return U_SUCCESS(status) ? out : input;
}

}  // namespace jorvalen
