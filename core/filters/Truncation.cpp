#include "filters/Truncation.h"

#include <iterator>
#include <string_view>

#include "filters/Abbreviations.h"
#include "filters/Normalisation.h"
#include "filters/WordSets.h"
#include "filters/SuggestionFilters.h"
#include "platform/Regex.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// Every repetition in these patterns stops at the end of one whitespace or digit run, and runs
// do not overlap between start positions, so the searches stay linear.
const Regex& stutterRegex() {
    static const Regex r(u",\\s*[,.;:!?]|[.;:!?]\\s*,|[;:]\\s*[;:]|\\.\\s+\\.|[!?]\\s+[!?]"_t);
    return r;
}

// Every stutter holds two of the marks ",.;:!?": a text with fewer needs no search.
bool mayHoldStutter(const Text& text) {
    static constexpr std::u16string_view kMarks = u",.;:!?";
    const char16_t* units = text.getBuffer();
    int marks = 0;
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        if (kMarks.find(units[i]) != std::u16string_view::npos && ++marks == 2) return true;
    }
    return false;
}

const Regex& hourRegex() {
    static const Regex r(u"^\\d{1,2}:$"_t);
    return r;
}

const Regex& listMarkerRegex() {
    static const Regex r(u"(^|\\s)([-*\\x{2022}]\\s|\\d+[.)](?:\\s|$))"_t);
    return r;
}

// Every list marker is "-", "*", U+2022 or a digit: plain ASCII text without one has no marker
// and needs no search (any other text is searched).
bool mayHoldListMarker(const Text& text) {
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        const char16_t c = units[i];
        if (c >= 0x80 || c == u'-' || c == u'*' || (c >= u'0' && c <= u'9')) return true;
    }
    return false;
}

// "<[^>\n]*[ @][^>\n]*>" retried from every "<" is quadratic on "<<<<..." or "<" plus a long run.
// Its leftmost match always starts at the first "<" after the text's start, a ">" or a line
// feed, so this form starts only there (group 1 is that match) and cannot backtrack into the
// run it has scanned.
const Regex& placeholderRegex() {
    static const Regex r(u"(?:^|[>\\n])[^<>\\n]*(<[^>\\n @]*[ @][^>\\n]*+>)"_t);
    return r;
}

TextSet makeSet(const char16_t* const* words, size_t count) {
    TextSet set;
    for (size_t i = 0; i < count; ++i) set.insert(Text(words[i]));
    return set;
}

const TextSet& sentenceSafeAbbreviations() {
    static const TextSet set =
        makeSet(abbreviation_tables::kSentenceSafe, std::size(abbreviation_tables::kSentenceSafe));
    return set;
}

const TextSet& abbreviationsNeedingDigit() {
    static const TextSet set =
        makeSet(abbreviation_tables::kNeedingDigit, std::size(abbreviation_tables::kNeedingDigit));
    return set;
}

const TextSet& abbreviationsNeedingProperNoun() {
    static const TextSet set =
        makeSet(abbreviation_tables::kNeedingProperNoun, std::size(abbreviation_tables::kNeedingProperNoun));
    return set;
}

// Range of the last character before `end` that is not whitespace, or none. `g` walks `t`.
std::optional<TextRange> lastNonWhitespaceBefore(Graphemes& g, const Text& t, int32_t end) {
    while (end > 0) {
        const int32_t start = g.previousBoundary(end);
        if (!text::isWhitespace(t.char32At(start))) return TextRange{start, end - start};
        end = start;
    }
    return std::nullopt;
}

std::optional<TextRange> lastNonWhitespaceBefore(const Text& t, int32_t end) {
    Graphemes g(t);
    return lastNonWhitespaceBefore(g, t, end);
}

// Range of the first character at or after `from` that is not whitespace, or none.
std::optional<TextRange> firstNonWhitespaceFrom(Graphemes& g, const Text& t, int32_t from) {
    for (int32_t at = from; at < t.length();) {
        const int32_t next = g.nextBoundary(at);
        if (!text::isWhitespace(t.char32At(at))) return TextRange{at, next - at};
        at = next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Text> cutAtPunctuationStutter(const Text& text) {
    if (!mayHoldStutter(text)) return std::nullopt;
    const std::optional<TextRange> stutter = stutterRegex().find(text);
    if (!stutter) return std::nullopt;
    // Whole whitespace characters go: a space carrying a combining mark is one.
    const Text cut(text, 0, stutter->start);
    const std::optional<TextRange> last = lastNonWhitespaceBefore(cut, cut.length());
    return Text(cut, 0, last ? last->end() : 0);
}

Text droppingPunctuationAfterTypedMark(const Text& text, const Text& prefixTail) {
    const std::optional<TextRange> last = lastNonWhitespaceBefore(prefixTail, prefixTail.length());
    if (!last || !text::clusterIsOneOf(prefixTail, last->start, last->end(), u",;:")) return text;
    Graphemes g(text);
    const std::optional<TextRange> first = firstNonWhitespaceFrom(g, text, 0);
    static constexpr std::u16string_view kLeadingMarks = u",.;:!?";
    if (!first || !text::clusterIsOneOf(text, first->start, first->end(), kLeadingMarks)) return text;

    int32_t at = 0;
    while (at < text.length()) {
        const int32_t next = g.nextBoundary(at);
        if (!text::isWhitespace(text.char32At(at)) && !text::clusterIsOneOf(text, at, next, kLeadingMarks)) break;
        at = next;
    }
    if (at == text.length()) return Text();
    Text out(static_cast<UChar>(u' '));
    out.append(text, at, text.length() - at);
    return out;
}

Text truncateBeforeListMarker(const Text& text, const Text& prefixTail) {
    if (text.isEmpty() || !mayHoldListMarker(text)) return text;
    auto matcher = listMarkerRegex().matcher(text);
    if (!matcher) return text;
    // One cluster walker for every match: making one per match rescans the whole text.
    Graphemes g(text);
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t markerStart = matcher->start(2, status);
        const int32_t matchEnd = matcher->end(status);
        if (U_FAILURE(status)) return text;
        if (!text::isNumber(text.char32At(markerStart))) {
            return text::trimWhitespaceAndNewlines(Text(text, 0, markerStart));
        }

        // A number after a word or comma and before a capital or the end ends a sentence ("in 2. The").
        bool beforeFits = false;
        const std::optional<TextRange> before = lastNonWhitespaceBefore(g, text, markerStart);
        if (before && (before->start > 0 || prefixTail.isEmpty())) {
            beforeFits = text::isLetter(text.char32At(before->start)) ||
                         text::clusterIsOneOf(text, before->start, before->end(), u",");
        } else {
            // The text's first character may join the typed text's last one (a leading combining
            // mark), so that pair is judged as one text.
            const Text joined = before ? prefixTail + Text(text, 0, before->end()) : prefixTail;
            if (std::optional<TextRange> typed = lastNonWhitespaceBefore(joined, joined.length())) {
                beforeFits = text::isLetter(joined.char32At(typed->start)) ||
                             text::clusterIsOneOf(joined, typed->start, typed->end(), u",");
            }
        }
        const std::optional<TextRange> after = firstNonWhitespaceFrom(g, text, matchEnd);
        const bool afterFits = !after || text::isUppercaseCharacter(Text(text, after->start, after->length));
        if (beforeFits && afterFits) continue;
        return text::trimWhitespaceAndNewlines(Text(text, 0, markerStart));
    }
    return text;
}

Text truncateBeforePlaceholder(const Text& text) {
    if (text.indexOf(u'<') < 0) return text;
    auto matcher = placeholderRegex().matcher(text);
    if (!matcher) return text;
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher->find(status) || U_FAILURE(status)) return text;
    const int32_t start = matcher->start(1, status);
    if (U_FAILURE(status)) return text;
    return text::trimWhitespaceAndNewlines(Text(text, 0, start));
}

Text truncateAfterFirstSentence(const Text& text) {
    const text::GraphemeList chars(text);
    const int64_t n = chars.size();
    if (n < 3) return text;
    for (int64_t i = 0; i + 1 < n; ++i) {
        if (!chars.is(i, u'.') && !chars.is(i, u'!') && !chars.is(i, u'?')) continue;
        if (chars.is(i, u'.') && periodIsAbbreviation(chars, i)) continue;
        int64_t j = i + 1;
        if (!text::isWhitespace(chars.scalar(j))) continue;  // "3.5", "e.g"
        while (j < n && text::isWhitespace(chars.scalar(j))) ++j;
        if (j == n || text::isLetter(chars.scalar(j)) || text::isNumber(chars.scalar(j))) {
            return Text(text, 0, chars.offset(i + 1));
        }
    }
    return text;
}

bool periodIsAbbreviation(const text::GraphemeList& chars, int64_t index) {
    if (index < 0 || index >= chars.size()) return false;
    int64_t start = index;
    while (start > 0 && text::isLetter(chars.scalar(start - 1))) --start;
    if (start == index) return false;
    if (index - start == 1 && (start == 0 || chars.is(start - 1, u'.'))) return true;  // "A. Smith", "U.S."
    if (index - start > abbreviation_tables::kLongestWord) return false;

    const Text& t = chars.text();
    const Text word =
        text::lowercased(Text(t, chars.offset(start), chars.offset(index) - chars.offset(start)));
    const bool needsDigit = abbreviationsNeedingDigit().count(word) > 0;
    if (needsDigit || abbreviationsNeedingProperNoun().count(word) > 0) {
        if (start > 0 && text::isNumber(chars.scalar(start - 1))) return false;  // "1st." ends a sentence
        int64_t j = index + 1;
        while (j < chars.size() && chars.is(j, u' ')) ++j;
        if (j == chars.size()) return false;
        return needsDigit ? text::isNumber(chars.scalar(j)) : text::isUppercaseCharacter(chars.at(j));
    }
    return sentenceSafeAbbreviations().count(word) > 0;
}

Text capWords(const Text& text, int64_t max) {
    if (max <= 0) return text;
    int64_t count = 0;
    bool inWord = false;
    Graphemes g(text);
    for (int32_t at = 0; at < text.length(); at = g.nextBoundary(at)) {
        const bool isSep = text::isWhitespace(text.char32At(at));
        if (!isSep && !inWord) {
            inWord = true;
            if (++count > max) return trimPreservingLeadingSeparator(Text(text, 0, at));
        } else if (isSep) {
            inWord = false;
        }
    }
    return text;
}

Text droppingUnfinishedTail(const Text& text) {
    Graphemes g(text);
    int32_t pieceEnd = text.length();
    while (pieceEnd > 0) {
        const int32_t start = g.previousBoundary(pieceEnd);
        if (!text::isWhitespace(text.char32At(start))) break;
        pieceEnd = start;
    }
    if (pieceEnd == 0) return text;
    int32_t pieceStart = pieceEnd;
    int64_t pieceLength = 0;
    int32_t lastStart = -1;
    int32_t secondLastStart = -1;
    while (pieceStart > 0) {
        const int32_t start = g.previousBoundary(pieceStart);
        if (text::isWhitespace(text.char32At(start))) break;
        if (pieceLength == 0) lastStart = start;
        if (pieceLength == 1) secondLastStart = start;
        ++pieceLength;
        pieceStart = start;
    }

    const bool hyphenated = pieceLength >= 2 && text::clusterIs(text, lastStart, pieceEnd, u'-') &&
                            text::isLetter(text.char32At(secondLastStart));
    const std::optional<TextRange> previous = lastNonWhitespaceBefore(g, text, pieceStart);
    const bool morePieces = previous.has_value();
    const bool hourOnly = morePieces && hourRegex().search(Text(text, pieceStart, pieceEnd - pieceStart));
    if (!hyphenated && !hourOnly) return text;
    // Cut where the last piece starts: the same as dropping its length from the end when no
    // whitespace trails, and still right when some does. The whitespace before it goes by whole
    // characters.
    return Text(text, 0, previous ? previous->end() : 0);
}

namespace {

// Whether a blank-free piece ends in letters that a hyphen joins to a name or an acronym: a head
// with a capital or a digit ("PDF-të", "URL-në", "MP3-të"; not "dje-te"). Judged per character, so
// a decomposed "ë" is one letter.
bool endsInHyphenatedEnding(const Text& piece) {
    Graphemes g(piece);
    int32_t start = piece.length();
    while (start > 0 && text::isLetter(piece.char32At(g.previousBoundary(start)))) start = g.previousBoundary(start);
    if (start == 0 || start == piece.length()) return false;
    const int32_t hyphenAt = g.previousBoundary(start);
    const UChar32 hyphen = piece.char32At(hyphenAt);
    if (!text::isJoiningHyphen(hyphen)) return false;
    bool named = false;
    for (int32_t at = hyphenAt; at > 0;) {
        at = g.previousBoundary(at);
        const UChar32 c = piece.char32At(at);
        if (!text::isLetter(c) && !text::isNumber(c)) break;
        named = named || text::isNumber(c) || text::isUppercaseCharacter(Text(piece, at, g.nextBoundary(at) - at));
    }
    return named;
}

}  // namespace

Text trimTrailingWords(const Text& text, const TextSet& words) {
    // Work on an end offset: copying the shrinking text on every round would be quadratic.
    Graphemes g(text);
    int32_t end = text.length();
    while (end > 0) {
        if (!text::isLetter(text.char32At(g.previousBoundary(end)))) break;
        int32_t pieceStart = end;
        int32_t cut = -1;
        while (pieceStart > 0) {
            const int32_t start = g.previousBoundary(pieceStart);
            if (text::isWhitespace(text.char32At(start))) {
                cut = start;
                break;
            }
            pieceStart = start;
        }
        // The last token of the whole text lies in its last whitespace-free piece, and folding
        // does not reach across whitespace.
        const Text piece(text, pieceStart, end - pieceStart);
        const std::vector<Text> tokens = languageTokens(piece);
        if (tokens.empty() || words.count(tokens.back()) == 0) break;
        // An ending hyphenated to a name or an acronym ("PDF-të", "URL-në") is no particle.
        if (endsInHyphenatedEnding(piece)) break;
        if (cut < 0) return Text();
        end = cut;
    }
    return end == text.length() ? text : Text(text, 0, end);
}

std::vector<std::pair<const char*, const Regex*>> truncationExpressions() {
    return {
        {"stutter", &stutterRegex()},
        {"hour", &hourRegex()},
        {"listMarker", &listMarkerRegex()},
        {"placeholder", &placeholderRegex()},
    };
}

}  // namespace jorvalen::SuggestionFilters
