#include "filters/CaretHelpers.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "filters/RejectPredicates.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// Whether every scalar of the cluster [start, end) is an invisible formatting mark.
bool allInvisibleFormatting(const Text& text, int32_t start, int32_t end) {
    for (int32_t at = start; at < end;) {
        const UChar32 c = text.char32At(at);
        if (!isInvisibleFormatting(c)) return false;
        at += U16_LENGTH(c);
    }
    return true;
}

// The separator a run of whitespace between two words shows as: a paragraph break for two or
// more line feeds, a line break for one, else a space. A CR LF pair is one character and no line feed.
Text canonicalSeparator(const Text& run) {
    int lineFeeds = 0;
    Graphemes g(run);
    for (int32_t at = 0; at < run.length() && lineFeeds < 2;) {
        const int32_t next = g.nextBoundary(at);
        if (text::clusterIs(run, at, next, u'\n')) ++lineFeeds;
        at = next;
    }
    if (lineFeeds >= 2) return u"\n\n"_t;
    return lineFeeds == 1 ? u"\n"_t : u" "_t;
}

// A word from which a closing mark may be split off: letters, numbers, "'" and "-" only (so
// neither "." nor "," inside, as in "e.g.").
bool isPlainWordCore(const Text& text, int32_t start, int32_t end) {
    Graphemes g(text);
    for (int32_t at = start; at < end; at = g.nextBoundary(at)) {
        const UChar32 c = text.char32At(at);
        if (!(text::isLetter(c) || text::isNumber(c) || c == u'\'' || c == u'-')) return false;
    }
    return true;
}

bool endsSentence(const Text& mark) {
    return mark == u"."_t || mark == u"!"_t || mark == u"?"_t;
}

// The separator without its trailing whitespace: what the last word of a suggestion keeps.
Text withoutTrailingBlanks(const Text& separator) {
    int32_t end = separator.length();
    while (end > 0) {
        const char16_t c = separator.charAt(end - 1);
        if (!(c == u' ' || c == u'\t' || text::isNewline(c))) break;
        --end;
    }
    return Text(separator, 0, end);
}

}  // namespace

bool isInvisibleFormatting(UChar32 c) {
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
        c == 0xFEFF) {
        return true;
    }
    return c >= 0 && u_charType(c) == U_FORMAT_CHAR;
}

SuggestionPlacement suggestionMode(const Text& value, int64_t caretLocation) {
    if (caretLocation >= value.length()) return SuggestionPlacement::inline_;
    // A caret between the halves of a pair reads the whole character.
    const Text rest(value, text::clampToScalarBoundary(value, caretLocation));
    Graphemes g(rest);
    for (int32_t at = 0; at < rest.length();) {
        const int32_t next = g.nextBoundary(at);
        const UChar32 c = rest.char32At(at);
        if (text::isNewline(c)) return SuggestionPlacement::inline_;
        if (!text::isWhitespace(c) && !allInvisibleFormatting(rest, at, next))
            return SuggestionPlacement::popdown;
        at = next;
    }
    return SuggestionPlacement::inline_;
}

std::vector<Word> tokenizeIntoWords(const Text& raw) {
    std::vector<Word> words;
    const int32_t n = raw.length();
    const auto isBlank = [&](int32_t at) { return text::isWhitespace(raw.char32At(at)); };
    Graphemes g(raw);
    int32_t at = 0;
    while (at < n && isBlank(at)) at = g.nextBoundary(at);
    while (at < n) {
        const int32_t bodyStart = at;
        int32_t lastStart = at;
        int64_t characters = 0;
        while (at < n && !isBlank(at)) {
            lastStart = at;
            at = g.nextBoundary(at);
            ++characters;
        }
        const int32_t bodyEnd = at;
        while (at < n && isBlank(at)) at = g.nextBoundary(at);
        Text body(raw, bodyStart, bodyEnd - bodyStart);
        Text separator = canonicalSeparator(Text(raw, bodyEnd, at - bodyEnd));

        const Text last(raw, lastStart, bodyEnd - lastStart);
        if (characters >= 2 && isClosingPunctuation(last) && isPlainWordCore(raw, bodyStart, lastStart)) {
            Text core(raw, bodyStart, lastStart - bodyStart);
            if (endsSentence(last)) {
                // The mark becomes a word of its own; the word before it shows no separator.
                words.emplace_back(std::move(core), Text());
                words.emplace_back(last, std::move(separator));
                continue;
            }
            body = std::move(core);
            separator = last + separator;
        }
        words.emplace_back(std::move(body), std::move(separator));
    }
    if (!words.empty())
        words.back().trailingSeparator = withoutTrailingBlanks(words.back().trailingSeparator);
    return words;
}

std::vector<Word> tokenizeIntoWords(const Text& raw, const Text& partial) {
    std::vector<Word> atoms = tokenizeIntoWords(raw);
    if (partial.isEmpty() || atoms.empty()) return atoms;
    const UChar32 first = raw.char32At(0);
    if (!text::isLetter(first) && !text::isNumber(first)) return atoms;

    // A suggestion written without a space may still begin a new word: the typed word and the
    // suggestion's first letters are words on their own, and together they are not.
    const std::vector<TextRange> letters = text::runRanges(atoms.front().body, text::isLetter, 1);
    const Text headAlpha =
        letters.empty() || letters[0].start != 0 ? Text() : Text(atoms.front().body, 0, letters[0].length);
    if (!headAlpha.isEmpty() && isDictionaryWord(partial, std::nullopt) &&
        !isDictionaryWord(partial + headAlpha, std::nullopt) && isDictionaryWord(headAlpha, std::nullopt)) {
        return atoms;
    }
    atoms.front().attachesToPriorWord = true;
    return atoms;
}

std::optional<FirstWord> extractFirstWord(const Text& raw) {
    std::vector<Word> words = tokenizeIntoWords(raw);
    if (words.empty()) return std::nullopt;
    Text remainder;
    for (size_t i = 1; i < words.size(); ++i) remainder.append(words[i].rendered());
    return FirstWord{std::move(words.front()), std::move(remainder)};
}

std::optional<Text> currentWord(const Text& text, int64_t caretLocation) {
    const auto caret = static_cast<int32_t>(std::clamp<int64_t>(caretLocation, 0, text.length()));
    if (text::clampToScalarBoundary(text, caret) != caret) return std::nullopt;  // inside a surrogate pair
    int32_t start = caret;
    while (start > 0) {
        const int32_t before = text.moveIndex32(start, -1);
        const UChar32 c = text.char32At(before);
        if (text::isWhitespace(c) || text::isPunctuation(c)) break;
        start = before;
    }
    if (start == caret) return std::nullopt;
    return Text(text, start, caret - start);
}

Text firstWord(const Text& text, bool includeTrailingSpace) {
    const int32_t length = text.length();
    int32_t start = 0;
    while (start < length && text::isSpaceOrTab(text.char32At(start))) start = text.moveIndex32(start, 1);
    int32_t end = start;
    while (end < length && !text::isWhitespace(text.char32At(end))) end = text.moveIndex32(end, 1);
    Text out(text, 0, end);
    if (includeTrailingSpace && end < length) out.append(u' ');
    return out;
}

std::optional<Text> detectAppendedChar(const Text& older, const Text& newer) {
    if (text::graphemeCount(newer) != text::graphemeCount(older) + 1) return std::nullopt;
    if (!text::hasPrefix(newer, older)) return std::nullopt;
    return text::lastGrapheme(newer);
}

std::optional<Text> detectAppendedString(const Text& older, const Text& newer) {
    if (newer.length() <= older.length()) return std::nullopt;
    if (older.isEmpty()) return newer;
    if (!newer.startsWith(older)) return std::nullopt;
    // An older text that ended in the first half of a pair: what was added is no text of its own.
    if (text::clampToScalarBoundary(newer, older.length()) != older.length()) return std::nullopt;
    return Text(newer, older.length());
}

}  // namespace jorvalen::SuggestionFilters
