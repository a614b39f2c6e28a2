// The ranker's reading of the writer's stance: does the prefix promise to act, refuse or doubt, or
// open a reply; does a suggestion decline, or acknowledge and then announce an action.
#pragma once

#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::CompletionCandidateRanker {

/// The text lowercased, "’" made "'", diacritics folded, split into runs of letters and "'".
std::vector<Text> commitmentWords(const Text& text);

/// The commitment words that `hasNegativeCommitmentSignal` and the commitment endings read: the first
/// two and the last five, in order (all of them when there are seven or fewer). Their answers are
/// those of `commitmentWords`, at a cost that does not grow with the number of words.
std::vector<Text> commitmentWordsAtEnds(const Text& text);

/// A refusal or doubt near the end of the words. `language` "sq" (exactly) checks the Albanian
/// negations among the last 4 words; any other value the English negations, an apologetic
/// "sorry ... but", a leading "no i" and "no way". False for no words.
bool hasNegativeCommitmentSignal(const std::vector<Text>& words, const Text& language);

/// True when the last words equal `pattern` element by element.
bool suffix(const std::vector<Text>& words, const std::vector<Text>& pattern);

/// English gate: the prefix ends in a promise to act ("yes I can", "sure I'll", "I will") and
/// carries no negative signal.
bool isCommitmentPrefix(const Text& prefix, const std::optional<Text>& language);

/// English gate: the last sentence holds "I'll", "I will" or "I can" and no negation.
bool sentenceCommits(const Text& prefix, const std::optional<Text>& language);

/// A promise to act in English, or behind the Albanian gate in Albanian ("po ta", "mun me").
bool isReplyCommitmentPrefix(const Text& prefix, const std::optional<Text>& language);

/// The prefix opens a reply to the conversation: a promise, or an opening such as "sounds good",
/// "thanks" or "faleminderit" (Albanian phrases under "sq", and also when no language is pinned).
bool isContextualReplyPrefix(const Text& prefix, const std::optional<Text>& language);

/// English gate: the prefix acknowledges ("sounds good", "ok" ...) and the suggestion announces an
/// action ("I'll ...", "we will ...").
bool isAcknowledgementActionContinuation(const Text& prefix, const Text& suggestion,
                                         const std::optional<Text>& language);

/// English gate: after a prefix ending in "I" or "we" the suggestion declines ("can't", "won't",
/// "am not" ...).
bool isDeclineContinuation(const Text& prefix, const Text& suggestion, const std::optional<Text>& language);

}  // namespace jorvalen::CompletionCandidateRanker
