// Canonical composition, and the stream-safe form that bounds its reordering.
#pragma once

#include <cstdint>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// The text in NFC, so that canonically equivalent texts compare equal with ==. A text that is
/// already composed (the usual case, checked quickly) comes back as it is.
Text composed(const Text& text);
/// The one form in which to look for a word in a person's text whatever its case or composition:
/// lowercased (root locale), made stream-safe and composed, so "ESPAN\u0303OL" and "español" meet.
/// Stream-safe first, so that a hostile run of marks is not reordered in quadratic time.
Text lowercasedComposed(const Text& text);
namespace detail {
UChar32 composedScalarSlow(const Text& text, int32_t start, int32_t end);
}
/// The one scalar canonically equivalent to the cluster [start, end), or -1 when the cluster
/// composes to several scalars (or is empty).
inline UChar32 composedScalar(const Text& text, int32_t start, int32_t end) {
    // A lone code unit below U+0300 composes with nothing: the rules ask this for every character.
    if (start >= 0 && end == start + 1 && end <= text.length()) {
        const char16_t c = text.charAt(start);
        if (c < 0x300) return c;
    }
    return detail::composedScalarSlow(text, start, end);
}

/// Most non-starters (combining marks, counted on the compatibility decomposition) a stream-safe
/// text holds in a row; normalising a longer run reorders it in quadratic time.
inline constexpr int32_t kMaxNonStarterRun = 30;
/// True when no run of non-starters is longer than kMaxNonStarterRun. True for plain text.
bool isStreamSafe(const Text& text);
/// The text with U+034F COMBINING GRAPHEME JOINER put before each non-starter that would make a
/// run longer than kMaxNonStarterRun (the stream-safe form); a stream-safe text comes back as it is.
Text streamSafe(const Text& text);

}  // namespace jorvalen::text
