/*
 * Trims, splits and joins UTF-16 texts. Every trim goes through trimmedRange, which walks whole
 * scalars in from the chosen ends while `drop` accepts them, and trimmed, which turns that range
 * into a text. leadingRunEnd and splitAtLineFeeds keep to grapheme clusters. join sizes its result
 * once and copies into a raw buffer, and falls back to appends when the total is zero or too
 * large.
 */
#include "platform/TextRuns.h"

#include <unicode/uchar.h>

#include <limits>

#include "platform/TextClasses.h"

namespace jorvalen::text {

namespace {

template <typename Drop>
TextRange trimmedRange(const Text& text, Drop drop, bool leading, bool trailing) {
    int32_t start = 0;
    int32_t end = text.length();
    if (leading) {
        while (start < end) {
            // char32At gives the whole scalar at a lead surrogate, so U16_LENGTH steps over both
            // units of a supplementary character.
            UChar32 c = text.char32At(start);
            if (!drop(c)) break;
            start += U16_LENGTH(c);
        }
    }
    if (trailing) {
        while (end > start) {
            // moveIndex32 steps back one scalar, landing on the lead surrogate when the unit
            // before `end` is a trail.
            int32_t before = text.moveIndex32(end, -1);
            if (!drop(text.char32At(before))) break;
            end = before;
        }
    }
    return {start, end - start};
}

template <typename Drop>
Text trimmed(const Text& text, Drop drop, bool leading, bool trailing) {
    const TextRange kept = trimmedRange(text, drop, leading, trailing);
    // When nothing is dropped, the input is returned as it is and no substring is built.
    if (kept.start == 0 && kept.length == text.length()) return text;
    return Text(text, kept.start, kept.length);
}

}  // namespace

Text trimWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, true, true);
}
Text trimLeadingWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, true, false);
}
Text trimTrailingWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, false, true);
}
Text trimSpacesAndTabs(const Text& text) {
    return trimmed(text, isSpaceOrTab, true, true);
}
TextRange spacesAndTabsTrimmedRange(const Text& text) {
    return trimmedRange(text, isSpaceOrTab, true, true);
}
Text trimPunctuation(const Text& text) {
    return trimmed(
        text, [](UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }, true, true);
}

int32_t leadingRunEnd(const Text& text, char16_t unit) {
    const int32_t n = text.length();
    int32_t end = 0;
    while (end < n && text.charAt(end) == unit) ++end;
    // Only the last unit of the run can belong to the character after it (a mark, a joiner, CR LF).
    if (end > 0 && end < n && (text.charAt(end) >= 0x80 || text.charAt(end) == u'\n')) {
        Graphemes g(text);
        if (!g.isBoundary(end)) --end;
    }
    return end;
}

std::vector<Text> splitAtWhitespace(const Text& text) {
    return runsOf(text, [](UChar32 c) { return !isWhitespace(c); });
}

std::vector<Text> splitAtLineFeeds(const Text& text) {
    std::vector<Text> pieces;
    int32_t start = 0;
    for (int32_t at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        // An LF after a CR is part of one CR LF cluster and does not split: "a\r\nb\nc" gives
        // "a\r\nb" and "c".
        if (at > 0 && text.charAt(at - 1) == u'\r') continue;
        // Leading or adjacent line feeds would give empty pieces, which are skipped.
        if (at > start) pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
    if (start < text.length()) pieces.emplace_back(text, start, text.length() - start);
    return pieces;
}

Text join(const std::vector<Text>& pieces, const Text& separator) {
    Text out;
    // The sum is kept in 64 bits so that it cannot overflow before it is checked against the
    // int32_t range.
    int64_t length = pieces.empty() ? 0 : static_cast<int64_t>(pieces.size() - 1) * separator.length();
    for (const Text& piece : pieces) length += piece.length();
    // One allocation and plain copies: a long text has many pieces, and each append call costs more
    // than copying a short word.
    char16_t* buffer = length > 0 && length <= std::numeric_limits<int32_t>::max()
                           ? out.getBuffer(static_cast<int32_t>(length))
                           : nullptr;
    // A null buffer means an empty or oversized total, or a failed allocation.
    if (buffer == nullptr) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) out.append(separator);
            out.append(pieces[i]);
        }
        return out;
    }
    int32_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) {
            separator.extract(0, separator.length(), buffer + at);
            at += separator.length();
        }
        pieces[i].extract(0, pieces[i].length(), buffer + at);
        at += pieces[i].length();
    }
    // `at` now equals the summed length, and the result takes exactly the units written.
    out.releaseBuffer(at);
    return out;
}

}  // namespace jorvalen::text
