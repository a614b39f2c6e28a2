/*
 * Out-of-line halves of the character-class tests: the header's inline checks answer ASCII and
 * call the detail::*Slow functions only for scalars at or above U+0080, which ask ICU's
 * properties. The other functions here make their own ASCII shortcut or property lookup; the
 * whole-text tests scan code units, and asSeen composes its input first, then collapses blank
 * runs.
 */
#include "platform/TextClasses.h"

#include <unicode/uchar.h>

#include "platform/TextComposition.h"

namespace jorvalen::text {

// Each slow test below returns false for a negative scalar, such as the -1 that scalarAt gives
// past the end.
bool detail::isLetterSlow(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool detail::isNumberSlow(UChar32 c) {
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool detail::isWhitespaceSlow(UChar32 c) {
    return c >= 0 && (isNewline(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

bool detail::isPunctuationSlow(UChar32 c) {
    if (c < 0) return false;
    switch (u_charType(c)) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

bool isSpaceOrTab(UChar32 c) {
    if (c < 0x80) return c == u' ' || c == 0x09;  // the only ASCII space separator is the blank
    return u_charType(c) == U_SPACE_SEPARATOR;
}

bool isEmoji(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_EMOJI);
}

bool isEmojiPresentation(UChar32 c) {
    if (c < 0x80) return false;  // no ASCII character is shown as an emoji by default
    return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
}

bool isEmojiModifierBase(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER_BASE);
}

// The apostrophe is tested first, so both forms count without a property lookup.
bool isWordScalar(UChar32 c) {
    return isApostrophe(c) || isLetter(c) || isNumber(c);
}

bool isSafeToShow(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        // Every unsafe scalar is in the BMP outside the surrogates: a scan of code units finds them.
        const char16_t c = buffer[i];
        if (c == u'\t' || c == u'\n') continue;
        // A CR passes only as the first half of CR LF; a CR anywhere else falls to isControl and
        // makes the text unsafe.
        if (c == u'\r' && i + 1 < n && buffer[i + 1] == u'\n') continue;
        if (isControl(c) || isBidiEmbeddingOrIsolate(c)) return false;
    }
    return true;
}

bool isDefaultIgnorable(UChar32 c) {
    // Scalars below the soft hyphen skip the property lookup.
    if (c < 0xAD) return false;
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isTerminalPunctuation(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_TERMINAL_PUNCTUATION);
}

bool isSentenceTerminal(UChar32 c) {
    if (c < 0x80) return c == u'.' || c == u'!' || c == u'?';
    return u_hasBinaryProperty(c, UCHAR_S_TERM);
}

Text asSeen(const Text& text) {
    const Text whole = composed(text);
    Text seen;
    bool afterBlank = false;
    for (int32_t i = 0, n = whole.length(); i < n;) {
        const UChar32 c = whole.char32At(i);
        i = whole.moveIndex32(i, 1);
        const bool blank = isSpaceOrTab(c);
        if (!blank) {
            seen.append(c);
        } else if (!afterBlank) {
            seen.append(static_cast<UChar>(u' '));
        }
        afterBlank = blank;
    }
    return seen;
}

bool isAscii(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        if (buffer[i] >= 0x80) return false;
    }
    return true;
}

}  // namespace jorvalen::text
