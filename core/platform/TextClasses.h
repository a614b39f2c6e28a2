// Character classes of a scalar, and the tests of whole texts built on them.
#pragma once

#include <unicode/utf16.h>

#include <cstdint>
#include <string_view>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// The scalar starting at `index` (an unpaired surrogate comes back as itself); -1 past the end.
inline UChar32 scalarAt(const Text& text, int32_t index) {
    const int32_t n = text.length();
    if (index < 0 || index >= n) return -1;
    // Read from the buffer inline: char32At is a library call, and the rules ask for every character.
    UChar32 c;
    U16_GET(text.getBuffer(), 0, index, n, c);
    return c;
}

namespace detail {
// Property lookups dominate the per-candidate rules, and most text is ASCII: answer it inline.
bool isLetterSlow(UChar32 c);
bool isNumberSlow(UChar32 c);
bool isWhitespaceSlow(UChar32 c);
bool isPunctuationSlow(UChar32 c);
inline bool isAsciiPunctuation(UChar32 c) {
    constexpr std::u16string_view marks = u"!\"#%&'()*,-./:;?@[\\]_{}";
    return c >= 0 && marks.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}
/// Between two ASCII units other than CR LF there is always a cluster boundary.
inline bool asciiPairBreaks(char16_t a, char16_t b) {
    return a < 0x80 && b < 0x80 && !(a == u'\r' && b == u'\n');
}
}  // namespace detail

/// Alphabetic property.
inline bool isLetter(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return detail::isLetterSlow(c);
}
/// Any numeric type.
inline bool isNumber(UChar32 c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return detail::isNumberSlow(c);
}
/// White_Space property, plus U+000A..U+000D and U+0085.
inline bool isWhitespace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return detail::isWhitespaceSlow(c);
}
/// U+000A..U+000D, U+0085, U+2028, U+2029.
inline bool isNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
/// General categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
inline bool isPunctuation(UChar32 c) {
    if (c < 0x80) return detail::isAsciiPunctuation(c);
    return detail::isPunctuationSlow(c);
}
bool isSpaceOrTab(UChar32 c);  ///< General category Zs, or U+0009.
/// General category Cc: C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F). Format characters (Cf,
/// such as a zero-width non-joiner or a soft hyphen) are not controls.
inline bool isControl(UChar32 c) {
    return (c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F);
}
/// The bidi embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069): shown text
/// holding one reads in another order than it was written.
inline bool isBidiEmbeddingOrIsolate(UChar32 c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
/// False when `text` holds a control character other than a tab, a line feed or a carriage return
/// right before a line feed (so no escape sequence, DEL, C1 control or lone carriage return, which
/// sends a terminal's cursor back over the line), or a bidi embedding, override or isolate: text
/// that a host's screen or terminal would act on instead of showing. True for "".
bool isSafeToShow(const Text& text);
/// Default_Ignorable_Code_Point: shows nothing by itself (the marks U+200E and U+200F, U+061C, the
/// word joiner U+2060, the soft hyphen U+00AD, the combining grapheme joiner U+034F, zero-width
/// spaces and joiners, variation selectors ...).
bool isDefaultIgnorable(UChar32 c);
/// Terminal_Punctuation: a mark that ends a sentence or clause, in any script (. , ; : ! ? 。 ，
/// 、 ！ ？ ، ؛ ؟ ۔ । ...).
bool isTerminalPunctuation(UChar32 c);
/// Sentence_Terminal: a mark that ends a sentence, in any script (. ! ? 。 ！ ？ ؟ ۔ । ...); not
/// the clause marks (, ; : 、 ، ...).
bool isSentenceTerminal(UChar32 c);
/// The form in which two texts that read the same on screen compare equal: composed, with each run
/// of blanks (any space separator, the no-break space among them) and tabs made one blank. Line
/// breaks stay as they are: they show.
Text asSeen(const Text& text);
bool isEmoji(UChar32 c);
bool isEmojiPresentation(UChar32 c);
bool isEmojiModifierBase(UChar32 c);
/// The apostrophe as typed (U+0027) or as set by an editor (U+2019, the right single quotation mark).
inline bool isApostrophe(UChar32 c) {
    return c == u'\'' || c == 0x2019;
}
/// The hyphen that joins a word to its ending ("PIN-in"): U+002D, U+2010 or the non-breaking U+2011.
inline bool isJoiningHyphen(UChar32 c) {
    return c == u'-' || c == 0x2010 || c == 0x2011;
}
/// A letter, a number, the apostrophe U+0027 or U+2019.
bool isWordScalar(UChar32 c);
/// True when every code unit is below U+0080 (true for ""): such a text keeps its length and
/// offsets through lowercasing (root locale) and composition.
bool isAscii(const Text& text);

}  // namespace jorvalen::text
