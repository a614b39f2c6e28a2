// Phrase continuation: grows a short completion head into a longer phrase with further decodes,
// each raced against one shared deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/CompletionEngine.h"
#include "engine/StopTextFilter.h"
#include "generation/InferenceBackend.h"
#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen {

/// The monotonic clock a deadline is measured on. Tests substitute a clock they move by hand.
class DeadlineClock {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~DeadlineClock() = default;
    /// The current instant.
    virtual Instant now() const = 0;
    /// Waits on `wake` (with `lock` held on entry and exit) until `done()`, `stop` is requested or
    /// `deadline` has come on this clock; returns `done()`.
    virtual bool waitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                           std::stop_token stop, Instant deadline,
                           const std::function<bool()>& done) const = 0;

    /// std::chrono::steady_clock.
    static const DeadlineClock& steady();
};

namespace PhraseContinuation {

/// How long one expansion may take, measured from the moment its deadline is set.
inline constexpr std::chrono::milliseconds kDeadline{2000};

/// The 13 connector words a continuation may put before the word it repeats.
const TextSet& connectorWords();

/// The continuations that start with a blank or a punctuation mark, do not repeat the last word of
/// `prefix` + `head` (behind connector words), and, when of two or more letter words, pass the
/// language verdict; each joined to `head` and ranked as a whole phrase, best first.
std::vector<RankedInferenceCandidate> rankContinuationCandidates(
    const std::vector<InferenceCandidate>& candidates, const Text& head, const Text& prefix,
    const Text& context, const std::optional<Text>& language, int64_t maxWords, const Text& instructionText,
    const std::optional<Text>& appName);

/// The inputs of one expansion besides the head.
struct ExpansionRequest {
    Text prefix;             ///< the text before the caret, the partial word included
    Text context;            ///< the composed context, "" when none
    int64_t maxTokens = 32;  ///< token budget per decoded candidate
    int64_t maxWords = 0;    ///< word limit; 0 or less: defaults
    CompletionEngine::ModelKind kind = CompletionEngine::ModelKind::base;
    std::optional<Text> language;
    Text writingInstructions;       ///< with the app line
    Text instructionText;           ///< for the ranker's echo checks
    bool isWordCompletion = false;  ///< the head completes the word being typed
};

/// The suggestion to use in place of `head`: the head itself, a phrase decoded afresh (English phrase
/// heads without context), or the head grown by up to two continuation passes. Intermediate phrases
/// go to `onToken` with false; the final call is the caller's. Never throws.
///
/// Every decode is raced against one deadline `kDeadline` after it is set, on `clock`. The deadline
/// bounds the caller: the losing decode gets its stop token and, when it does not stop, is abandoned
/// on a worker thread that holds `backend`; nothing it produces afterwards reaches `onToken`. `stop`
/// is the request's cancellation: it ends a waiting race at once, and a cancelled request gets no
/// progress text.
Text expandCompletionHead(const Text& head, const ExpansionRequest& request,
                          std::shared_ptr<CandidateInferenceBackend> backend, const TokenCallback& onToken,
                          std::stop_token stop = {}, const DeadlineClock& clock = DeadlineClock::steady());

}  // namespace PhraseContinuation
}  // namespace jorvalen
