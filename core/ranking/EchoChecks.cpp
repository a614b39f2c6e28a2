/*
 * Decides whether a candidate echoes something the user did not write: the end of the prefix, a
 * writing unit or leading topic taken from the instructions, a language name, or a segment of the
 * application's name. EchoAnchors is built once per request from the instructions, prefix, context
 * and app name, and each candidate test reads from it. It folds the prefix up front and splits the
 * app name into letter segments. It builds the lowercased prefix-plus-context text only when a
 * test first needs it, and it keeps per-name answers so that later candidates reuse them. Each
 * overload that takes raw texts builds its own EchoAnchors for that one call.
 */
#include "ranking/EchoChecks.h"

#include <algorithm>

#include "filters/SuggestionFilters.h"
#include "ranking/ConversationContext.h"
#include "ranking/RankerWords.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

// A prefix echo must be at least this many words, and this many characters written together,
// so that a short common phrase ("to do") is not taken for an echo.
constexpr size_t kMinimumEchoWords = 2;
constexpr int64_t kMinimumEchoCharacters = 6;
// The "my sentence" pair counts only this close to the candidate's start.
constexpr size_t kTopicPairWindow = 8;
// Shorter application-name segments are too likely to occur inside ordinary words.
constexpr int64_t kMinimumAppSegmentLength = 4;

const TextSet& languageNames() {
    static const TextSet names{u"english", u"albanian", u"anglisht", u"shqip",    u"german",
                               u"deutsch", u"englisch", u"french",   u"français", u"anglais",
                               u"spanish", u"español",  u"inglés"};
    return names;
}

// Words are runs of letters or digits only, so an apostrophe splits a word: "don't" reads as "don"
// and "t".
bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

// Plurals are listed apart because the match is on whole letter runs: "sentences" does not contain
// the run "sentence".
constexpr const char16_t* kWritingUnits[] = {u"sentence", u"sentences", u"paragraph", u"paragraphs"};

// Whether a lowercased text holds a writing unit as a whole word.
bool namesWritingUnitLowered(const Text& lowered) {
    for (const char16_t* unit : kWritingUnits) {
        if (text::containsWholeRun(lowered, Text(unit), text::isLetter)) return true;
    }
    return false;
}

bool namesWritingUnit(const Text& text) {
    return namesWritingUnitLowered(text::lowercased(text));
}

// The blank keeps the prefix's last word and the context's first word apart: prefix "hi" and
// context "there" give "hi there", not "hithere".
Text userText(const Text& prefix, const Text& context) {
    Text out(prefix);
    out.append(u' ');
    out.append(context);
    return out;
}

// The walk starts at the first grapheme boundary, so an initial capital is skipped: "abC" is true,
// "Abc" is false.
bool hasInnerCapital(const Text& segment) {
    text::Graphemes g(segment);
    for (int32_t at = g.nextBoundary(0); at < segment.length();) {
        const int32_t next = g.nextBoundary(at);
        if (text::isUppercaseCharacter(Text(segment, at, next - at))) return true;
        at = next;
    }
    return false;
}

}  // namespace

const TextSet& connectorWords() {
    static const TextSet words = [] {
        TextSet set;
        for (const char16_t* w :
             {u"and", u"but", u"so", u"or", u"then", u"also", u"e", u"edhe", u"dhe", u"por", u"po", u"pra"}) {
            set.insert(Text(w));
        }
        return set;
    }();
    return words;
}

// Only letter runs of at least 4 graphemes after lowercasing and composing become segments, so a
// two-letter part of "My Notes" is dropped and "notes" is kept. innerCapital is read from the
// segment before lowercasing, because the lowered text has lost its case.
EchoAnchors::EchoAnchors(const Text& instructionText, const Text& prefix, const Text& context,
                         const std::optional<Text>& appName)
    : foldedPrefix_(RankerWords::folded(prefix)),
      prefix_(prefix),
      context_(context),
      instructionNamesWritingUnit_(namesWritingUnit(instructionText)) {
    if (!appName) return;
    for (const Text& segment : text::runsOf(*appName, text::isLetter)) {
        Text lowered = text::lowercasedComposed(segment);
        if (text::graphemeCount(lowered) >= kMinimumAppSegmentLength)
            appSegments_.push_back({std::move(lowered), hasInnerCapital(segment)});
    }
}

// Returns fewer than `count` words when the prefix is shorter, and repeatsCurrentPrefix treats
// that case as no echo.
std::vector<Text> EchoAnchors::lastPrefixWords(size_t count) const {
    std::vector<Text> words;
    for (const TextRange& r : text::lastRunRanges(foldedPrefix_, isLetterOrNumber, count))
        words.emplace_back(foldedPrefix_, r.start, r.length);
    return words;
}

// Built on the first call only; every later call returns the same text.
const Text& EchoAnchors::written() const {
    if (!written_) written_ = text::lowercasedComposed(userText(prefix_, context_));
    return *written_;
}

// The user's text is scanned only when the instructions name a writing unit, and that answer is
// then kept for all candidates.
bool EchoAnchors::writingUnitIsUnanchored() const {
    if (!instructionNamesWritingUnit_) return false;
    if (!userNamesWritingUnit_) userNamesWritingUnit_ = namesWritingUnitLowered(written());
    return !*userNamesWritingUnit_;
}

// The check is a substring search, so "english" inside "englishman" counts as written. Answers are
// kept in a short list that is searched linearly.
bool EchoAnchors::isUnwritten(const Text& name) const {
    for (const auto& [asked, answer] : unwritten_) {
        if (asked == name) return answer;
    }
    const bool answer = !text::find(written(), name);
    unwritten_.emplace_back(name, answer);
    return answer;
}

// An inner capital decides at once. Otherwise a segment missing from the English dictionary counts
// as name-like, and that answer is cached per lowered segment.
bool EchoAnchors::isNameLike(const AppSegment& segment) const {
    if (segment.innerCapital) return true;
    for (const auto& [asked, answer] : nameLike_) {
        if (asked == segment.lowered) return answer;
    }
    const bool answer = !SuggestionFilters::isDictionaryWord(segment.lowered, Text(u"en"));
    nameLike_.emplace_back(segment.lowered, answer);
    return answer;
}

EchoAnchors echoAnchors(const Text& instructionText, const Text& prefix, const Text& context,
                        const std::optional<Text>& appName) {
    return EchoAnchors(instructionText, prefix, context, appName);
}

bool repeatsCurrentPrefix(const Text& candidate, const Text& prefix) {
    return repeatsCurrentPrefix(candidate, echoAnchors(Text(), prefix, Text(), std::nullopt));
}

bool repeatsCurrentPrefix(const Text& candidate, const EchoAnchors& anchors) {
    // The candidate's words are read in place, twice, never collected: a long candidate has many.
    const Text folded = RankerWords::folded(candidate);
    const TextSet& connectors = connectorWords();
    const auto forEachWordAfterConnectors = [&](auto visit) {
        bool leading = true;
        text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange r) {
            const Text word = text::viewOf(folded, r);
            if (leading && connectors.count(word) > 0) return true;
            leading = false;
            return visit(word);
        });
    };
    size_t count = 0;
    int64_t characters = 0;
    forEachWordAfterConnectors([&](const Text& word) {
        ++count;
        // The sum stops growing once it reaches the minimum, so it is only good for that
        // comparison and is not the total length.
        if (characters < kMinimumEchoCharacters) characters += text::graphemeCount(word);
        return true;
    });
    if (count < kMinimumEchoWords) return false;
    if (characters < kMinimumEchoCharacters) return false;

    const std::vector<Text> prefixWords = anchors.lastPrefixWords(count);
    if (prefixWords.size() < count) return false;
    size_t i = 0;
    bool same = true;
    forEachWordAfterConnectors([&](const Text& word) {
        // The walk stops at the first mismatch. It visits the same words as the counting walk, so
        // `i` stays below `count`.
        same = prefixWords[i++] == word;
        return same;
    });
    return same;
}

// The walk stops at the first word that is not a connector. An empty text, or one made only of
// connectors, returns false. Words are lowercased, not folded, before lookup.
bool hasContentBeyondConnectors(const Text& text) {
    const Text lowered = text::lowercased(text);
    bool content = false;
    text::forEachRunRange(lowered, isLetterOrNumber, [&](TextRange r) {
        content = connectorWords().count(text::viewOf(lowered, r)) == 0;
        return !content;
    });
    return content;
}

// True when the first word that is not a stop word is an instruction topic, or when the topics
// include "sentence(s)" and "this", "my" or "current" directly precedes "sentence(s)" within the
// first 8 words. Example: with topics {"recipe"}, the candidate "the recipe needs salt" skips
// "the" and hits "recipe", so the result is true.
bool leadsWithInstructionTopic(const Text& candidate, const TextSet& topics) {
    if (topics.empty()) return false;
    const bool sentenceTopic = topics.count(u"sentences"_t) > 0 || topics.count(u"sentence"_t) > 0;
    // Only the first content word and the first few words matter: the walk stops once it has them.
    const Text folded = RankerWords::folded(candidate);
    const TextSet& stopWords = topicStopWords();
    std::optional<TextRange> firstContent;
    bool sentencePair = false;
    size_t index = 0;
    TextRange previous;
    text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange r) {
        const Text word = text::viewOf(folded, r);
        if (!firstContent && stopWords.count(word) == 0) firstContent = r;
        if (sentenceTopic && index > 0 && index < kTopicPairWindow &&
            RankerWords::isOneOf(text::viewOf(folded, previous), {u"this", u"my", u"current"}) &&
            RankerWords::isOneOf(word, {u"sentence", u"sentences"})) {
            sentencePair = true;
        }
        previous = r;
        ++index;
        return !sentencePair && (!firstContent || (sentenceTopic && index < kTopicPairWindow));
    });
    if (!firstContent) return false;
    if (sentencePair) return true;
    return topics.count(text::viewOf(folded, *firstContent)) > 0;
}

bool refersToUnanchoredWritingUnit(const Text& suggestion, const Text& instructionText, const Text& prefix,
                                   const Text& context) {
    return refersToUnanchoredWritingUnit(suggestion,
                                         echoAnchors(instructionText, prefix, context, std::nullopt));
}

// The suggestion's own mention is checked first. The anchors then report whether the instructions
// name a unit that the prefix and context never do.
bool refersToUnanchoredWritingUnit(const Text& suggestion, const EchoAnchors& anchors) {
    return namesWritingUnit(suggestion) && anchors.writingUnitIsUnanchored();
}

bool namesUnwrittenLanguage(const Text& candidate, const Text& prefix, const Text& context) {
    return namesUnwrittenLanguage(candidate, echoAnchors(Text(), prefix, context, std::nullopt));
}

// Each letter run is composed before lookup so that accented names match, and the walk stops at
// the first listed name absent from the user's text.
bool namesUnwrittenLanguage(const Text& candidate, const EchoAnchors& anchors) {
    const TextSet& names = languageNames();
    const Text lowered = text::lowercased(candidate);
    bool named = false;
    text::forEachRunRange(lowered, text::isLetter, [&](TextRange r) {
        const Text name = text::composed(text::viewOf(lowered, r));
        named = names.count(name) > 0 && anchors.isUnwritten(name);
        return !named;
    });
    return named;
}

bool namesUnwrittenApp(const Text& candidate, const std::optional<Text>& appName, const Text& prefix,
                       const Text& context) {
    return namesUnwrittenApp(candidate, echoAnchors(Text(), prefix, context, appName));
}

// A segment counts when it occurs anywhere inside the candidate, is absent from the user's text
// and looks like a name. The dictionary lookup runs last, only for segments that passed the first
// two tests.
bool namesUnwrittenApp(const Text& candidate, const EchoAnchors& anchors) {
    if (anchors.appSegments().empty()) return false;
    const Text lowered = text::lowercasedComposed(candidate);
    for (const EchoAnchors::AppSegment& segment : anchors.appSegments()) {
        if (text::find(lowered, segment.lowered) && anchors.isUnwritten(segment.lowered) &&
            anchors.isNameLike(segment)) {
            return true;
        }
    }
    return false;
}

}  // namespace jorvalen::CompletionCandidateRanker
