// The completion engine's type: model kinds and prompts, writing instructions, and the shared word
// helpers (static, living with the filters in filters/WordHelpers.h); and, as an object, the
// live-typing completion a desktop front end drives on every keystroke.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <stop_token>

#include "filters/WordHelpers.h"
#include "generation/InferenceBackend.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace jorvalen {

class BackgroundPromptReader;
class DeadlineClock;

class CompletionEngine {
  public:
    /// The prompt family of a model.
    enum class ModelKind { base, gemmaInstruct, qwenInstruct, llamaInstruct };

    // ---- The live-typing engine object ----

    /// Receives a suggestion: always the whole text; `isFinal` true at most once per request, and a
    /// final "" means no suggestion. May be called from any thread.
    using TokenCallback = std::function<void(const Text& text, bool isFinal)>;
    /// Receives the final suggestion and its alternatives, right after the final text. May be
    /// called from any thread.
    using AlternativesCallback = std::function<void(const Text& primary, const std::vector<Text>& alternatives)>;

    /// The inputs of one `complete` call.
    struct Request {
        Text prefix;                      ///< the text before the caret
        Text context;                     ///< context text for the prompt
        int64_t maxTokens = 32;           ///< token budget of each decode
        int64_t maxWords = 0;             ///< word limit of the suggestion; 0 or less: none
        std::optional<Text> language;     ///< the pinned language; none when none is pinned
        bool force = false;               ///< bypasses the repeat test and the debounce
        bool skipDebounce = false;        ///< bypasses the debounce
        std::optional<Text> appName;      ///< the application the user types in
        bool isLookahead = false;         ///< bypasses the repeat test, never becomes its key, is logged
        bool streamsProgress = true;      ///< report the candidate path's progress
        AlternativesCallback onAlternatives;  ///< may be empty
        TokenCallback onToken;                ///< may be empty (the request then shows nothing)
    };

    /// The user's writing prompt and the default prompt.
    struct ConfiguredPrompts {
        Text userPrompt;
        Text defaultPrompt;
    };

    /// What the engine needs of its surroundings.
    struct Services {
        /// The front end's main thread; without one, main-thread work runs on the calling thread.
        std::shared_ptr<platform::MainThreadExecutor> mainThread;
        /// Reads the prompts (run on the main thread); without one, `promptReader` gives them.
        std::function<ConfiguredPrompts()> readPrompts;
        /// The user's prompts as last read in the background, taken at every request without
        /// waiting; none (and no `readPrompts`): the engine makes a reader of the user's settings
        /// file. Before its first good read a request goes without writing instructions.
        std::shared_ptr<BackgroundPromptReader> promptReader;
        /// How long a caller waits for a cancelled task to end; one still running then is abandoned
        /// (it delivers nothing). The phrase continuation's deadline.
        std::chrono::milliseconds abandonAfter{2000};
        /// The clock of that wait and of the phrase continuation's deadline; none: the steady clock.
        std::shared_ptr<const DeadlineClock> clock;
    };

    /// An idle engine over `backend` (a `MockBackend` when none is given). The debounce delay is
    /// read from `JV_DEBOUNCE_MS` now.
    CompletionEngine(std::shared_ptr<InferenceBackend> backend, Services services);
    explicit CompletionEngine(std::shared_ptr<InferenceBackend> backend = nullptr)
        : CompletionEngine(std::move(backend), Services()) {}
    /// Neither cancels nor waits for a running request task: it ends by itself.
    ~CompletionEngine();
    CompletionEngine(const CompletionEngine&) = delete;
    CompletionEngine& operator=(const CompletionEngine&) = delete;

    /// Admits a request: drops a repeat of the last admitted one and a prefix of only blanks;
    /// otherwise the request becomes the repeat key, cancels the request before it, waits for its
    /// task to end (at most `abandonAfter`), gathers the request's values and starts its task, which
    /// reports through the callbacks. A request dropped before its task starts (superseded, its
    /// values not gathered, no room) takes its key back unless a newer request holds it, so the
    /// same text is tried again. While 4 cancelled tasks still run (a backend that ignores
    /// cancellation), the request waits for one of them within the same bound and is dropped when
    /// none ends; until one ends, later requests are dropped at once. Returns once the request is
    /// dropped, superseded or started. Never throws.
    void complete(Request request);
    /// Cancels the in-flight request and any request still being admitted. Once it returns, no call
    /// of the cancelled request starts and none is running.
    void cancel();
    /// As `cancel`, then waits for the cancelled task to end, at most `abandonAfter`.
    void cancelAndWait();
    /// The engine's backend, for the front end to unload its model.
    std::shared_ptr<InferenceBackend> backendForUnload() const;
    /// The model kind of the backend's identifier and chat template.
    ModelKind currentModelKind() const;
    /// The character budget of streamed suggestions; 0 or less means none.
    int64_t maxCompletionCharBudget() const;
    void setMaxCompletionCharBudget(int64_t budget);

    /// 0 when `force` or `settledBursts`, else `base`.
    static uint64_t effectiveDebounceNanoseconds(uint64_t base, bool force, bool settledBursts);
    /// `JV_DEBOUNCE_MS` (base-10 milliseconds, nothing else) in nanoseconds, saturating at the
    /// 64-bit limit; 0 when absent or unparsable. Read once (again when a test pin changes it).
    static uint64_t configuredDebounceNanoseconds();
    /// The repeat key of a request: the prefix, U+0001 and the context when there is one, then
    /// U+0002 and the language ("auto" when none).
    static Text requestKey(const Text& prefix, const Text& context, const std::optional<Text>& language);

    /// The kind for a model identifier and the chat template its host reports; `JV_FORCE_KIND`
    /// ("base", "gemma", "qwen", "llama", any case) overrides, read at every call.
    static ModelKind modelKind(const Text& id, const Text& chatTemplate = Text());
    /// The stop strings passed to the backend with every prompt of `kind`.
    static const std::vector<Text>& stopTokens(ModelKind kind);
    /// The prompt for `kind`: a chat turn with the prefix pre-filled for instruct kinds, a plain-text
    /// layout for base models (`basePromptVariant`, else `JV_BASE_PROMPT_VARIANT` or
    /// `JV_BASE_PROMPT_TEMPLATE`, else the default split layout).
    static Text buildPrompt(const Text& prefix, const Text& context, int64_t maxWords, ModelKind kind,
                            const std::optional<Text>& language, const Text& writingInstructions,
                            const std::optional<Text>& basePromptVariant);
    /// The instruction of the instruct templates, with the language clause and the length rule.
    static Text systemInstruction(int64_t maxWords, const std::optional<Text>& language);
    /// (finished, current): the text up to the last sentence break that white space follows, trimmed,
    /// and the rest without its leading white space; ("", text) without such a break.
    static std::pair<Text, Text> splitAtSentenceStart(const Text& text);
    /// `JV_TYPING_HEADER` when set (even empty), else "The part of my writing I am currently typing:";
    /// fixed at the first read.
    static Text typingHeader();

    /// Untouched default instructions with their language sentence rewritten for `language` (and the
    /// Kosovo style sentence for "sq"); anything else unchanged.
    static Text adaptedWritingInstructions(const Text& raw, const Text& defaultInstructions,
                                           const std::optional<Text>& language);
    /// The instructions followed by "I am writing in <app>." after an empty line; unchanged without a
    /// name or when `JV_APP_LINE` is "0".
    static Text withAppLine(const Text& instructions, const std::optional<Text>& appName);
    /// `withAppLine` of `adaptedWritingInstructions`.
    static Text writingInstructions(const Text& userPrompt, const Text& defaultPrompt,
                                    const std::optional<Text>& language, const std::optional<Text>& appName);
    /// The application name of the last application line, up to its first "."; none without one.
    static std::optional<Text> appName(const Text& instructions);

    /// Candidates asked for without context or preferred suffixes: `JV_PHRASE_BRANCHES`, else 3.
    static int64_t primaryPhraseCandidateLimit();
    /// Candidates asked for without context, with preferred suffixes: `JV_WORD_BRANCHES`, else 2.
    static int64_t primaryWordCandidateLimit();
    /// Candidates asked for with context, and by every recovery pass: 4.
    static int64_t primaryContextCandidateLimit();
    /// The most tokens any candidate of a search may take: 32.
    static int64_t primaryCandidateMaxTokens();

    /// The candidate limit of a search's first decode.
    static int64_t primaryCandidateLimit(const Text& prefix, const Text& context, const std::optional<Text>& language,
                                         const std::vector<Text>& preferredWordSuffixes);
    /// Whether a base model may be retried with the single-section layout when nothing survived.
    static bool usesDirectGroundedPrefix(const Text& prefix, const Text& context, const std::optional<Text>& language);
    /// The candidates whose text (leading white space dropped) begins with `fragment`, ignoring case,
    /// cut to what follows it; candidates with nothing after it are dropped.
    static std::vector<InferenceCandidate> suffixCandidates(const std::vector<InferenceCandidate>& candidates,
                                                            const Text& fragment);

    /// Decodes candidates for the text before the caret through `backend`, unranked, in the backend's
    /// order. Base models get a recovery pass when nothing survives ranking and a word-boundary pass
    /// when the typed word is better taken as finished. Throws the backend's error, and
    /// `BackendCancelled` when `stop` was requested by the time a decode returns.
    static std::vector<InferenceCandidate> completionCandidates(
        CandidateInferenceBackend& backend, const Text& prefix, const Text& context, int64_t maxTokens,
        int64_t maxWords, ModelKind kind, const std::optional<Text>& language, const Text& partial,
        const std::vector<Text>& preferredWordSuffixes, const Text& writingInstructions, const Text& instructionText,
        const CandidateProgress& onProgress = {}, std::stop_token stop = {});

    /// "[JV][Engine] " and the message, to the system log when `JV_DEBUG` is present.
    static void debugLog(const Text& message);
    /// "[JV][Candidates] ", the label, a blank and the candidates' descriptions joined by " | ", to the
    /// system log when `JV_DEBUG` is present.
    static void logCandidates(const std::vector<InferenceCandidate>& candidates, const Text& label);

    using BreakLevel = WordHelpers::BreakLevel;

    /// See `WordHelpers::breakOffset`.
    static std::optional<int64_t> breakOffset(BreakLevel level, const Text& text) {
        return WordHelpers::breakOffset(level, text);
    }

    /// See `WordHelpers::trailingPartialWord`.
    static Text trailingPartialWord(const Text& prefix) { return WordHelpers::trailingPartialWord(prefix); }

    /// See `WordHelpers::wordCount`.
    static int64_t wordCount(const Text& text) { return WordHelpers::wordCount(text); }

    /// See `WordHelpers::completedWordCount`.
    static int64_t completedWordCount(const Text& text) { return WordHelpers::completedWordCount(text); }

    /// See `WordHelpers::trimmedToLastWholeWord`.
    static Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language) {
        return WordHelpers::trimmedToLastWholeWord(text, language);
    }

    /// See `WordHelpers::preferredWordSuffixes`.
    static std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                                   const std::optional<Text>& language) {
        return WordHelpers::preferredWordSuffixes(prefix, partial, language);
    }

  private:
    struct Task;
    struct TaskEnds;

    // Under `lock_`: a fresh serial (requests being admitted are invalidated) and the in-flight task
    // taken out, revoked and kept among the cancelled tasks until it has ended; returns it.
    std::shared_ptr<Task> takeInflight();
    // Under `lock_`: how many cancelled tasks still run, once those that ended are forgotten.
    size_t cancelledStillRunning();
    // Outside `lock_`: returns once no callback of the cancelled tasks is running, including tasks
    // another caller took out of flight and has not yet waited for; unless the caller is inside a
    // callback of one of them.
    void cancelAll(const std::vector<std::shared_ptr<Task>>& cancelled);
    // Outside `lock_`: cancels `task` (returns once no callback of it runs); a request cancelled
    // before its final gives its repeat key back, so its text typed again is tried again.
    void cancelTask(const std::shared_ptr<Task>& task);
    // Cancels the in-flight task, clears the key and invalidates requests being admitted; returns
    // the task that was in flight, which is kept among the cancelled tasks until it has ended.
    std::shared_ptr<Task> cancelInflight();
    // Waits for `task` to end until `deadline` on the engine's clock; never from inside one of its
    // own callbacks, which it cannot end before.
    void waitForEnd(const std::shared_ptr<Task>& task, std::chrono::steady_clock::time_point deadline) const;
    // True when a new task may start: fewer than the bound of cancelled tasks still run, once one
    // of them has ended by `deadline` if need be (no wait while requests are being dropped). Writes
    // one log line when a run of drops begins.
    bool roomForTask(std::chrono::steady_clock::time_point deadline);
    // The admission and start of `complete`; true once the task started. `admitted` receives the
    // request's serial once it is admitted.
    bool admitAndStart(Request input, std::optional<uint64_t>& admitted);
    // Under `lock_`: clears the repeat key when the request of `serial` still holds it.
    void forgetKeyOf(uint64_t serial);

    const std::shared_ptr<InferenceBackend> backend_;
    const Services services_;
    const uint64_t debounceNs_;
    // Where this engine's tasks tell they have ended; shared with tasks that outlive the engine.
    const std::shared_ptr<TaskEnds> ends_;

    // Guards the fields below; held only while they are read or written, never across a wait or a
    // call out of the engine.
    mutable std::mutex lock_;
    std::shared_ptr<Task> inflight_;
    uint64_t generationSerial_ = 0;  // wraps at 2^64; only equality matters
    Text lastPrefix_;
    std::optional<uint64_t> keyOwner_;  // the serial of the request whose key `lastPrefix_` is
    int64_t maxCompletionCharBudget_ = 0;
    std::vector<std::shared_ptr<Task>> cancelled_;  // cancelled tasks that may still run
    bool dropping_ = false;                         // requests are being dropped for want of room
};

}  // namespace jorvalen
