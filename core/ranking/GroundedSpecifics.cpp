#include "ranking/GroundedSpecifics.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/BoundedCache.h"
#include "platform/Regex.h"
#include "ranking/RankerWords.h"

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

// ".", "!", "?" and the same marks as other scripts write them (。 ！ ？ ؟ ۔ । ...).
bool isTerminator(UChar32 c) {
    return text::isSentenceTerminal(c);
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

Text textOf(WordView view) {
    return Text(view.data(), static_cast<int32_t>(view.size()));
}

WordView viewIn(const Text& text, TextRange range) {
    return WordView(text.getBuffer() + range.start, static_cast<size_t>(range.length));
}

// "a b" in `out`, whose buffer is kept from pair to pair.
void setPair(Text& out, WordView a, WordView b) {
    out.setTo(a.data(), static_cast<int32_t>(a.size()));
    out.append(u' ');
    out.append(b.data(), static_cast<int32_t>(b.size()));
}

// The stems of the lowercased letter runs of `text`. Long texts repeat their words, so each
// distinct word is stemmed once, and the words are read in place, never collected.
TextSet stemsOf(const Text& text) {
    const Text lowered = text::lowercased(text);
    std::unordered_set<WordView> seen;
    TextSet out;
    text::forEachRunRange(lowered, text::isLetter, [&](TextRange r) {
        const WordView word = viewIn(lowered, r);
        if (seen.insert(word).second) out.insert(stem(textOf(word)));
        return true;
    });
    return out;
}

// The candidate before an echoed pair, without trailing white space and commas; "" when nothing
// with a letter is left.
Text headBefore(const Text& candidate, int32_t pairStart) {
    Text head(candidate, 0, pairStart);
    while (!head.isEmpty()) {
        const UChar32 last = head.char32At(head.length() - 1);
        if (!text::isWhitespace(last) && last != u',') break;
        head.truncate(head.moveIndex32(head.length(), -1));
    }
    if (!text::anyGrapheme(head, text::isLetter)) return Text();
    return head;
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

// The instruction's stems (with the scaffold words'), its distinct words, whether it has two, and
// its adjacent word pairs in which one word's stem has at least 4 characters (the pair keeps the
// words). Long instructions repeat their words, so each distinct word is stemmed once, and the
// words are read in place, never collected.
struct GroundingAnchors::Instruction {
    explicit Instruction(const Text& instructionText)
        : stems(stemsOf(withBlank(instructionText, Text(kScaffoldWords)))) {
        const Text lowered = text::lowercased(instructionText);
        std::unordered_map<WordView, bool> longStemOf;
        size_t count = 0;
        WordView previous;
        bool previousStemIsLong = false;
        Text pair;
        text::forEachRunRange(lowered, text::isLetter, [&](TextRange r) {
            const WordView word = viewIn(lowered, r);
            auto [at, added] = longStemOf.try_emplace(word, false);
            if (added) {
                at->second = text::graphemeCount(stem(textOf(word))) >= kMinimumStemLength;
                words.insert(textOf(word));
            }
            if (count++ > 0 && (previousStemIsLong || at->second)) {
                setPair(pair, previous, word);
                if (pairs.count(pair) == 0) pairs.insert(pair);
            }
            previous = word;
            previousStemIsLong = at->second;
            return true;
        });
        cuts = count >= 2;
    }

    TextSet stems;
    TextSet words;  // distinct, lowercased
    bool cuts = false;
    TextSet pairs;
};

GroundingAnchors::GroundingAnchors(const Text& instructionText, const Text& prefix, const Text& context)
    : userText_(withBlank(prefix, context)),
      lastPrefixWord_(text::lastRunOf(text::lowercased(prefix), text::isLetter)),
      prefixEndsInWordCharacter_(endsInWordCharacter(prefix)) {
    static BoundedCache<std::shared_ptr<const Instruction>> shared(RankerWords::kKeptRequestTexts);
    instruction_ = shared.getOrMake(instructionText,
                                    [&] { return std::make_shared<const Instruction>(instructionText); });
}

bool GroundingAnchors::isInstructionStem(const Text& stem) const {
    return instruction_->stems.count(stem) > 0;
}

bool GroundingAnchors::isInstructionWord(const Text& word) const {
    return instruction_->words.count(word) > 0;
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
// words, so each distinct word is stemmed once, and the words are read in place, never collected.
void GroundingAnchors::splitUserText() const {
    if (userTextSplit_) return;
    userTextSplit_ = true;
    const Text lowered = text::lowercased(userText_);
    std::unordered_set<WordView> seen;
    const bool pairsAsked = !instruction_->pairs.empty();
    WordView previous;
    bool previousIsInstructionWord = false;
    Text pair;
    text::forEachRunRange(lowered, text::isLetter, [&](TextRange r) {
        const WordView word = viewIn(lowered, r);
        if (seen.insert(word).second) userStems_.insert(stem(textOf(word)));
        if (!pairsAsked) return true;
        const bool isInstructionWord = instruction_->words.count(text::viewOf(lowered, r)) > 0;
        if (previousIsInstructionWord && isInstructionWord) {
            setPair(pair, previous, word);
            if (userInstructionPairs_.count(pair) == 0) userInstructionPairs_.insert(pair);
        }
        previous = word;
        previousIsInstructionWord = isInstructionWord;
        return true;
    });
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
    const Text lowered = text::lowercased(candidate);
    std::unordered_set<WordView> seen;  // a long candidate repeats its words: each is judged once
    text::forEachRunRange(lowered, text::isLetter, [&](TextRange r) {
        // A stem is never longer than its word, and a character at least one code unit.
        if (r.length < kMinimumStemLength || !seen.insert(viewIn(lowered, r)).second) return true;
        Text s = stem(text::viewOf(lowered, r));
        if (text::graphemeCount(s) >= kMinimumStemLength && anchors.isInstructionStem(s) &&
            !anchors.isUserStem(s)) {
            bled.insert(std::move(s));
        }
        return static_cast<int64_t>(bled.size()) < kCountedOffences;
    });
    return instructionBleedCost * static_cast<double>(std::min<int64_t>(bled.size(), kCountedOffences));
}

std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const Text& instructionText,
                                             const Text& prefix, const Text& context) {
    return cutBeforeInstructionEcho(candidate, groundingAnchors(instructionText, prefix, context));
}

std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const GroundingAnchors& anchors) {
    if (!anchors.instructionCuts()) return std::nullopt;
    // Each letter run is lowercased on its own, as a word. An instruction pair joins two instruction
    // words, so only a run that follows one is paired with it.
    std::optional<Text> cut;
    Text previous;  // the run before, lowercased, when it is an instruction word
    TextRange previousRange;
    bool first = true;
    text::forEachRunRange(candidate, text::isLetter, [&](TextRange r) {
        Text token = text::lowercased(text::viewOf(candidate, r));
        const bool isInstructionWord = anchors.isInstructionWord(token);
        if (first) {
            first = false;
            // The candidate carries on an instruction phrase the prefix has begun.
            if (isInstructionWord && !anchors.lastPrefixWord().isEmpty() &&
                anchors.isEchoPair(withBlank(anchors.lastPrefixWord(), token))) {
                cut = Text();
                return false;
            }
        } else if (isInstructionWord && !previous.isEmpty() &&
                   anchors.isEchoPair(withBlank(previous, token))) {
            cut = headBefore(candidate, previousRange.start);
            return false;
        }
        previous = isInstructionWord ? std::move(token) : Text();
        previousRange = r;
        return true;
    });
    return cut;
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
