// The streaming path's filter, the prompt coordinator and the deadline race, each beside its floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "engine/CompletionEngine.h"
#include "engine/PhraseContinuation.h"
#include "engine/PromptCoordinator.h"
#include "engine/StopTextFilter.h"

namespace {

using jorvalen::Text;
using jorvalen::operator""_t;
namespace text = jorvalen::text;
using jorvalen::bench::CallTimes;

// Prose whose words end in the letters that stop strings begin with ("e", "s", "b", "i"), so the
// filter holds a tail back again and again, and with a line feed now and then.
const char* const kStreamProse = "these bees sit in the house of lies, besides the <tree> | ties\n";

class PieceBackend : public jorvalen::InferenceBackend {
  public:
    explicit PieceBackend(std::vector<Text> pieces) : pieces_(std::move(pieces)) {}
    jorvalen::TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
        return jorvalen::TextStream::of(pieces_);
    }

  private:
    std::vector<Text> pieces_;
};

std::vector<Text> oneCharacterPieces(int64_t kilobytes) {
    const Text all =
        text::fromUtf8(jorvalen::bench::repeated(kStreamProse, static_cast<size_t>(kilobytes * 1024)));
    std::vector<Text> pieces;
    for (int32_t i = 0; i < all.length(); ++i) pieces.emplace_back(all, i, 1);
    return pieces;
}

// The whole streaming path over a stream of one-character pieces, with a word limit and a budget
// that are tested at every piece but never reached.
void BM_StreamThroughStopTextFilter(benchmark::State& state) {
    const std::vector<Text> pieces = oneCharacterPieces(state.range(0));
    PieceBackend backend(pieces);
    const jorvalen::StreamingRequest request{
        u"prompt"_t,
        jorvalen::CompletionEngine::stopTokens(jorvalen::CompletionEngine::ModelKind::llamaInstruct), 1 << 30,
        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
    CallTimes times(state);
    size_t finals = 0;
    for (auto _ : state) {
        times.time([&] {
            jorvalen::streamSuggestion(backend, request,
                                       [&](const Text&, bool isFinal) { finals += isFinal; });
        });
    }
    benchmark::DoNotOptimize(finals);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pieces.size()));
}
BENCHMARK(BM_StreamThroughStopTextFilter)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor: the same stream drained and its pieces appended, nothing else.
void BM_StreamAppendOnly(benchmark::State& state) {
    const std::vector<Text> pieces = oneCharacterPieces(state.range(0));
    PieceBackend backend(pieces);
    CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            jorvalen::TextStream stream = backend.stream(Text(), 0, {});
            Text collected;
            while (auto piece = stream.next()) collected.append(*piece);
            benchmark::DoNotOptimize(collected);
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pieces.size()));
}
BENCHMARK(BM_StreamAppendOnly)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Eight sections of 64 KB each: arg 0 admits all of them whole, arg 1 keeps the default budget, so
// most are shortened to their minimum or left out. Arg 2 is arg 0 with accented (non-ASCII) text.
std::vector<jorvalen::PromptCoordinator::SectionDraft> eightSections(bool accented) {
    std::vector<jorvalen::PromptCoordinator::SectionDraft> drafts;
    const std::string line =
        accented ? "Notes: caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu\n"
                 : "Notes: the meeting moved to Thursday at ten\n";
    for (const auto section : jorvalen::PromptCoordinator::allSections()) {
        drafts.push_back({section, text::fromUtf8(jorvalen::bench::repeated(line, 64 * 1024)), 100});
    }
    return drafts;
}

void BM_PromptCoordinatorBuild(benchmark::State& state) {
    const auto drafts = eightSections(state.range(0) == 2);
    jorvalen::PromptCoordinator coordinator;
    if (state.range(0) != 1) coordinator.limits.totalTokenBudget = int64_t{1} << 40;
    CallTimes times(state);
    for (auto _ : state) times.time([&] { benchmark::DoNotOptimize(coordinator.build(drafts)); });
}
BENCHMARK(BM_PromptCoordinatorBuild)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same eight bodies joined.
void BM_PromptSectionsConcatenated(benchmark::State& state) {
    const auto drafts = eightSections(state.range(0) == 2);
    CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            Text prompt;
            for (const auto& draft : drafts) {
                if (!prompt.isEmpty()) prompt.append(u"\n\n"_t);
                prompt.append(draft.body);
            }
            benchmark::DoNotOptimize(prompt);
        });
    }
}
BENCHMARK(BM_PromptSectionsConcatenated)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A candidate backend whose decodes wait until the benchmark lets them go; with `honoursStop` a
// decode also ends when it is told to stop.
class HeldBackend : public jorvalen::CandidateInferenceBackend {
  public:
    explicit HeldBackend(bool honoursStop) : honoursStop_(honoursStop) {}

    std::vector<jorvalen::InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                                         const std::vector<Text>&, const std::vector<Text>&,
                                                         int64_t, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        const int64_t me = started_++;
        changed_.notify_all();
        if (honoursStop_) {
            changed_.wait(lock, stop, [&] { return released_ > me; });
            if (stop.stop_requested()) throw jorvalen::BackendCancelled();
        } else {
            changed_.wait(lock, [&] { return released_ > me; });
        }
        return {};
    }
    jorvalen::TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
        return jorvalen::TextStream::of({});
    }

    void waitStarted(int64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    void release(int64_t count) {
        {
            std::lock_guard guard(mutex_);
            released_ = count;
        }
        changed_.notify_all();
    }

  private:
    const bool honoursStop_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int64_t started_ = 0;
    int64_t released_ = 0;
};

jorvalen::PhraseContinuation::ExpansionRequest phraseRequest() {
    jorvalen::PhraseContinuation::ExpansionRequest r;
    r.prefix = u"Thanks for the"_t;
    return r;
}

// How long `expandCompletionHead` keeps its caller after the request is cancelled mid-decode:
// arg 0 with a backend that ignores its stop token, arg 1 (the floor) with one that honours it.
void BM_ExpandCompletionHeadAfterCancel(benchmark::State& state) {
    auto backend = std::make_shared<HeldBackend>(state.range(0) == 1);
    CallTimes times(state);
    int64_t decodes = 0;
    for (auto _ : state) {
        std::stop_source stop;
        auto result = std::async(std::launch::async, [&] {
            return jorvalen::PhraseContinuation::expandCompletionHead(u" update"_t, phraseRequest(), backend,
                                                                      {}, stop.get_token());
        });
        backend->waitStarted(++decodes);
        times.time([&] {
            stop.request_stop();
            benchmark::DoNotOptimize(result.get());
        });
        backend->release(decodes);  // the abandoned decode ends after the measurement
    }
}
BENCHMARK(BM_ExpandCompletionHeadAfterCancel)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Without a cancel, a decode that never ends keeps the caller until the deadline, no longer.
void BM_ExpandCompletionHeadUntilDeadline(benchmark::State& state) {
    auto backend = std::make_shared<HeldBackend>(false);
    CallTimes times(state);
    int64_t decodes = 0;
    for (auto _ : state) {
        ++decodes;
        times.time([&] {
            benchmark::DoNotOptimize(jorvalen::PhraseContinuation::expandCompletionHead(
                u" update"_t, phraseRequest(), backend, {}));
        });
        backend->release(decodes);
    }
}
BENCHMARK(BM_ExpandCompletionHeadUntilDeadline)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
