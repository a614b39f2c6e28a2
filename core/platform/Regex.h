// A compiled-once ICU regular expression. Keep one in a function-local static; each call makes
// its own matcher, since a matcher is not shareable across threads.
#pragma once

#include <unicode/regex.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/Text.h"

namespace jorvalen {

class Regex {
  public:
    /// Compiles `pattern` with ICU flags (UREGEX_CASE_INSENSITIVE ...). A pattern that does not
    /// compile leaves the expression absent; every operation then finds nothing.
    explicit Regex(const Text& pattern, uint32_t flags = 0);

    /// Whether the pattern compiled.
    bool valid() const { return pattern_ != nullptr; }
    /// A fresh matcher over `input` (which must outlive it), or null when absent.
    std::unique_ptr<icu::RegexMatcher> matcher(const Text& input) const;

    /// First match at or after `from` (UTF-16 offsets).
    std::optional<TextRange> find(const Text& input, int32_t from = 0) const;
    /// The first match that starts at one of the offsets `nextStart` gives, tried in increasing
    /// order: `nextStart(from)` returns the first offset worth trying at or after `from`, or -1.
    /// Look-arounds and \b see the whole input. When every match of the pattern starts at such an
    /// offset, this is the match `find` gives, without trying the offsets in between.
    std::optional<TextRange> findAtStarts(const Text& input,
                                          const std::function<int32_t(int32_t)>& nextStart) const;
    /// Whether the pattern matches anywhere.
    bool search(const Text& input) const { return find(input).has_value(); }
    /// Whether the pattern matches the whole input.
    bool matchesWhole(const Text& input) const;
    /// Every match replaced by the ICU template `replacement`; the input unchanged when absent.
    Text replaceAll(const Text& input, const Text& replacement) const;
    /// The first match replaced by `replacement`; the input unchanged when absent or no match.
    Text replaceFirst(const Text& input, const Text& replacement) const;

    /// Step limit for every matcher made from now on (ICU time limit units; 0 = none).
    /// A match that hits the limit counts as no match.
    void setTimeLimit(int32_t limit) { timeLimit_ = limit; }

  private:
    std::unique_ptr<icu::RegexPattern> pattern_;
    int32_t timeLimit_ = 0;
};

}  // namespace jorvalen
