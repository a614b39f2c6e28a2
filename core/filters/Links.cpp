#include "filters/Links.h"

#include <unicode/regex.h>

#include "filters/LinkPointerWords.h"
#include "filters/SuggestionFilters.h"
#include "platform/Regex.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// The detector's two alternatives are kept as separate expressions: the earliest start of
// either is the earliest start of the alternation, and each can be skipped when the text lacks
// the one character it needs. Label and local-part runs are bounded (63 per label, the DNS
// limit; 16 labels; 64 before "@"; 255 after it): unbounded, a long dotted or hyphenated run
// such as "a.a.a..." is rescanned from every label and the search goes quadratic. The bounded
// runs are possessive where the next character can never be part of the run.
const Regex& dottedNameDetector() {
    static const Regex re(u"\\b(?:[a-z0-9-]{1,63}+\\.){1,16}[a-z]{2,}\\b"_t, UREGEX_CASE_INSENSITIVE);
    return re;
}

const Regex& emailDetector() {
    static const Regex re(u"\\b[\\w.+-]{1,64}+@[\\w.-]{1,255}\\.[a-z]{2,}\\b"_t, UREGEX_CASE_INSENSITIVE);
    return re;
}

// "http"/"https"/"www" as words, or "www." anywhere.
const Regex& webWordPattern() {
    static const Regex re(u"\\bhttps?\\b|\\bwww\\b|www\\."_t, UREGEX_CASE_INSENSITIVE);
    return re;
}

// A scheme of 2 to 16 characters followed by "://".
const Regex& schemePattern() {
    static const Regex re(u"\\b[a-z][a-z0-9+.-]{1,15}://"_t, UREGEX_CASE_INSENSITIVE);
    return re;
}

void keepEarliest(std::optional<int32_t>& earliest, const std::optional<TextRange>& match) {
    if (match && (!earliest || match->start < *earliest)) earliest = match->start;
}

// UTF-16 offset where the earliest generated link starts.
std::optional<int32_t> generatedLinkStart(const Text& text) {
    std::optional<int32_t> earliest;
    keepEarliest(earliest, webWordPattern().find(text));
    if (text.indexOf(u"://"_t) >= 0) keepEarliest(earliest, schemePattern().find(text));
    if (text.indexOf(u'.') >= 0) keepEarliest(earliest, dottedNameDetector().find(text));
    if (text.indexOf(u'@') >= 0) keepEarliest(earliest, emailDetector().find(text));
    return earliest;
}

bool isPointerWord(const Text& word) {
    for (const char16_t* pointer : link_words::kPointerWords) {
        if (text::canonicallyEqual(word, Text(pointer))) return true;
    }
    return false;
}

}  // namespace

bool containsGeneratedLink(const Text& text) {
    return generatedLinkStart(text).has_value();
}

std::optional<Text> safePrefixBeforeGeneratedLink(const Text& text) {
    const std::optional<int32_t> linkStart = generatedLinkStart(text);
    if (!linkStart) return std::nullopt;

    Text before(text, 0, *linkStart);
    {
        Graphemes g(before);
        int32_t end = before.length();
        while (end > 0) {
            int32_t start = g.preceding(end);
            if (start < 0) start = 0;
            const UChar32 c = before.char32At(start);
            if (!text::isWhitespace(c) && !text::isPunctuation(c)) break;
            end = start;
        }
        before.truncate(end);
    }

    const Text lastWord = text::lastRunOf(before, text::isLetter);
    if (lastWord.isEmpty()) return std::nullopt;
    if (!isPointerWord(text::lowercased(lastWord))) return std::nullopt;
    if (containsGeneratedLink(before)) return std::nullopt;
    return before;
}

bool linkPatternsCompile() {
    return dottedNameDetector().valid() && emailDetector().valid() && webWordPattern().valid() &&
           schemePattern().valid();
}

}  // namespace jorvalen::SuggestionFilters
