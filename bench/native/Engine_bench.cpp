// jorvalen-engine timed over its pipes, side by side with the same work done in-process through
// llama.cpp, on the generated 150,000-piece model. Per-request latencies give p50/p99 counters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "../CallTimes.h"
#include "BusyLoops.h"
#include "DynamicLibrary.h"
#include "EngineServer.h"
#include "HiddenLoad.h"
#include "LlamaRuntime.h"
#include "platform/Process.h"
#include "testing/DirectLlama.h"

namespace {

using jorvalen::native::testing::DirectLlama;
using jorvalen::platform::ChildProcess;
using jorvalen::platform::ReadStatus;
using Clock = std::chrono::steady_clock;

const std::string enginePath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-engine";
const std::string library = JORVALEN_LLAMA_LIBRARY;
const std::string timingModel = JORVALEN_TIMING_MODEL;
const std::string testModel = JORVALEN_TEST_MODEL;

// A prompt of this many tokens before the growing part, like a short instruction.
constexpr int32_t basePromptTokens = 64;
// Requests of the growing-prompt runs: the prompt grows by one token each time.
constexpr int growingRequests = 512;
// Top entries asked for, as a host's branch selection does.
constexpr uint32_t topCount = 10;

void put(std::string& out, const void* value, std::size_t size) {
    out.append(static_cast<const char*>(value), size);
}

std::string evaluateRequest(const std::vector<int32_t>& prompt,
                            const std::vector<std::pair<int32_t, float>>& biases) {
    std::string bytes("\x02", 1);
    uint32_t count = static_cast<uint32_t>(prompt.size());
    put(bytes, &count, 4);
    put(bytes, prompt.data(), prompt.size() * 4);
    count = static_cast<uint32_t>(biases.size());
    put(bytes, &count, 4);
    for (auto [id, bias] : biases) {
        put(bytes, &id, 4);
        put(bytes, &bias, 4);
    }
    const uint32_t noRepeats = 0;
    const float penalty = 1.0f;
    put(bytes, &noRepeats, 4);
    put(bytes, &penalty, 4);
    put(bytes, &topCount, 4);
    const uint32_t noRequired = 0;
    put(bytes, &noRequired, 4);
    return bytes;
}

class Engine {
  public:
    explicit Engine(bool reuse, const std::string& model = timingModel, bool pooled = true,
                    const std::string& program = enginePath) {
        if (!reuse) ::setenv("JORVALEN_NATIVE_NO_REUSE", "1", 1);
        if (!pooled) ::setenv("JORVALEN_NATIVE_NO_THREAD_POOL", "1", 1);
        process_ = ChildProcess::start(program, {library, model});
        ::unsetenv("JORVALEN_NATIVE_NO_REUSE");
        ::unsetenv("JORVALEN_NATIVE_NO_THREAD_POOL");
        char handshake[12];
        if (!process_ || !read(handshake, sizeof handshake)) process_.reset();
        if (process_) std::memcpy(&vocabularySize_, handshake + 8, 4);
    }
    int32_t vocabularySize() const { return vocabularySize_; }
    bool ready() const { return process_ != nullptr; }
    pid_t id() const { return process_->id(); }

    // One request; the decoded-token count and the engine's own milliseconds come back. The
    // reply is read as a host reads it: the fixed head in one read, then the entries.
    bool evaluate(const std::string& request, int32_t& evaluated, double& engineMilliseconds) {
        if (!process_->writeAll(request.data(), request.size())) return false;
        char head[16];
        if (!read(head, sizeof head)) return false;
        int32_t count = 0;
        std::memcpy(&evaluated, head, 4);
        std::memcpy(&engineMilliseconds, head + 4, 8);
        std::memcpy(&count, head + 12, 4);
        entries_.resize(static_cast<std::size_t>(count) * 12);
        return read(entries_.data(), entries_.size());
    }

  private:
    bool read(void* data, std::size_t size) {
        return process_->readExactly(data, size, Clock::now() + std::chrono::seconds(60)) ==
               ReadStatus::complete;
    }
    std::unique_ptr<ChildProcess> process_;
    std::vector<char> entries_;
    int32_t vocabularySize_ = 0;
};

// A child answering over pipes, for the floors under the engine's framing: one write of the
// request, one read of the reply.
class PipeChild {
  public:
    explicit PipeChild(const std::string& path) : process_(ChildProcess::start(path, {})) {}
    bool ready() const { return process_ != nullptr; }
    bool roundTrip(const std::string& request, std::size_t replyBytes) {
        buffer_.resize(replyBytes);
        return process_->writeAll(request.data(), request.size()) &&
               process_->readExactly(buffer_.data(), buffer_.size(),
                                     Clock::now() + std::chrono::seconds(60)) == ReadStatus::complete;
    }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::vector<char> buffer_;
};

// The bare floor: a child that echoes what it reads, sent an evaluate reply's worth of bytes.
PipeChild echoChild() {
    return PipeChild("/bin/cat");
}

// The floor for a request that keeps the host waiting: the busy-pipe child reads the engine's
// request through the engine's streams, stays busy as long as the engine did, and answers with
// an evaluate reply's worth of bytes. Both sides then wake from a long wait, as with the engine.
PipeChild busyChild() {
    return PipeChild(std::string(JORVALEN_BIN_DIR) + "/jorvalen-busy-pipe");
}

std::string busyRequest(const std::string& request, uint32_t busyMicroseconds, std::size_t replyBytes) {
    const uint32_t head[3] = {busyMicroseconds, static_cast<uint32_t>(request.size()),
                              static_cast<uint32_t>(replyBytes)};
    std::string bytes;
    put(bytes, head, sizeof head);
    return bytes + request;
}

// The engine's scoring done in-process: log-sum-exp over the vocabulary and the top entries.
double scoreDirect(const std::vector<float>& logits, std::vector<int32_t>& ids) {
    float maximum = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float logit : logits) sum += static_cast<double>(std::exp(logit - maximum));
    ids.resize(logits.size());
    std::iota(ids.begin(), ids.end(), 0);
    std::partial_sort(ids.begin(), ids.begin() + topCount, ids.end(), [&](int32_t a, int32_t b) {
        return logits[a] > logits[b] || (logits[a] == logits[b] && a < b);
    });
    return std::log(sum) + maximum;
}

std::vector<int32_t> growingPrompt(int32_t vocabularySize) {
    std::vector<int32_t> tokens(basePromptTokens + growingRequests);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        tokens[i] = 300 + static_cast<int32_t>((i * 7919) % static_cast<std::size_t>(vocabularySize - 300));
    }
    return tokens;
}

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// 512 requests, each prompt one token longer than the last; engine and in-process decode
// alternate request by request, and which of the two goes first alternates too, so both see the
// same machine load and neither always follows the other's decode. After each pair come the two
// pipe floors: a bare echo, and a busy child that keeps the host waiting as long as the engine.
void BM_EngineGrowingPrompt(benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    Engine engine(reuse);
    DirectLlama direct(library, timingModel);
    if (!engine.ready() || !direct.ready()) {
        state.SkipWithError("cannot start the engine or load the timing model");
        return;
    }
    PipeChild echo = echoChild();
    PipeChild busy = busyChild();
    if (!echo.ready() || !busy.ready()) {
        state.SkipWithError("cannot start the pipe floors");
        return;
    }
    const std::size_t replyBytes = 16 + topCount * 12;
    const std::string replySized(replyBytes, '\x01');
    const std::vector<int32_t> tokens = growingPrompt(direct.vocabularySize());
    std::vector<double> engineTimes;
    std::vector<double> directTimes;
    std::vector<double> engineOwnTimes;
    std::vector<double> outsideTimes;
    std::vector<double> echoTimes;
    std::vector<double> busyFloorTimes;
    std::vector<int32_t> ids;
    std::vector<float> logits;
    double decoded = 0;
    for (auto _ : state) {
        engineTimes.clear();
        directTimes.clear();
        engineOwnTimes.clear();
        outsideTimes.clear();
        echoTimes.clear();
        busyFloorTimes.clear();
        decoded = 0;
        direct.clear();
        int32_t cached = 0;
        for (int request = 0; request < growingRequests; ++request) {
            std::vector<int32_t> prompt(tokens.begin(), tokens.begin() + basePromptTokens + request + 1);
            const std::string bytes = evaluateRequest(prompt, {});
            double engineMilliseconds = 0;
            auto runEngine = [&] {
                int32_t evaluated = 0;
                const auto start = Clock::now();
                if (!engine.evaluate(bytes, evaluated, engineMilliseconds)) return false;
                engineTimes.push_back(milliseconds(Clock::now() - start));
                engineOwnTimes.push_back(engineMilliseconds);
                outsideTimes.push_back(engineTimes.back() - engineMilliseconds);
                decoded += evaluated;
                return true;
            };
            // The same tokens the engine decodes: all of them without reuse, else those past the
            // cached prefix (the final token always).
            auto runDirect = [&] {
                const int32_t size = static_cast<int32_t>(prompt.size());
                const int32_t from = reuse ? std::min(cached, size - 1) : 0;
                const auto start = Clock::now();
                if (!reuse) direct.clear();
                if (!direct.decodeFrom(prompt, from) || !direct.lastLogits(logits)) return false;
                benchmark::DoNotOptimize(scoreDirect(logits, ids));
                directTimes.push_back(milliseconds(Clock::now() - start));
                cached = size;
                return true;
            };
            const bool engineFirst = request % 2 == 0;
            if (!(engineFirst ? runEngine() && runDirect() : runDirect() && runEngine())) {
                state.SkipWithError("engine or direct decode failed");
                return;
            }

            auto start = Clock::now();
            if (!echo.roundTrip(replySized, replyBytes)) {
                state.SkipWithError("echo failed");
                return;
            }
            echoTimes.push_back(milliseconds(Clock::now() - start));

            const auto busyMicroseconds = static_cast<uint32_t>(engineMilliseconds * 1000.0);
            start = Clock::now();
            if (!busy.roundTrip(busyRequest(bytes, busyMicroseconds, replyBytes), replyBytes)) {
                state.SkipWithError("busy pipe failed");
                return;
            }
            busyFloorTimes.push_back(milliseconds(Clock::now() - start) - busyMicroseconds / 1000.0);
        }
    }
    using jorvalen::bench::percentile;
    const double engineP50 = percentile(engineTimes, 0.5);
    const double directP50 = percentile(directTimes, 0.5);
    const double engineP99 = percentile(engineTimes, 0.99);
    const double directP99 = percentile(directTimes, 0.99);
    state.counters["decoded_per_eval"] = decoded / growingRequests;
    state.counters["engine_p50_ms"] = engineP50;
    state.counters["engine_p99_ms"] = engineP99;
    // The engine's own measure (decode, reading stage 2, scoring): the rest is pipes and framing.
    state.counters["engine_own_p50_ms"] = percentile(engineOwnTimes, 0.5);
    state.counters["direct_p50_ms"] = directP50;
    state.counters["direct_p99_ms"] = directP99;
    state.counters["overhead_p50_pct"] = 100.0 * (engineP50 - directP50) / directP50;
    state.counters["overhead_p99_pct"] = 100.0 * (engineP99 - directP99) / directP99;
    // Per request, the round trip less the engine's own time: pipes, wake-ups and framing, beside
    // the two floors: a bare echo, and the busy child's round trip less its busy time.
    state.counters["outside_p50_ms"] = percentile(outsideTimes, 0.5);
    state.counters["outside_p99_ms"] = percentile(outsideTimes, 0.99);
    state.counters["echo_p50_ms"] = percentile(echoTimes, 0.5);
    state.counters["echo_p99_ms"] = percentile(echoTimes, 0.99);
    state.counters["busy_floor_p50_ms"] = percentile(busyFloorTimes, 0.5);
    state.counters["busy_floor_p99_ms"] = percentile(busyFloorTimes, 0.99);
}
BENCHMARK(BM_EngineGrowingPrompt)
    ->ArgName("reuse")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The engine's decode threads: the same decodes through the engine as it starts (its pool used
// where it measured it faster and the machine has room), through the engine without a pool (one
// thread), and in-process on one thread without any (llama.cpp's floor). Per request the three
// take turns, the order rotating, so all see the same load. One-token decodes grow a cached
// prompt by one token (prefix reuse, live typing); prompt-sized ones decode a whole prompt of a
// host's typical size (reuse off). Busy rows run one busy loop per processor from after the
// engines' start (which they measured quiet) to the end: the machine became busy meanwhile. Hidden
// rows start the pooled engine where /proc/loadavg reads "no other work": its check cannot see the
// loops, and only the limit on a pooled decode and the hold guard it.
// Arguments: the model (0 the test model, 1 the timing model), the tokens each request decodes,
// busy loops per processor (0, 1 or 3), hidden (0 or 1).
void BM_EngineDecodeThreads(benchmark::State& state) {
    const std::string& model = state.range(0) == 0 ? testModel : timingModel;
    const int32_t decodedTokens = static_cast<int32_t>(state.range(1));
    const bool oneToken = decodedTokens == 1;
    const jorvalen::bench::HiddenLoad hidden(enginePath);
    if (state.range(3) != 0 && !hidden.ready()) {
        state.SkipWithError("cannot hide the load (a mount namespace needs root)");
        return;
    }
    Engine pooled(oneToken, model, true, state.range(3) != 0 ? hidden.launcher() : enginePath);
    Engine unpooled(oneToken, model, false);
    DirectLlama floor(library, model, DirectLlama::Load::wholeModel, 1);
    if (!pooled.ready() || !unpooled.ready() || !floor.ready()) {
        state.SkipWithError("cannot start the engines or load the model");
        return;
    }
    const jorvalen::bench::BusyLoops busy(static_cast<int>(state.range(2)));
    // Enough requests for a p99, fewer where each decodes a whole prompt.
    const int requests = oneToken ? 400 : 100;
    std::vector<int32_t> tokens(static_cast<std::size_t>(basePromptTokens + requests + decodedTokens));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        tokens[i] =
            300 + static_cast<int32_t>((i * 7919) % static_cast<std::size_t>(floor.vocabularySize() - 300));
    }
    std::vector<double> pooledTimes;
    std::vector<double> unpooledTimes;
    std::vector<double> floorTimes;
    std::vector<int32_t> ids;
    std::vector<float> logits;
    for (auto _ : state) {
        pooledTimes.clear();
        unpooledTimes.clear();
        floorTimes.clear();
        floor.clear();
        for (int request = 0; request < requests; ++request) {
            // One token more than the last prompt, or a whole prompt of its own.
            const auto first = tokens.begin() + (oneToken ? 0 : request);
            const auto end =
                oneToken ? tokens.begin() + basePromptTokens + request + 1 : first + decodedTokens;
            const std::vector<int32_t> prompt(first, end);
            const std::string bytes = evaluateRequest(prompt, {});
            auto throughEngine = [&](Engine& engine, std::vector<double>& times) {
                int32_t evaluated = 0;
                double engineMilliseconds = 0;
                const auto start = Clock::now();
                if (!engine.evaluate(bytes, evaluated, engineMilliseconds)) return false;
                times.push_back(milliseconds(Clock::now() - start));
                // The first request of a growing prompt decodes its base too.
                return evaluated == decodedTokens || (oneToken && request == 0);
            };
            auto inProcess = [&] {
                const int32_t size = static_cast<int32_t>(prompt.size());
                const int32_t from = oneToken && request > 0 ? size - 1 : 0;
                const auto start = Clock::now();
                if (from == 0) floor.clear();
                if (!floor.decodeFrom(prompt, from) || !floor.lastLogits(logits)) return false;
                benchmark::DoNotOptimize(scoreDirect(logits, ids));
                floorTimes.push_back(milliseconds(Clock::now() - start));
                return true;
            };
            bool done = true;
            for (int turn = 0; turn < 3 && done; ++turn) {
                switch ((request + turn) % 3) {
                    case 0:
                        done = throughEngine(pooled, pooledTimes);
                        break;
                    case 1:
                        done = throughEngine(unpooled, unpooledTimes);
                        break;
                    default:
                        done = inProcess();
                }
            }
            if (!done) {
                state.SkipWithError("a decode failed or decoded other tokens than planned");
                return;
            }
        }
        // The base prompt of a growing run is no one-token decode.
        if (oneToken) {
            pooledTimes.erase(pooledTimes.begin());
            unpooledTimes.erase(unpooledTimes.begin());
            floorTimes.erase(floorTimes.begin());
        }
    }
    using jorvalen::bench::percentile;
    const double pooledP50 = percentile(pooledTimes, 0.5);
    const double unpooledP50 = percentile(unpooledTimes, 0.5);
    const double floorP50 = percentile(floorTimes, 0.5);
    state.counters["engine_p50_ms"] = pooledP50;
    state.counters["engine_p99_ms"] = percentile(pooledTimes, 0.99);
    state.counters["no_pool_p50_ms"] = unpooledP50;
    state.counters["no_pool_p99_ms"] = percentile(unpooledTimes, 0.99);
    state.counters["floor_1thread_p50_ms"] = floorP50;
    state.counters["floor_1thread_p99_ms"] = percentile(floorTimes, 0.99);
    // The engine's time over llama.cpp's alone on one thread (pipes and scoring included).
    state.counters["engine_over_floor_p50"] = pooledP50 / floorP50;
    state.counters["engine_over_floor_p99"] = percentile(pooledTimes, 0.99) / percentile(floorTimes, 0.99);
}
void decodeThreadRows(benchmark::internal::Benchmark* bench) {
    for (int64_t model : {0, 1}) {
        for (int64_t tokens : {1, 256}) {
            bench->Args({model, tokens, 0, 0});
            for (int64_t loops : {1, 3}) {
                bench->Args({model, tokens, loops, 0});
                bench->Args({model, tokens, loops, 1});
            }
        }
    }
}
BENCHMARK(BM_EngineDecodeThreads)
    ->ArgNames({"timing_model", "tokens", "loops", "hidden"})
    ->Apply(decodeThreadRows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The pool at each decode size, in-process through the engine's own start-up: its measure at start
// and the measures it makes again while idle (each timed against its budget) give the sizes it
// sends to the pool; then each size is decoded on one thread and on the pool in turns, forced, for
// the pool's real gain there. Where it gains by 15% or more the engine should use it, and where it
// loses it should not. The machine's count of running threads is read as quiet here: the verdicts
// are what is timed, on a machine that other builds share. Argument: the model.
void BM_EnginePoolSizes(benchmark::State& state) {
    namespace server = jorvalen::EngineServer;
    const std::string& model = state.range(0) == 0 ? testModel : timingModel;
    constexpr int32_t sizes[] = {1, 8, 32, 64, 128, 256, 512};
    constexpr int idleMeasures = 8;
    constexpr int blocks = 4;
    constexpr int timedPerBlock = 3;
    auto llama = jorvalen::native::DynamicLibrary::open(library);
    if (!llama) {
        state.SkipWithError("cannot open llama.cpp");
        return;
    }
    jorvalen::native::silenceLibraryLogs(*llama);
    server::EngineRuntime runtime;
    runtime.readLoad = [] { return server::MachineLoad{8, 0}; };
    const auto started = Clock::now();
    try {
        runtime.start(*llama, model);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const double startMilliseconds = milliseconds(Clock::now() - started);
    if (runtime.decodePool == nullptr) {
        state.SkipWithError("no decode pool");
        runtime.release();
        return;
    }
    server::DecodeThreadPlan plan = runtime.decodeThreads;
    server::DecodeRunner runner(runtime.api, runtime.context, runtime.decodePool, runtime.decodeGuard.get());
    const int32_t poolThreads = plan.calibration().poolThreads;
    int openAtStart = 0;
    for (const auto& size : plan.calibration().sizes) openAtStart += !size.complete || !size.settled;
    std::vector<double> measureTimes;
    for (int look = 0; look < idleMeasures && !plan.sizesToMeasure().empty(); ++look) {
        server::MeasureSettings settings;
        settings.sizes = plan.sizesToMeasure();
        settings.poolThreads = poolThreads;
        settings.budget = server::poolTuning.idleMeasureBudgetMilliseconds;
        settings.known = &plan;
        settings.readLoad = runtime.readLoad;
        settings.clock = runtime.clock;
        bool memoryKept = true;
        const auto begin = Clock::now();
        const server::DecodeCalibration calibration =
            server::measureDecodes(runner, runtime.api, runtime.context, runtime.vocabularySize, settings, memoryKept);
        measureTimes.push_back(milliseconds(Clock::now() - begin));
        plan.remeasured(calibration, runtime.clock());
    }
    int openAfter = 0;
    for (const auto& size : plan.calibration().sizes) openAfter += !size.complete || !size.settled;

    llama_batch batch = runtime.api.batchInit(512, 0, 1);
    auto decode = [&](int32_t tokens, int32_t threads) {
        runtime.api.memorySeqRm(runtime.api.getMemory(runtime.context), 0, 0, -1);
        batch.n_tokens = tokens;
        for (int32_t i = 0; i < tokens; ++i) {
            batch.token[i] = 300 + (i * 7919) % (runtime.vocabularySize - 300);
            batch.pos[i] = i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = i == tokens - 1;
        }
        const auto begin = Clock::now();
        const server::DecodeOutcome outcome = runner.decode(batch, threads, std::numeric_limits<double>::infinity(),
                                                            std::numeric_limits<double>::infinity());
        return outcome.result == 0 ? milliseconds(Clock::now() - begin) : -1.0;
    };
    int missedGains = 0;
    int pooledLosses = 0;
    for (auto _ : state) {
        for (const int32_t tokens : sizes) {
            std::vector<double> single, pooled;
            for (int block = 0; block < 2 * blocks; ++block) {
                const bool onPool = block % 2 == 1;
                for (int i = 0; i <= timedPerBlock; ++i) {
                    const double took = decode(tokens, onPool ? poolThreads : 1);
                    if (took < 0) {
                        state.SkipWithError("decode failed");
                        return;
                    }
                    if (i > 0) (onPool ? pooled : single).push_back(took);
                }
            }
            using jorvalen::bench::percentile;
            const double gain = percentile(single, 0.5) / percentile(pooled, 0.5);
            const bool used = plan.prefersPool(tokens);
            const std::string name = "t" + std::to_string(tokens);
            state.counters[name + "_1thread_p50_ms"] = percentile(single, 0.5);
            state.counters[name + "_pool_p50_ms"] = percentile(pooled, 0.5);
            state.counters[name + "_gain"] = gain;
            state.counters[name + "_pooled"] = used ? 1 : 0;
            missedGains += gain >= 1.15 && !used;
            pooledLosses += gain < 1.0 && used;
        }
    }
    runner.useOneThread();
    runtime.api.batchFree(batch);
    runtime.release();
    state.counters["start_ms"] = startMilliseconds;
    state.counters["sizes_open_at_start"] = openAtStart;
    state.counters["sizes_open_after"] = openAfter;
    state.counters["idle_measures"] = static_cast<double>(measureTimes.size());
    state.counters["idle_measure_max_ms"] =
        measureTimes.empty() ? 0 : *std::max_element(measureTimes.begin(), measureTimes.end());
    state.counters["missed_gains"] = missedGains;
    state.counters["pooled_losses"] = pooledLosses;
}
BENCHMARK(BM_EnginePoolSizes)
    ->ArgName("timing_model")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the threads of process `pid` other than its main one (the pool's) did so far, summed from
// their schedstat: nanoseconds on a processor, nanoseconds waiting for one, and turns on one.
struct WorkerTotals {
    uint64_t ranNanoseconds = 0;
    uint64_t waitedNanoseconds = 0;
    uint64_t turns = 0;
};
WorkerTotals workerTotals(pid_t pid) {
    WorkerTotals totals;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        if (task.path().filename() == std::to_string(pid)) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t ran = 0, waited = 0, turns = 0;
        schedstat >> ran >> waited >> turns;
        totals.ranNanoseconds += ran;
        totals.waitedNanoseconds += waited;
        totals.turns += turns;
    }
    return totals;
}

uint64_t workerWakeUps(pid_t pid) {
    return workerTotals(pid).turns;
}

// A user typing beside a load that comes after the engine's start: a one-token decode per
// keystroke, 40 ms apart, and at each word's end (six keystrokes) a fresh 256-token prompt (a
// caret moved, a context rebuilt), the decode the pool gains on with both models. With pauses, one
// second after each word, long enough for the engine to measure again when due. The load: busy
// loops per processor, steady or on for 5 s and off for 5 s. Two engines type side by side through
// the same minute of the same load, one that sees it and one started where it is hidden, so that
// a load drifting over the run weighs on both alike; their requests take turns. A probe is a
// stretch (a request, or a pause) while the load is on in which the pool's threads ran and waited
// for processors: a pooled decode or measure the load made late. Counters, per side: probes a
// minute, stretches a minute in which the pool ran under the load at all, the word-end decodes'
// p50/p99 (the finals), the keystrokes' p50/p99; the hidden side's final p50 over the seen one's;
// the load average when the row began. Arguments: the model, busy loops per processor, pulsing,
// pauses.
void BM_EnginePoolTyping(benchmark::State& state) {
    const std::string& model = state.range(0) == 0 ? testModel : timingModel;
    const bool pulsing = state.range(2) != 0;
    const bool pauses = state.range(3) != 0;
    constexpr auto typingFor = std::chrono::seconds(60);
    constexpr auto keystrokeGap = std::chrono::milliseconds(40);
    constexpr auto pause = std::chrono::seconds(1);
    constexpr auto loadPhase = std::chrono::seconds(5);
    constexpr int wordLength = 6;
    constexpr int32_t finalTokens = 256;
    // Milliseconds; parking the pool costs microseconds, and so does a wake-up on a processor
    // whose own work gives way at once.
    constexpr double workerRanForAProbe = 0.5;
    constexpr double workerWaitedForAProbe = 0.5;
    const jorvalen::bench::HiddenLoad hidden(enginePath);
    if (!hidden.ready()) {
        state.SkipWithError("cannot hide the load (a mount namespace needs root)");
        return;
    }
    double loadAverage = 0;
    std::ifstream("/proc/loadavg") >> loadAverage;
    struct Side {
        const char* name;
        Engine engine;
        std::vector<double> finals, keystrokes;
        int probes = 0;
        int pooledUnderLoad = 0;
        double minutes = 0;
        bool failed = false;
    };
    Side sides[2] = {{"seen", Engine(true, model, true, enginePath)},
                     {"hidden", Engine(true, model, true, hidden.launcher())}};
    for (const Side& side : sides) {
        if (!side.engine.ready()) {
            state.SkipWithError("cannot start the engine");
            return;
        }
    }
    for (auto _ : state) {
        std::atomic<bool> loadOn{false};
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::condition_variable stopped;
        std::thread load([&] {
            std::unique_lock hold(lock);
            while (!stop) {
                {
                    const jorvalen::bench::BusyLoops busy(static_cast<int>(state.range(1)));
                    loadOn = true;
                    stopped.wait_for(hold, pulsing ? loadPhase : typingFor * 2, [&] { return stop.load(); });
                    loadOn = false;
                }
                if (pulsing) stopped.wait_for(hold, loadPhase, [&] { return stop.load(); });
            }
        });
        std::mutex turn;
        auto type = [&](Side& side) {
            Engine& engine = side.engine;
            const int32_t vocabulary = engine.vocabularySize();
            auto token = [&](int64_t i) { return 300 + static_cast<int32_t>((i * 7919) % (vocabulary - 300)); };
            int64_t next = 0;
            std::vector<int32_t> prompt;
            const auto began = Clock::now();
            WorkerTotals workers = workerTotals(engine.id());
            // Closes a stretch: a probe where the pool's threads ran while the load was on, and
            // waited for it.
            auto stretch = [&](bool loadedAtStart) {
                const WorkerTotals now = workerTotals(engine.id());
                const double ran = static_cast<double>(now.ranNanoseconds - workers.ranNanoseconds) / 1e6;
                const double waited = static_cast<double>(now.waitedNanoseconds - workers.waitedNanoseconds) / 1e6;
                if (ran >= workerRanForAProbe && (loadedAtStart || loadOn)) {
                    ++side.pooledUnderLoad;
                    if (waited >= workerWaitedForAProbe) ++side.probes;
                }
                workers = now;
            };
            for (int keystroke = 0; !side.failed && Clock::now() - began < typingFor; ++keystroke) {
                const bool wordEnd = keystroke % wordLength == 0;
                if (wordEnd) {
                    prompt.clear();
                    for (int32_t i = 0; i < finalTokens; ++i) prompt.push_back(token(next++));
                } else {
                    prompt.push_back(token(next++));
                }
                {
                    // One request at a time: two at once would race for the same processors, and
                    // whichever came second would lose, row after row.
                    const std::lock_guard oneAtATime(turn);
                    const bool loaded = loadOn;
                    int32_t evaluated = 0;
                    double engineMilliseconds = 0;
                    const auto start = Clock::now();
                    side.failed = !engine.evaluate(evaluateRequest(prompt, {}), evaluated, engineMilliseconds);
                    (wordEnd ? side.finals : side.keystrokes).push_back(milliseconds(Clock::now() - start));
                    stretch(loaded);
                }
                const bool paused = pauses && keystroke % wordLength == wordLength - 1;
                const bool loadedBefore = loadOn;
                std::this_thread::sleep_for(paused ? std::chrono::duration_cast<Clock::duration>(pause)
                                                   : std::chrono::duration_cast<Clock::duration>(keystrokeGap));
                stretch(loadedBefore);
            }
            side.minutes += std::chrono::duration<double>(Clock::now() - began).count() / 60;
        };
        std::thread seenTyping([&] { type(sides[0]); });
        type(sides[1]);
        seenTyping.join();
        {
            std::lock_guard hold(lock);
            stop = true;
        }
        stopped.notify_all();
        load.join();
        for (const Side& side : sides) {
            if (side.failed) {
                state.SkipWithError("engine failed");
                return;
            }
        }
    }
    using jorvalen::bench::percentile;
    for (const Side& side : sides) {
        const std::string name = side.name;
        state.counters[name + "_probes_per_min"] = side.probes / side.minutes;
        state.counters[name + "_pooled_under_load_per_min"] = side.pooledUnderLoad / side.minutes;
        state.counters[name + "_final_p50_ms"] = percentile(side.finals, 0.5);
        state.counters[name + "_final_p99_ms"] = percentile(side.finals, 0.99);
        state.counters[name + "_keystroke_p50_ms"] = percentile(side.keystrokes, 0.5);
        state.counters[name + "_keystroke_p99_ms"] = percentile(side.keystrokes, 0.99);
    }
    state.counters["final_p50_hidden_over_seen"] =
        percentile(sides[1].finals, 0.5) / percentile(sides[0].finals, 0.5);
    state.counters["load_average"] = loadAverage;
}
void poolTypingRows(benchmark::internal::Benchmark* bench) {
    for (int64_t model : {0, 1}) {
        // The floor: a quiet machine, where nothing is hidden and the load counters count every
        // stretch in which the pool ran.
        for (int64_t pauses : {0, 1}) bench->Args({model, 0, 0, pauses});
        for (int64_t loops : {1, 3})
            for (int64_t pulsing : {0, 1})
                for (int64_t pauses : {0, 1}) bench->Args({model, loops, pulsing, pauses});
    }
}
BENCHMARK(BM_EnginePoolTyping)
    ->ArgNames({"timing_model", "loops", "pulsing", "pauses"})
    ->Apply(poolTypingRows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Start-ups side by side: the engine with its pool (which measures its decodes at start) and
// without, taking turns, to the handshake; then, on each pooled one, one-token decodes of a growing
// prompt beside llama.cpp alone on one thread, and whether the pool's threads woke for them (a
// start-up that sent one-token decodes to the pool). Arguments: the model, busy loops per processor,
// hidden (the pooled engine started where /proc/loadavg reads "no other work", through a launcher
// that costs a few milliseconds of its own).
void BM_EngineStartUp(benchmark::State& state) {
    const std::string& model = state.range(0) == 0 ? testModel : timingModel;
    constexpr int startUps = 20;
    constexpr int oneTokenDecodes = 40;
    DirectLlama floor(library, model, DirectLlama::Load::wholeModel, 1);
    if (!floor.ready()) {
        state.SkipWithError("cannot load the model");
        return;
    }
    const jorvalen::bench::BusyLoops busy(static_cast<int>(state.range(1)));
    const jorvalen::bench::HiddenLoad hidden(enginePath);
    const bool hide = state.range(2) != 0;
    if (hide && !hidden.ready()) {
        state.SkipWithError("cannot hide the load (a mount namespace needs root)");
        return;
    }
    const std::vector<int32_t> tokens = growingPrompt(floor.vocabularySize());
    std::vector<double> pooledStarts, unpooledStarts, engineDecodes, floorDecodes;
    int pooledOneToken = 0;
    std::vector<int32_t> ids;
    std::vector<float> logits;
    for (auto _ : state) {
        for (int run = 0; run < startUps; ++run) {
            for (const bool pooled : {run % 2 == 0, run % 2 != 0}) {
                const auto start = Clock::now();
                Engine engine(true, model, pooled, pooled && hide ? hidden.launcher() : enginePath);
                if (!engine.ready()) {
                    state.SkipWithError("cannot start the engine");
                    return;
                }
                (pooled ? pooledStarts : unpooledStarts).push_back(milliseconds(Clock::now() - start));
                if (!pooled) continue;
                int32_t evaluated = 0;
                double engineMilliseconds = 0;
                std::vector<int32_t> prompt(tokens.begin(), tokens.begin() + basePromptTokens);
                if (!engine.evaluate(evaluateRequest(prompt, {}), evaluated, engineMilliseconds)) {
                    state.SkipWithError("engine failed");
                    return;
                }
                floor.clear();
                floor.decodeFrom(prompt, 0);
                const uint64_t wokeBefore = workerWakeUps(engine.id());
                for (int i = 0; i < oneTokenDecodes; ++i) {
                    prompt.push_back(tokens[static_cast<std::size_t>(basePromptTokens + i)]);
                    const std::string bytes = evaluateRequest(prompt, {});
                    auto begin = Clock::now();
                    if (!engine.evaluate(bytes, evaluated, engineMilliseconds)) {
                        state.SkipWithError("engine failed");
                        return;
                    }
                    engineDecodes.push_back(milliseconds(Clock::now() - begin));
                    begin = Clock::now();
                    if (!floor.decodeFrom(prompt, static_cast<int32_t>(prompt.size()) - 1) ||
                        !floor.lastLogits(logits)) {
                        state.SkipWithError("direct decode failed");
                        return;
                    }
                    benchmark::DoNotOptimize(scoreDirect(logits, ids));
                    floorDecodes.push_back(milliseconds(Clock::now() - begin));
                }
                // Parked, the pool's threads stay asleep; woken for each decode, they would add
                // a turn on a processor per thread and decode.
                if (workerWakeUps(engine.id()) - wokeBefore >= oneTokenDecodes) ++pooledOneToken;
            }
        }
    }
    using jorvalen::bench::percentile;
    state.counters["start_p50_ms"] = percentile(pooledStarts, 0.5);
    state.counters["start_p99_ms"] = percentile(pooledStarts, 0.99);
    state.counters["no_pool_start_p50_ms"] = percentile(unpooledStarts, 0.5);
    state.counters["no_pool_start_p99_ms"] = percentile(unpooledStarts, 0.99);
    state.counters["start_over_no_pool_p50"] =
        percentile(pooledStarts, 0.5) / percentile(unpooledStarts, 0.5);
    state.counters["start_over_no_pool_p99"] =
        percentile(pooledStarts, 0.99) / percentile(unpooledStarts, 0.99);
    state.counters["one_token_over_floor_p50"] =
        percentile(engineDecodes, 0.5) / percentile(floorDecodes, 0.5);
    state.counters["one_token_over_floor_p99"] =
        percentile(engineDecodes, 0.99) / percentile(floorDecodes, 0.99);
    state.counters["start_ups_pooling_one_token"] = pooledOneToken;
}
BENCHMARK(BM_EngineStartUp)
    ->ArgNames({"timing_model", "loops", "hidden"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The cost of reading and applying a bias list of N entries over the 150,000-piece vocabulary:
// requests of a cached prompt (one token decoded) alternate without and with the list, and the
// paired differences (the engine's own milliseconds, and the round trip) give p50/p99.
void BM_EngineBiasListCost(benchmark::State& state) {
    Engine engine(true);
    if (!engine.ready()) {
        state.SkipWithError("cannot start the engine");
        return;
    }
    const std::vector<int32_t> prompt = growingPrompt(150000);
    const std::vector<int32_t> shortPrompt(prompt.begin(), prompt.begin() + basePromptTokens);
    std::vector<std::pair<int32_t, float>> biases;
    for (int64_t i = 0; i < state.range(0); ++i) {
        biases.push_back({static_cast<int32_t>((i * 104729) % 150000), i % 3 == 0 ? -INFINITY : -1.5f});
    }
    const std::string plain = evaluateRequest(shortPrompt, {});
    const std::string biased = evaluateRequest(shortPrompt, biases);
    std::vector<double> engineCosts;
    std::vector<double> roundCosts;
    int32_t evaluated = 0;
    double plainMilliseconds = 0;
    double biasedMilliseconds = 0;
    engine.evaluate(plain, evaluated, plainMilliseconds);
    for (auto _ : state) {
        auto start = Clock::now();
        bool answered = engine.evaluate(plain, evaluated, plainMilliseconds);
        auto middle = Clock::now();
        answered = answered && engine.evaluate(biased, evaluated, biasedMilliseconds);
        auto end = Clock::now();
        if (!answered) {
            state.SkipWithError("engine failed");
            return;
        }
        engineCosts.push_back(biasedMilliseconds - plainMilliseconds);
        roundCosts.push_back(
            std::chrono::duration<double, std::milli>((end - middle) - (middle - start)).count());
    }
    state.counters["request_MB"] = static_cast<double>(biased.size()) / 1e6;
    state.counters["engine_cost_p50_ms"] = jorvalen::bench::percentile(engineCosts, 0.5);
    state.counters["engine_cost_p99_ms"] = jorvalen::bench::percentile(engineCosts, 0.99);
    state.counters["round_cost_p50_ms"] = jorvalen::bench::percentile(roundCosts, 0.5);
    state.counters["round_cost_p99_ms"] = jorvalen::bench::percentile(roundCosts, 0.99);
}
BENCHMARK(BM_EngineBiasListCost)
    ->ArgName("biases")
    ->Arg(1500)
    ->Arg(15000)
    ->Arg(150000)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Tokenizing a hostile text (one unbroken run of a character the vocabulary lacks), swept
// 8/16/32/64 KB: the growth is the library's tokenizer's, reported here to show its shape.
void BM_EngineTokenizeRun(benchmark::State& state) {
    auto process = ChildProcess::start(enginePath, {library, timingModel});
    char handshake[12];
    auto read = [&](void* data, std::size_t size) {
        return process->readExactly(data, size, Clock::now() + std::chrono::seconds(120)) ==
               ReadStatus::complete;
    };
    if (!process || !read(handshake, sizeof handshake)) {
        state.SkipWithError("cannot start the engine");
        return;
    }
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    std::string request("\x01\x00", 2);
    put(request, &length, 4);
    request += std::string(length, '~');
    std::vector<char> ids;
    for (auto _ : state) {
        int32_t count = 0;
        if (!process->writeAll(request.data(), request.size()) || !read(&count, 4)) {
            state.SkipWithError("engine failed");
            return;
        }
        ids.resize(static_cast<std::size_t>(count) * 4);
        read(ids.data(), ids.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_EngineTokenizeRun)
    ->ArgName("bytes")
    ->Arg(8 << 10)
    ->Arg(16 << 10)
    ->Arg(32 << 10)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ComputeStatistics("p50",
                        [](const std::vector<double>& v) { return jorvalen::bench::percentile(v, 0.50); });

}  // namespace
