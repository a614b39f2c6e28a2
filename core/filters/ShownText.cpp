#include "filters/ShownText.h"

#include <unicode/uchar.h>

#include "filters/SuggestionFilters.h"

namespace jorvalen::SuggestionFilters {
namespace {

// The right single quotation mark is also the apostrophe of elisions ('’cause'), so it may
// begin a word.
constexpr UChar32 kApostrophe = 0x2019;

bool closesWhatStandsBefore(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_TERMINAL_PUNCTUATION)) return true;
    const int8_t category = u_charType(c);
    return category == U_END_PUNCTUATION || (category == U_FINAL_PUNCTUATION && c != kApostrophe);
}

int32_t leadingWhitespaceEnd(const Text& text) {
    int32_t at = 0;
    while (at < text.length() && text::isWhitespace(text.char32At(at))) at = text.moveIndex32(at, 1);
    return at;
}

}  // namespace

bool endsInTypedWhitespace(const Text& prefixTail) {
    return !prefixTail.isEmpty() && text::isWhitespace(text::lastCharacterScalar(prefixTail));
}

Text withoutBlankAfterTypedWhitespace(const Text& text, const Text& prefixTail) {
    if (text.isEmpty() || !endsInTypedWhitespace(prefixTail)) return text;
    const int32_t end = leadingWhitespaceEnd(text);
    return end == 0 ? text : Text(text, end);
}

bool opensWithClosingPunctuationAfterTypedWhitespace(const Text& text, const Text& prefixTail) {
    if (!endsInTypedWhitespace(prefixTail)) return false;
    const int32_t start = leadingWhitespaceEnd(text);
    return start < text.length() && closesWhatStandsBefore(text.char32At(start));
}

std::optional<Text> shownAfterTypedText(const Text& text, const Text& prefixTail) {
    if (!text::isSafeToShow(text) || opensWithClosingPunctuationAfterTypedWhitespace(text, prefixTail))
        return std::nullopt;
    return withoutBlankAfterTypedWhitespace(text, prefixTail);
}

}  // namespace jorvalen::SuggestionFilters
