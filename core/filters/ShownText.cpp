#include "filters/ShownText.h"

#include <unicode/uchar.h>

#include "filters/SuggestionFilters.h"

namespace jorvalen::SuggestionFilters {
namespace {

// The right single quotation mark is also the apostrophe of elisions ('’cause'), so it may
// begin a word.
constexpr UChar32 kApostrophe = 0x2019;

bool closesWhatStandsBefore(UChar32 c) {
    if (text::isTerminalPunctuation(c)) return true;
    const int8_t category = u_charType(c);
    return category == U_END_PUNCTUATION || (category == U_FINAL_PUNCTUATION && c != kApostrophe);
}

// Marks that may open or close: one that begins no word ('’ and then') can only close.
bool opensOrCloses(UChar32 c) {
    return c == kApostrophe || c == u'\'' || c == u'"';
}

// What a reader sees nothing of at the start: whitespace, and the characters that show nothing
// by themselves (a left-to-right mark, a word joiner, a soft hyphen ...).
bool showsNoMarkAtTheStart(UChar32 c) {
    return text::isWhitespace(c) || text::isDefaultIgnorable(c);
}

int32_t leadingBlankEnd(const Text& text) {
    int32_t at = 0;
    while (at < text.length() && showsNoMarkAtTheStart(text.char32At(at))) at = text.moveIndex32(at, 1);
    return at;
}

}  // namespace

Text withoutLeadingInvisibles(const Text& text) {
    const int32_t end = leadingBlankEnd(text);
    Text kept;
    bool dropped = false;
    for (int32_t at = 0; at < end; at = text.moveIndex32(at, 1)) {
        const UChar32 c = text.char32At(at);
        if (text::isDefaultIgnorable(c)) {
            dropped = true;
        } else {
            kept.append(c);
        }
    }
    if (!dropped) return text;
    return kept.append(text, end, text.length() - end);
}

bool endsInTypedWhitespace(const Text& prefixTail) {
    // Characters that show nothing after the whitespace leave it the last thing the reader sees.
    text::Graphemes g(prefixTail);
    for (int32_t end = prefixTail.length(); end > 0;) {
        const int32_t start = g.previousBoundary(end);
        const UChar32 c = prefixTail.char32At(start);
        if (!text::isDefaultIgnorable(c)) return text::isWhitespace(c);
        end = start;
    }
    return false;
}

Text withoutBlankAfterTypedWhitespace(const Text& text, const Text& prefixTail) {
    if (text.isEmpty() || !endsInTypedWhitespace(prefixTail)) return text;
    const int32_t end = leadingBlankEnd(text);
    return end == 0 ? text : Text(text, end);
}

bool opensWithClosingPunctuationAfterTypedWhitespace(const Text& text, const Text& prefixTail) {
    if (!endsInTypedWhitespace(prefixTail)) return false;
    const int32_t start = leadingBlankEnd(text);
    if (start >= text.length()) return false;
    const UChar32 first = text.char32At(start);
    if (closesWhatStandsBefore(first)) return true;
    if (!opensOrCloses(first)) return false;
    const int32_t next = text.moveIndex32(start, 1);
    return next >= text.length() || text::isWhitespace(text.char32At(next));
}

std::optional<Text> shownAfterTypedText(const Text& text, const Text& prefixTail) {
    if (!text::isSafeToShow(text) || opensWithClosingPunctuationAfterTypedWhitespace(text, prefixTail))
        return std::nullopt;
    return withoutBlankAfterTypedWhitespace(text, prefixTail);
}

}  // namespace jorvalen::SuggestionFilters
