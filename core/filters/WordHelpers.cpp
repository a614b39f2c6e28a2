#include "filters/WordHelpers.h"

#include <algorithm>
#include <memory>

#include "filters/SuggestionFilters.h"
#include "filters/WordCompletion.h"

namespace jorvalen::WordHelpers {
namespace {

// At most this many endings are offered for one partial word.
constexpr int64_t kMaxPreferredSuffixes = 8;

bool isLetterOrNumber(UChar32 c) { return text::isLetter(c) || text::isNumber(c); }

bool isAsciiWordUnit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'\'';
}

Text trailingPartialWordSlow(const Text& prefix) {
    text::Graphemes graphemes(prefix);
    const int32_t end = prefix.length();
    int32_t start = graphemes.previousBoundary(end);
    if (!isLetterOrNumber(prefix.char32At(start))) return Text();
    while (start > 0) {
        const int32_t before = graphemes.previousBoundary(start);
        if (!text::isWordScalar(prefix.char32At(before))) break;
        start = before;
    }
    return Text(prefix, start, end - start);
}

}  // namespace

Text trailingPartialWord(const Text& prefix) {
    const int32_t end = prefix.length();
    if (end == 0) return Text();

    // ASCII run behind ASCII context (or the text start): every code unit of it is a character
    // of its own (only a non-ASCII prepended mark could join one), so no break iterator is needed.
    const char16_t* units = prefix.getBuffer();
    int32_t start = end;
    while (start > 0 && isAsciiWordUnit(units[start - 1])) --start;
    const int32_t context = start == end ? end - 1 : start;  // first unit the answer depends on
    const bool asciiContext =
        context <= 0 || (units[context - 1] < 0x80 && (context == 1 || units[context - 2] < 0x80));
    if (!asciiContext || (start == end && units[end - 1] >= 0x80)) return trailingPartialWordSlow(prefix);
    if (start == end || units[end - 1] == u'\'') return Text();
    return Text(prefix, start, end - start);
}

namespace {

struct WordScan {
    int64_t count = 0;
    bool endsInWord = false;  // the last character belongs to a word (still being typed)
};

// Words are the runs between whitespace characters; one step per character.
template <typename Scan>
void scanCharacter(Scan& scan, bool space) {
    if (!space && !scan.endsInWord) ++scan.count;
    scan.endsInWord = !space;
}

WordScan scanWords(const Text& text) {
    text::Graphemes graphemes(text);
    WordScan scan;
    for (int32_t at = 0; at >= 0 && at < text.length(); at = graphemes.following(at)) {
        scanCharacter(scan, text::isWhitespace(text.char32At(at)));
    }
    return scan;
}

}  // namespace

int64_t wordCount(const Text& text) { return scanWords(text).count; }

int64_t completedWordCount(const Text& text) {
    const WordScan scan = scanWords(text);
    if (scan.count == 0) return 0;
    return scan.endsInWord ? scan.count - 1 : scan.count;
}

void GrowingText::append(const Text& more) {
    if (more.isEmpty()) return;
    text_.append(more);
    // A boundary before the last character stays one whatever follows, so only the text from there
    // on is walked again. Half a surrogate pair at the end is not yet the character it will be, so
    // the character before it stays open too.
    const Text tail(text_, openStart_);
    text::Graphemes graphemes(tail);
    std::vector<int32_t> starts;
    for (int32_t at = 0; at >= 0 && at < tail.length(); at = graphemes.following(at)) starts.push_back(at);
    const size_t open =
        std::min(starts.size(), U16_IS_LEAD(text_.charAt(text_.length() - 1)) ? size_t{2} : size_t{1});
    for (size_t i = 0; i + open < starts.size(); ++i) {
        scanCharacter(settled_, text::isWhitespace(tail.char32At(starts[i])));
        ++settledCharacters_;
    }
    openSpaces_.clear();
    for (size_t i = starts.size() - open; i < starts.size(); ++i) {
        openSpaces_.push_back(text::isWhitespace(tail.char32At(starts[i])));
    }
    openStart_ += starts[starts.size() - open];
}

int64_t GrowingText::characters() const { return settledCharacters_ + static_cast<int64_t>(openSpaces_.size()); }

int64_t GrowingText::completedWords() const {
    Scan scan = settled_;
    for (const bool space : openSpaces_) scanCharacter(scan, space);
    if (scan.count == 0) return 0;
    return scan.endsInWord ? scan.count - 1 : scan.count;
}

Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language) {
    const int32_t end = text.length();
    if (end == 0) return text;
    text::Graphemes graphemes(text);
    const int32_t lastStart = graphemes.previousBoundary(end);
    if (!isLetterOrNumber(text.char32At(lastStart))) return text;

    // Walk back over the last word, noting what the unfinished-word tests need.
    int64_t tailLength = 0;
    bool hasNumber = false;
    bool allLetters = true;
    int32_t tailStart = end;
    int32_t spaceStart = -1;
    while (tailStart > 0) {
        const int32_t before = graphemes.previousBoundary(tailStart);
        const UChar32 c = text.char32At(before);
        if (text::isWhitespace(c)) {
            spaceStart = before;
            break;
        }
        ++tailLength;
        hasNumber = hasNumber || text::isNumber(c);
        allLetters = allLetters && text::isLetter(c);
        tailStart = before;
    }
    if (spaceStart < 0) return text;

    const Text tail(text, tailStart, end - tailStart);
    bool unfinished = false;
    if (tailLength == 1) {
        unfinished = tail != Text(u"a") && tail != Text(u"A") && tail != Text(u"I");
    }
    if (!unfinished && hasNumber && tailLength < 3) unfinished = true;
    if (!unfinished && SuggestionFilters::spellingLanguage(language) && allLetters &&
        !SuggestionFilters::isDictionaryWord(tail, language)) {
        unfinished = true;
    }
    return unfinished ? Text(text, 0, spaceStart) : text;
}

std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                                          const std::optional<Text>& language) {
    if (!SuggestionFilters::shouldPreferWordCompletion(partial, prefix, language)) return {};
    return SuggestionFilters::preferredWordCompletionSuffixes(partial, language, kMaxPreferredSuffixes);
}

std::optional<int64_t> breakOffset(BreakLevel level, const Text& text) {
    text::Graphemes graphemes(text);
    int64_t index = 0;
    bool previousEndsSentence = false;
    bool previousIsLineFeed = false;
    for (int32_t at = 0; at >= 0 && at < text.length(); ++index) {
        const int32_t next = graphemes.nextBoundary(at);
        const UChar32 c = text.char32At(at);
        switch (level) {
            case BreakLevel::word:
                if (text::isWhitespace(c)) return index;
                break;
            case BreakLevel::sentence:
                if (previousEndsSentence && text::isWhitespace(c)) return index + 1;
                previousEndsSentence = text::clusterIsOneOf(text, at, next, u".!?");
                break;
            case BreakLevel::paragraph: {
                const bool lineFeed = text::clusterIs(text, at, next, u'\n');
                if (previousIsLineFeed && lineFeed) return index + 1;
                previousIsLineFeed = lineFeed;
                break;
            }
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace jorvalen::WordHelpers
