#include "filters/Normalisation.h"

#include <algorithm>

#include "filters/LanguageVerdict.h"
#include "filters/SuggestionFilters.h"
#include "filters/WordCompletion.h"
#include "filters/WordHelpers.h"
#include "filters/WordSets.h"
#include "platform/Regex.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// Letters of a short half of a joint: the English list knows many short pieces ("con", "fig",
// "ti", "pkg"), so two halves this short are no two words by the list alone.
constexpr int64_t kShortHalf = 3;

// Whether a half of a joint may be a word of its own: the English list knows every letter, and a
// half in capitals ("NS") is a piece of an acronym as often.
bool mayStandAlone(const Text& half) {
    return text::graphemeCount(half) >= 2 && !text::isInCapitals(half);
}

// Several rules below start a match only where no whitespace precedes it. A leading "\s*" would
// otherwise be retried from every position of a long whitespace run (quadratic); the leftmost
// match of the plain pattern never starts inside such a run, so the results are the same.

const Regex& dashRangeRegex() {
    static const Regex r(u"(\\d)\\s*[\\x{2014}\\x{2013}]\\s*(\\d)"_t);
    return r;
}

// "\G" keeps a dash that directly follows the previous match (whose trailing "\s*" ate the
// whitespace in front of it) matchable.
const Regex& dashClauseRegex() {
    static const Regex r(u"(?:\\G|(?<!\\s))\\s*[\\x{2014}\\x{2013}]\\s*"_t);
    return r;
}

const Regex& standaloneIRegex() {
    static const Regex r(u"(?<![\\p{L}\\p{N}])i(?![\\p{L}\\p{N}])"_t);
    return r;
}

// Whether some "i" has no ASCII letter or digit on either side: only such an "i" can stand alone,
// and most texts have none, so they need no search.
bool mayHoldStandaloneI(const Text& text) {
    const auto alphanumeric = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    };
    const char16_t* units = text.getBuffer();
    const int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        if (units[i] == u'i' && (i == 0 || !alphanumeric(units[i - 1])) &&
            (i + 1 == n || !alphanumeric(units[i + 1])))
            return true;
    }
    return false;
}

const Regex& ocrPronounRegex() {
    static const Regex r(
        u"(?<![\\w'])1(?=('(m|ll|ve|d)\\b)|(\\s+(am|was|will|can|could|would|should|have|had|do|don't|"
        u"think|know|want|need|usually|really|just|am)\\b))"_t);
    return r;
}

const Regex& ocrInRegex() {
    static const Regex r(u"(?<![\\w'])1n\\b"_t);
    return r;
}

const Regex& bubbleTimestampRegex() {
    static const Regex r(
        u"(?<!\\s)\\s*\\b\\d{1,2}:\\d{2}(\\s*(AM|PM))?\\b[\\s\\x{2713}\\x{221A}\\x{2714}]*$"_t,
        UREGEX_CASE_INSENSITIVE);
    return r;
}

// Linear as it stands: every repetition is bounded by the next "<" or ">".
const Regex& inlineMarkupRegex() {
    static const Regex r(u"<\\s*([a-zA-Z][a-zA-Z0-9]{0,15})\\s*>([^<>]*)<\\s*/\\s*\\1\\s*>"_t);
    return r;
}

// The 11 marks after which a word needs a space.
bool isSeparatorMark(const Text& ch) {
    if (ch.length() != 1) return false;
    switch (ch.charAt(0)) {
        case u',':
        case u';':
        case u':':
        case u'.':
        case u'!':
        case u'?':
        case u')':
        case u']':
        case u'}':
        case u'"':
        case 0x201D:
            return true;
        default:
            return false;
    }
}

// Characters a sentence's first letter may stand behind.
bool isSkippedBeforeSentenceStart(const Text& t, int32_t start, int32_t end) {
    if (end - start != 1) return false;
    switch (t.charAt(start)) {
        case u' ':
        case u'\t':
        case u'"':
        case u'\'':
        case 0x201C:
        case 0x2018:
        case u'(':
        case u'[':
            return true;
        default:
            return false;
    }
}

bool isSentenceEndMark(const Text& t, int32_t start, int32_t end) {
    if (end - start != 1) return false;
    const char16_t c = t.charAt(start);
    return c == u'.' || c == u'!' || c == u'?' || c == u'\n';
}

bool isWordHeadScalar(UChar32 c) {
    return text::isApostrophe(c) || c == u'-' || text::isLetter(c) || text::isNumber(c);
}

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

Text withLeadingSpace(const Text& rest) {
    Text out(static_cast<UChar>(u' '));
    out.append(rest);
    return out;
}

// End of the cluster starting at `at` (the text's length for the last one).
// The leading run of clusters whose first scalar passes `keep`, as an end offset.
template <typename Keep>
int32_t leadingRunEnd(const Text& t, Keep keep) {
    Graphemes g(t);
    int32_t at = 0;
    while (at < t.length() && keep(t.char32At(at))) at = g.nextBoundary(at);
    return at;
}

// The text without its leading whitespace characters. A space carrying a combining mark is one
// whitespace character and goes whole; the toolkit's trims work on scalars and would leave the
// mark behind (the same holds for the trailing trim below).
Text withoutLeadingWhitespace(const Text& t) {
    const int32_t start = leadingRunEnd(t, text::isWhitespace);
    return start == 0 ? t : Text(t, start);
}

// One left-to-right pass: each pair of spaces becomes one (three become two). Text's own
// findAndReplace shifts the tail on every hit, which is quadratic on long space runs.
Text collapseSpacePairs(const Text& t) {
    if (t.indexOf(u"  "_t) < 0) return t;
    Text out;
    const int32_t n = t.length();
    for (int32_t i = 0; i < n;) {
        if (i + 1 < n && t.charAt(i) == u' ' && t.charAt(i + 1) == u' ') {
            out.append(static_cast<UChar>(u' '));
            i += 2;
        } else {
            out.append(t.charAt(i));
            ++i;
        }
    }
    return out;
}

Text withoutCharacter(const Text& t, char16_t drop) {
    if (t.indexOf(drop) < 0) return t;
    Text out;
    for (int32_t i = 0, n = t.length(); i < n; ++i) {
        if (t.charAt(i) != drop) out.append(t.charAt(i));
    }
    return out;
}

// The cleaned form of one screen-text line, or none when it does not read as prose.
std::optional<Text> proseLine(const Text& line) {
    Text cleaned = text::trimSpacesAndTabs(line);
    const Regex& timestamp = bubbleTimestampRegex();
    if (timestamp.valid()) cleaned = timestamp.replaceAll(cleaned, Text());
    cleaned = text::trimSpacesAndTabs(withoutCharacter(cleaned, 0x2713));

    int64_t characters = 0;
    int64_t letters = 0;
    int64_t words = 0;
    bool inWord = false;
    Graphemes g(cleaned);
    for (int32_t at = 0; at < cleaned.length(); at = g.nextBoundary(at)) {
        const UChar32 c = cleaned.char32At(at);
        ++characters;
        if (text::isLetter(c)) ++letters;
        const bool space = text::isWhitespace(c);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    if (characters < 3) return std::nullopt;
    if (static_cast<double>(letters) / static_cast<double>(characters) < 0.55) return std::nullopt;
    if (words >= 2 || characters >= 12) return cleaned;
    return std::nullopt;
}

}  // namespace

Text withoutTrailingWhitespace(const Text& t) {
    Graphemes g(t);
    int32_t end = t.length();
    while (end > 0) {
        const int32_t start = g.previousBoundary(end);
        if (!text::isWhitespace(t.char32At(start))) break;
        end = start;
    }
    return end == t.length() ? t : Text(t, 0, end);
}

Text trimPreservingLeadingSeparator(const Text& s) {
    Text trimmed = withoutTrailingWhitespace(s);
    if (trimmed.isEmpty() || !text::isWhitespace(trimmed.char32At(0))) return trimmed;
    Text rest = withoutLeadingWhitespace(trimmed);
    return rest.isEmpty() ? rest : withLeadingSpace(rest);
}

Text stripSimpleInlineMarkup(const Text& text) {
    if (text.indexOf(u'<') < 0) return text;
    const Regex& markup = inlineMarkupRegex();
    if (!markup.valid()) return text;
    Text out = markup.replaceAll(text, u"$2"_t);
    if (out.indexOf(u'<') >= 0 || out.indexOf(u'>') >= 0) return text;
    return out;
}

Text normalizeDashes(const Text& text) {
    if (text.indexOf(static_cast<char16_t>(0x2014)) < 0 && text.indexOf(static_cast<char16_t>(0x2013)) < 0) {
        return text;
    }
    Text out = dashRangeRegex().replaceAll(text, u"$1-$2"_t);
    out = dashClauseRegex().replaceAll(out, u", "_t);
    int32_t lead = 0;
    {
        // ", " must be two whole characters: a space carrying a combining mark is another one.
        Graphemes g(out);
        while (lead + 1 < out.length() && out.charAt(lead) == u',' && out.charAt(lead + 1) == u' ' &&
               g.isBoundary(lead + 2)) {
            lead += 2;
        }
    }
    if (lead > 0) out.remove(0, lead);
    return collapseSpacePairs(out);
}

bool continuationAttachesToPartial(const Text& text, const Text& partial, const Text& prefixTail,
                                   const std::optional<Text>& language) {
    if (partial.isEmpty()) return false;
    if (text.isEmpty() || !isLetterOrNumber(text.char32At(0))) return false;
    return continuationAttachesToPartial(text, partial, partialAttachment(partial, prefixTail, language));
}

PartialAttachment partialAttachment(const Text& partial, const Text& prefixTail,
                                    const std::optional<Text>& language) {
    PartialAttachment out;
    if (partial.isEmpty()) return out;
    // Unpinned, the typed text's own language judges the word, never the user's locale: a text in
    // another language would be split wherever the locale's dictionary lacks the word.
    out.language = effectiveLanguage(prefixTail, language);
    out.albanian = text::isLanguage(out.language, u"sq");
    // A one- or two-letter fragment that is not itself a common word is a word start.
    out.albanianWordStart = out.albanian && text::graphemeCount(partial) <= 2 &&
                            albanianCommonWords().count(foldedAlbanian(partial)) == 0;
    out.prefersCompletion = shouldPreferWordCompletion(partial, prefixTail, out.language);
    if (auto certain = deterministicHighConfidenceCompletion(prefixTail, partial, out.language))
        out.certainCompletion = text::lowercased(*certain);
    return out;
}

bool continuationAttachesToPartial(const Text& text, const Text& partial, const PartialAttachment& caret) {
    if (partial.isEmpty()) return false;
    if (text.isEmpty() || !isLetterOrNumber(text.char32At(0))) return false;

    const Text head(text, 0, leadingRunEnd(text, isWordHeadScalar));
    if (caret.albanian && KosovoAlbanianLexicon::contains(partial + head)) return true;
    if (caret.albanianWordStart || caret.prefersCompletion) return true;
    // With no language to judge by, the joint stays as the model wrote it.
    if (!caret.language) return true;
    const std::optional<Text>& language = caret.language;
    if (isDictionaryWord(partial + head, language)) return true;

    // A contraction such as "don't" is judged by its part before the apostrophe.
    const Text letters(head, 0, leadingRunEnd(head, text::isLetter));
    if (letters.length() < head.length()) {
        const UChar32 after = head.char32At(letters.length());
        if (text::isApostrophe(after) && isDictionaryWord(partial + letters, language)) return true;
    }
    if (caret.certainCompletion && text::hasPrefix(text::lowercased(head), *caret.certainCompletion))
        return true;

    // A blank goes in only where the dictionary reads two words ("Hello" + "world"), or where a
    // capital follows a small letter ("use" + "Firefox"). A word it lacks ("c" + "onfig") stays as
    // the model wrote it: a blank inside it shows a word the user never meant. Where unsure, the
    // model's joint stands: a letter, a half in capitals ("D" + "NS") or two short pieces ("con" +
    // "fig") are no evidence of two words.
    const Text typedLast = text::lastGrapheme(partial);
    if (text::isLowercaseCharacter(typedLast) && text::isUppercaseCharacter(text::firstGrapheme(letters)))
        return false;
    // A head that goes on with a hyphen is one word ("an" + "ti-virus").
    if (letters.length() < head.length() && text::isJoiningHyphen(head.char32At(letters.length())))
        return true;
    if (!mayStandAlone(partial) || !mayStandAlone(letters)) return true;
    if (text::graphemeCount(partial) <= kShortHalf && text::graphemeCount(letters) <= kShortHalf) return true;
    return !(isDictionaryWord(partial, language) && isDictionaryWord(letters, language));
}

Text normalizeLeadingWhitespace(const Text& text, const Text& prefixTail, bool midWord) {
    if (text.isEmpty()) return text;
    const UChar32 first = text.char32At(0);
    if (text::isWhitespace(first)) {
        Text rest = withoutLeadingWhitespace(text);
        return rest.isEmpty() ? rest : withLeadingSpace(rest);
    }
    if (midWord && isLetterOrNumber(first)) return text;
    if (!prefixTail.isEmpty() &&
        needsLeadingSpace(text::lastGrapheme(prefixTail), text::firstGrapheme(text))) {
        return withLeadingSpace(text);
    }
    return text;
}

bool needsLeadingSpace(const Text& prefixLast, const Text& suggestionFirst) {
    if (suggestionFirst.isEmpty() || !isLetterOrNumber(suggestionFirst.char32At(0))) return false;
    if (!prefixLast.isEmpty() && isLetterOrNumber(prefixLast.char32At(0))) return true;
    return isSeparatorMark(prefixLast);
}

Text capitalizeStandaloneI(const Text& text, bool midWordHead) {
    return capitalizeStandaloneI(text, midWordHead, {});
}

Text capitalizeStandaloneI(const Text& text, bool midWordHead,
                           const std::function<bool(int32_t)>& isPronoun) {
    const Regex& standalone = standaloneIRegex();
    if (!standalone.valid() || text.isEmpty() || !mayHoldStandaloneI(text)) return text;
    if (!midWordHead && !isPronoun) return standalone.replaceAll(text, u"I"_t);

    auto matcher = standalone.matcher(text);
    if (!matcher) return text;
    Text out;
    int32_t copied = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        if (U_FAILURE(status)) return text;
        if (start == 0 && midWordHead) continue;  // the "i" that ends the word being typed
        if (isPronoun && !isPronoun(start)) continue;
        out.append(text, copied, start - copied);
        out.append(static_cast<UChar>(u'I'));
        copied = start + 1;
    }
    if (U_FAILURE(status)) return text;
    out.append(text, copied, text.length() - copied);
    return out;
}

Text fixCommonOCRMisreads(const Text& s) {
    if (s.indexOf(u'1') < 0) return s;  // both misreads are of the digit one
    return ocrInRegex().replaceAll(ocrPronounRegex().replaceAll(s, u"I"_t), u"In"_t);
}

Text capitalizeSentenceStart(const Text& text, const Text& prefixTail) {
    if (text.isEmpty()) return text;

    // The last mark before the caret, skipping only plain spaces and tabs.
    Graphemes before(prefixTail);
    for (int32_t end = prefixTail.length(); end > 0;) {
        const int32_t start = before.previousBoundary(end);
        const bool blank = text::clusterIsOneOf(prefixTail, start, end, u" \t");
        if (!blank) {
            if (!isSentenceEndMark(prefixTail, start, end)) return text;
            break;
        }
        end = start;
    }

    Graphemes g(text);
    for (int32_t at = 0; at < text.length();) {
        const int32_t next = g.nextBoundary(at);
        if (text::isLetter(text.char32At(at))) {
            const Text letter(text, at, next - at);
            if (!text::isLowercaseCharacter(letter)) return text;
            // A letter whose uppercase form is several characters ("ß" -> "SS") stays as it is:
            // a doubled capital reads as shouting, not as a sentence start.
            const Text upper = text::uppercased(letter);
            if (text::graphemeCount(upper) != 1) return text;
            Text out(text);
            out.replace(at, next - at, upper);
            return out;
        }
        if (!isSkippedBeforeSentenceStart(text, at, next)) return text;
        at = next;
    }
    return text;
}

Text filterOCRProseLines(const Text& text) {
    Text out;
    bool any = false;
    const int32_t n = text.length();
    int32_t lineStart = 0;
    for (int32_t i = 0; i <= n; ++i) {
        // A line feed splits unless it is the second half of a CR LF character.
        const bool split = i == n || (text.charAt(i) == u'\n' && (i == 0 || text.charAt(i - 1) != u'\r'));
        if (!split) continue;
        if (i > lineStart) {
            if (std::optional<Text> kept = proseLine(Text(text, lineStart, i - lineStart))) {
                if (any) out.append(static_cast<UChar>(u'\n'));
                out.append(*kept);
                any = true;
            }
        }
        lineStart = i + 1;
    }
    return out;
}

std::vector<std::pair<const char*, const Regex*>> normalisationExpressions() {
    return {
        {"dashRange", &dashRangeRegex()},
        {"dashClause", &dashClauseRegex()},
        {"standaloneI", &standaloneIRegex()},
        {"ocrPronoun", &ocrPronounRegex()},
        {"ocrIn", &ocrInRegex()},
        {"bubbleTimestamp", &bubbleTimestampRegex()},
        {"inlineMarkup", &inlineMarkupRegex()},
    };
}

}  // namespace jorvalen::SuggestionFilters
