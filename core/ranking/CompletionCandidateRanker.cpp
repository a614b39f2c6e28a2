#include "ranking/CompletionCandidateRanker.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string_view>

#include "filters/SuggestionFilters.h"
#include "platform/BoundedCache.h"
#include "ranking/CandidateScoring.h"
#include "ranking/ConversationContext.h"
#include "ranking/EchoChecks.h"
#include "ranking/GroundedSpecifics.h"
#include "ranking/NegativeReplyContinuation.h"
#include "ranking/RankerWords.h"
#include "ranking/ReplyCommitment.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

using FinishReason = InferenceCandidate::FinishReason;

// A rejected candidate may still be offered as its opening sentence end only when it had more to it
// than that one character.
constexpr int64_t kSalvageMinimumCharacters = 2;
// Below this first-token probability a candidate is noise, whatever the rest of the batch.
constexpr double kBranchFloor = 0.015;
// ... and below this share of the batch's best first token it is outclassed.
constexpr double kBranchFloorShare = 0.02;
// Instruction topic words this short are too common to betray a leak.
constexpr int64_t kMinimumLeakTopicLength = 4;

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

bool isTerminator(UChar32 c) {
    return c == u'.' || c == u'!' || c == u'?';
}

bool isHeadScalar(UChar32 c) {
    return text::isLetter(c) || text::isApostrophe(c) || c == u'-';
}

// A NaN probability counts as none.
double usableProbability(double value) {
    return std::isnan(value) ? 0.0 : value;
}

Text withBlank(const Text& a, const Text& b) {
    Text out(a);
    out.append(u' ');
    out.append(b);
    return out;
}

// The call's own arguments.
struct Call {
    const Text& partial;
    const Text& prefix;
    const Text& context;
    const std::optional<Text>& language;
    int64_t maxWords;
    const std::vector<Text>& preferredWordSuffixes;
    const Text& instructionText;
    const std::optional<Text>& appName;
};

// Everything the chain and the score need of the request itself, computed once per call; the
// stance of the prefix only when a candidate first asks for it.
class Batch {
  public:
    Batch(const std::vector<InferenceCandidate>& candidates, const Call& call)
        : partial(call.partial),
          prefix(call.prefix),
          context(call.context),
          language(call.language),
          maxWords(call.maxWords),
          preferredWordSuffixes(call.preferredWordSuffixes),
          instructionText(call.instructionText),
          existingText(prefix),
          maxBranchProbability(topBranchProbability(candidates)),
          echo(echoAnchors(instructionText, prefix, context, call.appName)),
          grounding(groundingAnchors(instructionText, prefix, context)) {}

    const Text& partial;
    const Text& prefix;
    const Text& context;
    const std::optional<Text>& language;
    const int64_t maxWords;
    const std::vector<Text>& preferredWordSuffixes;
    const Text& instructionText;

    const SuggestionFilters::ExistingText existingText;  ///< the prefix: the field's text before the caret
    const double maxBranchProbability;
    const EchoAnchors echo;
    const GroundingAnchors grounding;

    /// Topic words only the instructions bring in.
    const TextSet& instructionOnlyTopics() {
        if (!instructionOnlyTopics_)
            instructionOnlyTopics_ = instructionLeakTopics(instructionText, prefix, context);
        return *instructionOnlyTopics_;
    }

    /// Whose conversation line a candidate echoes.
    ContextEchoKind contextEcho(const Text& cleaned) {
        if (context.isEmpty()) return ContextEchoKind::none;  // no lines to echo, no user name to ask
        if (!contextEchoes_) contextEchoes_ = sharedConversationEcho(context);
        return contextEchoes_->kind(cleaned);
    }

    /// What the score needs of the request, once the first candidate survives.
    const ScoringRequest& scoring() {
        if (!scoring_) {
            scoring_.emplace(partial, prefix, context, language, maxBranchProbability,
                             requestedTopicWords(context, prefix, language), grounding);
        }
        return *scoring_;
    }

    /// The caret half of the filter chain for one word limit (the limit differs by finish reason);
    /// the two limits share one caret's work.
    const SuggestionFilters::CaretContext& caret(int64_t wordLimit) {
        if (!caret_) caret_.emplace(partial, prefix, language, maxWords);
        if (wordLimit == maxWords) return *caret_;
        if (!widerCaret_) widerCaret_.emplace(caret_->withMaxWords(wordLimit));
        return *widerCaret_;
    }

    /// The prefix refuses or doubts, in English or Albanian.
    bool userDeclines() {
        if (!userDeclines_) {
            const std::vector<Text> words = commitmentWordsAtEnds(prefix);
            userDeclines_ =
                hasNegativeCommitmentSignal(words, u"en"_t) || hasNegativeCommitmentSignal(words, u"sq"_t);
        }
        return *userDeclines_;
    }

    /// The request-like lines of the context that are not the user's own.
    const std::vector<Text>& requests() {
        if (!requests_) {
            requests_.emplace();
            for (const Text& line : text::splitAtLineFeeds(context)) {
                if (ownSpeakerBody(line)) continue;
                const Text body = otherSpeakerBody(line).value_or(line);
                if (isRequestLike(body)) requests_->push_back(body);
            }
        }
        return *requests_;
    }

    /// The prefix itself promises to act.
    bool prefixCommits() {
        if (!prefixCommits_)
            prefixCommits_ = isCommitmentPrefix(prefix, language) || sentenceCommits(prefix, language);
        return *prefixCommits_;
    }

    /// The prefix promises a reply.
    bool prefixCommitsToReply() {
        if (!prefixCommitsToReply_) prefixCommitsToReply_ = isReplyCommitmentPrefix(prefix, language);
        return *prefixCommitsToReply_;
    }

  private:
    static double topBranchProbability(const std::vector<InferenceCandidate>& candidates) {
        double top = 0;
        for (const InferenceCandidate& c : candidates)
            top = std::max(top, usableProbability(c.branchProbability));
        return top;
    }

    std::optional<TextSet> instructionOnlyTopics_;
    std::shared_ptr<const ConversationEcho> contextEchoes_;
    std::optional<ScoringRequest> scoring_;
    std::optional<SuggestionFilters::CaretContext> caret_;
    std::optional<SuggestionFilters::CaretContext> widerCaret_;
    std::optional<bool> userDeclines_;
    std::optional<std::vector<Text>> requests_;
    std::optional<bool> prefixCommits_;
    std::optional<bool> prefixCommitsToReply_;
};

// One candidate on its way through the chain.
struct Shaping {
    const InferenceCandidate& candidate;
    double branchProbability;
    Text cleaned;
    std::optional<Text> endingHead;
    ContextEchoKind contextEcho = ContextEchoKind::none;
    bool voiceEchoCut = false;
    bool hasContent = false;
    bool completesPreferredWord = false;
};

using Verdict = std::optional<DropReason>;
constexpr Verdict kKeep = std::nullopt;

// ---- Cleaning ----

// The filter chain's text, or the candidate's confident opening sentence end when the filters
// reject it.
Verdict cleanOrSalvage(Shaping& s, Batch& batch) {
    const int64_t wordLimit = (s.candidate.finishReason == FinishReason::wordLimit && batch.maxWords > 0)
                                  ? batch.maxWords + 1
                                  : batch.maxWords;
    s.cleaned = SuggestionFilters::clean(s.candidate.text, batch.caret(wordLimit));
    if (s.cleaned.isEmpty() && text::isSafeToShow(s.candidate.text) &&
        text::graphemeCount(text::trimSpacesAndTabs(s.candidate.text)) >= kSalvageMinimumCharacters) {
        if (auto head = sentenceEndingHead(s.candidate.text, s.branchProbability, batch.grounding))
            s.cleaned = SuggestionFilters::shownAfterTypedText(*head, batch.prefix).value_or(Text());
    }
    return s.cleaned.isEmpty() ? Verdict(DropReason::clean) : kKeep;
}

// A candidate glued onto the partial word as a non-word gets its missing blank back, or goes.
Verdict repairJoinedWord(Shaping& s, Batch& batch) {
    if (!SuggestionFilters::hasInvalidJoinedWord(s.cleaned, batch.partial, batch.language,
                                                 batch.preferredWordSuffixes)) {
        return kKeep;
    }
    auto repaired = SuggestionFilters::repairingMissingSpace(s.cleaned, batch.partial, batch.language,
                                                             batch.preferredWordSuffixes);
    if (!repaired) return DropReason::invalidJoinedWord;
    s.cleaned = *repaired;
    return kKeep;
}

// ---- Echo of the field's text: an echo keeps only a confident opening sentence end ----

Verdict keepOnlyEndingHead(Shaping& s, DropReason reason) {
    if (!s.endingHead) return reason;
    s.cleaned = *s.endingHead;
    return kKeep;
}

Verdict existingTextEcho(Shaping& s, Batch& batch) {
    if (!batch.existingText.isRepeatedBy(s.cleaned)) return kKeep;
    return keepOnlyEndingHead(s, DropReason::existingTextEcho);
}

Verdict prefixEcho(Shaping& s, Batch& batch) {
    if (!repeatsCurrentPrefix(s.cleaned, batch.echo)) return kKeep;
    return keepOnlyEndingHead(s, DropReason::prefixEcho);
}

// Once its echo of the field is cut off, only connector words would be left.
Verdict connectorsAfterEcho(Shaping& s, Batch& batch) {
    const Text echoTrimmed = batch.existingText.trimEcho(s.cleaned);
    if (echoTrimmed == s.cleaned || hasContentBeyondConnectors(echoTrimmed)) return kKeep;
    return keepOnlyEndingHead(s, DropReason::prefixEcho);
}

// ---- Conversation ----

// The user is declining and the candidate gives the other party's requested action as the reason.
bool repeatsDeclinedRequest(const Shaping& s, Batch& batch) {
    if (!batch.userDeclines()) return false;
    return NegativeReplyContinuation::repeatsRequestedAction(batch.prefix, s.cleaned, batch.requests());
}

// Echoing someone else's line is fine only once the user has committed to something.
bool echoesWithoutCommitment(const Shaping& s, Batch& batch) {
    if (s.contextEcho != ContextEchoKind::other && s.contextEcho != ContextEchoKind::unknown) return false;
    return !(batch.prefixCommits() ||
             isAcknowledgementActionContinuation(batch.prefix, s.cleaned, batch.language) ||
             isDeclineContinuation(batch.prefix, s.cleaned, batch.language));
}

// Having promised a reply, the user does not ask back.
bool asksBackAfterCommitting(const Shaping& s, Batch& batch) {
    if (batch.context.isEmpty() || !batch.prefixCommitsToReply()) return false;
    return text::hasSuffix(text::trimWhitespaceAndNewlines(s.cleaned), u"?"_t);
}

// ---- Instruction wording ----

Verdict cutVoicePhrase(Shaping& s, Batch& batch) {
    auto cut = cutBeforeInstructionEcho(s.cleaned, batch.grounding);
    if (!cut) return kKeep;
    if (cut->isEmpty()) return DropReason::voicePhraseEcho;
    s.cleaned = *cut;
    s.voiceEchoCut = true;
    return kKeep;
}

// ---- Content and confidence ----

bool isContentless(Shaping& s, Batch& batch) {
    s.hasContent = text::anyGrapheme(s.cleaned, isLetterOrNumber);
    return !s.hasContent && !isConfidentSentenceTerminator(s.cleaned, s.branchProbability, batch.grounding);
}

void snapToPreferredWord(Shaping& s, Batch& batch) {
    auto snapped =
        preferredWordCompletionText(s.cleaned, batch.partial, batch.preferredWordSuffixes, batch.language);
    s.completesPreferredWord = snapped.has_value();
    if (snapped) s.cleaned = std::move(*snapped);
}

// Compared with the batch's own top branch, never with the candidate's pool.
bool isBelowBranchFloor(const Shaping& s, const Batch& batch) {
    if (s.completesPreferredWord) return false;
    return s.branchProbability < kBranchFloor ||
           (batch.maxBranchProbability > 0 &&
            s.branchProbability < batch.maxBranchProbability * kBranchFloorShare);
}

// Survivors shaped into texts that read the same (canonically equal, or apart only in the kind or
// number of blanks between words) are shown once: the better-ranked copy stays and each later one
// is dropped.
void dropRepeatedTexts(RankOutcome& outcome) {
    std::vector<RankedInferenceCandidate> kept;
    kept.reserve(outcome.ranked.size());
    TextSet shown;  // as seen, so texts alike to the eye meet
    const std::u16string_view name = reasonName(DropReason::duplicate);
    for (RankedInferenceCandidate& ranked : outcome.ranked) {
        if (!shown.insert(text::asSeen(ranked.text)).second) {
            outcome.dropped.push_back(
                {ranked.source.text, Text(name.data(), static_cast<int32_t>(name.size()))});
        } else {
            kept.push_back(std::move(ranked));
        }
    }
    outcome.ranked = std::move(kept);
}

// The drop chain, in its fixed order; the first test that fires drops the candidate.
Verdict judge(Shaping& s, Batch& batch) {
    // Cleaning.
    if (auto drop = cleanOrSalvage(s, batch)) return drop;
    if (auto drop = repairJoinedWord(s, batch)) return drop;

    // Echo of the field's text.
    s.endingHead = sentenceEndingHead(s.cleaned, s.branchProbability, batch.grounding);
    if (auto drop = existingTextEcho(s, batch)) return drop;
    if (auto drop = prefixEcho(s, batch)) return drop;
    if (auto drop = connectorsAfterEcho(s, batch)) return drop;

    // Instructions.
    if (leadsWithInstructionTopic(s.cleaned, batch.instructionOnlyTopics()))
        return DropReason::instructionEcho;
    if (refersToUnanchoredWritingUnit(s.cleaned, batch.echo)) return DropReason::instructionWritingUnit;

    // Conversation.
    s.contextEcho = batch.contextEcho(s.cleaned);
    if (s.contextEcho == ContextEchoKind::own) return DropReason::ownContextEcho;
    if (repeatsDeclinedRequest(s, batch)) return DropReason::negativeRequestAction;
    if (echoesWithoutCommitment(s, batch)) return DropReason::uncommittedContextEcho;
    if (asksBackAfterCommitting(s, batch)) return DropReason::replyQuestion;

    // Specifics the user never wrote.
    if (containsTemplatePlaceholder(s.cleaned)) return DropReason::templatePlaceholder;
    if (namesUnwrittenLanguage(s.cleaned, batch.echo)) return DropReason::languageNameEcho;
    if (namesUnwrittenApp(s.cleaned, batch.echo)) return DropReason::appNameEcho;
    if (auto drop = cutVoicePhrase(s, batch)) return drop;

    // Content and confidence.
    if (isContentless(s, batch)) return DropReason::contentless;
    snapToPreferredWord(s, batch);
    if (isBelowBranchFloor(s, batch)) return DropReason::branchFloor;
    return kKeep;
}

}  // namespace

std::u16string_view reasonName(DropReason reason) {
    switch (reason) {
        case DropReason::clean:
            return u"clean";
        case DropReason::invalidJoinedWord:
            return u"invalid_joined_word";
        case DropReason::existingTextEcho:
            return u"existing_text_echo";
        case DropReason::prefixEcho:
            return u"prefix_echo";
        case DropReason::instructionEcho:
            return u"instruction_echo";
        case DropReason::instructionWritingUnit:
            return u"instruction_writing_unit";
        case DropReason::ownContextEcho:
            return u"own_context_echo";
        case DropReason::negativeRequestAction:
            return u"negative_request_action";
        case DropReason::uncommittedContextEcho:
            return u"uncommitted_context_echo";
        case DropReason::replyQuestion:
            return u"reply_question";
        case DropReason::templatePlaceholder:
            return u"template_placeholder";
        case DropReason::languageNameEcho:
            return u"language_name_echo";
        case DropReason::appNameEcho:
            return u"app_name_echo";
        case DropReason::voicePhraseEcho:
            return u"voice_phrase_echo";
        case DropReason::contentless:
            return u"contentless";
        case DropReason::branchFloor:
            return u"branch_floor";
        case DropReason::duplicate:
            return u"duplicate";
    }
    return u"clean";
}

RankOutcome rankWithDiagnostics(const std::vector<InferenceCandidate>& candidates, const Text& partial,
                                const Text& prefix, const Text& context, const std::optional<Text>& language,
                                int64_t maxWords, const std::vector<Text>& preferredWordSuffixes,
                                const Text& instructionText, const std::optional<Text>& appName) {
    RankOutcome outcome;
    if (candidates.empty()) return outcome;
    // An empty ending is a prefix of every word yet completes none: it is no ending at all.
    std::vector<Text> nonEmptySuffixes;
    const bool hasEmptySuffix = std::any_of(preferredWordSuffixes.begin(), preferredWordSuffixes.end(),
                                            [](const Text& suffix) { return suffix.isEmpty(); });
    if (hasEmptySuffix) {
        std::copy_if(preferredWordSuffixes.begin(), preferredWordSuffixes.end(),
                     std::back_inserter(nonEmptySuffixes),
                     [](const Text& suffix) { return !suffix.isEmpty(); });
    }
    Batch batch(candidates,
                Call{partial, prefix, context, language, maxWords,
                     hasEmptySuffix ? nonEmptySuffixes : preferredWordSuffixes, instructionText, appName});
    for (const InferenceCandidate& candidate : candidates) {
        Shaping s{candidate, usableProbability(candidate.branchProbability)};
        if (auto drop = judge(s, batch)) {
            const std::u16string_view name = reasonName(*drop);
            outcome.dropped.push_back({candidate.text, Text(name.data(), static_cast<int32_t>(name.size()))});
            continue;
        }
        const Survivor survivor{candidate,      s.cleaned,
                                s.hasContent,   s.completesPreferredWord,
                                s.voiceEchoCut, s.contextEcho == ContextEchoKind::other};
        outcome.ranked.push_back(
            {s.cleaned, score(survivor, batch.scoring()), candidate, s.completesPreferredWord});
    }
    orderRanked(outcome.ranked);
    dropRepeatedTexts(outcome);
    return outcome;
}

std::vector<RankedInferenceCandidate> rank(const std::vector<InferenceCandidate>& candidates,
                                           const Text& partial, const Text& prefix, const Text& context,
                                           const std::optional<Text>& language, int64_t maxWords,
                                           const std::vector<Text>& preferredWordSuffixes,
                                           const Text& instructionText, const std::optional<Text>& appName) {
    return rankWithDiagnostics(candidates, partial, prefix, context, language, maxWords,
                               preferredWordSuffixes, instructionText, appName)
        .ranked;
}

Text normalizedAlternative(const Text& text) {
    return text::join(text::splitAtWhitespace(text::lowercased(text)), u" "_t);
}

std::vector<Text> distinctAlternatives(const Text& primary, const std::vector<Text>& candidates,
                                       int64_t limit) {
    std::vector<Text> result;
    if (limit < 1) return result;
    std::vector<Text> higherRanked{normalizedAlternative(primary)};
    for (const Text& candidate : candidates) {
        const Text normalized = normalizedAlternative(candidate);
        if (normalized.isEmpty()) continue;
        const bool covered = std::any_of(higherRanked.begin(), higherRanked.end(), [&](const Text& earlier) {
            return text::hasPrefix(earlier, normalized);
        });
        if (covered) continue;
        result.push_back(candidate);
        higherRanked.push_back(normalized);
        if (static_cast<int64_t>(result.size()) >= limit) break;
    }
    return result;
}

namespace {

// What the leak test asks of one instruction text, the same for every request that carries it.
struct InstructionTopicForms {
    std::vector<std::pair<Text, std::vector<Text>>> asked;  // a topic word and its forms that can anchor it
    TextSet sought;                                         // every such form
    // Most of the user's words cannot be a sought form by length or first unit alone: they are
    // never hashed.
    text::WordShapes shapes;
};

InstructionTopicForms instructionTopicForms(const Text& instructionText) {
    InstructionTopicForms out;
    const TextSet& stopWords = topicStopWords();
    const auto canAnchor = [&](const Text& form) {
        return text::graphemeCount(form) >= 2 && stopWords.count(form) == 0;
    };
    for (const Text& word : topicalWords(instructionText)) {
        if (text::graphemeCount(word) < kMinimumLeakTopicLength) continue;
        std::vector<Text> forms{word, word + u"s"_t};
        if (word.endsWith(u"s"_t)) forms.emplace_back(word, 0, word.length() - 1);
        std::erase_if(forms, [&](const Text& form) { return !canAnchor(form); });
        out.sought.insert(forms.begin(), forms.end());
        out.asked.emplace_back(word, std::move(forms));
    }
    for (const Text& form : out.sought) out.shapes.add(form);
    return out;
}

// The writing instructions stay the same from one request to the next.
std::shared_ptr<const InstructionTopicForms> sharedInstructionTopicForms(const Text& instructionText) {
    static BoundedCache<std::shared_ptr<const InstructionTopicForms>> cache(RankerWords::kKeptRequestTexts);
    return cache.getOrMake(instructionText, [&] {
        return std::make_shared<const InstructionTopicForms>(instructionTopicForms(instructionText));
    });
}

// The sought forms among the folded words of `text`, added to `found`. Only the forms of the
// instruction's few words are asked about, so the user's words are looked up among them in place,
// never copied.
void addSoughtForms(const Text& text, const InstructionTopicForms& instruction, TextSet& found) {
    if (instruction.sought.empty()) return;
    const Text folded = RankerWords::folded(text);
    text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange r) {
        if (!instruction.shapes.mayBeOne(folded, r)) return true;
        const Text userWord = text::viewOf(folded, r);
        if (instruction.sought.count(userWord) > 0 && found.count(userWord) == 0)
            found.insert(Text(folded, r.start, r.length));
        return true;
    });
}

// The sought forms a conversation holds, kept while conversation and instructions stay the same.
struct ContextSoughtForms {
    std::shared_ptr<const InstructionTopicForms> instruction;
    TextSet found;
};

const TextSet& soughtFormsOfContext(const Text& context,
                                    const std::shared_ptr<const InstructionTopicForms>& instruction,
                                    std::shared_ptr<const ContextSoughtForms>& holder) {
    static BoundedCache<std::shared_ptr<const ContextSoughtForms>> cache(RankerWords::kKeptRequestTexts);
    if (auto kept = cache.get(context); kept && (*kept)->instruction == instruction) {
        holder = *kept;
    } else {
        auto made = std::make_shared<ContextSoughtForms>();
        made->instruction = instruction;
        addSoughtForms(context, *instruction, made->found);
        holder = made;
        cache.put(context, holder);
    }
    return holder->found;
}

// Below U+0300 a scalar is a starter that composes with nothing across a blank, has no grapheme
// rule that would join it to a blank, and is no sigma: the folded words of prefix + " " + context
// are then those of the prefix followed by those of the context.
constexpr char16_t kFirstJoiningUnit = 0x300;

bool splitsAtBlank(const Text& prefix, const Text& context) {
    return (prefix.isEmpty() || prefix.charAt(prefix.length() - 1) < kFirstJoiningUnit) &&
           (context.isEmpty() || context.charAt(0) < kFirstJoiningUnit);
}

}  // namespace

TextSet instructionLeakTopics(const Text& instructionText, const Text& prefix, const Text& context) {
    TextSet leaks;
    if (instructionText.isEmpty()) return leaks;
    const std::shared_ptr<const InstructionTopicForms> instruction =
        sharedInstructionTopicForms(instructionText);
    if (instruction->asked.empty()) return leaks;
    // The user's folded words (prefix + " " + context); the conversation's part is kept between
    // requests, as only the prefix changes while the user types.
    TextSet found;
    std::shared_ptr<const ContextSoughtForms> contextForms;
    const TextSet* inContext = nullptr;
    if (splitsAtBlank(prefix, context)) {
        addSoughtForms(prefix, *instruction, found);
        inContext = &soughtFormsOfContext(context, instruction, contextForms);
    } else {
        addSoughtForms(withBlank(prefix, context), *instruction, found);
    }
    const auto isFound = [&](const Text& form) {
        return found.count(form) > 0 || (inContext != nullptr && inContext->count(form) > 0);
    };
    for (const auto& [word, forms] : instruction->asked) {
        if (std::none_of(forms.begin(), forms.end(), isFound)) leaks.insert(word);
    }
    return leaks;
}

std::optional<Text> preferredWordCompletionText(const Text& suggestion, const Text& partial,
                                                const std::vector<Text>& preferredSuffixes,
                                                const std::optional<Text>& language) {
    if (partial.isEmpty() || preferredSuffixes.empty() || suggestion.isEmpty() ||
        text::isWhitespace(suggestion.char32At(0))) {
        return std::nullopt;
    }
    // The word-like head: letters, apostrophes and hyphens from the very start.
    text::Graphemes g(suggestion);
    int32_t headEnd = 0;
    while (headEnd < suggestion.length() && isHeadScalar(suggestion.char32At(headEnd)))
        headEnd = g.nextBoundary(headEnd);
    if (headEnd == 0) return std::nullopt;
    const Text head(suggestion, 0, headEnd);
    const Text foldedHead = text::lowercased(head);

    std::vector<const Text*> longestFirst;
    for (const Text& suffix : preferredSuffixes) longestFirst.push_back(&suffix);
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [](const Text* a, const Text* b) {
        return text::graphemeCount(*a) > text::graphemeCount(*b);
    });
    const auto found = std::find_if(longestFirst.begin(), longestFirst.end(), [&](const Text* suffix) {
        return !suffix->isEmpty() && text::hasPrefix(foldedHead, text::lowercased(*suffix));
    });
    if (found == longestFirst.end()) return std::nullopt;
    const Text& suffix = **found;

    if (head == suffix) return suggestion;
    // The model wrote a longer word that is a word in its own right.
    if (text::graphemeCount(suffix) < text::graphemeCount(head) && head == foldedHead &&
        SuggestionFilters::isDictionaryWord(partial + head, language)) {
        return suggestion;
    }
    Text result(suffix);
    if (headEnd < suggestion.length() && isTerminator(suggestion.char32At(headEnd)) &&
        g.nextBoundary(headEnd) == headEnd + 1) {
        result.append(suggestion.charAt(headEnd));
    }
    return result;
}

}  // namespace jorvalen::CompletionCandidateRanker
