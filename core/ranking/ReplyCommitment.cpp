#include "ranking/ReplyCommitment.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ranking/EnglishPrefixShape.h"
#include "ranking/RankerWords.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

using RankerWords::isOneOf;

// Negations only count this close to the end: earlier ones belong to another clause.
constexpr std::size_t kNegationWindow = 4;

// The negation, apology and "no way" windows and the commitment endings read at most this many
// words at the end, and the "no i" opening the first two.
constexpr std::size_t kReadWordsAtEnd = 5;
constexpr std::size_t kReadWordsAtStart = 2;

// Longer than every opening phrase: cutting the prefix here never changes whether one matches, and
// the per-candidate rules then cost the same however long the prefix is.
constexpr int64_t kOpeningWindow = 32;

using Pattern = std::vector<Text>;

// Endings that promise to act, most specific first.
const std::vector<Pattern>& englishCommitmentPatterns() {
    static const std::vector<Pattern> patterns{
        {u"yes"_t, u"i"_t, u"can"_t},
        {u"yes"_t, u"i"_t, u"will"_t},
        {u"sure"_t, u"i"_t, u"can"_t},
        {u"sure"_t, u"i'll"_t},
        {u"okay"_t, u"i"_t, u"can"_t},
        {u"okay"_t, u"i"_t, u"will"_t},
        {u"ok"_t, u"i"_t, u"can"_t},
        {u"ok"_t, u"i"_t, u"will"_t},
        {u"i"_t, u"can"_t},
        {u"i"_t, u"will"_t},
        {u"i'll"_t},
    };
    return patterns;
}

const std::vector<Pattern>& albanianCommitmentPatterns() {
    static const std::vector<Pattern> patterns{
        {u"po"_t, u"ta"_t},  {u"po"_t, u"une"_t, u"ta"_t}, {u"une"_t, u"ta"_t},
        {u"muj"_t, u"me"_t}, {u"mun"_t, u"me"_t},
    };
    return patterns;
}

bool endsWithAny(const std::vector<Text>& words, const std::vector<Pattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) { return suffix(words, p); });
}

bool startsWithAny(const Text& text, std::initializer_list<std::u16string_view> phrases) {
    for (std::u16string_view phrase : phrases) {
        if (text::hasPrefix(text, Text(false, phrase.data(), static_cast<int32_t>(phrase.size()))))
            return true;
    }
    return false;
}

bool startsWithEnglishReplyPhrase(const Text& text) {
    return startsWithAny(text, {u"sounds good", u"got it", u"okay", u"ok", u"great", u"perfect",
                                u"that works", u"makes sense", u"thanks", u"thank you", u"understood"});
}

bool startsWithAlbanianReplyPhrase(const Text& text) {
    return startsWithAny(text,
                         {u"mire", u"ne rregull", u"okej", u"shume mire", u"faleminderit", u"e kuptova"});
}

// The start of the prefix as the opening-phrase tests see it, without its leading white space.
Text opening(const Text& prefix) {
    return text::prefixGraphemes(text::trimLeadingWhitespaceAndNewlines(prefix), kOpeningWindow);
}

Text withPlainApostrophes(Text text) {
    return text.findAndReplace(u"\u2019"_t, u"'"_t);
}

bool isSentenceEnd(UChar32 c) {
    return c == u'.' || c == u'!' || c == u'?' || c == u'\n';
}

}  // namespace

std::vector<Text> commitmentWords(const Text& text) {
    return RankerWords::letterApostropheRuns(withPlainApostrophes(RankerWords::folded(text)));
}

std::vector<Text> commitmentWordsAtEnds(const Text& text) {
    // One request asks about its prefix several times (a decline, a commitment, a reply commitment).
    thread_local std::optional<std::pair<Text, std::vector<Text>>> last;
    if (last && last->first == text) return last->second;

    const Text prepared = withPlainApostrophes(RankerWords::folded(text));
    std::vector<TextRange> ranges =
        text::runRanges(prepared, RankerWords::isLetterOrApostrophe, kReadWordsAtStart);
    for (const TextRange& r :
         text::lastRunRanges(prepared, RankerWords::isLetterOrApostrophe, kReadWordsAtEnd)) {
        if (ranges.empty() || r.start > ranges.back().start) ranges.push_back(r);  // not one of the first
    }
    std::vector<Text> words;
    words.reserve(ranges.size());
    for (const TextRange& r : ranges) words.emplace_back(prepared, r.start, r.length);
    last.emplace(text, words);
    return words;
}

bool hasNegativeCommitmentSignal(const std::vector<Text>& words, const Text& language) {
    if (words.empty()) return false;
    const auto tailBegin = words.end() - static_cast<std::ptrdiff_t>(std::min(words.size(), kNegationWindow));
    const auto tailHas = [&](std::initializer_list<std::u16string_view> list) {
        return std::any_of(tailBegin, words.end(), [&](const Text& w) { return isOneOf(w, list); });
    };
    if (language == u"sq"_t) return tailHas({u"nuk", u"s'muj", u"ska", u"skam", u"mos", u"jo"});

    if (tailHas({u"not", u"can't", u"cannot", u"never", u"unlikely", u"unsure", u"doubt", u"don't"}))
        return true;
    if (EnglishPrefixShape::hasApologeticDecline(words)) return true;
    if (words.size() >= 2 && words[0] == u"no"_t && words[1] == u"i"_t) return true;
    for (auto it = tailBegin; it != words.end() && it + 1 != words.end(); ++it) {
        if (*it == u"no"_t && *(it + 1) == u"way"_t) return true;
    }
    return false;
}

bool suffix(const std::vector<Text>& words, const std::vector<Text>& pattern) {
    if (words.size() < pattern.size()) return false;
    return std::equal(pattern.begin(), pattern.end(),
                      words.end() - static_cast<std::ptrdiff_t>(pattern.size()));
}

bool isCommitmentPrefix(const Text& prefix, const std::optional<Text>& language) {
    if (!RankerWords::passesEnglishGate(language)) return false;
    const std::vector<Text> words = commitmentWordsAtEnds(prefix);
    if (hasNegativeCommitmentSignal(words, u"en"_t)) return false;
    return endsWithAny(words, englishCommitmentPatterns());
}

bool sentenceCommits(const Text& prefix, const std::optional<Text>& language) {
    if (!RankerWords::passesEnglishGate(language)) return false;
    // Split by character, so a CR LF pair (one character) never splits; only the last piece matters.
    const std::vector<TextRange> last = text::lastRunRanges(
        prefix, [](UChar32 c) { return !isSentenceEnd(c); }, 1);
    // The sentence may be the whole prefix: its words are read in place, never copied.
    const Text prepared = withPlainApostrophes(
        RankerWords::folded(last.empty() ? prefix : Text(prefix, last.front().start, last.front().length)));
    // One walk: a negation anywhere in the sentence outweighs a promise before or after it.
    bool negated = false;
    bool promised = false;
    bool afterI = false;
    text::forEachRunRange(prepared, RankerWords::isLetterOrApostrophe, [&](TextRange r) {
        const Text w = text::viewOf(prepared, r);
        negated = isOneOf(w, {u"not", u"can't", u"cannot", u"won't", u"never", u"don't"});
        if (w == u"i'll"_t || (afterI && isOneOf(w, {u"will", u"can"}))) promised = true;
        afterI = w == u"i"_t;
        return !negated;
    });
    return promised && !negated;
}

bool isReplyCommitmentPrefix(const Text& prefix, const std::optional<Text>& language) {
    if (isCommitmentPrefix(prefix, language)) return true;
    if (!RankerWords::passesAlbanianGate(language)) return false;
    const std::vector<Text> words = commitmentWordsAtEnds(prefix);
    if (hasNegativeCommitmentSignal(words, u"sq"_t)) return false;
    return endsWithAny(words, albanianCommitmentPatterns());
}

bool isContextualReplyPrefix(const Text& prefix, const std::optional<Text>& language) {
    if (isReplyCommitmentPrefix(prefix, language)) return true;
    const Text prepared = text::withoutDiacritics(text::lowercased(opening(prefix)));
    if (RankerWords::passesAlbanianGate(language)) return startsWithAlbanianReplyPhrase(prepared);
    if (startsWithEnglishReplyPhrase(prepared)) return true;
    return !language && startsWithAlbanianReplyPhrase(prepared);
}

bool isAcknowledgementActionContinuation(const Text& prefix, const Text& suggestion,
                                         const std::optional<Text>& language) {
    if (!RankerWords::passesEnglishGate(language)) return false;
    const Text p = text::lowercased(opening(prefix));
    if (!startsWithAny(p, {u"sounds good", u"got it", u"okay", u"ok", u"great", u"perfect", u"that works",
                           u"makes sense", u"understood"})) {
        return false;
    }
    const Text s = text::trimWhitespaceAndNewlines(text::lowercased(suggestion));
    return startsWithAny(s, {u"i'll ", u"i will ", u"i can ", u"we'll ", u"we will "});
}

bool isDeclineContinuation(const Text& prefix, const Text& suggestion, const std::optional<Text>& language) {
    if (!RankerWords::passesEnglishGate(language)) return false;
    // Only the last word counts; lowercasing it alone gives the same "i" or "we".
    const std::vector<TextRange> last = text::lastRunRanges(prefix, RankerWords::isLetterOrApostrophe, 1);
    if (last.empty()) return false;
    if (!isOneOf(text::lowercased(Text(prefix, last.front().start, last.front().length)), {u"i", u"we"})) {
        return false;
    }

    const Text lowered = text::lowercased(suggestion);
    const std::vector<Text> pieces = text::splitAtWhitespace(withPlainApostrophes(lowered));
    const Text first = pieces.empty() ? Text() : pieces.front();
    if (isOneOf(first, {u"am", u"'m"})) return lowered.indexOf(u" not "_t) >= 0;
    return isOneOf(first, {u"can't", u"cannot", u"won't", u"don't", u"couldn't", u"wouldn't"});
}

}  // namespace jorvalen::CompletionCandidateRanker
