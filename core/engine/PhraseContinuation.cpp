#include "engine/PhraseContinuation.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "filters/SuggestionFilters.h"
#include "generation/CandidateDecodePolicy.h"
#include "platform/TaskPool.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen {
namespace {

using Candidates = std::vector<InferenceCandidate>;

// Words a phrase-length recovery needs at most; fewer under a smaller word budget.
constexpr int64_t kRecoveryMinimumWords = 3;
// The word budget when the caller sets none.
constexpr int64_t kDefaultWordBudget = 5;
// Continuation passes at most.
constexpr int kContinuationPasses = 2;
// A continuation that repeats a word this long (behind connector words) is dropped.
constexpr int64_t kMinimumRepeatedWord = 4;
// Decodes run here, not on the caller's thread. A decode that ignores its stop token keeps its
// worker, never the caller; with every worker held, later decodes wait in the queue and lose their
// race at the deadline.
constexpr size_t kDecodeWorkers = 4;

class SteadyDeadlineClock final : public DeadlineClock {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, Instant deadline, const std::function<bool()>& done) const override {
        return wake.wait_until(lock, stop, deadline, done);
    }
};

// Lives as long as the process (never destroyed), so that leaving the process never waits for a
// decode that does not end.
platform::TaskPool& decodeWorkers() {
    static auto* pool = new platform::TaskPool(kDecodeWorkers);
    return *pool;
}

// What one race shares with its decode, which may outlive the race.
struct RaceState {
    std::mutex lock;
    std::condition_variable_any changed;
    bool ended = false;  // the decode returned or threw
    Candidates result;
    std::exception_ptr error;
    bool abandoned = false;  // the race is over: nothing the decode reports reaches the caller
    int reporting = 0;       // progress reports being handed to the caller now
    std::stop_source decodeStop;
};

enum class RaceEnd { decoded, deadline, failed };

struct RaceOutcome {
    RaceEnd end;
    Candidates candidates;
};

using Decode = std::function<Candidates(std::stop_token, const CandidateProgress&)>;

// Runs `decode` on a worker against `deadline`. The caller waits until the decode ends, the deadline
// comes or `stop` is requested, never longer; then the decode is told to stop and is no longer
// waited for. `report`, when given, receives the decode's progress while the caller waits, and
// never after the race has returned.
RaceOutcome race(Decode decode, const CandidateProgress* report, std::stop_token stop,
                 const DeadlineClock& clock, DeadlineClock::Instant deadline) {
    // A race lost before it starts starts no decode.
    if (clock.now() >= deadline) return {RaceEnd::deadline, {}};
    auto state = std::make_shared<RaceState>();
    std::stop_callback forwardStop(stop, [state] { state->decodeStop.request_stop(); });

    CandidateProgress progress;
    if (report) {
        progress = [state, report](const Candidates& soFar) {
            {
                std::lock_guard guard(state->lock);
                if (state->abandoned) return;
                ++state->reporting;
            }
            struct Done {
                RaceState& state;
                ~Done() {
                    {
                        std::lock_guard guard(state.lock);
                        --state.reporting;
                    }
                    state.changed.notify_all();
                }
            } done{*state};
            (*report)(soFar);
        };
    }

    decodeWorkers().post(
        [state, decode = std::move(decode), progress = std::move(progress)](std::stop_token) {
            Candidates result;
            std::exception_ptr error;
            if (!state->decodeStop.stop_requested()) {
                try {
                    result = decode(state->decodeStop.get_token(), progress);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            {
                std::lock_guard guard(state->lock);
                state->ended = true;
                state->result = std::move(result);
                state->error = error;
            }
            state->changed.notify_all();
        });

    std::unique_lock lock(state->lock);
    const bool ended = clock.waitUntil(state->changed, lock, stop, deadline, [&] { return state->ended; });
    state->abandoned = true;
    state->decodeStop.request_stop();
    // A report already under way finishes before the caller goes on; no new one starts.
    state->changed.wait(lock, [&] { return state->reporting == 0; });

    if (!ended) return {stop.stop_requested() ? RaceEnd::failed : RaceEnd::deadline, {}};
    if (state->error) return {RaceEnd::failed, {}};
    return {RaceEnd::decoded, std::move(state->result)};
}

bool endsSentence(const Text& head) {
    const Text last = text::lastGrapheme(text::trimWhitespaceAndNewlines(head));
    return last == u"."_t || last == u"!"_t || last == u"?"_t;
}

}  // namespace

const DeadlineClock& DeadlineClock::steady() {
    static const SteadyDeadlineClock clock;
    return clock;
}

namespace PhraseContinuation {

const TextSet& connectorWords() {
    static const TextSet words = [] {
        TextSet set;
        for (const char16_t* w :
             {u"a", u"the", u"to", u"and", u"in", u"at", u"on", u"with", u"me", u"te", u"e", u"qe", u"ne"}) {
            set.insert(Text(w));
        }
        return set;
    }();
    return words;
}

std::vector<RankedInferenceCandidate> rankContinuationCandidates(
    const std::vector<InferenceCandidate>& candidates, const Text& head, const Text& prefix,
    const Text& context, const std::optional<Text>& language, int64_t maxWords, const Text& instructionText,
    const std::optional<Text>& appName) {
    // Request-wide: the word the phrase ends on and the typed text the language is judged against.
    const Text typed = prefix + head;
    const Text completedWord = text::lowercased(text::lastRunOf(typed, text::isLetter));
    const bool repeatable = text::graphemeCount(completedWord) >= kMinimumRepeatedWord;

    std::vector<InferenceCandidate> kept;
    for (const InferenceCandidate& candidate : candidates) {
        // A continuation starts with a blank or a punctuation mark, never inside the head's last word.
        const UChar32 first = text::scalarAt(candidate.text, 0);
        if (first < 0 || !(text::isWhitespace(first) || text::isPunctuation(first))) continue;

        if (repeatable) {
            std::optional<Text> firstContent;
            for (const Text& word : text::runsOf(text::lowercased(candidate.text), text::isLetter)) {
                if (connectorWords().count(word) == 0) {
                    firstContent = word;
                    break;
                }
            }
            if (firstContent == completedWord) continue;
        }

        if (text::runRanges(candidate.text, text::isLetter, 2).size() >= 2) {
            const auto verdict = SuggestionFilters::languageVerdict(candidate.text, typed, language, true);
            if (verdict != SuggestionFilters::LanguageVerdict::allow) continue;
        }

        InferenceCandidate phrase = candidate;
        phrase.text = head + candidate.text;
        kept.push_back(std::move(phrase));
    }
    return CompletionCandidateRanker::rank(kept, CompletionEngine::trailingPartialWord(prefix), prefix,
                                           context, language, maxWords, {}, instructionText, appName);
}

Text expandCompletionHead(const Text& head, const ExpansionRequest& request,
                          std::shared_ptr<CandidateInferenceBackend> backend, const TokenCallback& onToken,
                          std::stop_token stop, const DeadlineClock& clock) {
    const ExpansionRequest& r = request;
    // A cancelled request shows no more text.
    auto show = [&](const Text& phrase) {
        if (!stop.stop_requested() && onToken) onToken(phrase, false);
    };

    if (!InitialPhraseLength::shouldExtend(head, r.maxWords, r.isWordCompletion)) return head;
    if (r.isWordCompletion) show(head);
    if (text::find(r.context, u"AFTER CURSOR:"_t) || text::find(r.context, u"After the cursor:"_t))
        return head;

    const int64_t wordBudget = r.maxWords >= 1 ? r.maxWords : kDefaultWordBudget;
    const DeadlineClock::Instant deadline = clock.now() + kDeadline;
    const std::optional<Text> appName = CompletionEngine::appName(r.writingInstructions);
    const std::vector<Text>& stops = CompletionEngine::stopTokens(r.kind);
    const int64_t maxTokens = std::min(r.maxTokens, CompletionEngine::primaryCandidateMaxTokens());
    if (!backend) return head;

    auto plainDecode = [backend, stops, maxTokens](Text prompt, int64_t maxWords, int64_t limit) -> Decode {
        return [=](std::stop_token decodeStop, const CandidateProgress&) {
            return backend->candidates(prompt, maxTokens, maxWords, Text(), {}, stops, limit, decodeStop);
        };
    };

    // Phrase-length recovery: an English phrase head without context is decoded afresh as a whole.
    if (!r.isWordCompletion && text::isLanguage(r.language, u"en") &&
        text::trimWhitespaceAndNewlines(r.context).isEmpty()) {
        const Text prompt = CompletionEngine::buildPrompt(r.prefix, r.context, wordBudget, r.kind, r.language,
                                                          r.writingInstructions, u"single-sep-length"_t);
        const RaceOutcome outcome =
            race(plainDecode(prompt, wordBudget, CompletionEngine::primaryContextCandidateLimit()), nullptr,
                 stop, clock, deadline);
        if (outcome.end != RaceEnd::decoded) return head;
        CompletionEngine::logCandidates(outcome.candidates, u"phrase-length-recovery"_t);
        const auto ranked =
            CompletionCandidateRanker::rank(outcome.candidates, Text(), r.prefix, r.context, r.language,
                                            wordBudget, {}, r.instructionText, appName);
        const int64_t needed = std::min(kRecoveryMinimumWords, wordBudget);
        for (const RankedInferenceCandidate& phrase : ranked) {
            if (CompletionEngine::wordCount(phrase.text) >= needed) {
                show(phrase.text);
                return phrase.text;
            }
        }
        return head;
    }

    if (!r.isWordCompletion && endsSentence(head)) return head;

    // Continuation passes.
    auto* progressive = dynamic_cast<ProgressiveCandidateInferenceBackend*>(backend.get());
    Text combined = head;
    for (int stage = 0; stage < kContinuationPasses; ++stage) {
        const int64_t remaining = wordBudget - CompletionEngine::wordCount(combined);
        if (remaining < 1 || stop.stop_requested()) break;
        const Text stageHead = combined;
        const Text completedPrefix = r.prefix + stageHead;
        std::optional<Text> variant;
        if (stage == 1) {
            variant = u"raw"_t;
        } else if (text::graphemeCount(CompletionEngine::trailingPartialWord(r.prefix)) >= 2 ||
                   CompletionEngine::wordCount(completedPrefix) >= 4) {
            variant = u"single-sep"_t;
        }
        const Text prompt = CompletionEngine::buildPrompt(completedPrefix, r.context, remaining, r.kind,
                                                          r.language, r.writingInstructions, variant);
        if (clock.now() >= deadline) break;

        auto rankPhrases = [&](const Candidates& candidates) {
            return rankContinuationCandidates(candidates, stageHead, r.prefix, r.context, r.language,
                                              wordBudget, r.instructionText, appName);
        };
        RaceOutcome outcome;
        if (stage == 0 && r.isWordCompletion && progressive) {
            const int64_t limit = CompletionEngine::primaryPhraseCandidateLimit();
            // Runs on the decode's thread while this call waits for the race.
            const CandidateProgress report = [&](const Candidates& soFar) {
                if (stop.stop_requested()) return;
                const auto ranked = rankPhrases(soFar);
                if (!ranked.empty() && ranked.front().text != stageHead) show(ranked.front().text);
            };
            Decode decode = [backend, progressive, prompt, stops, maxTokens, remaining, limit](
                                std::stop_token decodeStop, const CandidateProgress& onProgress) {
                return progressive->candidates(prompt, maxTokens, remaining, Text(), {}, stops, limit,
                                               onProgress, decodeStop);
            };
            outcome = race(std::move(decode), &report, stop, clock, deadline);
        } else {
            const int64_t limit = stage == 1 ? CompletionEngine::primaryContextCandidateLimit()
                                             : CompletionEngine::primaryPhraseCandidateLimit();
            outcome = race(plainDecode(prompt, remaining, limit), nullptr, stop, clock, deadline);
        }
        if (outcome.end != RaceEnd::decoded) break;

        CompletionEngine::logCandidates(outcome.candidates,
                                        u"continuation-"_t + text::fromUtf8(std::to_string(stage + 1)));
        if (stop.stop_requested()) return combined;
        const auto ranked = rankPhrases(outcome.candidates);
        if (ranked.empty() || ranked.front().text == combined) continue;
        combined = ranked.front().text;
        if (!InitialPhraseLength::shouldExtend(combined, r.maxWords, r.isWordCompletion)) {
            show(combined);
            break;
        }
    }
    return combined;
}

}  // namespace PhraseContinuation
}  // namespace jorvalen
