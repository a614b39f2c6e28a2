// The candidate search: one decode for the prompt, and for base models up to two recovery passes.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "engine/CompletionEngine.h"
#include "filters/SuggestionFilters.h"
#include "generation/CandidateTokenHealing.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "ranking/CompletionCandidateRanker.h"
#include "ranking/EnglishPrefixShape.h"
#include "ranking/ReplyCommitment.h"

namespace jorvalen {
namespace {

// Every pass after the first asks for this many candidates, as a search with context does.
constexpr int64_t kContextCandidateLimit = 4;
// A candidate never takes more tokens than this, whatever the caller asks.
constexpr int64_t kCandidateMaxTokens = 32;

// An unset variable, or one that does not parse as an integer, gives the fallback. The parsed
// value is not range-checked here.
int64_t limitFromEnvironment(const char* name, int64_t fallback) {
    auto value = platform::environment(name);
    if (!value) return fallback;
    return platform::parseInteger(*value).value_or(fallback);
}

// The absent variant, used by the primary pass. kSingleSep names the layout that every later pass
// asks buildPrompt for.
const std::optional<Text> kNoVariant;
const Text kSingleSep = u"single-sep"_t;

// Prints the average to two decimals and the branch probability to four. Newlines are shown as \n
// so that each candidate stays on one log line.
std::string describe(const InferenceCandidate& candidate) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "avg=%.2f branch=%.4f", candidate.averageLogProbability(),
                  candidate.branchProbability);
    Text shown = candidate.text;
    shown.findAndReplace(u"\n"_t, u"\\n"_t);
    return std::string(numbers) + " finish=" + std::string(rawValue(candidate.finishReason)) +
           " text=" + text::toUtf8(shown);
}

// Read on every call. Any value of JV_DEBUG, even an empty one, turns logging on.
bool debugging() { return platform::environment("JV_DEBUG").has_value(); }

// The first run of letters of the lowercased text; "" without any letter.
Text firstWord(const Text& prefix) {
    const Text lower = text::lowercased(prefix);
    int32_t start = 0;
    while (start < lower.length() && !text::isLetter(lower.char32At(start))) start = lower.moveIndex32(start, 1);
    int32_t end = start;
    while (end < lower.length() && text::isLetter(lower.char32At(end))) end = lower.moveIndex32(end, 1);
    return Text(lower, start, end - start);
}

}  // namespace

int64_t CompletionEngine::primaryPhraseCandidateLimit() {
    // The static holds the limit read from JV_PHRASE_BRANCHES, default 3, across calls.
    static platform::ReadOnce<int64_t> limit([] { return limitFromEnvironment("JV_PHRASE_BRANCHES", 3); });
    return limit.get();
}

int64_t CompletionEngine::primaryWordCandidateLimit() {
    static platform::ReadOnce<int64_t> limit([] { return limitFromEnvironment("JV_WORD_BRANCHES", 2); });
    return limit.get();
}

int64_t CompletionEngine::primaryContextCandidateLimit() { return kContextCandidateLimit; }
int64_t CompletionEngine::primaryCandidateMaxTokens() { return kCandidateMaxTokens; }

// Context wins over suffixes. Any context gives a limit of 4. Without context, having no preferred
// suffixes gives the phrase limit (default 3) and having some gives the word limit (default 2).
// prefix and language are ignored.
int64_t CompletionEngine::primaryCandidateLimit(const Text& /*prefix*/, const Text& context,
                                                const std::optional<Text>& /*language*/,
                                                const std::vector<Text>& preferredWordSuffixes) {
    if (!context.isEmpty()) return primaryContextCandidateLimit();
    if (preferredWordSuffixes.empty()) return primaryPhraseCandidateLimit();
    return primaryWordCandidateLimit();
}

// Gates the single-section recovery pass. It needs English, no context beyond whitespace, at least
// two words, and no trailing verb particle. Four or more words always qualify. Two or three
// qualify only when the first word is "i" or "we" and the trailing partial word is a dictionary
// word longer than two graphemes.
bool CompletionEngine::usesDirectGroundedPrefix(const Text& prefix, const Text& context,
                                                const std::optional<Text>& language) {
    if (!text::isLanguage(language, u"en")) return false;
    if (!text::trimWhitespaceAndNewlines(context).isEmpty()) return false;
    const int64_t words = wordCount(prefix);
    if (words < 2) return false;
    if (EnglishPrefixShape::endsWithVerbParticle(prefix)) return false;
    if (words >= 4) return true;
    const Text partial = trailingPartialWord(prefix);
    const Text first = firstWord(prefix);
    if (first != u"i"_t && first != u"we"_t) return false;
    if (text::graphemeCount(partial) <= 2) return false;
    return SuggestionFilters::isDictionaryWord(partial, language);
}

// Keeps the candidates that, after leading whitespace, begin with the fragment (compared
// caselessly over the fragment's grapheme count) and cuts that part off. For the fragment "walk",
// " Walking home" becomes "ing home", while " walk" and " talk" are dropped.
std::vector<InferenceCandidate> CompletionEngine::suffixCandidates(const std::vector<InferenceCandidate>& candidates,
                                                                   const Text& fragment) {
    const int64_t fragmentLength = text::graphemeCount(fragment);
    std::vector<InferenceCandidate> kept;
    for (const auto& candidate : candidates) {
        const Text rest = text::trimLeadingWhitespaceAndNewlines(candidate.text);
        if (text::graphemeCount(rest) < fragmentLength) continue;
        const Text head = text::prefixGraphemes(rest, fragmentLength);
        if (!text::equalsCaseless(head, fragment)) continue;
        const Text remainder(rest, head.length());
        if (remainder.isEmpty()) continue;
        InferenceCandidate suffix = candidate;
        suffix.text = remainder;
        kept.push_back(std::move(suffix));
    }
    return kept;
}

void CompletionEngine::debugLog(const Text& message) {
    if (!debugging()) return;
    platform::writeSystemLog("[JV][Engine] " + text::toUtf8(message));
}

// Joins all candidates into one log line, separated by " | ". Nothing is built unless JV_DEBUG is
// set.
void CompletionEngine::logCandidates(const std::vector<InferenceCandidate>& candidates, const Text& label) {
    if (!debugging()) return;
    std::string described;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) described += " | ";
        described += describe(candidates[i]);
    }
    platform::writeSystemLog("[JV][Candidates] " + text::toUtf8(label) + " " + described);
}

std::vector<InferenceCandidate> CompletionEngine::completionCandidates(
    CandidateInferenceBackend& backend, const Text& prefix, const Text& context, int64_t maxTokens,
    int64_t maxWords, ModelKind kind, const std::optional<Text>& language, const Text& partial,
    const std::vector<Text>& preferredWordSuffixes, const Text& writingInstructions, const Text& instructionText,
    const CandidateProgress& onProgress, std::stop_token stop) {
    // Every pass caps the caller's token budget at 32.
    const int64_t budget = std::min(maxTokens, primaryCandidateMaxTokens());
    const std::vector<Text>& stops = stopTokens(kind);

    // Each pass builds its own prompt from its source and variant, then heals the partial word
    // against that source before decoding.
    auto decode = [&](const Text& source, const std::optional<Text>& variant, const Text& sourcePartial,
                      const std::vector<Text>& suffixes, int64_t limit, const CandidateProgress* progress) {
        const Text prompt = buildPrompt(source, context, maxWords, kind, language, writingInstructions, variant);
        const Text decodePartial = CandidateTokenHealing::searchPartial(sourcePartial, source, context, language,
                                                                             CompletionCandidateRanker::isContextualReplyPrefix);
        std::vector<InferenceCandidate> decoded;
        auto* progressive = dynamic_cast<ProgressiveCandidateInferenceBackend*>(&backend);
        // The streaming call is used only when the backend is progressive and a non-empty callback
        // was passed. Only the primary pass passes one.
        if (progressive && progress && *progress) {
            decoded = progressive->candidates(prompt, budget, maxWords, decodePartial, suffixes, stops, limit,
                                              *progress, stop);
        } else {
            decoded = backend.candidates(prompt, budget, maxWords, decodePartial, suffixes, stops, limit, stop);
        }
        // A stop request throws BackendCancelled instead of returning what was decoded, so no
        // later pass runs.
        if (stop.stop_requested()) throw BackendCancelled();
        return decoded;
    };
    // The app name is computed once and shared by every ranking in this search.
    const std::optional<Text> app = appName(writingInstructions);
    auto rank = [&](const std::vector<InferenceCandidate>& list) {
        return CompletionCandidateRanker::rank(list, partial, prefix, context, language, maxWords,
                                               preferredWordSuffixes, instructionText, app);
    };

    // Primary pass.
    std::vector<InferenceCandidate> candidates =
        decode(prefix, kNoVariant, partial, preferredWordSuffixes,
               primaryCandidateLimit(prefix, context, language, preferredWordSuffixes), &onProgress);
    std::vector<RankedInferenceCandidate> ranked = rank(candidates);

    // Recovery with the single-section layout when nothing survived.
    if (kind == ModelKind::base && ranked.empty() && usesDirectGroundedPrefix(prefix, context, language)) {
        candidates = decode(prefix, kSingleSep, partial, preferredWordSuffixes, primaryContextCandidateLimit(), nullptr);
        logCandidates(candidates, u"primary-recovery"_t);
        ranked = rank(candidates);
    }

    // Word boundary: the typed word may be finished; decode from before it and keep what follows it.
    const bool wordBoundary =
        kind == ModelKind::base && text::isLanguage(language, u"en") && context.isEmpty() &&
        text::graphemeCount(partial) >= 3 && wordCount(prefix) >= 4 && !ranked.empty() &&
        !ranked.front().text.isEmpty() && text::isLetter(ranked.front().text.char32At(0)) &&
        !SuggestionFilters::shouldPreferWordCompletion(partial, prefix, language);
    // Requires an English base model, no context, a partial word of at least three graphemes, at
    // least four words, and a top-ranked candidate that starts with a letter.
    // shouldPreferWordCompletion can veto it.
    if (wordBoundary) {
        // Counts the graphemes before the partial word. In "we are going to walk", 20 minus 4
        // leaves 16, so beforeWord ends with the space.
        const int64_t keep = text::graphemeCount(prefix) - text::graphemeCount(partial);
        const Text beforeWord = text::prefixGraphemes(prefix, keep);
        const auto wholeWords =
            decode(beforeWord, kSingleSep, Text(), {}, primaryContextCandidateLimit(), nullptr);
        auto completions = suffixCandidates(wholeWords, partial);
        logCandidates(completions, u"word-boundary"_t);
        // Returns the unranked suffixes, and only when ranking keeps at least one of them.
        // Otherwise the earlier candidates stand.
        if (!rank(completions).empty()) return completions;
    }
    // Returns the candidates unranked. Ranking here only decides which pass's list wins.
    return candidates;
}

}  // namespace jorvalen
