// The ranker's grounding section: numbers and instruction wording that nothing the user wrote
// grounds, placeholders, and the confident sentence end a candidate may be reduced to.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::CompletionCandidateRanker {

/// Score cost per ungrounded number token, counted up to 2.
inline constexpr double ungroundedNumberCost = 0.35;
/// Score cost per bled instruction stem (counted up to 2), and of a cut instruction echo.
inline constexpr double instructionBleedCost = 0.6;

/// What the grounding checks need of one request's instruction text, prefix and context, shared by
/// all its candidates. The user's text is split only when a candidate first asks about it (most
/// candidates hold no number and copy no instruction wording). Not for use by two threads at once.
class GroundingAnchors {
  public:
    GroundingAnchors(const Text& instructionText, const Text& prefix, const Text& context);

    /// Whether prefix or context holds this number token.
    bool isGroundedNumber(const Text& token) const;
    /// Whether the stem is one of the instruction's or the scaffold words' stems.
    bool isInstructionStem(const Text& stem) const;
    /// Whether the stem is one of the stems of prefix and context.
    bool isUserStem(const Text& stem) const;
    /// Whether the lowercased word is one of the instruction's letter runs.
    bool isInstructionWord(const Text& word) const;
    /// Whether the instruction has the two words an echo cut needs.
    bool instructionCuts() const;
    /// Whether "a b" is an instruction word pair that prefix and context do not hold.
    bool isEchoPair(const Text& pair) const;
    /// The prefix's last word, lowercased ("" when none).
    const Text& lastPrefixWord() const { return lastPrefixWord_; }
    /// Whether the prefix's last non-white-space character is a letter or a number.
    bool prefixEndsInWordCharacter() const { return prefixEndsInWordCharacter_; }

  private:
    struct Instruction;  // what the instruction text alone gives, shared by the requests that carry it
    void splitUserText() const;

    Text userText_;
    std::shared_ptr<const Instruction> instruction_;
    Text lastPrefixWord_;
    bool prefixEndsInWordCharacter_ = false;

    mutable std::optional<TextSet> groundedNumbers_;
    mutable bool userTextSplit_ = false;
    mutable TextSet userStems_;
    mutable TextSet userInstructionPairs_;  // pairs of two instruction words in the user's text
};

/// The anchors of one request.
GroundingAnchors groundingAnchors(const Text& instructionText, const Text& prefix, const Text& context);

/// The stem of one lowercased word: at most one suffix off ("ing", "ten", "ed", "es", "s", "e", at
/// least 4 characters left), then a doubled last letter undone on words of more than 4 characters.
Text stem(const Text& word);

/// The pieces between white space that hold a number, trimmed of punctuation at both ends; repeats kept.
std::vector<Text> numberTokens(const Text& text);

/// 0.35 per number token of the candidate that prefix and context do not hold, at most 0.7.
double ungroundedNumberPenalty(const Text& candidate, const Text& prefix, const Text& context);
double ungroundedNumberPenalty(const Text& candidate, const GroundingAnchors& anchors);

/// 0.6 per distinct stem (4 characters or more) the candidate shares with the instructions and the
/// scaffold words but not with prefix and context, at most 1.2.
double instructionBleedPenalty(const Text& candidate, const Text& instructionText, const Text& prefix,
                               const Text& context);
double instructionBleedPenalty(const Text& candidate, const GroundingAnchors& anchors);

/// None when the candidate copies no instruction word pair the user's text lacks; otherwise the
/// candidate cut before the copied pair (trailing white space and commas removed), or "" when nothing
/// with a letter precedes it or the candidate continues such a pair straight from the prefix.
std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const Text& instructionText,
                                             const Text& prefix, const Text& context);
std::optional<Text> cutBeforeInstructionEcho(const Text& candidate, const GroundingAnchors& anchors);

/// True when the text, trimmed of blanks and tabs, is one ".", "!" or "?" or the same mark of
/// another script ("。", "！", "؟", "।" ...: `text::isSentenceTerminal`), the probability is at
/// least 0.25 and the prefix's last non-white-space character is a letter or a number.
bool isConfidentSentenceTerminator(const Text& text, double branchProbability, const Text& prefix);
bool isConfidentSentenceTerminator(const Text& text, double branchProbability,
                                   const GroundingAnchors& anchors);

/// The candidate's first non-white-space character when it is a confident sentence end, else none.
std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability, const Text& prefix);
std::optional<Text> sentenceEndingHead(const Text& candidate, double branchProbability,
                                       const GroundingAnchors& anchors);

/// True when the text holds a bracketed placeholder such as "[Name]", "{first name}" or "<Company>".
bool containsTemplatePlaceholder(const Text& text);

}  // namespace jorvalen::CompletionCandidateRanker
