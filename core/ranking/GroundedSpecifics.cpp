#include "ranking/GroundedSpecifics.h"

#include <algorithm>

#include "platform/Regex.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

// Words the prompt's own scaffolding uses; they count as instruction vocabulary whatever the
// instructions say.
constexpr const char16_t* kScaffoldWords = u"writing typing written typed";

// Suffixes `stem` tries, in this order; the first that fits is the only one removed.
constexpr const char16_t* kStemSuffixes[] = {u"ing", u"ten", u"ed", u"es", u"s", u"e"};
// A stem keeps at least this many characters.
constexpr int64_t kMinimumStemLength = 4;
// Both penalties count at most this many offences.
constexpr int64_t kCountedOffences = 2;
// A lone terminator below this first-token probability is not a confident ending.
constexpr double kConfidentTerminatorProbability = 0.25;

bool isTerminator(UChar32 c) {
    return c == u'.' || c == u'!' || c == u'?';
}

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

Text withBlank(const Text& a, const Text& b) {
    Text out(a);
    out.append(u' ');
    out.append(b);
    return out;
}

// Adjacent word pairs in which one word's stem has at least 4 characters; the pair keeps the words.
TextSet pairsOf(const std::vector<Text>& words) {
    TextSet out;
    for (size_t i = 1; i < words.size(); ++i) {
        if (text::graphemeCount(stem(words[i - 1])) >= kMinimumStemLength ||
            text::graphemeCount(stem(words[i])) >= kMinimumStemLength) {
            out.insert(withBlank(words[i - 1], words[i]));
        }
    }
    return out;
}

TextSet stemsOf(const std::vector<Text>& words) {
    TextSet out;
    for (const Text& word : words) out.insert(stem(word));
    return out;
}

bool endsInWordCharacter(const Text& prefix) {
    const Text visible = text::trimTrailingWhitespaceAndNewlines(prefix);
    return !visible.isEmpty() && isLetterOrNumber(text::lastCharacterScalar(visible));
}

bool confidentTerminator(const Text& text, double branchProbability, bool prefixEndsInWordCharacter) {
    // One code unit is one character; every terminator is one code unit.
    const Text trimmed = text::trimSpacesAndTabs(text);
    return trimmed.length() == 1 && isTerminator(trimmed.charAt(0)) &&
           branchProbability >= kConfidentTerminatorProbability && prefixEndsInWordCharacter;
}

std::optional<Text> endingHead(const Text& candidate, double branchProbability, bool prefixEndsInWordCharacter) {
    int32_t at = 0;
    while (at < candidate.length() && text::isWhitespace(candidate.char32At(at))) at = candidate.moveIndex32(at, 1);
    if (at >= candidate.length() || !isTerminator(candidate.char32At(at))) return std::nullopt;
    text::Graphemes g(candidate);
    const Text head(candidate, at, g.nextBoundary(at) - at);
    if (!confidentTerminator(head, branchProbability, prefixEndsInWordCharacter)) return std::nullopt;
    return head;
}

}  // namespace

GroundingAnchors groundingAnchors(const Text& instructionText, const Text& prefix, const Text& context) {
    GroundingAnchors anchors;
    const Text userText = withBlank(prefix, context);
    for (Text& token : numberTokens(userText)) anchors.groundedNumbers.insert(std::move(token));

    const std::vector<Text> userWords = groundingWords(userText);
    anchors.userStems = stemsOf(userWords);
    anchors.instructionStems = stemsOf(groundingWords(withBlank(instructionText, Text(kScaffoldWords))));

    const std::vector<Text> instructionWords = groundingWords(instructionText);
    anchors.instructionCuts = instructionWords.size() >= 2;
    if (anchors.instructionCuts) {
        anchors.echoPairs = pairsOf(instructionWords);
        for (const Text& pair : pairsOf(userWords)) anchors.echoPairs.erase(pair);
    }
    const std::vector<Text> prefixWords = groundingWords(prefix);
    if (!prefixWords.empty()) anchors.lastPrefixWord = prefixWords.back();
    anchors.prefixEndsInWordCharacter = endsInWordCharacter(prefix);
    return anchors;
}

Text stem(const Text& word) {
    Text out(word);
    const int64_t length = text::graphemeCount(word);
    for (const char16_t* suffix : kStemSuffixes) {
        const Text ending(suffix);
        if (length > ending.length() + kMinimumStemLength - 1 && text::hasSuffix(out, ending)) {
            out.truncate(out.length() - ending.length());
            break;
        }
    }
    if (text::graphemeCount(out) > kMinimumStemLength) {
        const TextRange last = text::lastGraphemeRange(out);
        const Text before = text::lastGrapheme(Text(out, 0, last.start));
        if (before == Text(out, last.start, last.length)) out.truncate(last.start);
    }
    return out;
}

std::vector<Text> numberTokens(const Text& text) {
    std::vector<Text> tokens;
    for (const Text& piece : text::splitAtWhitespace(text)) {
        Text token = text::trimPunctuation(piece);
        if (text::anyGrapheme(token, text::isNumber)) tokens.push_back(std::move(token));
    }
    return tokens;
}

std::vector<Text> groundingWords(const Text& text) {
    return text::runsOf(text::lowercased(text), text::isLetter);
}

double ungroundedNumberPenalty(const Text& candidate, const Text& prefix, const Text& context) {
    return ungroundedNumberPenalty(candidate, groundingAnchors(Text(), prefix, context));
}

double ungroundedNumberPenalty(const Text& candidate, const GroundingAnchors& anchors) {
    int64_t count = 0;
    for (const Text& token : numberTokens(candidate)) {
        if (anchors.groundedNumbers.count(token) == 0) ++count;
    }
    return ungroundedNumberCost * static_cast<double>(std::min(count, kCountedOffences));
}

double instructionBleedPenalty(const Text& candidate, const Text& instructionText, const Text& prefix,
                               const Text& context) {
    return instructionBleedPenalty(candidate, groundingAnchors(instructionText, prefix, context));
}

double instructionBleedPenalty(const Text& candidate, const GroundingAnchors& anchors) {
    TextSet bled;
    for (const Text& word : groundingWords(candidate)) {
        Text s = stem(word);
        if (text::graphemeCount(s) >= kMinimumStemLength && anchors.instructionStems.count(s) > 0 &&
            anchors.userStems.count(s) == 0) {
            bled.insert(std::move(s));
        }
    }
    return instructionBleedCost * static_cast<double>(std::min<int64_t>(bled.size(), kCountedOffences));
}

std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const Text& instructionText,
                                             const Text& prefix, const Text& context) {
    return cutBeforeInstructionEcho(candidate, groundingAnchors(instructionText, prefix, context));
}

std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const GroundingAnchors& anchors) {
    if (!anchors.instructionCuts || anchors.echoPairs.empty()) return std::nullopt;
    const std::vector<TextRange> ranges = text::runRanges(candidate, text::isLetter);
    if (ranges.empty()) return std::nullopt;
    std::vector<Text> tokens;
    tokens.reserve(ranges.size());
    for (const TextRange& r : ranges) tokens.push_back(text::lowercased(Text(candidate, r.start, r.length)));

    // The candidate carries on an instruction phrase the prefix has begun.
    if (!anchors.lastPrefixWord.isEmpty() && anchors.echoPairs.count(withBlank(anchors.lastPrefixWord, tokens[0])) > 0)
        return Text();
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (anchors.echoPairs.count(withBlank(tokens[i - 1], tokens[i])) == 0) continue;
        Text head(candidate, 0, ranges[i - 1].start);
        while (!head.isEmpty()) {
            const UChar32 last = head.char32At(head.length() - 1);
            if (!text::isWhitespace(last) && last != u',') break;
            head.truncate(head.moveIndex32(head.length(), -1));
        }
        if (!text::anyGrapheme(head, text::isLetter)) return Text();
        return head;
    }
    return std::nullopt;
}

bool isConfidentSentenceTerminator(const Text& text, double branchProbability, const Text& prefix) {
    return confidentTerminator(text, branchProbability, endsInWordCharacter(prefix));
}

bool isConfidentSentenceTerminator(const Text& text, double branchProbability, const GroundingAnchors& anchors) {
    return confidentTerminator(text, branchProbability, anchors.prefixEndsInWordCharacter);
}

std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability, const Text& prefix) {
    return endingHead(candidate, branchProbability, endsInWordCharacter(prefix));
}

std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability,
                                       const GroundingAnchors& anchors) {
    return endingHead(candidate, branchProbability, anchors.prefixEndsInWordCharacter);
}

bool containsTemplatePlaceholder(const Text& text) {
    static const Regex placeholder(u"[\\[{<][A-Za-z][A-Za-z ]{1,30}[\\]}>]"_t);
    return placeholder.search(text);
}

}  // namespace jorvalen::CompletionCandidateRanker
