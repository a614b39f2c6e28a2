#include "platform/TextCase.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cctype>
#include <string>

#include "platform/TextClasses.h"
#include "platform/TextIcu.h"

namespace jorvalen::text {

namespace {

// Building an icu::Locale per call costs more than mapping a short word, and almost every call
// is locale-free; ASCII needs no ICU at all unless the locale is Turkic.
const icu::Locale& localeFor(const char* id) {
    const icu::Locale& root = icu::Locale::getRoot();
    if (id == nullptr || *id == '\0') return root;
    // Rules ask again and again under the same fixed locale ("en_US_POSIX", "sq"): keep the last one.
    thread_local std::string lastId;
    thread_local icu::Locale last = root;
    if (lastId != id) {
        last = icu::Locale(id);
        lastId = id;
    }
    return last;
}

// Only the Turkic languages map the ASCII letters I and i differently from the root locale.
bool asciiCasesAsRoot(const char* locale) {
    if (locale == nullptr || *locale == '\0') return true;
    std::string language;
    for (const char* c = locale; *c != '\0' && *c != '_' && *c != '-' && *c != '@'; ++c) {
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return language != "tr" && language != "az";
}

template <bool Lower>
bool mapAscii(const Text& text, Text& out) {
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t firstChange = -1;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t c = buffer[i];
        if (c >= 0x80) return false;
        if (firstChange < 0 && (Lower ? (c >= u'A' && c <= u'Z') : (c >= u'a' && c <= u'z'))) firstChange = i;
    }
    out = text;
    if (firstChange < 0) return true;
    char16_t* w = out.getBuffer(-1);
    for (int32_t i = firstChange; i < n; ++i) {
        if (Lower ? (w[i] >= u'A' && w[i] <= u'Z') : (w[i] >= u'a' && w[i] <= u'z')) w[i] ^= 0x20;
    }
    out.releaseBuffer(n);
    return true;
}

}  // namespace

Text lowercased(const Text& text, const char* locale) {
    Text out;
    if (asciiCasesAsRoot(locale) && mapAscii<true>(text, out)) return out;
    out = text;
    out.toLower(localeFor(locale));
    return out;
}

Text uppercased(const Text& text, const char* locale) {
    Text out;
    if (asciiCasesAsRoot(locale) && mapAscii<false>(text, out)) return out;
    out = text;
    out.toUpper(localeFor(locale));
    return out;
}

Text capitalizedWords(const Text& text) {
    Text out = text;
    icu::BreakIterator* words = threadWordBreaks();
    // Without word breaks the whole text is one word: its first letter is still titled.
    out.toTitle(words, icu::Locale::getRoot(), words ? 0 : U_TITLECASE_WHOLE_STRING);
    return out;
}

Text withoutDiacritics(const Text& text) {
    if (isAscii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    Text stripped = nfd()->normalize(text, status);
    if (U_FAILURE(status)) return text;
    // The marks are dropped in place: what is kept only moves towards the start, and a long text is
    // not copied scalar by scalar.
    const int32_t length = stripped.length();
    char16_t* units = stripped.getBuffer(length);
    if (units == nullptr) return text;
    int32_t kept = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (u_charType(c) != U_NON_SPACING_MARK) U16_APPEND_UNSAFE(units, kept, c);
    }
    stripped.releaseBuffer(kept);
    status = U_ZERO_ERROR;
    Text composed = nfc()->normalize(stripped, status);
    return U_FAILURE(status) ? stripped : composed;
}

Text folded(const Text& text, const char* locale) {
    return withoutDiacritics(lowercased(text, locale));
}

bool isUppercaseCharacter(const Text& grapheme) {
    return isInCapitals(grapheme);
}

bool isInCapitals(const Text& text) {
    if (text.isEmpty()) return false;
    return lowercased(text) != text && uppercased(text) == text;
}

bool isLowercaseCharacter(const Text& grapheme) {
    if (grapheme.isEmpty()) return false;
    return uppercased(grapheme) != grapheme && lowercased(grapheme) == grapheme;
}

}  // namespace jorvalen::text
