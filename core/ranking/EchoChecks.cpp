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

constexpr const char16_t* kWritingUnits[] = {u"sentence", u"sentences", u"paragraph", u"paragraphs"};
constexpr const char16_t* kLanguageNames[] = {u"english", u"albanian", u"anglisht", u"shqip",   u"german",
                                              u"deutsch", u"englisch", u"french",   u"français", u"anglais",
                                              u"spanish", u"español",  u"inglés"};

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

std::vector<Text> lowercaseLetterWords(const Text& text) {
    return text::runsOf(text::lowercased(text), text::isLetter);
}

bool namesWritingUnit(const Text& text) {
    for (const Text& word : lowercaseLetterWords(text)) {
        for (const char16_t* unit : kWritingUnits) {
            if (word == Text(unit)) return true;
        }
    }
    return false;
}

Text userText(const Text& prefix, const Text& context) {
    Text out(prefix);
    out.append(u' ');
    out.append(context);
    return out;
}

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
        for (const char16_t* w : {u"and", u"but", u"so", u"or", u"then", u"also", u"e", u"edhe", u"dhe", u"por",
                                  u"po", u"pra"}) {
            set.insert(Text(w));
        }
        return set;
    }();
    return words;
}

EchoAnchors echoAnchors(const Text& instructionText, const Text& prefix, const Text& context,
                        const std::optional<Text>& appName) {
    EchoAnchors anchors;
    anchors.prefixWords = RankerWords::foldedWords(prefix);
    const Text user = userText(prefix, context);
    anchors.instructionNamesWritingUnit = namesWritingUnit(instructionText);
    anchors.userNamesWritingUnit = namesWritingUnit(user);

    const Text written = text::lowercased(user);
    for (const char16_t* name : kLanguageNames) {
        if (written.indexOf(Text(name)) < 0) anchors.unwrittenLanguageNames.insert(Text(name));
    }
    if (appName) {
        const std::optional<Text> english = Text(u"en");
        for (const Text& segment : text::runsOf(*appName, text::isLetter)) {
            const Text lowered = text::lowercased(segment);
            if (text::graphemeCount(lowered) < kMinimumAppSegmentLength || written.indexOf(lowered) >= 0) continue;
            if (hasInnerCapital(segment) || !SuggestionFilters::isDictionaryWord(lowered, english))
                anchors.unwrittenAppSegments.push_back(lowered);
        }
    }
    return anchors;
}

bool repeatsCurrentPrefix(const Text& candidate, const Text& prefix) {
    return repeatsCurrentPrefix(candidate, echoAnchors(Text(), prefix, Text(), std::nullopt));
}

bool repeatsCurrentPrefix(const Text& candidate, const EchoAnchors& anchors) {
    const std::vector<Text> words = RankerWords::foldedWords(candidate);
    size_t first = 0;
    while (first < words.size() && connectorWords().count(words[first]) > 0) ++first;
    const size_t count = words.size() - first;
    if (count < kMinimumEchoWords) return false;
    int64_t characters = 0;
    for (size_t i = first; i < words.size(); ++i) characters += text::graphemeCount(words[i]);
    if (characters < kMinimumEchoCharacters) return false;

    const std::vector<Text>& prefixWords = anchors.prefixWords;
    if (prefixWords.size() < count) return false;
    const size_t offset = prefixWords.size() - count;
    for (size_t i = 0; i < count; ++i) {
        if (prefixWords[offset + i] != words[first + i]) return false;
    }
    return true;
}

bool hasContentBeyondConnectors(const Text& text) {
    for (const Text& word : text::runsOf(text::lowercased(text), isLetterOrNumber)) {
        if (connectorWords().count(word) == 0) return true;
    }
    return false;
}

bool leadsWithInstructionTopic(const Text& candidate, const TextSet& topics) {
    if (topics.empty()) return false;
    const std::vector<Text> words = RankerWords::foldedWords(candidate);
    const TextSet& stopWords = topicStopWords();
    const Text* firstContent = nullptr;
    for (const Text& word : words) {
        if (stopWords.count(word) == 0) {
            firstContent = &word;
            break;
        }
    }
    if (firstContent == nullptr) return false;
    if (topics.count(u"sentences"_t) > 0 || topics.count(u"sentence"_t) > 0) {
        const size_t window = std::min(words.size(), kTopicPairWindow);
        for (size_t i = 1; i < window; ++i) {
            if (RankerWords::isOneOf(words[i - 1], {u"this", u"my", u"current"}) &&
                RankerWords::isOneOf(words[i], {u"sentence", u"sentences"})) {
                return true;
            }
        }
    }
    return topics.count(*firstContent) > 0;
}

bool refersToUnanchoredWritingUnit(const Text& suggestion, const Text& instructionText, const Text& prefix,
                                   const Text& context) {
    return refersToUnanchoredWritingUnit(suggestion, echoAnchors(instructionText, prefix, context, std::nullopt));
}

bool refersToUnanchoredWritingUnit(const Text& suggestion, const EchoAnchors& anchors) {
    return anchors.instructionNamesWritingUnit && !anchors.userNamesWritingUnit && namesWritingUnit(suggestion);
}

bool namesUnwrittenLanguage(const Text& candidate, const Text& prefix, const Text& context) {
    return namesUnwrittenLanguage(candidate, echoAnchors(Text(), prefix, context, std::nullopt));
}

bool namesUnwrittenLanguage(const Text& candidate, const EchoAnchors& anchors) {
    if (anchors.unwrittenLanguageNames.empty()) return false;
    for (const Text& word : lowercaseLetterWords(candidate)) {
        if (anchors.unwrittenLanguageNames.count(text::composed(word)) > 0) return true;
    }
    return false;
}

bool namesUnwrittenApp(const Text& candidate, const std::optional<Text>& appName, const Text& prefix,
                       const Text& context) {
    return namesUnwrittenApp(candidate, echoAnchors(Text(), prefix, context, appName));
}

bool namesUnwrittenApp(const Text& candidate, const EchoAnchors& anchors) {
    if (anchors.unwrittenAppSegments.empty()) return false;
    const Text lowered = text::lowercased(candidate);
    for (const Text& segment : anchors.unwrittenAppSegments) {
        if (lowered.indexOf(segment) >= 0) return true;
    }
    return false;
}

}  // namespace jorvalen::CompletionCandidateRanker
