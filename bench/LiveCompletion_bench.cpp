// The live-typing engine on a typing trace. (1) Host-side time from `complete` to the final
// suggestion per keystroke against a backend that answers at once, and the time the `complete`
// call itself takes, beside the ranking of the same candidates alone. (2) The share of backend calls that the debounce and the repeat test save when
// a front end sends every keystroke twice (text change and caret move) at typing pace. (3) How long
// `complete` and `cancelAndWait` keep their caller after cancelling a request whose backend ignores
// cancellation, beside one that honours it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallTimes.h"
#include "engine/CompletionEngine.h"
#include "platform/Environment.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen {
namespace {

using FinishReason = InferenceCandidate::FinishReason;
using Request = CompletionEngine::Request;
using namespace std::chrono_literals;

constexpr const char* kTrace = "We can walk along the river to the old station before dinner";

std::vector<Text> keystrokes() {
    std::vector<Text> prefixes;
    const std::string trace = kTrace;
    for (size_t i = 1; i <= trace.size(); ++i) prefixes.push_back(text::fromUtf8(trace.substr(0, i)));
    return prefixes;
}

std::vector<InferenceCandidate> answer() {
    return {
        {u" to the station today"_t, -3.1, 5, 0.41, FinishReason::stopSequence, 0.41},
        {u" and back again"_t, -4.0, 4, 0.22, FinishReason::wordLimit, 0.41},
        {u" with the others"_t, -3.6, 4, 0.2, FinishReason::phraseBoundary, 0.41},
    };
}

// Answers at once, counting its decodes; optionally holds each decode until released, with or
// without regard for the stop token.
class BenchBackend : public CandidateInferenceBackend {
  public:
    std::atomic<int64_t> decodes{0};
    bool holds = false;
    bool honoursStop = true;

    // Lets every decode held so far go on.
    void release() {
        {
            std::lock_guard hold(lock_);
            ++releases_;
        }
        wake_.notify_all();
    }

    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&, const std::vector<Text>&,
                                               const std::vector<Text>&, int64_t, std::stop_token stop) override {
        ++decodes;
        if (holds) {
            std::unique_lock hold(lock_);
            const uint64_t heldAt = releases_;
            if (honoursStop)
                wake_.wait(hold, stop, [&] { return releases_ != heldAt; });
            else
                wake_.wait(hold, [&] { return releases_ != heldAt; });
            if (stop.stop_requested()) throw BackendCancelled();
        }
        return answer();
    }

  private:
    std::mutex lock_;
    std::condition_variable_any wake_;
    uint64_t releases_ = 0;  // guarded by lock_
};

CompletionEngine::Services benchServices() {
    CompletionEngine::Services services;
    services.readPrompts = [] { return CompletionEngine::ConfiguredPrompts{}; };
    return services;
}

// CPU time of the calling thread so far.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Opens when the request's final text arrives.
struct FinalWait {
    std::mutex lock;
    std::condition_variable came;
    bool done = false;
    double taskCpuSeconds = 0;  // the request task's own CPU time up to its final text

    Request request(const Text& prefix) {
        Request r;
        r.prefix = prefix;
        r.language = u"en"_t;
        r.maxWords = 4;
        r.onToken = [this](const Text&, bool isFinal) {
            if (!isFinal) return;
            const double cpu = threadCpuSeconds();  // each request task runs on a thread of its own
            std::lock_guard hold(lock);
            taskCpuSeconds = cpu;
            done = true;
            came.notify_all();
        };
        return r;
    }
    void wait() {
        std::unique_lock hold(lock);
        came.wait_for(hold, 30s, [&] { return done; });
    }
};

// Each keystroke of the trace as a fresh request (forced: the trace repeats); timed to its final
// text, or only while `complete` keeps the caller (admission, the values gathered, the task started).
void keystrokeTimes(benchmark::State& state, bool callOnly) {
    platform::PinnedEnvironment debounce("JV_DEBOUNCE_MS", std::nullopt);
    auto backend = std::make_shared<BenchBackend>();
    CompletionEngine engine(backend, benchServices());
    const auto prefixes = keystrokes();
    bench::CallTimes times(state);
    std::vector<double> taskCpu;
    size_t at = 0;
    for (auto _ : state) {
        FinalWait final;
        Request request = final.request(prefixes[at++ % prefixes.size()]);
        request.force = true;
        times.time([&] {
            engine.complete(std::move(request));
            if (!callOnly) final.wait();
        });
        final.wait();
        taskCpu.push_back(final.taskCpuSeconds);
    }
    engine.cancelAndWait();
    // The work itself, without the waits for a free core on a loaded machine.
    state.counters["task_cpu_p50_us"] = bench::percentile(taskCpu, 0.5) * 1e6;
    state.counters["task_cpu_p99_us"] = bench::percentile(taskCpu, 0.99) * 1e6;
    state.counters["decodes"] = static_cast<double>(backend->decodes.load()) / static_cast<double>(state.iterations());
}
void BM_LiveKeystrokeToFinal(benchmark::State& state) { keystrokeTimes(state, false); }
void BM_LiveCompleteCall(benchmark::State& state) { keystrokeTimes(state, true); }
BENCHMARK(BM_LiveKeystrokeToFinal)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_LiveCompleteCall)->UseManualTime()->Iterations(2000);

// The floor: the ranking of the same candidates for the same keystrokes.
void BM_LiveRankingAlone(benchmark::State& state) {
    const auto prefixes = keystrokes();
    const auto candidates = answer();
    bench::CallTimes times(state);
    size_t at = 0;
    for (auto _ : state) {
        const Text& prefix = prefixes[at++ % prefixes.size()];
        const Text partial = CompletionEngine::trailingPartialWord(prefix);
        const auto suffixes = CompletionEngine::preferredWordSuffixes(prefix, partial, u"en"_t);
        times.time([&] {
            benchmark::DoNotOptimize(CompletionCandidateRanker::rank(candidates, partial, prefix, Text(), u"en"_t, 4,
                                                                     suffixes, Text(), std::nullopt));
        });
    }
}
BENCHMARK(BM_LiveRankingAlone)->UseManualTime()->Iterations(2000);

// Types the trace at 40 ms a keystroke, each keystroke sent twice, with a 60 ms debounce; beside
// it, the backend calls the same sends make with `force` (no debounce, no repeat test).
void BM_LiveCallsSavedOnTheTrace(benchmark::State& state) {
    platform::PinnedEnvironment debounce("JV_DEBOUNCE_MS", "60");
    const auto prefixes = keystrokes();
    int64_t saved = 0, plain = 0;
    for (auto _ : state) {
        for (const bool forced : {false, true}) {
            auto backend = std::make_shared<BenchBackend>();
            CompletionEngine engine(backend, benchServices());
            FinalWait last;
            for (size_t i = 0; i < prefixes.size(); ++i) {
                for (int send = 0; send < 2; ++send) {
                    Request request = last.request(prefixes[i]);
                    if (i + 1 < prefixes.size()) request.onToken = nullptr;  // only the last one is awaited
                    request.force = forced;
                    engine.complete(std::move(request));
                }
                std::this_thread::sleep_for(40ms);
            }
            last.wait();
            engine.cancelAndWait();
            (forced ? plain : saved) += backend->decodes.load();
        }
    }
    state.counters["calls_forced"] = static_cast<double>(plain) / static_cast<double>(state.iterations());
    state.counters["calls_debounced"] = static_cast<double>(saved) / static_cast<double>(state.iterations());
    state.counters["share_saved"] = plain > 0 ? 1.0 - static_cast<double>(saved) / static_cast<double>(plain) : 0;
}
BENCHMARK(BM_LiveCallsSavedOnTheTrace)->Iterations(2)->Unit(benchmark::kMillisecond);

// How long the caller is kept after a cancel while the request's decode is held: by `complete`
// (which waits for the previous task) or by `cancelAndWait`.
void cancelHold(benchmark::State& state, bool honoursStop, bool byComplete) {
    platform::PinnedEnvironment debounce("JV_DEBOUNCE_MS", std::nullopt);
    auto backend = std::make_shared<BenchBackend>();
    backend->holds = true;
    backend->honoursStop = honoursStop;
    CompletionEngine engine(backend, benchServices());
    bench::CallTimes times(state);
    int lap = 0;
    for (auto _ : state) {
        FinalWait held;
        const int64_t before = backend->decodes.load();
        engine.complete(held.request(text::fromUtf8("We can walk " + std::to_string(lap++))));
        while (backend->decodes.load() == before) std::this_thread::yield();
        times.time([&] {
            if (byComplete) {
                Request next = held.request(text::fromUtf8("We can walk to " + std::to_string(lap)));
                next.onToken = nullptr;
                engine.complete(std::move(next));
            } else {
                engine.cancelAndWait();
            }
        });
        backend->release();  // lets the abandoned decode (and the next request) end
        engine.cancelAndWait();
    }
}
void BM_CompleteAfterCancel_StubbornBackend(benchmark::State& s) { cancelHold(s, false, true); }
void BM_CompleteAfterCancel_StoppingBackend(benchmark::State& s) { cancelHold(s, true, true); }
void BM_CancelAndWait_StubbornBackend(benchmark::State& s) { cancelHold(s, false, false); }
void BM_CancelAndWait_StoppingBackend(benchmark::State& s) { cancelHold(s, true, false); }
BENCHMARK(BM_CompleteAfterCancel_StubbornBackend)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleteAfterCancel_StoppingBackend)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelAndWait_StubbornBackend)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelAndWait_StoppingBackend)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvalen
