#include "filters/Echo.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "filters/SuggestionFilters.h"
#include "filters/WordCompletion.h"
#include "filters/WordHelpers.h"
#include "filters/WordSets.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

constexpr size_t kMaxWordEcho = 12;     // words compared by the word echo
constexpr int64_t kOverlapWindow = 24;  // characters before the caret the overlap looks at
constexpr size_t kLoopWindow = 16;      // content words before the caret a loop looks at
constexpr size_t kLoopRun = 6;          // longest run of suggestion words tried as a loop
constexpr int64_t kFieldProbe = 24;     // characters per field-echo probe
constexpr int64_t kFollowingProbe = 8;  // characters taken from after the caret
constexpr int64_t kShortWord = 3;       // letters of a short word, which the overlap cut prefers
// Word starts probed for a field echo. Each probe scans the whole field, so a long suggestion
// against a long field would be quadratic; shown suggestions are a few words, far below this.
constexpr int kMaxFieldProbes = 64;

// Tests as lambdas, not functions: the walks over the typed text call them for every character,
// and a lambda's type lets each walk inline its test.
constexpr auto notWhitespace = [](UChar32 c) { return !text::isWhitespace(c); };

// Content words keep letters, numbers and the ASCII apostrophe; "’" separates.
constexpr auto isContentScalar = [](UChar32 c) {
    return c == u'\'' || text::isLetter(c) || text::isNumber(c);
};

// The runs found in `t`, lowercased and composed. The span from the first run to the last is
// lowercased in one go (one case mapping instead of one per word) and split again with the same test.
template <typename Keep>
std::vector<Text> lowercasedRuns(const Text& t, const std::vector<TextRange>& runs, Keep keep) {
    if (runs.empty()) return {};
    const int32_t start = runs.front().start;
    const Text span = text::viewOf(t, {start, runs.back().end() - start});
    const Text lowered = text::composed(text::lowercased(span));
    if (!text::isAscii(span)) return text::runsOf(lowered, keep);
    // ASCII keeps its offsets and its runs through both steps: no second walk.
    std::vector<Text> words;
    words.reserve(runs.size());
    for (const TextRange& run : runs) words.emplace_back(lowered, run.start - start, run.length);
    return words;
}

// The first (or last) `limit` words of a text, lowercased; only that window is split.
template <typename Keep>
std::vector<Text> firstWords(const Text& t, size_t limit, Keep keep) {
    std::vector<Text> words = lowercasedRuns(t, text::runRanges(t, keep, limit), keep);
    if (words.size() > limit) words.resize(limit);
    return words;
}

template <typename Keep>
std::vector<Text> lastWords(const Text& t, size_t limit, Keep keep) {
    std::vector<Text> words = lowercasedRuns(t, text::lastRunRanges(t, keep, limit), keep);
    if (words.size() > limit) words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(limit));
    return words;
}

// One character lowercased; ASCII without a case-mapping call, which dominates short texts.
Text lowercasedCharacter(const Text& t, int32_t start, int32_t end) {
    if (end - start == 1 && t.charAt(start) < 0x80) {
        const char16_t c = t.charAt(start);
        return Text(static_cast<UChar>(c >= u'A' && c <= u'Z' ? c + 32 : c));
    }
    return text::lowercased(Text(t, start, end - start));
}

// One character lowercased and in NFC, so that canonically equivalent characters compare equal
// with ==: the overlap search compares up to 24 x 24 pairs and must not normalise per pair.
Text comparableCharacter(const Text& t, int32_t start, int32_t end) {
    if (end - start == 1 && t.charAt(start) < 0x80)
        return lowercasedCharacter(t, start, end);  // composed already
    return text::composed(lowercasedCharacter(t, start, end));
}

bool containsRun(const std::vector<Text>& hay, const std::vector<Text>& head, size_t headLength) {
    if (headLength == 0 || headLength > hay.size()) return false;
    for (size_t i = 0; i + headLength <= hay.size(); ++i) {
        if (std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(headLength),
                       hay.begin() + static_cast<std::ptrdiff_t>(i))) {
            return true;
        }
    }
    return false;
}

// Lowercased words of a whole text in NFC, split at whitespace.
std::vector<Text> echoWords(const Text& t) {
    return text::splitAtWhitespace(text::composed(text::lowercased(t)));
}

Text echoNormalize(const Text& t) {
    return text::join(echoWords(t), u" "_t);
}

bool truncatedEcho(const std::vector<Text>& probeWords, const std::vector<Text>& fieldWords) {
    if (probeWords.size() < 2) return false;
    const size_t headWords = probeWords.size() - 1;
    const Text& fragment = probeWords.back();
    int64_t headLength = static_cast<int64_t>(headWords) - 1;  // the single spaces between them
    for (size_t w = 0; w < headWords; ++w) headLength += text::graphemeCount(probeWords[w]);
    if (headLength < 3 || fragment.isEmpty()) return false;
    if (fieldWords.size() <= headWords) return false;
    for (size_t i = 0; i + headWords < fieldWords.size(); ++i) {
        if (std::equal(probeWords.begin(), probeWords.begin() + static_cast<std::ptrdiff_t>(headWords),
                       fieldWords.begin() + static_cast<std::ptrdiff_t>(i)) &&
            text::hasPrefix(fieldWords[i + headWords], fragment)) {
            return true;
        }
    }
    return false;
}

std::vector<Text> splitAtSpaces(const Text& t) {
    std::vector<Text> words;
    int32_t start = 0;
    for (int32_t i = 0; i <= t.length(); ++i) {
        if (i == t.length() || t.charAt(i) == u' ') {
            if (i > start) words.emplace_back(t, start, i - start);
            start = i + 1;
        }
    }
    return words;
}

// Whether the text is its blank-separated pieces joined by single blanks.
bool isBlankJoined(const Text& t) {
    return !t.isEmpty() && t.charAt(0) != u' ' && t.charAt(t.length() - 1) != u' ' && t.indexOf(u"  "_t) < 0;
}

// Whether `probe` may occur in the field: every test below needs it to (the truncated echo needs its
// blank-separated pieces rejoined, which is the probe itself unless a blank hides inside a character).
bool mayOccurIn(const text::SubstringFilter* fieldGrams, const Text& probe) {
    return fieldGrams == nullptr || fieldGrams->mayContain(probe);
}

// Whether the field repeats the probe: anywhere for a long probe, at the start of the field or
// of one of its sentences for a short one, or as whole words plus a cut-off word. `fieldGrams`
// (may be null) sums up `fieldNorm` to skip most searches.
bool fieldEchoes(const Text& probe, const Text& fieldNorm, const std::vector<Text>& fieldWords,
                 const text::SubstringFilter* fieldGrams) {
    const int64_t length = text::graphemeCount(probe);
    const bool hasSpace = probe.indexOf(u' ') >= 0;
    if (length < 6 || (length < 12 && !hasSpace)) return false;
    const bool probeMayOccur = mayOccurIn(fieldGrams, probe);
    if (length >= 12) {
        if (probeMayOccur && text::Searcher(probe).find(fieldNorm)) return true;
    } else if (probeMayOccur) {
        const bool startsSentence = text::Searcher(probe).anyOccurrence(fieldNorm, [&](TextRange found) {
            const int32_t at = found.start;
            if (at == 0) return true;
            if (at < 2 || fieldNorm.charAt(at - 1) != u' ') return false;
            const char16_t mark = fieldNorm.charAt(at - 2);
            return mark == u'.' || mark == u'?' || mark == u'!';
        });
        if (startsSentence) return true;
    }
    if (!hasSpace) return false;
    const std::vector<Text> probeWords = splitAtSpaces(probe);
    if (probeWords.size() < 2) return false;
    const bool piecesMayOccur =
        isBlankJoined(probe) ? probeMayOccur : mayOccurIn(fieldGrams, text::join(probeWords, u" "_t));
    return piecesMayOccur && truncatedEcho(probeWords, fieldWords);
}

}  // namespace

namespace {

Text wordEcho(const Text& suggestion, const std::vector<Text>& prefixWords) {
    if (prefixWords.empty()) return suggestion;
    const std::vector<Text> suggestionWords = firstWords(suggestion, kMaxWordEcho, notWhitespace);
    if (suggestionWords.empty()) return suggestion;

    const size_t m = std::min(prefixWords.size(), suggestionWords.size());
    size_t echoed = 0;
    for (size_t k = m; k >= 1 && echoed == 0; --k) {
        bool same = true;
        for (size_t w = 0; w < k && same; ++w) {
            same = text::canonicallyEqual(prefixWords[prefixWords.size() - k + w], suggestionWords[w]);
        }
        if (same) echoed = k;
    }
    if (echoed == 0) return suggestion;

    // Skip the echoed words in the suggestion itself; what follows keeps its own whitespace.
    Graphemes g(suggestion);
    int32_t at = 0;
    for (size_t w = 0; w < echoed; ++w) {
        while (at < suggestion.length() && text::isWhitespace(suggestion.char32At(at)))
            at = g.nextBoundary(at);
        while (at < suggestion.length() && !text::isWhitespace(suggestion.char32At(at)))
            at = g.nextBoundary(at);
    }
    return Text(suggestion, at);
}

// The last characters of the prefix, each lowercased on its own so counts stay those of the
// original texts.
std::vector<Text> comparableCharacters(const Text& tail) {
    std::vector<Text> chars;
    chars.reserve(static_cast<size_t>(kOverlapWindow));
    Graphemes g(tail);
    for (int32_t at = 0; at < tail.length();) {
        const int32_t next = g.nextBoundary(at);
        chars.push_back(comparableCharacter(tail, at, next));
        at = next;
    }
    return chars;
}

EchoPrefix overlapPrefix(const Text& prefix, const std::optional<Text>& language) {
    EchoPrefix p;
    p.language = language;
    p.overlapTail = text::suffixGraphemes(prefix, kOverlapWindow);
    p.overlapCharacters = comparableCharacters(p.overlapTail);
    p.tailPartial = WordHelpers::trailingPartialWord(p.overlapTail);
    p.tailPartialCharacters = text::graphemeCount(p.tailPartial);
    return p;
}

bool isWordCharacter(const Text& character) {
    const UChar32 c = character.char32At(0);
    return text::isLetter(c) || text::isNumber(c);
}

// Whether the overlap of `overlap` characters begins inside a typed word: a model that repeats
// what was typed starts at a word's start, so such an overlap may be a word of its own ('e
// vizituar' after 'pasuese ', 'ritëm' after 'kur ar'). An overlap as long as the whole window
// cannot tell, and is left to the cut.
bool overlapBeginsInsideTypedWord(const std::vector<Text>& tailChars, int64_t overlap) {
    const size_t n = static_cast<size_t>(overlap);
    if (n == 0 || n >= tailChars.size()) return false;
    return isWordCharacter(tailChars[tailChars.size() - n]) &&
           isWordCharacter(tailChars[tailChars.size() - n - 1]);
}

// The leading run of letters of `t`; "" when `t` does not start with a letter.
Text leadingLetters(const Text& t) {
    const std::vector<TextRange> run = text::runRanges(t, text::isLetter, 1);
    return run.empty() || run[0].start != 0 ? Text() : Text(t, 0, run[0].length);
}

// Whether, of two readings that are both words, the cut one is the common word: in Albanian one of
// its common words where the other is none ("r" + "ri": "rri", stay, is as common as "ri", new);
// elsewhere a short word, which the frequent ones are.
bool cutReadsTheCommonWord(const Text& cutWord, const Text& wholeWord, const std::optional<Text>& language) {
    if (text::isLanguage(language, u"sq")) {
        const TextSet& common = albanianCommonWords();
        return common.count(foldedAlbanian(cutWord)) > 0 && common.count(foldedAlbanian(wholeWord)) == 0;
    }
    return text::graphemeCount(cutWord) <= kShortWord;
}

// Whether the last two characters before the caret are one letter twice (caseless).
bool endsInDoubledLetter(const std::vector<Text>& tailChars) {
    const size_t n = tailChars.size();
    return n >= 2 && tailChars[n - 1] == tailChars[n - 2] && text::isLetter(tailChars[n - 1].char32At(0));
}

// Whether the text begins with one letter twice (caseless).
bool startsWithDoubledLetter(const Text& t) {
    Graphemes g(t);
    const int32_t first = g.nextBoundary(0);
    if (first >= t.length() || !text::isLetter(t.char32At(0))) return false;
    const int32_t second = g.nextBoundary(first);
    return comparableCharacter(t, 0, first) == comparableCharacter(t, first, second);
}

// Whether the text begins with two capital letters.
bool startsWithTwoCapitals(const Text& t) {
    const Text head = text::prefixGraphemes(t, 2);
    if (text::graphemeCount(head) < 2) return false;
    const Text second(head, text::prefixGraphemes(head, 1).length());
    return text::isUppercaseCharacter(text::prefixGraphemes(head, 1)) && text::isUppercaseCharacter(second);
}

// Whether a run of two or more of the suggestion's first words stands among the recent words.
bool loopsOver(const std::vector<Text>& words, const std::vector<Text>& recent) {
    if (recent.size() < 2) return false;
    for (size_t length = words.size(); length >= 2; --length) {
        if (containsRun(recent, words, length)) return true;
    }
    return false;
}

}  // namespace

EchoPrefix echoPrefix(const Text& prefix, const std::optional<Text>& language) {
    EchoPrefix p = overlapPrefix(prefix, language);
    p.lastWords = lastWords(prefix, kMaxWordEcho, notWhitespace);
    p.recentContentWords = lastWords(prefix, kLoopWindow, isContentScalar);
    return p;
}

Text stripWordEchoStreaming(const Text& suggestion, const Text& prefix) {
    return wordEcho(suggestion, lastWords(prefix, kMaxWordEcho, notWhitespace));
}

Text stripWordEchoStreaming(const Text& suggestion, const EchoPrefix& prefix) {
    return wordEcho(suggestion, prefix.lastWords);
}

Text stripPrefixOverlap(const Text& suggestion, const Text& prefix) {
    return stripPrefixOverlap(suggestion, overlapPrefix(prefix, std::nullopt));
}

CharacterOverlap characterOverlap(const Text& suggestion, const EchoPrefix& prefix) {
    const std::vector<Text>& tailChars = prefix.overlapCharacters;
    std::vector<int32_t> headEnds;
    headEnds.reserve(tailChars.size());
    {
        Graphemes g(suggestion);
        for (int32_t at = 0; at < suggestion.length() && headEnds.size() < tailChars.size();) {
            at = g.nextBoundary(at);
            headEnds.push_back(at);
        }
    }
    // Most tries fail on their first characters: each head character is made when first compared.
    std::vector<Text> headChars;
    headChars.reserve(headEnds.size());
    const auto head = [&](size_t k) -> const Text& {
        while (headChars.size() <= k) {
            const size_t i = headChars.size();
            headChars.push_back(comparableCharacter(suggestion, i == 0 ? 0 : headEnds[i - 1], headEnds[i]));
        }
        return headChars[k];
    };

    for (size_t n = headEnds.size(); n >= 1; --n) {
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) {
            same = tailChars[tailChars.size() - n + k] == head(k);
        }
        if (same) return {static_cast<int64_t>(n), headEnds[n - 1]};
    }
    return {};
}

// Where a language is pinned its dictionary decides: the locale's would lose a doubled letter at the
// caret ("l" + "logarisë") whenever the two differ. With none pinned and none read from the typed
// text no dictionary is asked: the locale's says nothing of the text's language.
Text stripPrefixOverlap(const Text& suggestion, const EchoPrefix& prefix) {
    const Text& tail = prefix.overlapTail;
    const auto [overlap, overlapEnd] = characterOverlap(suggestion, prefix);
    if (overlap == 0) return suggestion;

    const Text remainder(suggestion, overlapEnd);
    const Text& partial = prefix.tailPartial;
    const std::optional<Text>& language = prefix.language;
    // An overlap that begins inside a typed word and reaches past the word being typed spans a
    // typed blank: it repeats only that word's end ("that i" + "t is late"), and the suggestion goes
    // on the word being typed or, after a typed blank, starts a word of its own.
    const bool insideTypedWord = overlapBeginsInsideTypedWord(prefix.overlapCharacters, overlap);
    if (insideTypedWord && overlap > prefix.tailPartialCharacters) return suggestion;
    const bool typedCapital = text::isUppercaseCharacter(text::prefixGraphemes(partial, 1));

    if (language) {
        if (remainder.isEmpty() && isDictionaryWord(tail + suggestion, language)) return suggestion;
        if (!partial.isEmpty() && text::isLetter(suggestion.char32At(0)) &&
            isDictionaryWord(partial + leadingLetters(suggestion), language)) {
            const bool shorterThanPartial = overlap < prefix.tailPartialCharacters;
            if (shorterThanPartial || remainder.isEmpty() || !text::isLetter(remainder.char32At(0)))
                return suggestion;
            const Text cutWord = partial + leadingLetters(remainder);
            if (!isDictionaryWord(cutWord, language)) return suggestion;
            // Both readings are words. Where the cut reads the common one ("o" + "of the best": "of",
            // not "oof"), the other is a rare word the model did not mean.
            if (cutReadsTheCommonWord(cutWord, partial + leadingLetters(suggestion), language))
                return remainder;
            // Else ("pa" + "parashikuar") the cut would change which word the user gets, and a
            // text shown changed is worse than none.
            return Text();
        }
    } else if (!insideTypedWord && prefix.tailPartialCharacters == 1 &&
               text::isLowercaseCharacter(text::firstGrapheme(suggestion))) {
        // One typed letter followed by a small one may begin a word that doubles it ("r" + "reth":
        // rreth), and no dictionary tells: the model's word stands. A capital there re-types the
        // typed letter ("T" + "The", "s" + "SSL").
        return suggestion;
    }
    if (!insideTypedWord || (language && remainder.isEmpty())) {
        // One typed capital written again with a capital after it stays doubled only where that
        // makes a word the English list knows ("S" + "SL": SSL); else the model re-typed the
        // acronym's first letter ("U" + "URL").
        if (overlap == 1 && prefix.tailPartialCharacters == 1 && typedCapital &&
            startsWithTwoCapitals(suggestion) &&
            isDictionaryWord(partial + leadingLetters(suggestion), Text(u"en")))
            return suggestion;
        return remainder;
    }
    // Inside the word being typed. A typed word with a capital is a name: the dictionary's word for
    // the cut says nothing ("Go" + "ogle" is no "Gogle"). The model's name stands where the names
    // the English dictionary lists know it ("Google", "Mozilla"); else neither reading is known.
    if (typedCapital)
        return isDictionaryWord(partial + leadingLetters(suggestion), Text(u"en")) ? suggestion : Text();
    // Otherwise the cut must complete it into a dictionary word: else neither reading is known,
    // and a text shown changed is worse than none. With no language there is none to ask, and the
    // model's word stands.
    if (language && !isDictionaryWord(partial + leadingLetters(remainder), language)) return Text();
    // One letter doubled at the caret ("kol" + "lonës", "buf" + "fer") is the model's own spelling:
    // the cut would respell it to the dictionary's. Only a third one in a row is a stutter.
    if (overlap == 1 && !endsInDoubledLetter(prefix.overlapCharacters) &&
        !startsWithDoubledLetter(suggestion))
        return suggestion;
    return remainder;
}

bool doublesAlbanianTe(const Text& suggestion, const EchoPrefix& prefix) {
    static const Text te = text::fromUtf8("t\xC3\xAB");
    if (prefix.lastWords.empty() || prefix.lastWords.back() != te) return false;
    const bool blankTyped =
        !prefix.overlapCharacters.empty() && text::isWhitespace(prefix.overlapCharacters.back().char32At(0));
    if (!blankTyped && (suggestion.isEmpty() || !text::isWhitespace(suggestion.char32At(0)))) return false;
    const std::vector<Text> words = firstWords(suggestion, 2, notWhitespace);
    return !words.empty() && words[0] == te && (words.size() < 2 || words[1] != te);
}

bool looksLikeRepetitionLoop(const Text& suggestion, const Text& prefix) {
    const std::vector<Text> words = firstWords(suggestion, kLoopRun, isContentScalar);
    if (words.size() < 2) return false;
    return loopsOver(words, lastWords(prefix, kLoopWindow, isContentScalar));
}

bool looksLikeRepetitionLoop(const Text& suggestion, const EchoPrefix& prefix) {
    const std::vector<Text> words = firstWords(suggestion, kLoopRun, isContentScalar);
    if (words.size() < 2) return false;
    return loopsOver(words, prefix.recentContentWords);
}

namespace {

bool repeatsLoweredText(const Text& suggestion, const Text& loweredFullText,
                        const text::SubstringFilter* loweredGrams) {
    const Text s = text::lowercased(text::trimWhitespaceAndNewlines(suggestion));
    if (text::runRanges(s, notWhitespace, 3).size() < 3) return false;
    if (loweredGrams != nullptr && !loweredGrams->mayContain(s)) return false;
    return text::find(loweredFullText, s).has_value();
}

// Whether the probe [at, probeEnd) of a suggestion may occur in the field, judged on its first four
// characters without normalising it: when they are ASCII and no white space, with only ASCII white
// space before them and no non-ASCII unit after them, the normalised probe and its rejoined pieces
// both begin with them lowercased. Any other probe may occur.
bool probeHeadMayOccur(const Text& suggestion, int32_t at, int32_t probeEnd,
                       const text::SubstringFilter* fieldGrams) {
    if (fieldGrams == nullptr) return true;
    const auto isAsciiSpace = [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); };
    int32_t start = at;
    while (start < probeEnd && isAsciiSpace(suggestion.charAt(start))) ++start;
    constexpr int32_t kHead = 4;
    if (probeEnd - start < kHead) return true;
    char16_t head[kHead];
    for (int32_t k = 0; k < kHead; ++k) {
        const char16_t c = suggestion.charAt(start + k);
        if (c >= 0x80 || isAsciiSpace(c)) return true;
        head[k] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    }
    // A combining mark after the head could compose with its last letter.
    if (start + kHead < probeEnd && suggestion.charAt(start + kHead) >= 0x80) return true;
    return fieldGrams->mayContain(Text(false, head, kHead));
}

Text trimEchoOfField(const Text& suggestion, bool fieldIsEmpty, const std::vector<Text>& fieldWords,
                     const Text& fieldNorm, const text::SubstringFilter* fieldGrams) {
    if (fieldIsEmpty || text::graphemeCount(text::prefixGraphemes(suggestion, 4)) < 4) return suggestion;
    Graphemes g(suggestion);
    bool previousWasSpace = true;  // the start of the suggestion is a word start
    int probes = 0;
    for (int32_t at = 0; at < suggestion.length() && probes < kMaxFieldProbes;) {
        const int32_t next = g.nextBoundary(at);
        const bool space = text::isWhitespace(suggestion.char32At(at));
        // The start counts even when it is whitespace: its probe then spans that whitespace.
        if (at == 0 || (!space && previousWasSpace)) {
            ++probes;
            int32_t probeEnd = at;
            for (int64_t i = 0; i < kFieldProbe && probeEnd < suggestion.length(); ++i) {
                probeEnd = g.nextBoundary(probeEnd);
            }
            if (!probeHeadMayOccur(suggestion, at, probeEnd, fieldGrams)) {
                previousWasSpace = space;
                at = next;
                continue;
            }
            const Text probe = echoNormalize(Text(suggestion, at, probeEnd - at));
            if (fieldEchoes(probe, fieldNorm, fieldWords, fieldGrams)) {
                return text::trimTrailingWhitespaceAndNewlines(Text(suggestion, 0, at));
            }
        }
        previousWasSpace = space;
        at = next;
    }
    return suggestion;
}

}  // namespace

bool repeatsExistingText(const Text& suggestion, const Text& fullText) {
    return repeatsLoweredText(suggestion, text::lowercased(fullText), nullptr);
}

Text trimEchoOfExistingText(const Text& suggestion, const Text& fullText) {
    if (fullText.isEmpty()) return suggestion;
    const std::vector<Text> fieldWords = echoWords(fullText);
    return trimEchoOfField(suggestion, false, fieldWords, text::join(fieldWords, u" "_t), nullptr);
}

ExistingText::ExistingText(const Text& fullText)
    : empty_(fullText.isEmpty()),
      lowered_(text::lowercased(fullText)),
      words_(empty_ ? std::vector<Text>() : text::splitAtWhitespace(text::composed(lowered_))),
      normalized_(text::join(words_, u" "_t)),
      loweredGrams_(lowered_),
      normalizedGrams_(normalized_) {}

bool ExistingText::isRepeatedBy(const Text& suggestion) const {
    return repeatsLoweredText(suggestion, lowered_, &loweredGrams_);
}

Text ExistingText::trimEcho(const Text& suggestion) const {
    return trimEchoOfField(suggestion, empty_, words_, normalized_, &normalizedGrams_);
}

bool isTruncatedEchoOfField(const Text& probe, const Text& fieldNorm) {
    return truncatedEcho(splitAtSpaces(probe), splitAtSpaces(fieldNorm));
}

Text trimEchoOfFollowingText(const Text& suggestion, const Text& textAfterCaret) {
    if (suggestion.isEmpty() || textAfterCaret.isEmpty()) return suggestion;
    const Text probe = text::prefixGraphemes(textAfterCaret, kFollowingProbe);
    if (text::graphemeCount(probe) < 4) return suggestion;
    const auto at = text::findCaseless(suggestion, probe);
    if (!at) return suggestion;
    return text::trimTrailingWhitespaceAndNewlines(Text(suggestion, 0, at->start));
}

}  // namespace jorvalen::SuggestionFilters
