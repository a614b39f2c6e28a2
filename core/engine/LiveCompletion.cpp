// The live-typing engine object: admission of a request (repeat test, cancelling the request
// before it, gathering its values) and the request task (debounce, then the deterministic, the
// candidate or the streaming path).
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "engine/CompletionEngine.h"
#include "engine/LiveRequest.h"
#include "engine/PhraseContinuation.h"
#include "engine/StopTextFilter.h"
#include "filters/SuggestionFilters.h"
#include "generation/MockBackend.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "settings/BackgroundPromptReader.h"

namespace jorvalen {
namespace {

// Nanoseconds in one millisecond of `JV_DEBOUNCE_MS`.
constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
// Cancelled tasks of one engine that may still run at a time: a backend that ignores cancellation
// keeps each one's thread and what it holds. As many as the phrase continuation's decode workers.
constexpr size_t kMaxCancelledTasks = 4;
// Characters of a look-ahead's prefix shown in its log lines.
constexpr int64_t kLoggedPrefixTail = 30;
// The request key's separators: between prefix and context, and before the language.
constexpr char16_t kContextSeparator = u'\u0001';
constexpr char16_t kLanguageSeparator = u'\u0002';

uint64_t debounceFromEnvironment() {
    const auto value = platform::environment("JV_DEBOUNCE_MS");
    if (!value) return 0;
    const auto milliseconds = platform::parseUnsigned(*value);
    if (!milliseconds) return 0;
    // A delay beyond the 64-bit nanosecond range is as good as for ever: saturate.
    if (*milliseconds > std::numeric_limits<uint64_t>::max() / kNanosecondsPerMillisecond)
        return std::numeric_limits<uint64_t>::max();
    return *milliseconds * kNanosecondsPerMillisecond;
}

// The prompts the reader read last; none while it has read none: the request goes without writing
// instructions rather than pass the defaults off as the user's.
CompletionEngine::ConfiguredPrompts readInBackground(BackgroundPromptReader& reader) {
    std::optional<BackgroundPromptReader::Prompts> latest = reader.latest();
    if (!latest) return {};
    return {std::move(latest->userPrompt), std::move(latest->defaultPrompt)};
}

CompletionEngine::Services withDefaults(CompletionEngine::Services services) {
    // The steady clock lives for the whole process: an engine may share it without owning it.
    if (!services.clock) services.clock = std::shared_ptr<const DeadlineClock>(&DeadlineClock::steady(), [](auto*) {});
    // Read now, so that the first keystroke finds the prompts read.
    if (!services.readPrompts && !services.promptReader) services.promptReader = BackgroundPromptReader::ofUserSettings();
    return services;
}

Text loggedTail(const Text& prefix) { return text::suffixGraphemes(prefix, kLoggedPrefixTail); }

// Sleeps `nanoseconds` unless `stop` comes first; either way the request goes on.
void debounce(uint64_t nanoseconds, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock hold(lock);
    // Clamp before converting: a saturated delay must not overflow the clock's arithmetic.
    const auto delay = std::chrono::nanoseconds(
        std::min<uint64_t>(nanoseconds, static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 4)));
    wake.wait_for(hold, stop, delay, [] { return false; });
}

// The request task, after its debounce: one of the deterministic, candidate or streaming paths.
void runRequest(live::RequestScope& scope) {
    const live::LiveRequest& request = scope.request;
    const auto& in = request.input;
    if (request.debounceNs > 0) debounce(request.debounceNs, scope.stop);
    if (scope.cancelled()) return;
    const std::vector<Text>& stops = CompletionEngine::stopTokens(request.kind);
    const auto candidateBackend = std::dynamic_pointer_cast<CandidateInferenceBackend>(request.backend);

    // Deterministic path: a completion the table is sure of, grown into a phrase when the backend
    // can decode candidates.
    if (request.deterministicWordSuffix) {
        const Text& head = *request.deterministicWordSuffix;
        if (!candidateBackend) {
            scope.gate.final(head);
            return;
        }
        const Text expanded = PhraseContinuation::expandCompletionHead(
            head, live::expansionOf(request, true), candidateBackend, scope.gate.sink(), scope.stop, *request.clock);
        if (!scope.cancelled()) scope.gate.final(expanded);
        return;
    }

    const Text prompt = CompletionEngine::buildPrompt(in.prefix, in.context, in.maxWords, request.kind, in.language,
                                                      request.writingInstructions, std::nullopt);
    if (candidateBackend && live::runCandidatePath(candidateBackend, scope) == live::CandidatePathEnd::ended)
        return;
    streamSuggestion(*request.backend, StreamingRequest{prompt, stops, in.maxTokens, in.maxWords, request.maxCharBudget},
                     scope.gate.sink(), scope.stop);
}

}  // namespace

// Where an engine's tasks tell they have ended: one signal, so a waiter can wait for any of them.
struct CompletionEngine::TaskEnds {
    std::mutex lock;
    std::condition_variable_any signal;
};

// A started request: its thread and what the engine and waiters share with it.
struct CompletionEngine::Task {
    struct Shared {
        Shared(live::LiveRequest gathered, std::shared_ptr<TaskEnds> taskEnds)
            : request(std::move(gathered)),
              gate(std::move(request.input.onToken), std::move(request.input.onAlternatives),
                   request.input.prefix),
              ends(std::move(taskEnds)) {}
        live::LiveRequest request;
        live::RequestGate gate;
        const std::shared_ptr<TaskEnds> ends;
        bool done = false;  // guarded by ends->lock
    };

    Task(live::LiveRequest request, std::shared_ptr<TaskEnds> ends, uint64_t admittedAs)
        : serial(admittedAs), shared(std::make_shared<Shared>(std::move(request), std::move(ends))) {
        thread = std::jthread([state = shared](std::stop_token stop) {
            try {
                live::RequestScope scope{state->request, state->gate, stop};
                runRequest(scope);
            } catch (...) {
                // A failure ends the request without a final text, as a failed stream does.
            }
            state->gate.release();
            state->request = live::LiveRequest();
            {
                std::lock_guard hold(state->ends->lock);
                state->done = true;
            }
            state->ends->signal.notify_all();
        });
    }

    // A task that has ended is joined; one still running (abandoned, or left by a released engine)
    // goes on alone and ends by itself.
    ~Task() {
        if (ended())
            thread.join();
        else
            thread.detach();
    }

    bool ended() const {
        std::lock_guard hold(shared->ends->lock);
        return shared->done;
    }

    // True on the task's own thread or inside one of its callbacks: the task cannot end while the
    // caller waits there.
    bool heldByCaller() const {
        return std::this_thread::get_id() == thread.get_id() || shared->gate.insideCallback();
    }

    // No callback of the request starts after this returns (it does not wait).
    void revoke() { shared->gate.revoke(); }

    // No callback of the request starts after this returns, and none is running.
    void cancel() {
        shared->gate.cancel();
        thread.request_stop();
    }

    // True when the task ended before `deadline` on `clock`.
    bool waitUntil(const DeadlineClock& clock, DeadlineClock::Instant deadline) const {
        std::unique_lock hold(shared->ends->lock);
        return clock.waitUntil(shared->ends->signal, hold, {}, deadline, [&] { return shared->done; });
    }

    const uint64_t serial;  // the serial the request was admitted with
    std::shared_ptr<Shared> shared;
    std::jthread thread;
};

CompletionEngine::CompletionEngine(std::shared_ptr<InferenceBackend> backend, Services services)
    : backend_(backend ? std::move(backend) : std::make_shared<MockBackend>()),
      services_(withDefaults(std::move(services))),
      debounceNs_(configuredDebounceNanoseconds()),
      ends_(std::make_shared<TaskEnds>()) {}

CompletionEngine::~CompletionEngine() = default;

uint64_t CompletionEngine::configuredDebounceNanoseconds() {
    static platform::ReadOnce<uint64_t> configured(debounceFromEnvironment);
    return configured.get();
}

uint64_t CompletionEngine::effectiveDebounceNanoseconds(uint64_t base, bool force, bool settledBursts) {
    return force || settledBursts ? 0 : base;
}

Text CompletionEngine::requestKey(const Text& prefix, const Text& context, const std::optional<Text>& language) {
    Text key = prefix;
    if (!context.isEmpty()) key.append(kContextSeparator).append(context);
    key.append(kLanguageSeparator).append(language ? *language : u"auto"_t);
    return key;
}

std::shared_ptr<InferenceBackend> CompletionEngine::backendForUnload() const { return backend_; }

CompletionEngine::ModelKind CompletionEngine::currentModelKind() const {
    const Text id = backend_->modelIdentifier();
    return modelKind(id, backend_->detectedChatTemplate());
}

int64_t CompletionEngine::maxCompletionCharBudget() const {
    std::lock_guard hold(lock_);
    return maxCompletionCharBudget_;
}

void CompletionEngine::setMaxCompletionCharBudget(int64_t budget) {
    std::lock_guard hold(lock_);
    maxCompletionCharBudget_ = budget;
}

std::shared_ptr<CompletionEngine::Task> CompletionEngine::takeInflight() {
    ++generationSerial_;
    std::shared_ptr<Task> previous = std::move(inflight_);
    inflight_.reset();
    // Revoked while it is still found here: a cancel that comes next on another thread, and finds
    // nothing in flight, may not return while this request can still start a call.
    if (previous) {
        previous->revoke();
        cancelled_.push_back(previous);
    }
    return previous;
}

size_t CompletionEngine::cancelledStillRunning() {
    std::erase_if(cancelled_, [](const std::shared_ptr<Task>& task) { return task->ended(); });
    return cancelled_.size();
}

void CompletionEngine::forgetKeyOf(uint64_t serial) {
    if (keyOwner_ != serial) return;
    lastPrefix_ = Text();
    keyOwner_.reset();
}

void CompletionEngine::cancelAll(const std::vector<std::shared_ptr<Task>>& cancelled) {
    // Inside one of this engine's callbacks, waiting for another request's callback could wait on
    // a callback that waits for this one: only the task taken out of flight is waited for there.
    const bool held = std::any_of(cancelled.begin(), cancelled.end(),
                                  [](const std::shared_ptr<Task>& task) { return task->heldByCaller(); });
    if (held) return;
    for (const auto& task : cancelled) task->cancel();
}

std::shared_ptr<CompletionEngine::Task> CompletionEngine::cancelInflight() {
    std::shared_ptr<Task> previous;
    std::vector<std::shared_ptr<Task>> cancelled;
    {
        std::lock_guard hold(lock_);
        previous = takeInflight();
        cancelled = cancelled_;
        lastPrefix_ = Text();
        keyOwner_.reset();
    }
    // Outside the engine's lock: cancelling waits for a callback in progress.
    if (previous) cancelTask(previous);
    cancelAll(cancelled);
    return previous;
}

void CompletionEngine::cancelTask(const std::shared_ptr<Task>& task) {
    task->cancel();
    // Known only now that no callback runs: a final that went out keeps the key, so the same text
    // is not asked again.
    if (task->shared->gate.finalSent()) return;
    std::lock_guard hold(lock_);
    forgetKeyOf(task->serial);
}

void CompletionEngine::waitForEnd(const std::shared_ptr<Task>& task, DeadlineClock::Instant deadline) const {
    if (!task || task->heldByCaller()) return;
    task->waitUntil(*services_.clock, deadline);
}

bool CompletionEngine::roomForTask(DeadlineClock::Instant deadline) {
    auto running = [this] {
        std::lock_guard hold(lock_);
        return cancelledStillRunning();
    };
    if (running() >= kMaxCancelledTasks) {
        // Wait for any of them to end; each one's end is told on the engine's one signal. While
        // requests are being dropped, the tasks have already outlasted a whole wait: one more
        // would only hold every keystroke for the bound, so this request is dropped at once.
        std::vector<std::shared_ptr<Task>> waitedFor;
        {
            std::lock_guard hold(lock_);
            if (!dropping_) waitedFor = cancelled_;
        }
        const bool held = std::any_of(waitedFor.begin(), waitedFor.end(),
                                      [](const std::shared_ptr<Task>& task) { return task->heldByCaller(); });
        if (!waitedFor.empty() && !held) {
            std::unique_lock hold(ends_->lock);
            services_.clock->waitUntil(ends_->signal, hold, {}, deadline, [&] {
                return std::any_of(waitedFor.begin(), waitedFor.end(),
                                   [](const std::shared_ptr<Task>& task) { return task->shared->done; });
            });
        }
    }
    bool firstDrop = false;
    bool room = false;
    {
        std::lock_guard hold(lock_);
        room = cancelledStillRunning() < kMaxCancelledTasks;
        firstDrop = !room && !dropping_;
        dropping_ = !room;
    }
    if (firstDrop)
        platform::writeSystemLog("[JV][Engine] requests dropped: " + std::to_string(kMaxCancelledTasks) +
                                 " cancelled tasks still run (the backend ignores cancellation)");
    return room;
}

void CompletionEngine::cancel() { cancelInflight(); }

void CompletionEngine::cancelAndWait() {
    const DeadlineClock& clock = *services_.clock;
    waitForEnd(cancelInflight(), clock.now() + services_.abandonAfter);
}

void CompletionEngine::complete(Request input) {
    std::optional<uint64_t> admitted;
    try {
        if (admitAndStart(std::move(input), admitted)) return;
    } catch (...) {
        // The engine reports nothing to its caller: a request that could not be admitted is dropped.
    }
    // Dropped before its task started: its text is tried again when it comes again.
    if (admitted) {
        std::lock_guard hold(lock_);
        forgetKeyOf(*admitted);
    }
}

bool CompletionEngine::admitAndStart(Request input, std::optional<uint64_t>& admitted) {
    // Admission: the repeat test, a fresh serial, the request before this one cancelled, and the
    // repeat key naming this request from now on, so that a text typed again meanwhile (a letter
    // taken back) is compared with the newest text, not the one before it.
    const Text key = requestKey(input.prefix, input.context, input.language);
    if (text::trimWhitespaceAndNewlines(input.prefix).isEmpty()) return false;
    uint64_t serial;
    std::shared_ptr<Task> previous;
    std::vector<std::shared_ptr<Task>> cancelled;
    {
        std::lock_guard hold(lock_);
        if (!input.force && !input.isLookahead && key == lastPrefix_) return false;
        previous = takeInflight();
        cancelled = cancelled_;
        serial = generationSerial_;
        if (!input.isLookahead) {
            lastPrefix_ = key;
            keyOwner_ = serial;
        }
        admitted = serial;
    }
    if (previous) cancelTask(previous);
    cancelAll(cancelled);
    cancelled.clear();
    // One bound for both waits: for the request before this one, and for room to start.
    const DeadlineClock::Instant deadline = services_.clock->now() + services_.abandonAfter;
    waitForEnd(previous, deadline);
    previous.reset();

    auto superseded = [&] {
        std::lock_guard hold(lock_);
        return serial != generationSerial_;
    };
    if (superseded()) {
        if (input.isLookahead) debugLog(u"look-ahead superseded before start: "_t + loggedTail(input.prefix));
        return false;
    }
    // A backend that ignores cancellation may have left too many tasks running: this request waits
    // for one of them, and is dropped when none ends; while such drops go on, at once. Before the
    // values are gathered, so that a dropped keystroke costs no work on the main thread.
    if (!roomForTask(deadline)) return false;
    if (input.isLookahead) debugLog(u"look-ahead running: "_t + loggedTail(input.prefix));

    // The request's values, gathered without the engine's lock.
    live::LiveRequest request;
    request.clock = services_.clock;
    request.backend = backend_;
    request.debounceNs = effectiveDebounceNanoseconds(debounceNs_, input.force, input.skipDebounce);
    const Text modelId = backend_->modelIdentifier();
    request.kind = modelKind(modelId, backend_->detectedChatTemplate());
    request.maxCharBudget = maxCompletionCharBudget();
    platform::MainThreadExecutor* mainThread = services_.mainThread.get();
    // The settings are read in the background: a file being written never holds a keystroke.
    request.prompts = services_.readPrompts ? platform::onMainThread(mainThread, services_.readPrompts)
                                            : readInBackground(*services_.promptReader);
    request.writingInstructions = writingInstructions(
        request.prompts.userPrompt, request.prompts.defaultPrompt, input.language, input.appName);
    request.partial = trailingPartialWord(input.prefix);
    request.preferredWordSuffixes = platform::onMainThread(
        mainThread, [&] { return preferredWordSuffixes(input.prefix, request.partial, input.language); });
    request.deterministicWordSuffix = SuggestionFilters::deterministicHighConfidenceCompletion(
        input.prefix, request.partial, input.language);
    request.input = std::move(input);

    // Start, unless a newer request or a cancel came in while the values were gathered: that one
    // found no task to cancel, so this request must not start one.
    std::lock_guard hold(lock_);
    if (serial != generationSerial_) return false;
    // Another caller may have taken the room meanwhile.
    if (cancelledStillRunning() >= kMaxCancelledTasks) return false;
    inflight_ = std::make_shared<Task>(std::move(request), ends_, serial);
    return true;
}

}  // namespace jorvalen
