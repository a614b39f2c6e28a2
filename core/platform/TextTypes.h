// The text type of the core and its ranges, hashes and literals.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace jorvalen {

/// Text inside the core is UTF-16; offsets into it are UTF-16 code units.
using Text = icu::UnicodeString;

/// A half-open range of UTF-16 code units inside a text.
struct TextRange {
    int32_t start = 0;
    int32_t length = 0;
    int32_t end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

/// The one hash of a text (by its code units), for sets, maps and caches keyed by text.
struct TextHash {
    size_t operator()(const Text& t) const { return static_cast<size_t>(t.hashCode()); }
};
/// A hash set of texts.
using TextSet = std::unordered_set<Text, TextHash>;

/// Literal UTF-16 text from a u"" string.
inline Text operator""_t(const char16_t* s, std::size_t n) {
    return Text(s, static_cast<int32_t>(n));
}

}  // namespace jorvalen
