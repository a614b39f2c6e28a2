// One live request inside the engine: the values it gathered before its task started, and the gate
// through which every callback of the request passes. Private to the engine's sources.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/CompletionEngine.h"
#include "engine/PhraseContinuation.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen::live {

/// Serialises a request's callbacks with its cancellation: a call starts only while the request is
/// not cancelled, and `cancel` returns only after a call in progress has ended. The final text goes
/// out at most once, its alternatives right after it, and nothing after them. Every text goes out
/// as `SuggestionFilters::shownAfterTypedText` shapes it after `typedText`: one it refuses is not
/// shown (a final becomes ""), and an alternative that repeats the final or an earlier one goes.
class RequestGate {
  public:
    RequestGate(CompletionEngine::TokenCallback onToken,
                CompletionEngine::AlternativesCallback onAlternatives, Text typedText = Text())
        : onToken_(std::move(onToken)),
          onAlternatives_(std::move(onAlternatives)),
          typedText_(std::move(typedText)) {}

    /// Marks the request cancelled. A callback that cancels its own request does not wait for
    /// itself (the lock is recursive).
    void cancel() {
        std::lock_guard hold(gate_);
        cancelled_ = true;
    }
    /// Stops new calls without waiting for one in progress; the engine does this under its own
    /// lock, at the moment the request stops being its in-flight request.
    void revoke() { revoked_.store(true); }
    bool cancelled() const {
        std::lock_guard hold(gate_);
        return closed();
    }
    /// Shows `text` as intermediate, unless cancelled or final.
    void intermediate(const Text& text) {
        std::lock_guard hold(gate_);
        if (closed() || finalSent_ || !onToken_) return;
        const std::optional<Text> shown = SuggestionFilters::shownAfterTypedText(text, typedText_);
        if (!shown) return;
        const CallingOut out(callingThread_);
        onToken_(*shown, false);
    }
    /// Shows `text` as final and then, when given and wanted, its alternatives; once, unless
    /// cancelled.
    void final(const Text& text, const std::optional<std::vector<Text>>& alternatives = std::nullopt) {
        std::lock_guard hold(gate_);
        if (closed() || finalSent_) return;
        finalSent_ = true;
        const Text shown = SuggestionFilters::shownAfterTypedText(text, typedText_).value_or(Text());
        const CallingOut out(callingThread_);
        if (onToken_) onToken_(shown, true);
        if (alternatives && onAlternatives_) onAlternatives_(shown, shownAlternatives(shown, *alternatives));
    }
    /// True on the thread that runs one of this request's callbacks, while it runs: waiting there
    /// for the request to end would wait for the caller itself.
    bool insideCallback() const { return callingThread_.load() == std::this_thread::get_id(); }
    /// True once the final text has gone out (or is going out on the calling thread).
    bool finalSent() const {
        std::lock_guard hold(gate_);
        return finalSent_;
    }
    bool wantsAlternatives() const {
        std::lock_guard hold(gate_);
        return static_cast<bool>(onAlternatives_);
    }
    /// Lets go of the callbacks once the request has ended, so what they hold is freed; later
    /// calls do nothing.
    void release() {
        std::lock_guard hold(gate_);
        onToken_ = nullptr;
        onAlternatives_ = nullptr;
    }
    /// A text callback for the parts that report on their own: intermediate texts go through this
    /// gate, and a final one is delivered once like `final`.
    CompletionEngine::TokenCallback sink() {
        return [this](const Text& text, bool isFinal) {
            if (isFinal)
                final(text);
            else
                intermediate(text);
        };
    }

  private:
    // Marks the calling thread as inside a callback for as long as it lives (calls may nest on the
    // one thread that holds the gate).
    class CallingOut {
      public:
        explicit CallingOut(std::atomic<std::thread::id>& thread)
            : thread_(thread), outer_(thread.exchange(std::this_thread::get_id())) {}
        ~CallingOut() { thread_.store(outer_); }
        CallingOut(const CallingOut&) = delete;
        CallingOut& operator=(const CallingOut&) = delete;

      private:
        std::atomic<std::thread::id>& thread_;
        const std::thread::id outer_;
    };

    bool closed() const { return cancelled_ || revoked_.load(); }

    // The alternatives as shown after the typed text, each once and none reading like the final.
    std::vector<Text> shownAlternatives(const Text& final, const std::vector<Text>& alternatives) const {
        std::vector<Text> out;
        TextSet seen{text::asSeen(final)};
        for (const Text& alternative : alternatives) {
            std::optional<Text> shown = SuggestionFilters::shownAfterTypedText(alternative, typedText_);
            if (shown && !shown->isEmpty() && seen.insert(text::asSeen(*shown)).second)
                out.push_back(std::move(*shown));
        }
        return out;
    }

    std::atomic<bool> revoked_{false};
    std::atomic<std::thread::id> callingThread_{};  // the thread inside a callback, if any
    mutable std::recursive_mutex gate_;
    CompletionEngine::TokenCallback onToken_;                // guarded by gate_
    CompletionEngine::AlternativesCallback onAlternatives_;  // guarded by gate_
    const Text typedText_;
    bool cancelled_ = false;  // guarded by gate_
    bool finalSent_ = false;  // guarded by gate_
};

/// What a request task captures: its inputs and the values gathered at admission.
struct LiveRequest {
    CompletionEngine::Request input;
    std::shared_ptr<const DeadlineClock> clock;  ///< never null
    std::shared_ptr<InferenceBackend> backend;
    uint64_t debounceNs = 0;
    CompletionEngine::ModelKind kind = CompletionEngine::ModelKind::base;
    int64_t maxCharBudget = 0;
    CompletionEngine::ConfiguredPrompts prompts;
    Text writingInstructions;
    Text partial;
    std::vector<Text> preferredWordSuffixes;
    std::optional<Text> deterministicWordSuffix;
};

/// The running request as its paths see it.
struct RequestScope {
    const LiveRequest& request;
    RequestGate& gate;
    std::stop_token stop;

    bool cancelled() const { return stop.stop_requested() || gate.cancelled(); }
};

/// The request's inputs to a phrase expansion of a head.
inline PhraseContinuation::ExpansionRequest expansionOf(const LiveRequest& request, bool isWordCompletion) {
    const auto& in = request.input;
    return {in.prefix,       in.context,          in.maxTokens, in.maxWords, request.kind, in.language,
            request.writingInstructions, request.prompts.userPrompt, isWordCompletion};
}

/// How the candidate path left the request.
enum class CandidatePathEnd { ended, fallBackToStreaming };

/// The candidate path: one candidate search, ranking, phrase growth, the final text and its
/// alternatives. Asks for the streaming fallback when the search fails other than by cancellation.
CandidatePathEnd runCandidatePath(const std::shared_ptr<CandidateInferenceBackend>& backend, RequestScope& scope);

}  // namespace jorvalen::live
