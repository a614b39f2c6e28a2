/*
 * Converts between UTF-8 bytes and the UTF-16 `Text` type, checks both forms for well-formedness,
 * counts UTF-8 size without encoding, and moves outside offsets onto character boundaries.
 * `Utf8Accumulator` keeps a `held_` tail across `push` calls. Each `push` decodes that tail plus
 * the new bytes and returns every complete character. It keeps only an incomplete sequence that
 * reaches the end. `finish` turns that leftover into U+FFFD, and `wellFormedUtf8` is one `push`
 * followed by `finish`.
 */
#include "platform/TextUtf8.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

namespace jorvalen::text {

Text fromUtf8(std::string_view utf8) {
    return Text::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const Text& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t n = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // A negative `c` means an invalid or cut-off sequence. `U8_NEXT` has already moved `i`
        // past it, so the loop always advances.
        if (c < 0) return false;
    }
    return true;
}

std::string Utf8Accumulator::push(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    held_.append(bytes);
    const auto* s = reinterpret_cast<const uint8_t*>(held_.data());
    const int32_t n = static_cast<int32_t>(held_.size());
    std::string whole;
    whole.reserve(held_.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0) {
            // The original bytes are copied rather than re-encoding `c`, since a valid sequence is
            // already well-formed.
            whole.append(held_, static_cast<size_t>(start), static_cast<size_t>(i - start));
            continue;
        }
        // U8_NEXT stops after the longest valid beginning of a sequence: when that runs to the end
        // of the input from a lead byte, the next piece may still complete it.
        if (i == n && U8_IS_LEAD(s[start])) {
            // Only the unfinished tail stays held. For example, holding "A\xE2\x82" returns "A"
            // and keeps "\xE2\x82"; a later push of "\xAC" then yields the euro sign.
            held_.erase(0, static_cast<size_t>(start));
            return whole;
        }
        // `U8_NEXT` consumed one maximal invalid subpart, so each such subpart yields exactly one
        // replacement.
        whole.append(kReplacement);
    }
    held_.clear();
    return whole;
}

std::string Utf8Accumulator::finish() {
    if (held_.empty()) return std::string();
    held_.clear();
    // The whole held tail, however many bytes, becomes a single U+FFFD.
    return "\xEF\xBF\xBD";
}

std::string wellFormedUtf8(std::string_view bytes) {
    Utf8Accumulator accumulator;
    std::string whole = accumulator.push(bytes);
    return whole + accumulator.finish();
}

bool isWellFormed(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n;) {
        UChar32 c;
        U16_NEXT(buffer, i, n, c);
        // `U16_NEXT` returns an unpaired surrogate unit as itself, so this test finds only lone
        // halves.
        if (U_IS_SURROGATE(c)) return false;
    }
    return true;
}

size_t utf8Length(const Text& text) {
    const char16_t* units = text.getBuffer();
    const int32_t count = text.length();
    size_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (U16_IS_LEAD(unit) && i + 1 < count && U16_IS_TRAIL(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

int32_t clampToScalarBoundary(const Text& text, int64_t offset) {
    if (offset <= 0) return 0;
    if (offset >= text.length()) return text.length();
    auto at = static_cast<int32_t>(offset);
    // With "a" followed by a pair at units 1..2, offset 2 splits the pair and becomes 1.
    if (U16_IS_TRAIL(text.charAt(at)) && U16_IS_LEAD(text.charAt(at - 1))) --at;
    return at;
}

int32_t lengthBeforeUnfinishedPair(const Text& text) {
    const int32_t length = text.length();
    // For "ab" plus a lone lead unit, the length is 3 and the result is 2.
    return length > 0 && U16_IS_LEAD(text.charAt(length - 1)) ? length - 1 : length;
}

}  // namespace jorvalen::text
