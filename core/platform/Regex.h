// A compiled-once ICU regular expression. Keep one in a function-local static; each call makes
// its own matcher, since a matcher is not shareable across threads.
#pragma once

#include <unicode/regex.h>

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
