// The live-typing engine object: admission, the callback contract, supersession and cancellation,
// the candidate path and its fallback. Scripted backends block on latches; no verdict depends on
// how fast anything runs (waits are generous hang guards).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/CompletionEngine.h"
#include "engine/LiveRequest.h"
#include "engine/WritingInstructions.h"
#include "generation/MockBackend.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "settings/BackgroundPromptReader.h"
#include "settings/DefaultPromptWording.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "support/ScratchFolder.h"
#include "support/FakeBackends.h"
#include "support/FakeDictionary.h"
#include "support/HangGuard.h"
#include "support/ManualClock.h"
#include "support/QuietEngineEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using platform::PinnedEnvironment;
using Request = CompletionEngine::Request;
using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto kHangGuard = testing::hangGuard(30s);

InferenceCandidate liveCandidate(const Text& text, double branch = 0.5) {
    InferenceCandidate c;
    c.text = text;
    c.totalLogProbability = -1.0;
    c.tokenCount = 3;
    c.branchProbability = branch;
    c.finishReason = InferenceCandidate::FinishReason::stopSequence;
    c.poolTopProbability = 0.6;
    return c;
}

// The engine's tuning variables unset, the debounce and the app line too.
struct QuietEnvironment : testing::QuietEngineEnvironment {
    PinnedEnvironment debounce{"JV_DEBOUNCE_MS", std::nullopt};
    PinnedEnvironment appLine{"JV_APP_LINE", std::nullopt};
};

// A one-shot signal: a std::latch of one. Opening it again does nothing (a stop callback and the
// decode it stops may both say so). Its waits are hang guards, bounded where std::latch's own wait
// is not, so they look at it in short naps: a deadlock is reported, not waited out.
class Latch {
  public:
    void open() {
        if (!opened_.exchange(true)) latch_.count_down();
    }
    bool wait(std::chrono::milliseconds guard = kHangGuard) const { return waitOrStop({}, guard); }
    bool isOpen() const { return latch_.try_wait(); }
    /// Waits until open or `stop` is requested; true when open.
    bool waitOrStop(std::stop_token stop, std::chrono::milliseconds guard = kHangGuard) const {
        const auto until = std::chrono::steady_clock::now() + guard;
        while (!latch_.try_wait()) {
            if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return latch_.try_wait();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

  private:
    std::latch latch_{1};
    std::atomic<bool> opened_{false};
};

// What one request's callbacks received, in order.
class Recorder {
  public:
    struct Call {
        Text text;
        bool isFinal = false;
        bool alternatives = false;
        std::vector<Text> alternativeTexts;
    };

    // The callbacks of a request; `ended` opens once the request's task let go of them.
    Request request(const Text& prefix) {
        Request r;
        r.prefix = prefix;
        r.language = u"en"_t;
        auto sentinel = std::make_shared<Sentinel>(ended_);
        r.onToken = [this, sentinel](const Text& text, bool isFinal) {
            std::lock_guard hold(lock_);
            calls_.push_back({text, isFinal, false, {}});
            if (isFinal) final_.open();
        };
        r.onAlternatives = [this, sentinel](const Text& primary, const std::vector<Text>& alternatives) {
            std::lock_guard hold(lock_);
            calls_.push_back({primary, false, true, alternatives});
        };
        return r;
    }
    std::vector<Call> calls() {
        std::lock_guard hold(lock_);
        return calls_;
    }
    std::vector<Text> finals() {
        std::vector<Text> texts;
        for (const auto& call : calls())
            if (call.isFinal) texts.push_back(call.text);
        return texts;
    }
    std::vector<Text> intermediates() {
        std::vector<Text> texts;
        for (const auto& call : calls())
            if (!call.isFinal && !call.alternatives) texts.push_back(call.text);
        return texts;
    }
    Latch& finalCame() { return final_; }
    /// Opens when every copy of the request's callbacks is gone: its task has ended.
    Latch& ended() { return *ended_; }

  private:
    struct Sentinel {
        explicit Sentinel(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
        ~Sentinel() { latch_->open(); }
        std::shared_ptr<Latch> latch_;
    };
    std::mutex lock_;
    std::vector<Call> calls_;
    Latch final_;
    std::shared_ptr<Latch> ended_ = std::make_shared<Latch>();
};

// A candidate backend whose decodes can be held on a latch, honouring the stop token or not.
class HeldBackend : public testing::FakeCandidateBackend {
  public:
    bool honoursStop = true;
    Latch release;      // opened: held decodes go on
    Latch decoding;     // opens when a decode is held
    Latch stopSeen;     // opens when a held decode's stop was requested
    std::atomic<bool> holding{true};

    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               std::stop_token stop) override {
        hold(stop);
        return FakeCandidateBackend::candidates(prompt, maxTokens, maxWords, partial, suffixes, stops, limit, stop);
    }
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               const CandidateProgress& onProgress, std::stop_token stop) override {
        hold(stop);
        return FakeCandidateBackend::candidates(prompt, maxTokens, maxWords, partial, suffixes, stops, limit,
                                                onProgress, stop);
    }

  private:
    void hold(std::stop_token stop) {
        if (!holding.exchange(false)) return;  // only the first decode is held
        std::stop_callback onStop(stop, [this] { stopSeen.open(); });
        decoding.open();
        if (honoursStop) {
            release.waitOrStop(stop);
        } else {
            release.wait();
        }
        // The wait's own stop callback may run first and end this decode, which then unregisters
        // `onStop` before the requesting thread reaches it: the stop is noted here as well.
        if (stop.stop_requested()) stopSeen.open();
        if (honoursStop && stop.stop_requested()) throw BackendCancelled();
    }
};

// A streaming-only backend.
class StreamingBackend : public InferenceBackend {
  public:
    std::vector<Text> pieces;
    std::atomic<int> streams{0};
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
        ++streams;
        return TextStream::of(pieces);
    }
};

CompletionEngine::Services quietServices(std::chrono::milliseconds abandonAfter = 30s) {
    CompletionEngine::Services services;
    services.readPrompts = [] { return CompletionEngine::ConfiguredPrompts{u""_t, u""_t}; };
    services.abandonAfter = abandonAfter;
    return services;
}

class LiveCompletion : public ::testing::Test {
  protected:
    QuietEnvironment quiet;
    testing::ScopedNoDictionary noDictionary;
};

// ---- Pure values ----

TEST(LiveCompletionValues, RequestKeys) {
    struct Case {
        const char* name;
        Text prefix, context;
        std::optional<Text> language;
        Text key;
    };
    const Case cases[] = {
        {"no context, no language", u"ab"_t, u""_t, std::nullopt, u"ab\u0002auto"_t},
        {"a language", u"ab"_t, u""_t, u"sq"_t, u"ab\u0002sq"_t},
        {"a context", u"ab"_t, u"c"_t, u"en"_t, u"ab\u0001c\u0002en"_t},
        {"the context's separator typed in the prefix", u"ab\u0001c"_t, u""_t, u"en"_t, u"ab\u0001c\u0002en"_t},
        {"\"auto\" pinned", u"ab"_t, u""_t, u"auto"_t, u"ab\u0002auto"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompletionEngine::requestKey(c.prefix, c.context, c.language), c.key);
    }
}

TEST(LiveCompletionValues, DebounceFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        uint64_t nanoseconds;
    };
    const Case cases[] = {
        {"250", 250'000'000},
        {"0", 0},
        {std::nullopt, 0},
        {"", 0},
        {"abc", 0},
        {"-5", 0},
        {"+5", 0},
        {" 5", 0},
        {"5ms", 0},
        {"18446744073709", 18'446'744'073'709'000'000u},  // the largest that fits
        {"18446744073710", UINT64_MAX},                   // saturates
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},  // not a 64-bit number at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        PinnedEnvironment pin("JV_DEBOUNCE_MS", c.value);
        EXPECT_EQ(CompletionEngine::configuredDebounceNanoseconds(), c.nanoseconds);
    }
}

TEST(LiveCompletionValues, EffectiveDebounce) {
    EXPECT_EQ(CompletionEngine::effectiveDebounceNanoseconds(250'000'000, false, false), 250'000'000u);
    EXPECT_EQ(CompletionEngine::effectiveDebounceNanoseconds(250'000'000, true, false), 0u);
    EXPECT_EQ(CompletionEngine::effectiveDebounceNanoseconds(250'000'000, false, true), 0u);
    EXPECT_EQ(CompletionEngine::effectiveDebounceNanoseconds(250'000'000, true, true), 0u);
}

TEST_F(LiveCompletion, DefaultEngineHoldsTheMockBackend) {
    CompletionEngine engine;
    EXPECT_NE(dynamic_cast<MockBackend*>(engine.backendForUnload().get()), nullptr);
    EXPECT_EQ(engine.currentModelKind(), CompletionEngine::ModelKind::base);

    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    backend->chatTemplate = u"{{ '<|im_start|>' }}"_t;
    CompletionEngine qwen(backend, quietServices());
    EXPECT_EQ(qwen.backendForUnload(), backend);
    EXPECT_EQ(qwen.currentModelKind(), CompletionEngine::ModelKind::qwenInstruct);
}

// ---- The candidate path ----

TEST_F(LiveCompletion, FinalIsTheBestCandidateThenItsAlternatives) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station today"_t, 0.6),
                                                    liveCandidate(u" to the old park now"_t, 0.3),
                                                    liveCandidate(u" to the station"_t, 0.2)});
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    Request request = recorder.request(u"We can walk"_t);
    request.maxWords = 3;
    engine.complete(std::move(request));
    ASSERT_TRUE(recorder.ended().wait());

    const auto calls = recorder.calls();
    ASSERT_GE(calls.size(), 2u);
    const auto& final = calls[calls.size() - 2];
    const auto& alternatives = calls.back();
    EXPECT_TRUE(final.isFinal);
    EXPECT_EQ(recorder.finals().size(), 1u);
    ASSERT_TRUE(alternatives.alternatives);
    EXPECT_EQ(alternatives.text, final.text);
    // The alternatives never repeat the final text or its beginning.
    for (const Text& alternative : alternatives.alternativeTexts) EXPECT_NE(alternative, final.text);
    EXPECT_EQ(backend->streamPrompts().size(), 0u);
}

// The alternatives come in the ranker's order, best first.
TEST_F(LiveCompletion, AlternativesComeBestFirst) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    backend->answer(std::vector<InferenceCandidate>{
        liveCandidate(u" after the lunch"_t, 0.2), liveCandidate(u" to the station"_t, 0.6),
        liveCandidate(u" with my sister"_t, 0.3), liveCandidate(u" along the river"_t, 0.4)});
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    Request request = recorder.request(u"We can walk"_t);
    request.maxWords = 3;
    engine.complete(std::move(request));
    ASSERT_TRUE(recorder.ended().wait());
    const auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(calls.back().alternatives);
    EXPECT_EQ(calls.back().text, u" to the station"_t);
    EXPECT_EQ(calls.back().alternativeTexts,
              (std::vector<Text>{u" along the river"_t, u" with my sister"_t, u" after the lunch"_t}));
    EXPECT_EQ(backend->streamPrompts().size(), 0u);
}

TEST_F(LiveCompletion, NothingSurvivesRankingGivesAnEmptyFinalAndOneLogLine) {
    PinnedEnvironment debug("JV_DEBUG", "1");
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    // Each is dropped; " on WhatsApp" only because it names the app the user types in.
    const std::vector<InferenceCandidate> dropped{liveCandidate(u" in English"_t),
                                                  liveCandidate(u" on WhatsApp"_t)};
    backend->answer(dropped);
    backend->answer(dropped);  // the base model's recovery decode, when nothing survived
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    Request request = recorder.request(u"I will send it "_t);
    request.appName = u"WhatsApp"_t;
    platform::CapturedSystemLog log;
    engine.complete(std::move(request));
    ASSERT_TRUE(recorder.ended().wait());

    EXPECT_EQ(recorder.finals(), std::vector<Text>{u""_t});
    for (const auto& call : recorder.calls()) EXPECT_FALSE(call.alternatives);
    std::vector<std::string> dropLines;
    for (const std::string& line : log.lines())
        if (line.rfind("[JV][Candidates] all dropped", 0) == 0) dropLines.push_back(line);
    EXPECT_EQ(dropLines, std::vector<std::string>{"[JV][Candidates] all dropped partial= language_name_echo:  in "
                                                  "English | app_name_echo:  on WhatsApp"});
}

TEST_F(LiveCompletion, AnEmptySearchLogsNoDescriptions) {
    PinnedEnvironment debug("JV_DEBUG", "");
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    platform::CapturedSystemLog log;
    engine.complete(recorder.request(u"We can walk "_t));
    ASSERT_TRUE(recorder.ended().wait());
    EXPECT_EQ(recorder.finals(), std::vector<Text>{u""_t});
    bool found = false;
    for (const std::string& line : log.lines()) found = found || line == "[JV][Candidates] all dropped partial= ";
    EXPECT_TRUE(found);
}

TEST_F(LiveCompletion, ProgressShowsWordCompletionsAndPhrasesOfThreeWords) {
    // Known words are whole: progress is cut only before an unfinished last word.
    testing::ScopedFakeDictionary dictionary(
        {{u"en-US"_t, {u"is"_t, u"a"_t, u"test"_t, u"fine"_t, u"This"_t, u"Hello"_t}}});
    // Word limits at the heads' own length: no phrase growth reports on its own.
    struct Case {
        const char* name;
        Text prefix;
        std::vector<InferenceCandidate> decoded;
        int64_t maxWords;
        bool streamsProgress;
        std::vector<Text> shown;
    };
    const Case cases[] = {
        {"three words", u"This"_t, {liveCandidate(u" is a test"_t)}, 3, true, {u" is a test"_t}},
        {"one word is not worth showing", u"I am"_t, {liveCandidate(u" fine"_t)}, 3, true, {}},
        {"two words of a word being typed",
         u"Hello wor"_t,
         {liveCandidate(u"ld is"_t)},
         2,
         true,
         {u"ld is"_t}},
        {"progress switched off", u"This"_t, {liveCandidate(u" is a test"_t)}, 3, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        backend->answer(c.decoded);
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        Request request = recorder.request(c.prefix);
        request.streamsProgress = c.streamsProgress;
        request.maxWords = c.maxWords;
        engine.complete(std::move(request));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_EQ(recorder.intermediates(), c.shown);
        EXPECT_EQ(recorder.finals().size(), 1u);
    }
}

TEST_F(LiveCompletion, AFailedSearchStreamsOnceWithTheRequestsPrompt) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    backend->answer(std::string("decode failed"));
    backend->streamPieces = {u" to"_t, u" the park"_t};
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    Request request = recorder.request(u"We can walk"_t);
    engine.complete(std::move(request));
    ASSERT_TRUE(recorder.ended().wait());

    ASSERT_EQ(backend->streamPrompts().size(), 1u);
    EXPECT_EQ(backend->streamPrompts()[0], backend->calls().at(0).prompt);
    EXPECT_EQ(recorder.finals(), std::vector<Text>{u" to the park"_t});
    for (const auto& call : recorder.calls()) EXPECT_FALSE(call.alternatives);
}

// A search that fails, whatever it throws, falls back to the stream.
class FailingSearchBackend : public testing::FakeCandidateBackend {
  public:
    std::function<void()> fail;
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               std::stop_token) override {
        fail();
        return {};
    }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               const CandidateProgress&, std::stop_token) override {
        fail();
        return {};
    }
};

TEST_F(LiveCompletion, AnyFailureOfTheSearchButCancellationFallsBackToStreaming) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"a backend error", [] { throw BackendError("decode failed"); }},
        {"a standard exception", [] { throw std::runtime_error("out of range"); }},
        {"not an exception type", [] { throw 42; }},
        {"a text", [] { throw "no model"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<FailingSearchBackend>();
        backend->fail = c.fail;
        backend->streamPieces = {u" to"_t, u" the park"_t};
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        engine.complete(recorder.request(u"We can walk"_t));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_EQ(backend->streamPrompts().size(), 1u);
        EXPECT_EQ(recorder.finals(), std::vector<Text>{u" to the park"_t});
    }
}

TEST_F(LiveCompletion, CancelledDuringTheSearchEndsSilently) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine engine(backend, quietServices());
    backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" is a test"_t)});
    backend->streamPieces = {u" streamed"_t};
    // The cancel comes while the model works; the progress it then reports shows nothing.
    backend->whileDecoding = [&] { engine.cancel(); };
    Recorder recorder;
    engine.complete(recorder.request(u"This"_t));
    ASSERT_TRUE(recorder.ended().wait());
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(backend->streamPrompts().empty());
}

// ---- Without a candidate backend ----

// A streamed continuation reaches the host as the chains would shape its start (the stop-text
// filter holds back a last letter that may begin a stop string).
TEST_F(LiveCompletion, StreamedTextsMeetTheTypedText) {
    struct Case {
        const char* name;
        Text prefix;
        std::vector<Text> pieces;
        std::vector<Text> shown;
        Text final;
    };
    const Case cases[] = {
        {"after a line feed",
         u"Dear Sam,\n"_t,
         {u" I will"_t, u" see you"_t},
         {u"I will"_t, u"I will see you"_t},
         u"I will see you"_t},
        {"after a tab, in Cyrillic",
         u"\u041F\u0440\u0438\u0432\u0435\u0442,\t"_t,
         {u" \u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F"_t},
         {u"\u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F"_t},
         u"\u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F"_t},
        {"after a no-break space, in Albanian",
         u"Shihemi nes\u00EBr\u00A0"_t,
         {u" do t\u00EB"_t, u" vij"_t},
         {u"do t\u00EB"_t, u"do t\u00EB vij"_t},
         u"do t\u00EB vij"_t},
        {"after a comma the blank stays",
         u"Dear Sam,"_t,
         {u" I will"_t, u" see you"_t},
         {u" I will"_t, u" I will see you"_t},
         u" I will see you"_t},
        {"a closing mark after a typed blank",
         u"I will see you tomorrow "_t,
         {u", so we"_t, u" can walk"_t},
         {},
         u""_t},
        {"a closing mark right after a word",
         u"I will see you tomorrow"_t,
         {u", so we"_t, u" can walk"_t},
         {u", so w"_t, u", so we can walk"_t},
         u", so we can walk"_t},
        {"an escape sequence", u"We can walk "_t, {u"to the"_t, u" \u001B[31mpark"_t}, {u"to th"_t}, u""_t},
        {"an isolate", u"We can walk "_t, {u"to the"_t, u" \u2066park"_t}, {u"to th"_t}, u""_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<StreamingBackend>();
        backend->pieces = c.pieces;
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        engine.complete(recorder.request(c.prefix));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_EQ(recorder.intermediates(), c.shown);
        EXPECT_EQ(recorder.finals(), std::vector<Text>{c.final});
    }
}

TEST_F(LiveCompletion, AStreamingBackendStreamsUnlessTheTableIsSure) {
    struct Case {
        const char* name;
        Text prefix;
        Text final;
        int streams;
    };
    const Case cases[] = {
        {"the table's completion, without a model", u"Please send the docum"_t, u"ent"_t, 0},
        {"streamed", u"We can walk"_t, u" to the park"_t, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<StreamingBackend>();
        backend->pieces = {u" to"_t, u" the park"_t};
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        engine.complete(recorder.request(c.prefix));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_EQ(recorder.finals(), std::vector<Text>{c.final});
        EXPECT_EQ(backend->streams.load(), c.streams);
    }
}

// ---- Admission ----

TEST_F(LiveCompletion, RepeatsAreDroppedUnlessForcedOrLookAheadOrAfterACancel) {
    struct Case {
        const char* name;
        std::function<void(CompletionEngine&, Request&)> second;  // prepares and sends the second call
        bool firstCancelled;
    };
    const Case cases[] = {
        {"the same request", [](CompletionEngine& e, Request& r) { e.complete(std::move(r)); }, false},
        {"a prefix of only blanks",
         [](CompletionEngine& e, Request& r) {
             r.prefix = u" \n\t "_t;
             e.complete(std::move(r));
         },
         false},
        {"forced",
         [](CompletionEngine& e, Request& r) {
             r.force = true;
             e.complete(std::move(r));
         },
         true},
        {"a look-ahead",
         [](CompletionEngine& e, Request& r) {
             r.isLookahead = true;
             e.complete(std::move(r));
         },
         true},
        {"the same text in another language",
         [](CompletionEngine& e, Request& r) {
             r.language = std::nullopt;
             e.complete(std::move(r));
         },
         true},
        {"after a cancel",
         [](CompletionEngine& e, Request& r) {
             e.cancel();
             e.complete(std::move(r));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<HeldBackend>();
        CompletionEngine engine(backend, quietServices());
        Recorder first, second;
        engine.complete(first.request(u"We can walk"_t));
        ASSERT_TRUE(backend->decoding.wait());
        Request again = second.request(u"We can walk"_t);
        c.second(engine, again);
        // The events themselves are waited for: the first request's stop, then both requests' ends.
        if (c.firstCancelled) {
            EXPECT_TRUE(backend->stopSeen.wait());
        }
        backend->release.open();
        ASSERT_TRUE(first.ended().wait());
        ASSERT_TRUE(second.ended().wait());
        EXPECT_EQ(backend->stopSeen.isOpen(), c.firstCancelled);
        // A cancelled request makes no final call; a dropped one none at all.
        EXPECT_EQ(first.finals().size(), c.firstCancelled ? 0u : 1u);
        EXPECT_EQ(second.finals().size(), c.firstCancelled ? 1u : 0u);
        if (!c.firstCancelled) {
            EXPECT_TRUE(second.calls().empty());
        }
    }
}

TEST_F(LiveCompletion, ALookAheadLeavesTheRepeatKeyAndACancelClearsIt) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine engine(backend, quietServices());
    Recorder a, b, c, d;
    engine.complete(a.request(u"We can walk"_t));
    ASSERT_TRUE(a.ended().wait());
    Request look = b.request(u"We can walk to"_t);
    look.isLookahead = true;
    engine.complete(std::move(look));
    ASSERT_TRUE(b.ended().wait());
    const size_t decodes = backend->calls().size();
    engine.complete(c.request(u"We can walk"_t));  // still the key: dropped
    EXPECT_TRUE(c.ended().wait());
    EXPECT_EQ(backend->calls().size(), decodes);
    EXPECT_TRUE(c.calls().empty());
    engine.cancel();
    engine.complete(d.request(u"We can walk"_t));  // the key is gone: admitted
    ASSERT_TRUE(d.ended().wait());
    EXPECT_GT(backend->calls().size(), decodes);
    EXPECT_EQ(d.finals().size(), 1u);
}

// A request cancelled before its final answered nothing: whatever cancelled it, the same text typed
// again is tried again. One whose final went out keeps its key.
TEST_F(LiveCompletion, ARequestCancelledBeforeItsFinalGivesItsKeyBack) {
    struct Case {
        const char* name;
        std::function<void(CompletionEngine&, Recorder&)> cancel;  // cancels the held request
        bool finalFirst;    // the held request's final goes out before the cancel
        bool sendsRequest;  // the cancel is a request of its own
    };
    const auto lookahead = [](CompletionEngine& e, Recorder& other) {
        Request look = other.request(u"Mirëdita, si je sot"_t);
        look.isLookahead = true;
        e.complete(std::move(look));
    };
    const Case cases[] = {
        {"a look-ahead", lookahead, false, true},
        {"cancel", [](CompletionEngine& e, Recorder&) { e.cancel(); }, false, false},
        {"cancelAndWait", [](CompletionEngine& e, Recorder&) { e.cancelAndWait(); }, false, false},
        {"a look-ahead after the final", lookahead, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<HeldBackend>();
        CompletionEngine engine(backend, quietServices());
        Recorder first, other, again;
        engine.complete(first.request(u"Mirëdita, si je"_t));
        if (c.finalFirst) {
            backend->release.open();
            ASSERT_TRUE(first.ended().wait());
            ASSERT_EQ(first.finals().size(), 1u);
        } else {
            ASSERT_TRUE(backend->decoding.wait());
        }
        c.cancel(engine, other);
        if (!c.finalFirst) {
            EXPECT_TRUE(backend->stopSeen.wait());
            ASSERT_TRUE(first.ended().wait());
            EXPECT_TRUE(first.calls().empty());
        }
        if (c.sendsRequest) {
            ASSERT_TRUE(other.ended().wait());
        }
        const size_t decodes = backend->calls().size();
        engine.complete(again.request(u"Mirëdita, si je"_t));
        ASSERT_TRUE(again.ended().wait());
        if (c.finalFirst) {
            EXPECT_TRUE(again.calls().empty()) << "a repeat of a text that was answered";
            EXPECT_EQ(backend->calls().size(), decodes);
        } else {
            EXPECT_EQ(again.finals().size(), 1u) << "the text typed again got nothing";
            EXPECT_GT(backend->calls().size(), decodes);
        }
    }
}

TEST_F(LiveCompletion, LookAheadsAreLogged) {
    PinnedEnvironment debug("JV_DEBUG", "1");
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    Request request = recorder.request(u"A sentence that is longer than thirty characters"_t);
    request.isLookahead = true;
    platform::CapturedSystemLog log;
    engine.complete(std::move(request));
    ASSERT_TRUE(recorder.ended().wait());
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[JV][Engine] look-ahead running:  longer than thirty characters"),
              lines.end());
}

TEST_F(LiveCompletion, ALookAheadSupersededWhileItWaitsIsLogged) {
    PinnedEnvironment debug("JV_DEBUG", "1");
    auto backend = std::make_shared<HeldBackend>();
    backend->honoursStop = false;
    auto clock = std::make_shared<testing::ManualClock>();
    CompletionEngine::Services services = quietServices(2000ms);
    services.clock = clock;
    CompletionEngine engine(backend, services);
    Recorder stuck, ahead;
    engine.complete(stuck.request(u"We can walk"_t));
    ASSERT_TRUE(backend->decoding.wait());
    platform::CapturedSystemLog log;
    std::thread lookahead([&] {
        Request request = ahead.request(u"A sentence that is longer than thirty characters"_t);
        request.isLookahead = true;
        engine.complete(std::move(request));
    });
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (clock->waitsStarted() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    engine.cancel();  // while the look-ahead waits for the stuck request
    clock->advance(2000ms);
    lookahead.join();
    backend->release.open();
    ASSERT_TRUE(stuck.ended().wait());
    EXPECT_TRUE(ahead.calls().empty());
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[JV][Engine] look-ahead superseded before start:  longer than thirty characters"),
              lines.end());
}

// ---- Supersession and cancellation ----

TEST_F(LiveCompletion, ANewerRequestCancelsTheOlderWhichMakesNoFinalCall) {
    auto backend = std::make_shared<HeldBackend>();
    backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station today"_t)});
    backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" the station today"_t)});
    CompletionEngine engine(backend, quietServices());
    Recorder older, newer;
    engine.complete(older.request(u"We can walk"_t));
    ASSERT_TRUE(backend->decoding.wait());
    engine.complete(newer.request(u"We can walk to"_t));
    EXPECT_TRUE(backend->stopSeen.wait());
    ASSERT_TRUE(newer.ended().wait());
    ASSERT_TRUE(older.ended().wait());
    EXPECT_TRUE(older.calls().empty());
    EXPECT_EQ(newer.finals().size(), 1u);
}

TEST_F(LiveCompletion, CancelDuringTheDebounceEndsWithoutAnyCall) {
    PinnedEnvironment debounce("JV_DEBOUNCE_MS", "600000");
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine engine(backend, quietServices());
    Recorder recorder;
    engine.complete(recorder.request(u"We can walk"_t));
    engine.cancelAndWait();
    EXPECT_TRUE(recorder.ended().wait());
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(backend->calls().empty());

    // Forced and settled requests skip the ten-minute debounce.
    for (const bool forced : {true, false}) {
        Recorder quick;
        Request request = quick.request(forced ? u"We can walk to"_t : u"We can walk to the"_t);
        request.force = forced;
        request.skipDebounce = !forced;
        engine.complete(std::move(request));
        EXPECT_TRUE(quick.ended().wait());
        EXPECT_EQ(quick.finals().size(), 1u);
    }
}

// A backend whose model identifier cannot be read the first `failures` times.
class FlakyIdentityBackend : public testing::FakeCandidateBackend {
  public:
    std::atomic<int> failures{1};
    Text modelIdentifier() override {
        if (failures.fetch_sub(1) > 0) throw std::runtime_error("no identity yet");
        return Text();
    }
};

TEST_F(LiveCompletion, ARequestThatCouldNotGatherItsValuesIsNoRepeat) {
    struct Case {
        const char* name;
        std::optional<Text> shownBefore;  // a text that got its final before the failure
        Text failed;
        Text again;
    };
    const Case cases[] = {
        {"the same text again", std::nullopt, u"We can walk"_t, u"We can walk"_t},
        {"the text before it again", u"We can walk"_t, u"We can walk t"_t, u"We can walk"_t},
        {"in Devanagari", text::fromUtf8("\xE0\xA4\xB9\xE0\xA4\xAE \xE0\xA4\x9A\xE0\xA4\xB2"),
         text::fromUtf8("\xE0\xA4\xB9\xE0\xA4\xAE \xE0\xA4\x9A\xE0\xA4\xB2 \xE0\xA4\x95"),
         text::fromUtf8("\xE0\xA4\xB9\xE0\xA4\xAE \xE0\xA4\x9A\xE0\xA4\xB2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<FlakyIdentityBackend>();
        backend->failures = 0;
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station"_t)});
        CompletionEngine engine(backend, quietServices());
        if (c.shownBefore) {
            Recorder before;
            engine.complete(before.request(*c.shownBefore));
            ASSERT_TRUE(before.ended().wait());
            ASSERT_EQ(before.finals().size(), 1u);
        }
        backend->failures = 1;
        Recorder failed, again;
        engine.complete(failed.request(c.failed));
        ASSERT_TRUE(failed.ended().wait());
        EXPECT_TRUE(failed.calls().empty());
        // The text comes again: it is tried again, not dropped as a repeat.
        const size_t decodes = backend->calls().size();
        engine.complete(again.request(c.again));
        ASSERT_TRUE(again.ended().wait());
        EXPECT_EQ(again.finals().size(), 1u);
        EXPECT_GT(backend->calls().size(), decodes);
    }
}

// The repeat key is in place once `complete` has returned, before the task it started has run a
// step: a repeat sent at once is dropped and the first request goes on to its final.
TEST_F(LiveCompletion, TheRepeatKeyIsSetBeforeCompleteReturns) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto backend = std::make_shared<HeldBackend>();
        CompletionEngine engine(backend, quietServices());
        Recorder first, repeat;
        const Text prefix = u"We can walk "_t + text::fromUtf8(std::to_string(round));
        engine.complete(first.request(prefix));
        engine.complete(repeat.request(prefix));
        backend->release.open();
        ASSERT_TRUE(first.ended().wait());
        ASSERT_TRUE(repeat.ended().wait());
        EXPECT_EQ(first.finals().size(), 1u);
        EXPECT_TRUE(repeat.calls().empty());
    }
}

// Main-thread work the test holds until it lets go.
class HeldMainThread : public platform::MainThreadExecutor {
  public:
    Latch entered, release;
    std::atomic<int> runs{0};
    std::atomic<bool> holdNext{true};
    void runAndWait(const std::function<void()>& work) override {
        ++runs;
        if (holdNext.exchange(false)) {
            entered.open();
            release.wait();
        }
        std::thread mainThread(work);
        mainThread.join();
    }
};

// The repeat key names the newest admitted request from its admission on: a text that comes while a
// longer one gathers its values is compared with the longer one, and a request dropped before it
// started is no repeat.
TEST_F(LiveCompletion, TheRepeatKeyNamesTheNewestAdmittedRequest) {
    struct Then {
        Text prefix;
        bool shown;  // gets its final; else dropped as a repeat, without any call
    };
    struct Case {
        const char* name;
        Text meanwhile;  // comes while "We can walkw" gathers its values
        bool meanwhileIsLookahead;
        std::vector<Then> then;  // sent one after the other afterwards
    };
    const Case cases[] = {
        {"the letter taken back",
         u"We can walk"_t,
         false,
         {{u"We can walk"_t, false}, {u"We can walkw"_t, true}, {u"We can walkw"_t, false}}},
        {"a look-ahead", u"We can walkw to"_t, true, {{u"We can walkw"_t, true}, {u"We can walkw"_t, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        for (int i = 0; i < 8; ++i)
            backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the park"_t)});
        auto mainThread = std::make_shared<HeldMainThread>();
        mainThread->holdNext = false;
        CompletionEngine::Services services = quietServices();
        services.mainThread = mainThread;
        CompletionEngine engine(backend, services);
        Recorder first;
        engine.complete(first.request(u"We can walk"_t));
        ASSERT_TRUE(first.ended().wait());
        ASSERT_EQ(first.finals().size(), 1u);

        mainThread->holdNext = true;
        Recorder longer, meanwhile;
        std::thread typing([&] { engine.complete(longer.request(u"We can walkw"_t)); });
        ASSERT_TRUE(mainThread->entered.wait());
        Request request = meanwhile.request(c.meanwhile);
        request.isLookahead = c.meanwhileIsLookahead;
        engine.complete(std::move(request));
        ASSERT_TRUE(meanwhile.ended().wait());
        EXPECT_EQ(meanwhile.finals().size(), 1u);
        mainThread->release.open();
        typing.join();
        // The longer text was superseded before it started: nothing is shown for it.
        ASSERT_TRUE(longer.ended().wait());
        EXPECT_TRUE(longer.calls().empty());

        for (const Then& then : c.then) {
            SCOPED_TRACE(text::toUtf8(then.prefix));
            Recorder recorder;
            engine.complete(recorder.request(then.prefix));
            ASSERT_TRUE(recorder.ended().wait());
            EXPECT_EQ(recorder.finals().size(), then.shown ? 1u : 0u);
            if (!then.shown) {
                EXPECT_TRUE(recorder.calls().empty());
            }
        }
    }
}

TEST_F(LiveCompletion, ACancelWhileTheRequestWaitsForTheMainThreadStopsItBeforeItStarts) {
    for (const bool newerRequest : {false, true}) {
        SCOPED_TRACE(newerRequest ? "a newer request" : "cancel()");
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        auto mainThread = std::make_shared<HeldMainThread>();
        CompletionEngine::Services services = quietServices();
        services.mainThread = mainThread;
        CompletionEngine engine(backend, services);
        Recorder older, newer;
        std::thread typing([&] { engine.complete(older.request(u"We can walk"_t)); });
        ASSERT_TRUE(mainThread->entered.wait());
        if (newerRequest) {
            std::thread second([&] { engine.complete(newer.request(u"We can walk to"_t)); });
            second.join();
            mainThread->release.open();
        } else {
            engine.cancel();
            mainThread->release.open();
        }
        typing.join();
        ASSERT_TRUE(older.ended().wait());
        EXPECT_TRUE(older.calls().empty());
        if (newerRequest) {
            ASSERT_TRUE(newer.ended().wait());
            EXPECT_EQ(newer.finals().size(), 1u);
            for (const auto& call : backend->calls()) EXPECT_TRUE(call.prompt.indexOf(u"We can walk to"_t) >= 0);
        } else {
            EXPECT_TRUE(backend->calls().empty());
        }
        // The stopped request's text, when it comes again, gets its suggestion.
        Recorder again;
        engine.complete(again.request(u"We can walk"_t));
        ASSERT_TRUE(again.ended().wait());
        EXPECT_EQ(again.finals().size(), 1u);
    }
}

TEST_F(LiveCompletion, PromptsAreReadOnTheMainThread) {
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    auto mainThread = std::make_shared<HeldMainThread>();
    mainThread->holdNext = false;
    std::thread::id readOn;
    CompletionEngine::Services services = quietServices();
    services.mainThread = mainThread;
    services.readPrompts = [&] {
        readOn = std::this_thread::get_id();
        return CompletionEngine::ConfiguredPrompts{u"Write plainly."_t, u""_t};
    };
    CompletionEngine engine(backend, services);
    Recorder recorder;
    engine.complete(recorder.request(u"We can walk"_t));
    ASSERT_TRUE(recorder.ended().wait());
    EXPECT_NE(readOn, std::this_thread::get_id());
    EXPECT_EQ(mainThread->runs.load(), 2);  // the prompts, then the word endings
    ASSERT_FALSE(backend->calls().empty());
    EXPECT_GE(backend->calls()[0].prompt.indexOf(u"Write plainly."_t), 0);
}

// ---- The user's prompts, read in the background ----

// Albanian with its "ë" and an emoji; Cyrillic and CJK.
const Text kAlbanianPrompt = u"Shkruaj shkurt e me ngroht\u00EBsi, si n\u00EB bised\u00EB \U0001F600"_t;
const Text kCyrillicCjkPrompt = u"\u041F\u0438\u0448\u0438 \u043A\u043E\u0440\u043E\u0442\u043A\u043E. \u77ED\u304F\u66F8\u3044\u3066"_t;

std::string settingsWithPrompt(const Text& prompt) {
    return SettingsFileFormat::encode({{"jv.userPrompt", prompt}}, {});
}

// The settings store's pause before it looks again at a file being written, held once when asked.
struct HeldSettlePause {
    std::atomic<bool> holdNext{false};
    Latch entered, release;
    void pause() {
        if (!holdNext.exchange(false)) return;
        entered.open();
        release.wait();
    }
};

// A reader of `file` whose every read looks at the file (no interval hides a change).
std::shared_ptr<BackgroundPromptReader> promptReaderOf(const std::filesystem::path& file,
                                                       std::shared_ptr<HeldSettlePause> pause) {
    return std::make_shared<BackgroundPromptReader>([file, pause](std::stop_token) {
        return std::make_shared<AppSettings>(
            std::make_shared<FileSettingsStore>(file, 0ns, [pause] { pause->pause(); }));
    });
}

// Types one keystroke (forced: the same text) and returns the prompt of its first decode; "" when
// the keystroke did not end within the hang guard (`unhold` then lets it go on).
Text typedPrompt(CompletionEngine& engine, testing::FakeCandidateBackend& backend,
                 const std::function<void()>& unhold = [] {}) {
    const size_t before = backend.calls().size();
    Recorder recorder;
    Request request = recorder.request(u"Faleminderit p\u00EBr ndihm\u00EBn, do t\u00EB"_t);
    request.language = u"sq"_t;
    request.force = true;
    std::thread typing([&] { engine.complete(std::move(request)); });
    const bool ended = recorder.ended().wait();
    if (!ended) unhold();
    typing.join();
    const auto calls = backend.calls();
    if (!ended || calls.size() <= before) return Text();
    return calls[before].prompt;
}

// Another program rewrites the settings file one byte at a time while the user types; the store's
// wait for the file holds the reader. Every keystroke goes on at once with the user's prompt as read
// last, never the defaults, and the finished file's prompt comes with the keystrokes after it.
TEST_F(LiveCompletion, ASlowSettingsWriterHoldsNoKeystroke) {
    testing::ScratchFolder folder;
    const std::filesystem::path file = folder / "settings.json";
    testing::writeFile(file, settingsWithPrompt(kAlbanianPrompt));
    auto pause = std::make_shared<HeldSettlePause>();
    auto reader = promptReaderOf(file, pause);
    reader->refresh();
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    auto mainThread = std::make_shared<HeldMainThread>();
    mainThread->holdNext = false;
    CompletionEngine::Services services;
    services.abandonAfter = 30s;
    services.mainThread = mainThread;
    services.promptReader = reader;
    CompletionEngine engine(backend, services);
    int keystrokes = 0;
    const auto type = [&] {
        ++keystrokes;
        return typedPrompt(engine, *backend, [&] { pause->release.open(); });
    };
    EXPECT_GE(type().indexOf(kAlbanianPrompt), 0);

    const std::string next = settingsWithPrompt(kCyrillicCjkPrompt);
    pause->holdNext = true;
    testing::writeFile(file, next.substr(0, 1));
    EXPECT_GE(type().indexOf(kAlbanianPrompt), 0);  // and the reader meets the cut file
    ASSERT_TRUE(pause->entered.wait());
    for (size_t written = 2; written < next.size(); ++written) {
        testing::writeFile(file, next.substr(0, written));
        const Text prompt = type();
        ASSERT_GE(prompt.indexOf(kAlbanianPrompt), 0) << written << " bytes: " << text::toUtf8(prompt);
    }
    testing::writeFile(file, next);
    pause->release.open();
    reader->refresh();
    const Text changed = type();
    EXPECT_GE(changed.indexOf(kCyrillicCjkPrompt), 0) << text::toUtf8(changed);
    // The settings never went to the main thread: it ran the word endings alone, once a keystroke.
    EXPECT_EQ(mainThread->runs.load(), keystrokes);
}

// A settings file cut short when it is first read: the keystroke goes without writing instructions,
// neither the user's (unknown) nor the defaults passed off as theirs; the finished file's prompt
// comes at the next read.
TEST_F(LiveCompletion, ASettingsFileCutAtTheFirstReadGivesNoInstructions) {
    testing::ScratchFolder folder;
    const std::filesystem::path file = folder / "settings.json";
    const std::string whole = settingsWithPrompt(kAlbanianPrompt);
    testing::writeFile(file, whole.substr(0, whole.size() / 2));
    auto reader = promptReaderOf(file, std::make_shared<HeldSettlePause>());
    reader->refresh();
    auto backend = std::make_shared<testing::FakeCandidateBackend>();
    CompletionEngine::Services services;
    services.abandonAfter = 30s;
    services.promptReader = reader;
    CompletionEngine engine(backend, services);
    const Text without = typedPrompt(engine, *backend);
    ASSERT_FALSE(without.isEmpty());
    EXPECT_LT(without.indexOf(u"Shkruaj shkurt"_t), 0) << text::toUtf8(without);
    EXPECT_LT(without.indexOf(DefaultPromptWording::everydayLine()), 0) << text::toUtf8(without);
    EXPECT_LT(without.indexOf(DefaultPromptWording::languageMarker()), 0) << text::toUtf8(without);

    // Saved whole: the keystrokes alone bring the reader to it, within a keystroke or two.
    const std::filesystem::path temporary = folder / "settings.json.new";
    testing::writeFile(temporary, whole);
    std::filesystem::rename(temporary, file);
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    Text with = typedPrompt(engine, *backend);
    while (with.indexOf(kAlbanianPrompt) < 0 && std::chrono::steady_clock::now() < guard) {
        EXPECT_LT(with.indexOf(DefaultPromptWording::everydayLine()), 0) << text::toUtf8(with);
        with = typedPrompt(engine, *backend);
    }
    EXPECT_GE(with.indexOf(kAlbanianPrompt), 0) << text::toUtf8(with);
}

// Given no reader, the engine reads the user's own settings file (in the scratch home) in the
// background; a keystroke or two after it was made, its prompt is the user's.
TEST_F(LiveCompletion, WithoutAReaderTheEngineReadsTheUsersSettingsFile) {
    const std::filesystem::path file = FileSettingsStore::defaultPath();
    ASSERT_FALSE(file.empty());
    std::filesystem::create_directories(file.parent_path());
    testing::writeFile(file, settingsWithPrompt(kAlbanianPrompt));
    {
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        CompletionEngine::Services services;
        services.abandonAfter = 30s;
        CompletionEngine engine(backend, services);
        const auto guard = std::chrono::steady_clock::now() + kHangGuard;
        Text prompt = typedPrompt(engine, *backend);
        while (prompt.indexOf(kAlbanianPrompt) < 0 && std::chrono::steady_clock::now() < guard)
            prompt = typedPrompt(engine, *backend);
        EXPECT_GE(prompt.indexOf(kAlbanianPrompt), 0) << text::toUtf8(prompt);
    }
    std::filesystem::remove(file);
}

// A tag is its language on the live road too: the default writing instructions of a regional tag
// name its language, and its prompt is that of the plain language.
TEST_F(LiveCompletion, ARegionalTagPromptsAsItsLanguage) {
    const Text defaults = CandidateWritingPolicy::defaultPrompt(Text(), u"English"_t);
    const auto promptFor = [&](const Text& language) {
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        CompletionEngine::Services services = quietServices();
        services.readPrompts = [&] { return CompletionEngine::ConfiguredPrompts{defaults, defaults}; };
        CompletionEngine engine(backend, services);
        Recorder recorder;
        Request request = recorder.request(u"Faleminderit p\u00EBr ndihm\u00EBn, do t\u00EB"_t);
        request.language = language;
        engine.complete(std::move(request));
        EXPECT_TRUE(recorder.ended().wait());
        return backend->calls().empty() ? Text() : backend->calls()[0].prompt;
    };
    const Text albanian = promptFor(u"sq"_t);
    EXPECT_GE(albanian.indexOf(u"I usually write in Albanian."_t), 0);
    EXPECT_GE(albanian.indexOf(u"Kosovo Albanian (Gheg)"_t), 0);
    for (const Text& tag : {u"sq-XK"_t, u"sq_AL"_t, u"SQ-al"_t}) {
        SCOPED_TRACE(text::toUtf8(tag));
        const Text prompt = promptFor(tag);
        EXPECT_LT(prompt.indexOf(u"I usually write in English."_t), 0);
        EXPECT_EQ(prompt, albanian);
    }
    const Text russian = promptFor(u"ru"_t);
    EXPECT_GE(russian.indexOf(u"I usually write in Russian."_t), 0);
    EXPECT_EQ(promptFor(u"ru-RU"_t), russian);
}

TEST_F(LiveCompletion, ABackendThatIgnoresCancellationIsAbandonedAtTheBound) {
    for (const bool byCancelAndWait : {true, false}) {
        SCOPED_TRACE(byCancelAndWait ? "cancelAndWait" : "a newer complete");
        auto backend = std::make_shared<HeldBackend>();
        backend->honoursStop = false;
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station today"_t)});
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" the station today"_t)});
        auto clock = std::make_shared<testing::ManualClock>();
        CompletionEngine::Services services = quietServices(2000ms);
        services.clock = clock;
        CompletionEngine engine(backend, services);
        Recorder stuck, next;
        engine.complete(stuck.request(u"We can walk"_t));
        ASSERT_TRUE(backend->decoding.wait());
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            if (byCancelAndWait)
                engine.cancelAndWait();
            else
                engine.complete(next.request(u"We can walk to"_t));
            returned = true;
        });
        const auto guard = std::chrono::steady_clock::now() + kHangGuard;
        while (clock->waitsStarted() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
        clock->advance(1999ms);
        EXPECT_FALSE(returned.load());  // the bound is the whole 2000 ms
        clock->advance(1ms);
        caller.join();
        if (!byCancelAndWait) {
            ASSERT_TRUE(next.ended().wait());
            EXPECT_EQ(next.finals().size(), 1u);
        }
        EXPECT_FALSE(stuck.ended().isOpen());  // still decoding, abandoned
        backend->release.open();
        ASSERT_TRUE(stuck.ended().wait());
        EXPECT_TRUE(stuck.calls().empty());  // the abandoned task delivered nothing
    }
}

// A clock that stands still and records the deadlines waited for; a wait returns at once.
class StillClock : public DeadlineClock {
  public:
    Instant now() const override { return Instant{} + 1h; }
    bool waitUntil(std::condition_variable_any&, std::unique_lock<std::mutex>&, std::stop_token, Instant deadline,
                   const std::function<bool()>& done) const override {
        std::lock_guard hold(lock_);
        deadlines_.push_back(deadline);
        return done();
    }
    std::vector<Instant> deadlines() const {
        std::lock_guard hold(lock_);
        return deadlines_;
    }

  private:
    mutable std::mutex lock_;
    mutable std::vector<Instant> deadlines_;
};

TEST_F(LiveCompletion, TheWaitForACancelledTaskIsBoundedByTheDeadline) {
    auto backend = std::make_shared<HeldBackend>();
    backend->honoursStop = false;
    auto clock = std::make_shared<StillClock>();
    CompletionEngine::Services services = quietServices(2000ms);
    services.clock = clock;
    CompletionEngine engine(backend, services);
    Recorder stuck;
    engine.complete(stuck.request(u"We can walk"_t));
    ASSERT_TRUE(backend->decoding.wait());
    engine.cancelAndWait();
    EXPECT_EQ(clock->deadlines(), std::vector<DeadlineClock::Instant>{clock->now() + 2000ms});
    backend->release.open();
    ASSERT_TRUE(stuck.ended().wait());
    EXPECT_TRUE(stuck.calls().empty());
}

TEST_F(LiveCompletion, AReleasedEngineLetsItsTaskFinish) {
    auto backend = std::make_shared<HeldBackend>();
    backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station today"_t)});
    Recorder recorder;
    {
        CompletionEngine engine(backend, quietServices());
        Request request = recorder.request(u"We can walk"_t);
        request.maxWords = 4;
        engine.complete(std::move(request));
        ASSERT_TRUE(backend->decoding.wait());
    }
    EXPECT_FALSE(backend->stopSeen.isOpen());
    backend->release.open();
    ASSERT_TRUE(recorder.ended().wait());
    EXPECT_EQ(recorder.finals().size(), 1u);
}

// A clock whose waits give up at once (every cancelled task is abandoned) until the test makes it
// patient; then a wait lasts until what it waits for has happened (a hang guard bounds it). It
// counts the waits begun, so a test sees whether a caller waited at all.
class SwitchClock : public DeadlineClock {
  public:
    std::atomic<bool> patient{false};
    Instant now() const override { return Instant{} + 1h; }
    bool waitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, Instant, const std::function<bool()>& done) const override {
        ++waits_;
        if (!patient.load()) return done();
        return wake.wait_for(lock, stop, kHangGuard, done);
    }
    int waits() const { return waits_.load(); }

  private:
    mutable std::atomic<int> waits_{0};
};

// Decodes that ignore their stop token and never end until the test lets them: all of them, or
// one at a time.
class NeverEndingBackend : public testing::FakeCandidateBackend {
  public:
    void letAllEnd() { permit(kAll); }
    void letOneEnd() { permit(1); }
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               std::stop_token) override {
        return decode();
    }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               const CandidateProgress&, std::stop_token) override {
        return decode();
    }

  private:
    std::vector<InferenceCandidate> decode() {
        ++started;
        const int now = ++running;
        int most = mostRunning.load();
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
        {
            std::unique_lock hold(permitsLock_);
            permitted_.wait_for(hold, kHangGuard, [&] { return permits_ > 0; });
            if (permits_ > 0 && permits_ != kAll) --permits_;
        }
        --running;
        ++ended;
        return {liveCandidate(u" to the station"_t)};
    }

    void permit(int count) {
        {
            std::lock_guard hold(permitsLock_);
            permits_ = count == kAll ? kAll : permits_ + count;
        }
        permitted_.notify_all();
    }

    static constexpr int kAll = std::numeric_limits<int>::max();
    std::mutex permitsLock_;
    std::condition_variable_any permitted_;
    int permits_ = 0;  // decodes that may still end; kAll: every one; guarded by permitsLock_
};

TEST_F(LiveCompletion, AtMostFourCancelledTasksRunAndPastThatRequestsAreDroppedWithOneLogLine) {
    auto backend = std::make_shared<NeverEndingBackend>();
    auto clock = std::make_shared<SwitchClock>();
    auto mainThread = std::make_shared<HeldMainThread>();
    mainThread->holdNext = false;
    CompletionEngine::Services services = quietServices(2000ms);
    services.clock = clock;
    services.mainThread = mainThread;
    CompletionEngine engine(backend, services);
    platform::CapturedSystemLog log;
    constexpr int kRequests = 12;
    std::vector<std::unique_ptr<Recorder>> recorders;
    auto prefixOf = [](int i) { return u"We can walk "_t + text::fromUtf8(std::to_string(i)); };
    int admitted = 0;
    std::vector<int> waitsBegun;  // by each request's `complete`
    for (int i = 0; i < kRequests; ++i) {
        recorders.push_back(std::make_unique<Recorder>());
        const int waitsBefore = clock->waits();
        engine.complete(recorders.back()->request(prefixOf(i)));
        waitsBegun.push_back(clock->waits() - waitsBefore);
        // A dropped request has let go of its callbacks when `complete` returns; an admitted one
        // holds them in its decode, which the test lets start before the next request cancels it.
        if (recorders.back()->ended().isOpen()) continue;
        ++admitted;
        const auto guard = std::chrono::steady_clock::now() + kHangGuard;
        while (backend->started.load() < admitted && std::chrono::steady_clock::now() < guard)
            std::this_thread::yield();
    }
    // The first four reach the model, each abandoned by the next; the rest find no room.
    EXPECT_EQ(admitted, 4);
    EXPECT_EQ(backend->started.load(), 4);
    EXPECT_EQ(backend->mostRunning.load(), 4);
    std::vector<std::string> dropLines;
    for (const std::string& line : log.lines())
        if (line.rfind("[JV][Engine] requests dropped: ", 0) == 0) dropLines.push_back(line);
    EXPECT_EQ(dropLines.size(), 1u);
    for (int i = 4; i < kRequests; ++i) EXPECT_TRUE(recorders[i]->calls().empty()) << i;
    // The first drop waited for the request before it and for room; while drops go on, the later
    // requests are dropped at once, without a wait.
    EXPECT_EQ(waitsBegun[4], 2);
    for (int i = 5; i < kRequests; ++i) EXPECT_EQ(waitsBegun[static_cast<size_t>(i)], 0) << i;
    // Only the admitted requests gathered their values on the main thread.
    EXPECT_EQ(mainThread->runs.load(), 2 * admitted);

    // Once the backend lets go, the abandoned tasks end silently and there is room again; the last
    // dropped text is no repeat.
    backend->letAllEnd();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(recorders[i]->ended().wait());
    clock->patient = true;
    Recorder after;
    engine.complete(after.request(prefixOf(kRequests - 1)));
    ASSERT_TRUE(after.ended().wait());
    EXPECT_EQ(after.finals().size(), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(recorders[i]->calls().empty()) << i;
}

// A request that finds 4 cancelled tasks still running waits for one of them to end, and starts
// once one has; also after a run of drops, which ends once a task ends.
TEST_F(LiveCompletion, ARequestWaitingForRoomStartsOnceACancelledTaskEnds) {
    auto backend = std::make_shared<NeverEndingBackend>();
    auto clock = std::make_shared<SwitchClock>();
    CompletionEngine::Services services = quietServices(2000ms);
    services.clock = clock;
    CompletionEngine engine(backend, services);
    std::vector<std::unique_ptr<Recorder>> abandoned;
    auto startAbandoned = [&](const Text& prefix) {
        abandoned.push_back(std::make_unique<Recorder>());
        const int before = backend->started.load();
        engine.complete(abandoned.back()->request(prefix));
        const auto guard = std::chrono::steady_clock::now() + kHangGuard;
        while (backend->started.load() == before && std::chrono::steady_clock::now() < guard)
            std::this_thread::yield();
    };
    for (int i = 0; i < 4; ++i) startAbandoned(u"We can walk "_t + text::fromUtf8(std::to_string(i)));
    ASSERT_EQ(backend->started.load(), 4);
    engine.cancel();  // the fourth is cancelled too: four cancelled tasks run, none is in flight

    // A run of drops: the first finds no room within the bound (this clock's waits give up at once),
    // the next is dropped at once.
    for (const bool first : {true, false}) {
        Recorder dropped;
        const int waitsBefore = clock->waits();
        engine.complete(dropped.request(u"We can walk to"_t));
        EXPECT_TRUE(dropped.ended().isOpen());
        EXPECT_TRUE(dropped.calls().empty());
        EXPECT_EQ(clock->waits() - waitsBefore, first ? 1 : 0);
    }
    // One task ends: the same text (no repeat, since it was dropped) starts again.
    backend->letOneEnd();
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < guard) {
        abandoned.push_back(std::make_unique<Recorder>());
        engine.complete(abandoned.back()->request(u"We can walk to"_t));
        // Started: its decode holds the callbacks. Dropped: they are gone already.
        if (!abandoned.back()->ended().isOpen()) break;
        std::this_thread::yield();
    }
    while (backend->started.load() < 5 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    ASSERT_EQ(backend->started.load(), 5);
    engine.cancel();  // four cancelled tasks run again

    // The run of drops is over: a request waits for room again, and starts once one task ends.
    clock->patient = true;
    const int waitsBefore = clock->waits();
    Recorder waiting;
    std::atomic<bool> returned{false};
    std::thread typing([&] {
        engine.complete(waiting.request(u"We can walk to the"_t));
        returned = true;
    });
    while (clock->waits() == waitsBefore && !returned.load() && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    const bool waited = clock->waits() > waitsBefore;
    backend->letOneEnd();  // one of the four ends while the request waits
    typing.join();
    EXPECT_TRUE(waited) << "the request did not wait for room";
    // It starts: its decode reaches the model.
    while (backend->started.load() < 6 && !waiting.ended().isOpen() &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    EXPECT_EQ(backend->started.load(), 6);
    backend->letAllEnd();
    ASSERT_TRUE(waiting.ended().wait());
    EXPECT_EQ(waiting.finals().size(), 1u);
    for (const auto& recorder : abandoned) {
        ASSERT_TRUE(recorder->ended().wait());
        EXPECT_TRUE(recorder->calls().empty());
    }
}

// A clock that moves only when a wait reaches its deadline: a wait for what is not done jumps the
// clock to the deadline and gives up, so the clock tells how long a caller waited in all. When
// patient, a wait lasts until what it waits for has happened (a hang guard bounds it). A test may
// run something at the start of the next wait, while the caller waits with its lock let go.
class JumpClock : public DeadlineClock {
  public:
    std::atomic<bool> patient{false};
    Instant now() const override {
        std::lock_guard hold(lock_);
        return now_;
    }
    bool waitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, Instant deadline, const std::function<bool()>& done) const override {
        ++waits_;
        std::function<void()> meanwhile;
        {
            std::lock_guard hold(lock_);
            meanwhile.swap(atNextWait_);
        }
        if (meanwhile) {
            // As a real wait does, the waiter lets go of its lock while others act.
            lock.unlock();
            meanwhile();
            lock.lock();
        }
        if (patient.load()) return wake.wait_for(lock, stop, kHangGuard, done);
        if (done()) return true;
        std::lock_guard hold(lock_);
        now_ = std::max(now_, deadline);
        return false;
    }
    void atNextWait(std::function<void()> meanwhile) {
        std::lock_guard hold(lock_);
        atNextWait_ = std::move(meanwhile);
    }
    int waits() const { return waits_.load(); }

  private:
    mutable std::mutex lock_;
    mutable Instant now_{};
    mutable std::function<void()> atNextWait_;
    mutable std::atomic<int> waits_{0};
};

// An engine on a jump clock with a bound of 300 ms, whose backend never ends a decode until told,
// and four requests in its decodes: each but the last cancelled by the next.
struct FourStuckRequests {
    explicit FourStuckRequests(const Text& prefix) {
        services.clock = clock;
        engine = std::make_unique<CompletionEngine>(backend, services);
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(std::make_unique<Recorder>());
            const int before = backend->started.load();
            engine->complete(stuck.back()->request(prefix + text::fromUtf8(std::to_string(i))));
            const auto guard = std::chrono::steady_clock::now() + kHangGuard;
            while (backend->started.load() == before && std::chrono::steady_clock::now() < guard)
                std::this_thread::yield();
        }
    }
    std::shared_ptr<NeverEndingBackend> backend = std::make_shared<NeverEndingBackend>();
    std::shared_ptr<JumpClock> clock = std::make_shared<JumpClock>();
    CompletionEngine::Services services = quietServices(300ms);
    std::unique_ptr<CompletionEngine> engine;
    std::vector<std::unique_ptr<Recorder>> stuck;
};

// The wait for the request before and the wait for room share one bound: the first drop holds the
// keystroke for the bound, not twice as long.
TEST_F(LiveCompletion, TheFirstDropWaitsOneBoundInAll) {
    FourStuckRequests setup(u"Добрый день "_t);
    auto& [backend, clock, services, engine, stuck] = setup;
    ASSERT_EQ(backend->started.load(), 4);
    // The fifth cancels the fourth, waits for it and then for room: four cancelled tasks run.
    Recorder dropped;
    const int waitsBefore = clock->waits();
    const DeadlineClock::Instant before = clock->now();
    engine->complete(dropped.request(u"Добрый день, друг"_t));
    EXPECT_EQ(clock->waits() - waitsBefore, 2);
    EXPECT_EQ(clock->now() - before, std::chrono::nanoseconds(300ms));
    EXPECT_TRUE(dropped.ended().isOpen());
    EXPECT_TRUE(dropped.calls().empty());
    backend->letAllEnd();
    for (const auto& recorder : stuck) ASSERT_TRUE(recorder->ended().wait());
}

// A request cancelled while it waits for the request before it is not started, and does not look
// for room: it starts no run of drops, so the next keystroke still waits for room and gets a final.
TEST_F(LiveCompletion, ARequestCancelledWhileItWaitsStartsNoRunOfDrops) {
    FourStuckRequests setup(u"Mirëdita "_t);
    auto& [backend, clock, services, engine, stuck] = setup;
    ASSERT_EQ(backend->started.load(), 4);
    platform::CapturedSystemLog log;
    Recorder superseded;
    clock->atNextWait([&setup] { setup.engine->cancel(); });  // while it waits for the fourth to end
    engine->complete(superseded.request(u"Mirëdita, si je"_t));
    EXPECT_TRUE(superseded.ended().isOpen());
    EXPECT_TRUE(superseded.calls().empty());
    for (const std::string& line : log.lines())
        EXPECT_NE(line.rfind("[JV][Engine] requests dropped: ", 0), 0u) << line;

    // The next keystroke waits for room; one task ends meanwhile, and it starts.
    clock->patient = true;
    clock->atNextWait([&setup] { setup.backend->letOneEnd(); });
    Recorder next;
    const int waitsBefore = clock->waits();
    engine->complete(next.request(u"Mirëdita, si je ti"_t));
    EXPECT_EQ(clock->waits() - waitsBefore, 1) << "dropped at once, without a wait";
    backend->letAllEnd();
    ASSERT_TRUE(next.ended().wait());
    EXPECT_EQ(next.finals().size(), 1u);
    for (const auto& recorder : stuck) ASSERT_TRUE(recorder->ended().wait());
}

// Set on the threads a backend reports its progress on.
thread_local bool onReportingThread = false;

// Reports a decode's progress from a thread of its own, as a backend's own context may.
class ProgressOnItsOwnThreadBackend : public testing::FakeCandidateBackend {
  public:
    using FakeCandidateBackend::candidates;
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               const CandidateProgress& onProgress,
                                               std::stop_token stop) override {
        const CandidateProgress elsewhere = [&](const std::vector<InferenceCandidate>& soFar) {
            std::thread reporter([&] {
                onReportingThread = true;
                onProgress(soFar);
            });
            reporter.join();
        };
        return FakeCandidateBackend::candidates(prompt, maxTokens, maxWords, partial, suffixes, stops, limit,
                                                elsewhere, stop);
    }
};

// A callback may call the engine: it never waits for the request whose callback it is inside. The
// clock never moves, so a wait for that request would never end.
TEST_F(LiveCompletion, ACallbackThatCallsTheEngineDoesNotDeadlock) {
    struct Case {
        const char* name;
        bool fromFinal;
        std::function<void(CompletionEngine&, Recorder&)> call;
        bool progressOnItsOwnThread = false;  // the backend reports progress from a thread of its own
    };
    const Case cases[] = {
        {"cancel from the final", true, [](CompletionEngine& e, Recorder&) { e.cancel(); }},
        {"cancelAndWait from the final", true, [](CompletionEngine& e, Recorder&) { e.cancelAndWait(); }},
        {"complete from the final", true,
         [](CompletionEngine& e, Recorder& next) { e.complete(next.request(u"We can walk to the"_t)); }},
        {"complete from an intermediate", false,
         [](CompletionEngine& e, Recorder& next) { e.complete(next.request(u"We can walk to the"_t)); }},
        {"cancelAndWait from an intermediate", false,
         [](CompletionEngine& e, Recorder&) { e.cancelAndWait(); }},
        {"complete from progress reported on the backend's own thread", false,
         [](CompletionEngine& e, Recorder& next) { e.complete(next.request(u"We can walk to the"_t)); },
         true},
        {"cancelAndWait from progress reported on the backend's own thread", false,
         [](CompletionEngine& e, Recorder&) { e.cancelAndWait(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<testing::FakeCandidateBackend> backend;
        if (c.progressOnItsOwnThread)
            backend = std::make_shared<ProgressOnItsOwnThreadBackend>();
        else
            backend = std::make_shared<testing::FakeCandidateBackend>();
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station today"_t)});
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" station today"_t)});
        auto clock = std::make_shared<testing::ManualClock>();
        CompletionEngine::Services services = quietServices(2000ms);
        services.clock = clock;
        CompletionEngine engine(backend, services);
        Recorder next;
        Latch called;
        std::atomic<bool> once{false};
        std::atomic<bool> calledOnReportingThread{false};
        Request request;
        request.prefix = u"We can walk"_t;
        request.language = u"en"_t;
        request.onToken = [&](const Text&, bool isFinal) {
            if (isFinal != c.fromFinal || once.exchange(true)) return;
            calledOnReportingThread = onReportingThread;
            c.call(engine, next);
            called.open();
        };
        engine.complete(std::move(request));
        const bool returned = called.wait();
        // A call that wrongly waits is let go, so that the failure is reported and the test ends.
        if (!returned) clock->advance(2000ms);
        ASSERT_TRUE(called.wait());
        EXPECT_TRUE(returned) << "the callback's call into the engine did not return";
        EXPECT_EQ(calledOnReportingThread.load(), c.progressOnItsOwnThread);
        if (std::string(c.name).rfind("complete", 0) == 0) {
            ASSERT_TRUE(next.ended().wait());
            EXPECT_EQ(next.finals().size(), 1u);
        }
        engine.cancelAndWait();
    }
}

// Two requests inside their callbacks at once, each calling the engine: neither waits for the
// other's callback, which waits for it in turn. A deadlock is reported, not waited out: what the
// stuck threads use is then left allocated.
TEST_F(LiveCompletion, TwoCallbacksCallingTheEngineAtOnceDoNotDeadlock) {
    struct Shared {
        std::shared_ptr<testing::FakeCandidateBackend> backend =
            std::make_shared<testing::FakeCandidateBackend>();
        CompletionEngine engine{backend, quietServices(2000ms)};
        Latch insideSecond, firstDone, secondDone;
        Recorder afterFirst, afterSecond;
    };
    auto* shared = new Shared;
    Shared& s = *shared;
    // Opens `ended` once the request's task has let go of its callback.
    const auto request = [](const Text& prefix, const std::shared_ptr<Latch>& ended,
                            std::function<void()> onFinal) {
        Request r;
        r.prefix = prefix;
        r.language = u"sq"_t;
        std::shared_ptr<void> sentinel(nullptr, [ended](void*) { ended->open(); });
        r.onToken = [sentinel, onFinal = std::move(onFinal)](const Text&, bool isFinal) {
            if (isFinal) onFinal();
        };
        return r;
    };
    const auto firstEnded = std::make_shared<Latch>(), secondEnded = std::make_shared<Latch>();
    // The second request's final comes while the first's final runs: both call the engine at once.
    s.engine.complete(request(u"Mirëdita, si"_t, firstEnded, [&s, request, secondEnded] {
        s.engine.complete(request(u"Mirëdita, si je"_t, secondEnded, [&s] {
            s.insideSecond.open();
            s.engine.complete(s.afterSecond.request(u"Mirëdita, si je ti"_t));
            s.secondDone.open();
        }));
        if (!s.insideSecond.wait()) return;
        s.engine.complete(s.afterFirst.request(u"Mirëdita, si je sot"_t));
        s.firstDone.open();
    }));
    const bool returned = s.firstDone.wait() && s.secondDone.wait();
    ASSERT_TRUE(returned) << "two callbacks calling the engine deadlocked";
    ASSERT_TRUE(firstEnded->wait());
    ASSERT_TRUE(secondEnded->wait());
    ASSERT_TRUE(s.afterFirst.ended().wait());
    ASSERT_TRUE(s.afterSecond.ended().wait());
    delete shared;
}

// ---- The delivery gate ----

TEST(LiveRequestGate, OneFinalItsAlternativesAndNothingAfterACancel) {
    struct Case {
        const char* name;
        std::function<void(live::RequestGate&)> run;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"intermediate, final, alternatives",
         [](live::RequestGate& g) {
             g.intermediate(u"a"_t);
             g.final(u"ab"_t, std::vector<Text>{u"x"_t});
         },
         {"a", "ab!", "ab+x"}},
        {"a second final and anything after the first are dropped",
         [](live::RequestGate& g) {
             g.final(u"ab"_t);
             g.final(u"abc"_t, std::vector<Text>{u"x"_t});
             g.intermediate(u"abcd"_t);
         },
         {"ab!"}},
        {"nothing after a cancel",
         [](live::RequestGate& g) {
             g.intermediate(u"a"_t);
             g.cancel();
             g.intermediate(u"ab"_t);
             g.final(u"ab"_t, std::vector<Text>{u"x"_t});
         },
         {"a"}},
        {"the sink delivers a final once",
         [](live::RequestGate& g) {
             auto sink = g.sink();
             sink(u"a"_t, false);
             sink(u"ab"_t, true);
             sink(u"abc"_t, true);
         },
         {"a", "ab!"}},
        {"released callbacks are not called",
         [](live::RequestGate& g) {
             g.release();
             g.final(u"ab"_t);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        live::RequestGate gate(
            [&](const Text& t, bool isFinal) { seen.push_back(text::toUtf8(t) + (isFinal ? "!" : "")); },
            [&](const Text& primary, const std::vector<Text>& alternatives) {
                seen.push_back(text::toUtf8(primary) + "+" + text::toUtf8(text::join(alternatives, u","_t)));
            });
        c.run(gate);
        EXPECT_EQ(seen, c.seen);
    }
}

// Every text leaves as it may be shown after the typed text: no blank after typed whitespace, no
// closing mark alone after it, nothing a screen would act on, no alternative twice or equal to the
// final.
TEST(LiveRequestGate, TextsLeaveAsShownAfterTheTypedText) {
    struct Case {
        const char* name;
        Text typed;
        std::function<void(live::RequestGate&)> run;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"no blank after a typed line feed",
         u"Dear Sam,\n"_t,
         [](live::RequestGate& g) {
             g.intermediate(u" I"_t);
             g.final(u" I will"_t, std::vector<Text>{u" I will go"_t, u" we can"_t});
         },
         {"I", "I will!", "I will+I will go,we can"}},
        {"a blank after a comma stays",
         u"Dear Sam,"_t,
         [](live::RequestGate& g) {
             g.intermediate(u" I"_t);
             g.final(u" I will"_t, std::vector<Text>{u" I will go"_t});
         },
         {" I", " I will!", " I will+ I will go"}},
        {"a closing mark after a typed blank",
         u"I will see you tomorrow "_t,
         [](live::RequestGate& g) {
             g.intermediate(u", so"_t);
             g.final(u", so we"_t, std::vector<Text>{u"at noon"_t, u". See you"_t});
         },
         {"!", "+at noon"}},
        {"controls and bidi controls",
         u"We can "_t,
         [](live::RequestGate& g) {
             g.intermediate(u"go \u001B[31m"_t);
             g.intermediate(u"go"_t);
             g.final(u"go \u2066home"_t,
                     std::vector<Text>{u"go \u202Ehome"_t, u"go home\u0085"_t, u"go home"_t});
         },
         {"go", "!", "+go home"}},
        {"alternatives equal to the final or to each other",
         u"Shihemi,\n"_t,
         [](live::RequestGate& g) {
             g.final(u"do t\u00EB vij"_t,
                     std::vector<Text>{u" do t\u00EB vij"_t, u"nes\u00EBr"_t, u"nese\u0308r"_t, u"sot"_t});
         },
         {"do t\xC3\xAB vij!", "do t\xC3\xAB vij+nes\xC3\xABr,sot"}},
        {"alternatives alike to the eye",
         u"I will see you tomorrow"_t,
         [](live::RequestGate& g) {
             g.final(u" at noon today"_t, std::vector<Text>{u" at  noon today"_t, u" at\u00A0noon today"_t,
                                                            u" at noon, today"_t, u" at noon,\ttoday"_t});
         },
         {" at noon today!", " at noon today+ at noon, today"}},
        {"an invisible mark and a lone closing quote after a typed blank",
         u"I will see you tomorrow "_t,
         [](live::RequestGate& g) {
             g.intermediate(u"\u200E, so"_t);
             g.final(u"\u200E at noon"_t, std::vector<Text>{u"\u2019 and then"_t, u"\u2060 or later"_t});
         },
         {"at noon!", "at noon+or later"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        live::RequestGate gate(
            [&](const Text& t, bool isFinal) { seen.push_back(text::toUtf8(t) + (isFinal ? "!" : "")); },
            [&](const Text& primary, const std::vector<Text>& alternatives) {
                seen.push_back(text::toUtf8(primary) + "+" + text::toUtf8(text::join(alternatives, u","_t)));
            },
            c.typed);
        c.run(gate);
        EXPECT_EQ(seen, c.seen);
    }
}

// Whichever thread delivers a callback is marked inside it while it runs, and only that thread.
TEST(LiveRequestGate, TheThreadRunningACallbackIsMarkedInsideIt) {
    std::vector<bool> inside;
    live::RequestGate* self = nullptr;
    live::RequestGate gate(
        [&](const Text&, bool) { inside.push_back(self->insideCallback()); },
        [&](const Text&, const std::vector<Text>&) { inside.push_back(self->insideCallback()); });
    self = &gate;
    std::thread deliverer([&] {
        gate.intermediate(u"a"_t);
        gate.final(u"ab"_t, std::vector<Text>{u"x"_t});
    });
    deliverer.join();
    EXPECT_EQ(inside, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(gate.insideCallback());
}

TEST(LiveRequestGate, ACancelWaitsForACallbackInProgressAndMayComeFromIt) {
    Latch inCallback, letGo;
    std::vector<std::string> seen;
    live::RequestGate* self = nullptr;
    live::RequestGate gate(
        [&](const Text& t, bool isFinal) {
            seen.push_back(text::toUtf8(t));
            if (!isFinal) return;
            inCallback.open();
            letGo.wait();
            self->cancel();  // from inside its own callback: no deadlock
        },
        nullptr);
    self = &gate;
    std::thread task([&] { gate.final(u"done"_t); });
    ASSERT_TRUE(inCallback.wait());
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        gate.cancel();
        cancelled = true;
    });
    EXPECT_FALSE(cancelled.load());  // held while the callback runs
    letGo.open();
    canceller.join();
    task.join();
    gate.intermediate(u"late"_t);
    EXPECT_EQ(seen, std::vector<std::string>{"done"});
}

// ---- Hostile backends and inputs ----

class ThrowingBackend : public CandidateInferenceBackend {
  public:
    bool throwIdentity = false;
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
        throw std::runtime_error("no stream");
    }
    Text modelIdentifier() override {
        if (throwIdentity) throw std::runtime_error("no identity");
        return Text();
    }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&, const std::vector<Text>&,
                                               const std::vector<Text>&, int64_t, std::stop_token) override {
        throw 42;  // not even an exception type
    }
};

TEST_F(LiveCompletion, ThrowingBackendsEndTheRequestWithoutAFinal) {
    for (const bool throwIdentity : {false, true}) {
        auto backend = std::make_shared<ThrowingBackend>();
        backend->throwIdentity = throwIdentity;
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        engine.complete(recorder.request(u"We can walk"_t));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_TRUE(recorder.calls().empty());
    }
    // The stream fails after the search failed: still no final.
    CompletionEngine engine(std::make_shared<ThrowingBackend>(), quietServices());
    Recorder recorder;
    engine.complete(recorder.request(u"We can walk"_t));
    ASSERT_TRUE(recorder.ended().wait());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(LiveCompletion, HugePrefixesAndOddBudgetsGetOneFinal) {
    struct Case {
        const char* name;
        Text prefix;
        int64_t maxTokens, maxWords;
    };
    Text huge;
    while (huge.length() < 64 * 1024) huge.append(u"We can walk to the old station and back. "_t);
    const Case cases[] = {
        {"64 KB prefix", huge, 32, 0},
        {"no tokens", u"We can walk"_t, 0, 0},
        {"negative budgets", u"We can walk"_t, -5, -3},
        {"the largest budgets", u"We can walk"_t, INT64_MAX, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<testing::FakeCandidateBackend>();
        backend->answer(std::vector<InferenceCandidate>{liveCandidate(u" to the station"_t)});
        CompletionEngine engine(backend, quietServices());
        Recorder recorder;
        Request request = recorder.request(c.prefix);
        request.maxTokens = c.maxTokens;
        request.maxWords = c.maxWords;
        engine.complete(std::move(request));
        ASSERT_TRUE(recorder.ended().wait());
        EXPECT_EQ(recorder.finals().size(), 1u);
    }
}

// ---- The callback contract under load ----

// An instant backend that answers, fails or streams at random.
class RandomBackend : public ProgressiveCandidateInferenceBackend {
  public:
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
        return TextStream::of({u" and"_t, u" back"_t});
    }
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               std::stop_token stop) override {
        if (stop.stop_requested()) throw BackendCancelled();
        if (prompt.length() % 7 == 0) throw BackendError("random failure");
        return {liveCandidate(u" to the station today"_t, 0.6), liveCandidate(u" to the park"_t, 0.3)};
    }
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               const CandidateProgress& onProgress, std::stop_token stop) override {
        auto result = candidates(prompt, maxTokens, maxWords, partial, suffixes, stops, limit, stop);
        onProgress(result);
        return result;
    }
};

TEST_F(LiveCompletion, TenThousandRequestsFromTwoThreadsKeepTheContract) {
    constexpr int kRequests = 10'000;
    auto backend = std::make_shared<RandomBackend>();
    CompletionEngine engine(backend, quietServices());

    // Every complete and cancel takes a ticket before it starts and publishes it once it returned.
    std::atomic<uint64_t> tickets{0};
    std::atomic<uint64_t> finishedTicket{0};
    auto finishTicket = [&](uint64_t ticket) {
        uint64_t seen = finishedTicket.load();
        while (seen < ticket && !finishedTicket.compare_exchange_weak(seen, ticket)) {
        }
    };
    struct Record {
        std::atomic<int> finals{0}, alternatives{0}, afterFinal{0}, late{0};
        std::atomic<uint64_t> admittedBy{UINT64_MAX};  // the last ticket taken once its complete returned
    };
    std::vector<Record> records(kRequests);
    std::atomic<int> live{0};
    struct Alive {
        std::atomic<int>& count;
        explicit Alive(std::atomic<int>& c) : count(c) { ++count; }
        ~Alive() { --count; }
    };

    auto type = [&](int first, unsigned seed) {
        std::mt19937 random(seed);
        for (int i = first; i < kRequests; i += 2) {
            Record& record = records[static_cast<size_t>(i)];
            Request request;
            request.prefix = text::fromUtf8("We can walk " + std::to_string(i));
            request.language = u"en"_t;
            request.maxWords = 1;
            auto alive = std::make_shared<Alive>(live);
            request.onToken = [&record, &finishedTicket, alive](const Text&, bool isFinal) {
                if (record.finals.load() > 0) ++record.afterFinal;
                if (!isFinal) return;
                ++record.finals;
                // A complete or cancel that started after this request's complete returned, and
                // has itself returned, cancelled this request: no final may start after it.
                if (finishedTicket.load() > record.admittedBy.load()) ++record.late;
            };
            request.onAlternatives = [&record, alive](const Text&, const std::vector<Text>&) {
                if (record.finals.load() != 1) ++record.afterFinal;
                ++record.alternatives;
            };
            const uint64_t ticket = ++tickets;
            engine.complete(std::move(request));
            record.admittedBy = tickets.load();
            finishTicket(ticket);
            const auto roll = random() % 10;
            if (roll == 0 || roll == 1) {
                const uint64_t cancelTicket = ++tickets;
                if (roll == 0)
                    engine.cancel();
                else
                    engine.cancelAndWait();
                finishTicket(cancelTicket);
            }
        }
    };
    std::thread a(type, 0, 1u), b(type, 1, 2u);
    a.join();
    b.join();
    // Each request of the burst may have been cancelled by the next before it was served (a busy
    // machine); one that nothing follows is delivered.
    Latch lastDelivered;
    Request last;
    last.prefix = u"We can walk home"_t;
    last.language = u"en"_t;
    last.maxWords = 1;
    last.onToken = [&lastDelivered](const Text&, bool isFinal) {
        if (isFinal) lastDelivered.open();
    };
    engine.complete(std::move(last));
    EXPECT_TRUE(lastDelivered.wait());
    engine.cancelAndWait();
    // Every task lets go of its callbacks when it ends.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (live.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(live.load(), 0);

    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const Record& record = records[static_cast<size_t>(i)];
        ASSERT_LE(record.finals.load(), 1);
        ASSERT_LE(record.alternatives.load(), 1);
        ASSERT_EQ(record.afterFinal.load(), 0);
        ASSERT_LE(record.alternatives.load(), record.finals.load());
        ASSERT_EQ(record.late.load(), 0);
    }
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
