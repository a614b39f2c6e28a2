#include "generation/CandidateBranchPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "filters/SuggestionFilters.h"

namespace jorvalen::CandidateBranchPolicy {
namespace {

// Bonus for a piece that starts one of the partial word's known completions: enough to lift a
// completion over ordinary pieces a few times likelier.
constexpr double kAffinityBonus = 4.0;

// A NaN log-probability has no place in an order, and +infinity is no probability at all; a host
// that sends either (an overflowing literal, a broken softmax) must not get them back as branches.
bool hasProbability(double logProbability) {
    return !std::isnan(logProbability) && logProbability != std::numeric_limits<double>::infinity();
}

bool containsLineFeed(const Text& text) {
    return text.indexOf(u'\n') >= 0;
}

// Locale-aware, case-insensitive equality: case folding, and for non-ASCII texts also canonically
// equivalent spellings (a composed and a decomposed "é").
bool equalsIgnoringCase(const Text& a, const Text& b) {
    if (text::equalsCaseless(a, b)) return true;
    return text::canonicallyEqual(text::lowercased(a), text::lowercased(b));
}

bool isSentenceTerminator(const Text& trimmed) {
    if (trimmed.length() != 1) return false;
    const char16_t c = trimmed.charAt(0);
    return c == u'.' || c == u'!' || c == u'?';
}

// Whether the `count` characters from `start` are each the ASCII `mark` or canonically equivalent to
// it. Character by character, so a long run of combining marks is never normalised as a whole; a
// character of more than one scalar is never equivalent to one of these marks (none composes).
bool startsWithRepeatedMark(const Text& piece, int32_t start, text::Graphemes& graphemes, char16_t mark,
                            int count) {
    const Text markText(mark);
    int32_t at = start;
    for (int i = 0; i < count; ++i) {
        if (at >= piece.length()) return false;
        const int32_t end = graphemes.nextBoundary(at);
        const UChar32 c = piece.char32At(at);
        if (end - at != U16_LENGTH(c)) return false;
        if (c != mark && (c < 0x80 || !text::canonicallyEqual(Text(piece, at, end - at), markText)))
            return false;
        at = end;
    }
    return true;
}

struct Branch {
    const CandidateFirstToken* token;
    double score;
};

}  // namespace

bool passesRelativeFloor(double probability, double poolTopProbability, bool poolTopIsStop,
                         double bestDecodableProbability, bool isPreferredCompletion) {
    if (isPreferredCompletion) return true;
    const double reference = poolTopIsStop && poolTopProbability >= decisiveStopProbability
                                 ? poolTopProbability
                                 : bestDecodableProbability;
    if (!(reference > 0)) return true;
    return probability >= reference * relativeBranchCutoff;
}

bool pieceOpensMarkup(const Text& piece) {
    const int32_t start = text::leadingRunEnd(piece, u' ');
    const int32_t n = piece.length();
    if (start >= n) return false;
    const char16_t first = piece.charAt(start);
    // Nearly every piece of a vocabulary fails here, without a grapheme walk. A non-ASCII start may
    // still be a spelling of "`" (U+1FEF is one).
    if (first != u'<' && first != u'*' && first != u'`' && first < 0x80) return false;
    text::Graphemes graphemes(piece);
    if (first == u'<') {
        const int32_t second = graphemes.nextBoundary(start);
        if (second != start + 1) return false;  // "<" with a combining mark is another character
        if (second >= n) return true;
        const int32_t third = graphemes.nextBoundary(second);
        if (third == second + 1 && piece.charAt(second) == u'/') return true;
        return text::isLetter(piece.char32At(second));
    }
    return startsWithRepeatedMark(piece, start, graphemes, u'*', 2) ||
           startsWithRepeatedMark(piece, start, graphemes, u'`', 3);
}

std::vector<CandidateFirstToken> select(const std::vector<CandidateFirstToken>& scores, const Text& partial,
                                        const std::vector<Text>& preferredWordSuffixes, int64_t limit,
                                        double poolTopProbability, bool poolTopIsStop) {
    if (limit < 1) return {};

    std::vector<const CandidateFirstToken*> prose;
    prose.reserve(scores.size());
    for (const CandidateFirstToken& token : scores) {
        if (!hasProbability(token.logProbability)) continue;
        // No real token holds a run of more than 30 combining marks; comparing one with the partial
        // word would normalise it in quadratic time.
        if (!text::isStreamSafe(token.text)) continue;
        if (pieceOpensMarkup(token.text)) continue;
        prose.push_back(&token);
    }

    // Pieces dropped below (empty, dangling markers, a repeat of the partial word) still count here.
    double bestDecodable = 0;
    for (const CandidateFirstToken* token : prose) {
        if (!containsLineFeed(token->text))
            bestDecodable = std::max(bestDecodable, std::exp(token->logProbability));
    }

    std::vector<Text> lowercasedSuffixes;
    if (!partial.isEmpty()) {
        lowercasedSuffixes.reserve(preferredWordSuffixes.size());
        for (const Text& suffix : preferredWordSuffixes)
            lowercasedSuffixes.push_back(text::lowercased(suffix));
    }

    std::vector<Branch> branches;
    for (const CandidateFirstToken* token : prose) {
        const Text& piece = token->text;
        if (piece.isEmpty()) continue;
        if (containsLineFeed(piece)) continue;
        if (SuggestionFilters::isDanglingControlTokenPrefix(piece)) continue;
        const Text trimmed = text::trimWhitespaceAndNewlines(piece);
        if (!partial.isEmpty() && equalsIgnoringCase(trimmed, partial)) continue;

        double affinity = 0;
        if (!partial.isEmpty() && !text::isWhitespace(piece.char32At(0))) {
            const Text lowered = text::lowercased(piece);
            for (const Text& suffix : lowercasedSuffixes) {
                if (text::hasPrefix(suffix, lowered)) {
                    affinity = kAffinityBonus;
                    break;
                }
            }
        }

        const bool preferred = isSentenceTerminator(trimmed) || affinity > 0;
        if (!passesRelativeFloor(std::exp(token->logProbability), poolTopProbability, poolTopIsStop,
                                 bestDecodable, preferred))
            continue;
        branches.push_back({token, token->logProbability + affinity});
    }

    // Scores are never NaN here, so this is a strict weak order; a repeated id keeps pool order.
    std::stable_sort(branches.begin(), branches.end(), [](const Branch& a, const Branch& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.token->id < b.token->id;
    });

    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(branches.size(), static_cast<uint64_t>(limit)));
    std::vector<CandidateFirstToken> chosen;
    chosen.reserve(count);
    for (size_t i = 0; i < count; ++i) chosen.push_back(*branches[i].token);
    return chosen;
}

}  // namespace jorvalen::CandidateBranchPolicy
