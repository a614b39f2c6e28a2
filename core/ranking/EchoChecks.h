// The ranker's echo and instruction-bleed checks: a candidate that repeats the end of the prefix,
// leads with a topic only the instructions bring, names a writing unit, a language or the
// application the user never wrote.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::CompletionCandidateRanker {

/// The 12 English and Albanian connector words ("and", "but", "so" ... "pra").
const TextSet& connectorWords();

/// What the echo checks need of one request, shared by all its candidates. The user's text is
/// searched only when a candidate first names a writing unit, a language or the application. Not for
/// use by two threads at once.
class EchoAnchors {
  public:
    EchoAnchors(const Text& instructionText, const Text& prefix, const Text& context,
                const std::optional<Text>& appName);

    /// The last `count` folded words of the prefix (all of them when it has fewer), in order.
    std::vector<Text> lastPrefixWords(size_t count) const;
    /// Whether the instructions name a writing unit while prefix and context name none.
    bool writingUnitIsUnanchored() const;
    /// Whether prefix and context never hold `name` (lowercase), not even inside a longer word.
    bool isUnwritten(const Text& name) const;
    /// The application name's letter runs of 4 or more characters, lowercased, each with whether
    /// it has a capital after its first character.
    struct AppSegment {
        Text lowered;
        bool innerCapital = false;
    };
    const std::vector<AppSegment>& appSegments() const { return appSegments_; }
    /// Whether an application-name segment counts as a name: an inner capital, or no English word.
    bool isNameLike(const AppSegment& segment) const;

  private:
    const Text& written() const;

    Text foldedPrefix_;
    Text prefix_;  // shared copies (no characters copied) for `written`
    Text context_;
    // prefix + " " + context, lowercased and composed (the user's spelling may be decomposed); made
    // only when a candidate first needs it, as most never do.
    mutable std::optional<Text> written_;
    bool instructionNamesWritingUnit_ = false;
    std::vector<AppSegment> appSegments_;
    mutable std::optional<bool> userNamesWritingUnit_;
    mutable std::vector<std::pair<Text, bool>> unwritten_;  // answers of isUnwritten so far
    mutable std::vector<std::pair<Text, bool>> nameLike_;   // answers of isNameLike so far
};

/// The anchors of one request; `appName` may be absent.
EchoAnchors echoAnchors(const Text& instructionText, const Text& prefix, const Text& context,
                        const std::optional<Text>& appName);

/// True when the candidate, without leading connector words, is at least 2 words of at least 6
/// characters together and they are the last words of the prefix (folded words).
bool repeatsCurrentPrefix(const Text& candidate, const Text& prefix);
bool repeatsCurrentPrefix(const Text& candidate, const EchoAnchors& anchors);

/// True when some lowercase word of the text is not a connector word; false for no words.
bool hasContentBeyondConnectors(const Text& text);

/// True when the candidate's first content word is one of `topics`, or, when the topics hold
/// "sentence" or "sentences", "this", "my" or "current" stands before either within its first 8 words.
bool leadsWithInstructionTopic(const Text& candidate, const TextSet& topics);

/// True when the instructions name a writing unit ("sentence", "paragraph" and plurals), prefix and
/// context name none, and the suggestion names one.
bool refersToUnanchoredWritingUnit(const Text& suggestion, const Text& instructionText, const Text& prefix,
                                   const Text& context);
bool refersToUnanchoredWritingUnit(const Text& suggestion, const EchoAnchors& anchors);

/// True when a word of the candidate is a language name that prefix and context never hold.
bool namesUnwrittenLanguage(const Text& candidate, const Text& prefix, const Text& context);
bool namesUnwrittenLanguage(const Text& candidate, const EchoAnchors& anchors);

/// True when the candidate holds an application-name segment of 4 or more characters that has an
/// inner capital or is no English dictionary word, and prefix and context do not hold it.
bool namesUnwrittenApp(const Text& candidate, const std::optional<Text>& appName, const Text& prefix,
                       const Text& context);
bool namesUnwrittenApp(const Text& candidate, const EchoAnchors& anchors);

}  // namespace jorvalen::CompletionCandidateRanker
