#include "ranking/GroundedSpecifics.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/BoundedCache.h"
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

using WordView = std::u16string_view;

WordView viewOf(const Text& word) {
    return WordView(word.getBuffer(), static_cast<size_t>(word.length()));
}

// Adjacent word pairs in which one word's stem has at least 4 characters; the pair keeps the words.
// Long texts repeat their words, so each distinct word is stemmed once.
TextSet pairsOf(const std::vector<Text>& words) {
    TextSet out;
    std::unordered_map<WordView, bool> longStemOf;
    std::vector<bool> longStem(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        auto [at, added] = longStemOf.try_emplace(viewOf(words[i]), false);
        if (added) at->second = text::graphemeCount(stem(words[i])) >= kMinimumStemLength;
        longStem[i] = at->second;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        if (longStem[i - 1] || longStem[i]) out.insert(withBlank(words[i - 1], words[i]));
    }
    return out;
}

Text textOf(WordView view) {
    return Text(view.data(), static_cast<int32_t>(view.size()));
}

// The lowercased letter runs of `lowered` as views into it: a long context repeats its words, and
// only the distinct ones need a text of their own.
std::vector<WordView> letterWordViews(const Text& lowered) {
    std::vector<WordView> words;
    const char16_t* base = lowered.getBuffer();
    for (const TextRange& r : text::runRanges(lowered, text::isLetter))
        words.emplace_back(base + r.start, static_cast<size_t>(r.length));
    return words;
}

// The stems of the lowercased letter runs of `text`, each distinct word stemmed once.
TextSet stemsOf(const Text& text) {
    const Text lowered = text::lowercased(text);
    const std::vector<WordView> words = letterWordViews(lowered);
    const std::unordered_set<WordView> distinct(words.begin(), words.end());
    TextSet out;
    for (WordView word : distinct) out.insert(stem(textOf(word)));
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

std::optional<Text> endingHead(const Text& candidate, double branchProbability,
                               bool prefixEndsInWordCharacter) {
    int32_t at = 0;
    while (at < candidate.length() && text::isWhitespace(candidate.char32At(at)))
        at = candidate.moveIndex32(at, 1);
    if (at >= candidate.length() || !isTerminator(candidate.char32At(at))) return std::nullopt;
    text::Graphemes g(candidate);
    const Text head(candidate, at, g.nextBoundary(at) - at);
    if (!confidentTerminator(head, branchProbability, prefixEndsInWordCharacter)) return std::nullopt;
    return head;
}

}  // namespace

struct GroundingAnchors::Instruction {
    explicit Instruction(const Text& instructionText)
        : stems(stemsOf(withBlank(instructionText, Text(kScaffoldWords)))),
          words(groundingWords(instructionText)),
          cuts(words.size() >= 2) {
        if (cuts) pairs = pairsOf(words);
        for (const Text& word : words) vocabulary.insert(viewOf(word));
    }
    Instruction(const Instruction&) = delete;  // `vocabulary` views its own words
    Instruction& operator=(const Instruction&) = delete;

    TextSet stems;
    std::vector<Text> words;
    bool cuts = false;
    TextSet pairs;
    std::unordered_set<WordView> vocabulary;  // views of `words`
};

namespace {

// Instruction texts whose anchors are kept: they stay the same from one request to the next.
constexpr size_t kSharedInstructionCapacity = 4;

}  // namespace

GroundingAnchors::GroundingAnchors(const Text& instructionText, const Text& prefix, const Text& context)
    : userText_(withBlank(prefix, context)),
      lastPrefixWord_(text::lastRunOf(text::lowercased(prefix), text::isLetter)),
      prefixEndsInWordCharacter_(endsInWordCharacter(prefix)) {
    static BoundedCache<std::shared_ptr<const Instruction>> shared(kSharedInstructionCapacity);
    instruction_ = shared.getOrMake(instructionText,
                                    [&] { return std::make_shared<const Instruction>(instructionText); });
}

bool GroundingAnchors::isInstructionStem(const Text& stem) const {
    return instruction_->stems.count(stem) > 0;
}

bool GroundingAnchors::instructionCuts() const {
    return instruction_->cuts;
}

bool GroundingAnchors::isGroundedNumber(const Text& token) const {
    if (!groundedNumbers_) {
        groundedNumbers_.emplace();
        for (Text& t : numberTokens(userText_)) groundedNumbers_->insert(std::move(t));
    }
    return groundedNumbers_->count(token) > 0;
}

bool GroundingAnchors::isUserStem(const Text& stem) const {
    splitUserText();
    return userStems_.count(stem) > 0;
}

bool GroundingAnchors::isEchoPair(const Text& pair) const {
    if (instruction_->pairs.count(pair) == 0) return false;
    splitUserText();
    return userInstructionPairs_.count(pair) == 0;
}

// The user's words: their stems, and the pairs of two instruction words they form (only such a
// pair can be an instruction pair, so other neighbours are never joined). Long texts repeat their
// words, so each distinct word is stemmed once.
void GroundingAnchors::splitUserText() const {
    if (userTextSplit_) return;
    userTextSplit_ = true;
    const Text lowered = text::lowercased(userText_);
    const std::vector<WordView> words = letterWordViews(lowered);
    const std::unordered_set<WordView> distinct(words.begin(), words.end());
    for (WordView word : distinct) userStems_.insert(stem(textOf(word)));

    if (instruction_->pairs.empty()) return;
    const std::unordered_set<WordView>& vocabulary = instruction_->vocabulary;
    bool previousIsInstructionWord = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool isInstructionWord = vocabulary.count(words[i]) > 0;
        if (previousIsInstructionWord && isInstructionWord)
            userInstructionPairs_.insert(withBlank(textOf(words[i - 1]), textOf(words[i])));
        previousIsInstructionWord = isInstructionWord;
    }
}

GroundingAnchors groundingAnchors(const Text& instructionText, const Text& prefix, const Text& context) {
    return GroundingAnchors(instructionText, prefix, context);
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
    if (!text::anyGrapheme(text, text::isNumber)) return tokens;
    for (const TextRange& r : text::runRanges(text, [](UChar32 c) { return !text::isWhitespace(c); })) {
        // Trimming punctuation never removes a number, so pieces without one are never copied.
        bool hasNumber = false;
        for (int32_t at = r.start; at < r.end() && !hasNumber; at = text.moveIndex32(at, 1))
            hasNumber = text::isNumber(text.char32At(at));
        if (hasNumber) tokens.push_back(text::trimPunctuation(Text(text, r.start, r.length)));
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
        if (!anchors.isGroundedNumber(token)) ++count;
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
        if (text::graphemeCount(s) >= kMinimumStemLength && anchors.isInstructionStem(s) &&
            !anchors.isUserStem(s)) {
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
    if (!anchors.instructionCuts()) return std::nullopt;
    const std::vector<TextRange> ranges = text::runRanges(candidate, text::isLetter);
    if (ranges.empty()) return std::nullopt;
    std::vector<Text> tokens;
    tokens.reserve(ranges.size());
    for (const TextRange& r : ranges) tokens.push_back(text::lowercased(Text(candidate, r.start, r.length)));

    // The candidate carries on an instruction phrase the prefix has begun.
    if (!anchors.lastPrefixWord().isEmpty() &&
        anchors.isEchoPair(withBlank(anchors.lastPrefixWord(), tokens[0])))
        return Text();
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (!anchors.isEchoPair(withBlank(tokens[i - 1], tokens[i]))) continue;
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

bool isConfidentSentenceTerminator(const Text& text, double branchProbability,
                                   const GroundingAnchors& anchors) {
    return confidentTerminator(text, branchProbability, anchors.prefixEndsInWordCharacter());
}

std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability, const Text& prefix) {
    return endingHead(candidate, branchProbability, endsInWordCharacter(prefix));
}

std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability,
                                       const GroundingAnchors& anchors) {
    return endingHead(candidate, branchProbability, anchors.prefixEndsInWordCharacter());
}

bool containsTemplatePlaceholder(const Text& text) {
    static const Regex placeholder(u"[\\[{<][A-Za-z][A-Za-z ]{1,30}[\\]}>]"_t);
    return placeholder.search(text);
}

}  // namespace jorvalen::CompletionCandidateRanker
