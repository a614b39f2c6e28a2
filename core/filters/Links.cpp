#include "filters/Links.h"

#include <unicode/regex.h>

#include <algorithm>
#include <vector>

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

// Every dotted name ends in "." and two letters, and its labels reach back at most 16 x 64 code
// units from that "."; every address has its "@" at most 64 characters (128 code units) after its
// start. So the detectors are only tried at starts that near such an end: at every word boundary
// of "a.a.a..." the dotted-name pattern would try 16 labels, and the address pattern 64 characters.
constexpr int32_t kDottedNameReach = 16 * 64;
constexpr int32_t kLocalPartReach = 2 * 64;

inline bool isAsciiAlphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// What the case-insensitive [a-z] matches: the ASCII letters, "ſ" and the Kelvin sign.
inline bool isNameLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == 0x017F || c == 0x212A;
}

// Offsets of the "." that can end a dotted name (before two letters), or of every "@".
std::vector<int32_t> dottedNameEnds(const Text& text) {
    std::vector<int32_t> ends;
    for (int32_t i = 0; i + 2 < text.length(); ++i) {
        if (text.charAt(i) == u'.' && isNameLetter(text.charAt(i + 1)) && isNameLetter(text.charAt(i + 2)))
            ends.push_back(i);
    }
    return ends;
}

std::vector<int32_t> atSigns(const Text& text) {
    std::vector<int32_t> at;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) == u'@') at.push_back(i);
    }
    return at;
}

// The first match of `pattern` starting within `reach` code units before one of `ends`. Between
// two ASCII letters or digits there is no word boundary, so no match of these \b patterns starts there.
std::optional<TextRange> findBefore(const Regex& pattern, const Text& text, const std::vector<int32_t>& ends,
                                    int32_t reach) {
    if (ends.empty()) return std::nullopt;  // no start can reach one: spare the matcher
    size_t next = 0;
    return pattern.findAtStarts(text, [&](int32_t from) -> int32_t {
        for (;; ++from) {
            while (next < ends.size() && ends[next] <= from) ++next;
            if (next == ends.size()) return -1;
            from = std::max(from, ends[next] - reach);
            if (from == 0 || !isAsciiAlphanumeric(text.charAt(from - 1)) ||
                !isAsciiAlphanumeric(text.charAt(from)))
                return from;
        }
    });
}

void keepEarliest(std::optional<int32_t>& earliest, const std::optional<TextRange>& match) {
    if (match && (!earliest || match->start < *earliest)) earliest = match->start;
}

// UTF-16 offset where the earliest generated link starts.
std::optional<int32_t> generatedLinkStart(const Text& text) {
    std::optional<int32_t> earliest;
    // Every web word holds "http" or "www", in some case; most texts hold neither.
    if (text::containsCaseless(text, u"http"_t) || text::containsCaseless(text, u"www"_t))
        keepEarliest(earliest, webWordPattern().find(text));
    if (text.indexOf(u"://"_t) >= 0) keepEarliest(earliest, schemePattern().find(text));
    keepEarliest(earliest, findBefore(dottedNameDetector(), text, dottedNameEnds(text), kDottedNameReach));
    keepEarliest(earliest, findBefore(emailDetector(), text, atSigns(text), kLocalPartReach));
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
