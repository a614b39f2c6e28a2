#include "filters/SensitiveFacts.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "filters/SensitiveFactWords.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// How many of the line's last words may stand between the private-value or amount word and
// the end of the line.
constexpr size_t kRecentWords = 6;

template <size_t N>
bool inSet(const std::array<const char16_t*, N>& words, const Text& word) {
    // Compared in place: a Text made of each set word per call costs more than the whole test.
    const std::u16string_view view(word.getBuffer(), static_cast<size_t>(word.length()));
    return std::any_of(words.begin(), words.end(), [&](const char16_t* w) { return view == w; });
}

bool isWordScalar(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

// The last `limit` runs of letters and numbers of `text`, in reading order.
std::vector<Text> lastWords(const Text& text, size_t limit) {
    std::vector<Text> words;
    Graphemes g(text);
    int32_t end = text.length();
    while (end > 0 && words.size() < limit) {
        // Skip separators, then take one run.
        int32_t start = g.preceding(end);
        if (start < 0) start = 0;
        if (!isWordScalar(text.char32At(start))) {
            end = start;
            continue;
        }
        int32_t begin = start;
        while (begin > 0) {
            int32_t before = g.preceding(begin);
            if (before < 0) before = 0;
            if (!isWordScalar(text.char32At(before))) break;
            begin = before;
        }
        words.emplace_back(text, begin, end - begin);
        end = begin;
    }
    std::reverse(words.begin(), words.end());
    return words;
}

bool hasNumberCharacter(const Text& word) {
    Graphemes g(word);
    for (int32_t at = 0; at >= 0 && at < word.length(); at = g.following(at)) {
        if (text::isNumber(word.char32At(at))) return true;
    }
    return false;
}

// Newlines are single BMP code units, so the last one is found without decoding. A view of the
// line, not a copy: the prefix may be long.
Text currentLine(const Text& prefix) {
    const char16_t* buffer = prefix.getBuffer();
    for (int32_t i = prefix.length(); i > 0; --i) {
        if (text::isNewline(buffer[i - 1])) return text::viewOf(prefix, {i, prefix.length() - i});
    }
    return prefix;
}

// The last `kRecentWords` words of the folded line. Only a tail of the line is folded: folding never
// joins or splits words across whitespace, so a tail cut at whitespace that still holds that many
// words ends in the same words as the whole line. The tail grows until it does, so a long line
// costs no more than folding it once.
std::vector<Text> recentFoldedWords(const Text& line) {
    for (int32_t window = 64;; window *= 2) {
        int32_t cut = 0;
        if (window < line.length()) {
            cut = line.length() - window;
            while (cut < line.length() && !text::isWhitespace(line.charAt(cut))) ++cut;
            if (cut == line.length()) continue;
        }
        std::vector<Text> words = lastWords(text::folded(Text(line, cut)), kRecentWords);
        if (cut == 0 || words.size() >= kRecentWords) return words;
    }
}

}  // namespace

bool shouldAbstainFromSensitiveFact(const Text& prefix) {
    using namespace sensitive_words;
    const Text line = currentLine(prefix);
    const std::vector<Text> recent = recentFoldedWords(line);
    if (recent.empty()) return false;
    const Text& last = recent.back();

    // "my PIN is": a copula closing the line after a private-value word.
    if (inSet(kCopulas, last) && std::any_of(recent.begin(), recent.end() - 1,
                                             [](const Text& w) { return inSet(kPrivateValueWords, w); })) {
        return true;
    }
    // "Password:": the line prompts for the value.
    if (inSet(kPrivateValueWords, last) && text::hasSuffix(text::trimWhitespaceAndNewlines(line), u":"_t)) {
        return true;
    }
    // "the total is 12": an amount being typed.
    if (hasNumberCharacter(last)) {
        const auto any = [&](auto& set) {
            return std::any_of(recent.begin(), recent.end(), [&](const Text& w) { return inSet(set, w); });
        };
        return any(kFactualAmounts) && any(kCopulas);
    }
    return false;
}

bool typingFactualToken(const Text& text, int64_t caretLocation) {
    const int32_t caret = static_cast<int32_t>(std::clamp<int64_t>(caretLocation, 0, text.length()));
    const Text token =
        text::lastRunOf(Text(text, 0, caret), [](UChar32 c) { return !text::isWhitespace(c); });
    if (token.isEmpty() || text::graphemeCount(token) < 3) return false;

    const Text t = text::lowercased(token);
    if (t.indexOf(u'@') >= 0) return true;
    if (t.indexOf(u"://"_t) >= 0 || text::hasPrefix(t, u"www."_t)) return true;
    const int32_t dot = t.lastIndexOf(u'.');
    if (dot >= 0 && dot < t.length() - 1) {
        const Text tail(t, dot + 1);
        return text::graphemeCount(tail) >= 2 && text::allGraphemes(tail, text::isLetter);
    }
    return false;
}

}  // namespace jorvalen::SuggestionFilters
