// The live final of "We can walk to the", typed one keystroke every 40 ms through the live-typing
// engine over the engine helper and the generated model, as `jorvalen-host-driver --live` types it:
// the time from the last keystroke to its final suggestion, and its parts: the debounce, the
// prompt's first evaluation, the other decodes, the pipes to the engine, the ranker's policy
// requests, and the rest (the live engine's own ranking and phrase growth). Each iteration starts
// a fresh engine helper and warms it up as the driver does; busy rows run one or three busy loops
// per processor from before the engine starts to after the final, where the engine sees them, or
// from after its warm-up, where it cannot (/proc/loadavg reads "no other work" for it), on the test
// model and on the 150,000-piece one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../CallTimes.h"
#include "BusyLoops.h"
#include "HiddenLoad.h"
#include "HostChannels.h"
#include "LiveBackend.h"
#include "engine/CompletionEngine.h"

namespace {

using namespace jorvalen;
using Clock = std::chrono::steady_clock;

const std::string binFolder = JORVALEN_BIN_DIR;
const std::string library = JORVALEN_LLAMA_LIBRARY;
const std::string testModel = JORVALEN_TEST_MODEL;
const std::string timingModel = JORVALEN_TIMING_MODEL;

// As the host driver types: its text, its pace, a front end's debounce.
constexpr const char* typedText = "We can walk to the";
constexpr auto keystrokeGap = std::chrono::milliseconds(40);
constexpr const char* debounceMilliseconds = "60";
constexpr int64_t maxWords = 4;

// One run's final and where its time went, in milliseconds.
struct FinalParts {
    double final = 0;
    double prompt = 0;
    double decodes = 0;
    double pipes = 0;
    double ranking = 0;
    int64_t engineRequests = 0;
    int64_t reused = 0;
};

// Busy loops from before the engine starts (seen) or from after its warm-up (hidden).
struct Load {
    int loopsPerProcessor = 0;
    const bench::HiddenLoad* hidden = nullptr;
};

std::optional<FinalParts> typeOnce(const host::Vocabulary& vocabulary, const std::string& model, Load load) {
    std::optional<bench::BusyLoops> busy;
    if (load.hidden == nullptr) busy.emplace(load.loopsPerProcessor);
    const std::string helperPath =
        load.hidden != nullptr ? load.hidden->launcher() : binFolder + "/jorvalen-engine";
    host::EngineClient helper(helperPath, library, model, true);
    auto backend = std::make_shared<host::LiveModelBackend>(helper, vocabulary,
                                                            std::filesystem::path(model).filename().string());
    CompletionEngine::Services services;
    services.readPrompts = [] { return CompletionEngine::ConfiguredPrompts{}; };
    CompletionEngine engine(backend, services);
    backend->warmUpFor(engine, services.readPrompts(), maxWords, Text(u"en"));
    backend->resetTiming();
    if (!busy) busy.emplace(load.loopsPerProcessor);

    struct Shown {
        std::mutex lock;
        std::condition_variable came;
        std::optional<Clock::time_point> at;
    };
    auto shown = std::make_shared<Shown>();
    const std::string text = typedText;
    Clock::time_point lastKeystroke;
    for (std::size_t length = 1; length <= text.size(); ++length) {
        const bool last = length == text.size();
        CompletionEngine::Request request;
        request.prefix = text::fromUtf8(text.substr(0, length));
        request.maxWords = maxWords;
        request.language = Text(u"en");
        request.onToken = [shown, last](const Text&, bool isFinal) {
            if (!isFinal || !last) return;
            std::lock_guard hold(shown->lock);
            shown->at = Clock::now();
            shown->came.notify_all();
        };
        if (length > 1) std::this_thread::sleep_for(keystrokeGap);
        lastKeystroke = Clock::now();
        engine.complete(std::move(request));
    }
    {
        std::unique_lock hold(shown->lock);
        shown->came.wait_for(hold, std::chrono::seconds(60), [&] { return shown->at.has_value(); });
        if (!shown->at) return std::nullopt;
    }
    engine.cancelAndWait();
    const host::SearchTiming timing = backend->timing();
    helper.quit();

    FinalParts parts;
    parts.final = host::millisecondsBetween(lastKeystroke, *shown->at);
    parts.prompt = timing.promptEvaluateMilliseconds;
    parts.decodes = timing.engineEvaluateMilliseconds - timing.promptEvaluateMilliseconds;
    parts.pipes = timing.engineMilliseconds - timing.engineEvaluateMilliseconds;
    parts.ranking = timing.rankerPolicyMilliseconds;
    parts.engineRequests = timing.engineRequests;
    parts.reused = timing.evaluationsReused;
    return parts;
}

// Arguments: the model (0 the test model, 1 the timing model), busy loops per processor (0, 1 or
// 3), hidden (0 or 1).
void BM_LiveFinalParts(benchmark::State& state) {
    const std::string& model = state.range(0) == 0 ? testModel : timingModel;
    const bench::HiddenLoad hidden(binFolder + "/jorvalen-engine");
    if (state.range(2) != 0 && !hidden.ready()) {
        state.SkipWithError("cannot hide the load (a mount namespace needs root)");
        return;
    }
    const Load load{static_cast<int>(state.range(1)), state.range(2) != 0 ? &hidden : nullptr};
    ::setenv("JV_DEBOUNCE_MS", debounceMilliseconds, 1);
    const double debounce = static_cast<double>(CompletionEngine::configuredDebounceNanoseconds()) / 1e6;
    host::Vocabulary vocabulary;
    try {
        vocabulary = host::readVocabulary(binFolder + "/jorvalen-vocabulary", library, model);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::vector<FinalParts> runs;
    for (auto _ : state) {
        std::optional<FinalParts> parts;
        try {
            parts = typeOnce(vocabulary, model, load);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (!parts) {
            state.SkipWithError("no final suggestion within a minute");
            return;
        }
        state.SetIterationTime(parts->final / 1000);
        runs.push_back(*parts);
    }
    auto report = [&](const char* name, auto field) {
        std::vector<double> values;
        for (const FinalParts& run : runs) values.push_back(static_cast<double>(field(run)));
        state.counters[std::string(name) + "_p50"] = bench::percentile(values, 0.5);
        state.counters[std::string(name) + "_p99"] = bench::percentile(values, 0.99);
    };
    report("final_ms", [](const FinalParts& r) { return r.final; });
    state.counters["debounce_ms"] = debounce;
    report("prompt_ms", [](const FinalParts& r) { return r.prompt; });
    report("decodes_ms", [](const FinalParts& r) { return r.decodes; });
    report("pipes_ms", [](const FinalParts& r) { return r.pipes; });
    report("ranking_ms", [](const FinalParts& r) { return r.ranking; });
    report("rest_ms", [&](const FinalParts& r) {
        return r.final - debounce - r.prompt - r.decodes - r.pipes - r.ranking;
    });
    report("engine_requests", [](const FinalParts& r) { return r.engineRequests; });
    report("reused", [](const FinalParts& r) { return r.reused; });
}
void liveFinalRows(benchmark::internal::Benchmark* bench) {
    for (int64_t model : {0, 1}) {
        bench->Args({model, 0, 0});
        for (int64_t loops : {1, 3}) {
            bench->Args({model, loops, 0});
            bench->Args({model, loops, 1});
        }
    }
}
BENCHMARK(BM_LiveFinalParts)
    ->ArgNames({"timing_model", "loops", "hidden"})
    ->Apply(liveFinalRows)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
