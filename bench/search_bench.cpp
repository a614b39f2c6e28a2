// The host-side cost of one candidate search (prompt building, the healing decision, ranking and
// any recovery passes) against a backend that answers at once, for each model kind, with a 1 KB
// prefix and a 4 KB context; beside it the ranking of the same candidates alone. Each search is
// timed on its own; p50 and p99 are reported in microseconds.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "dictionary/PortableDictionary.h"
#include "engine/CompletionEngine.h"
#include "engine/WritingInstructions.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen {
namespace {

using FinishReason = InferenceCandidate::FinishReason;
using Kind = CompletionEngine::ModelKind;

const Text& prefix() {
    static const Text text = [] {
        const std::string prose = bench::kSampleProse;
        return text::fromUtf8(bench::repeated(prose, 1024 - prose.size()) + prose);
    }();
    return text;
}

// About 4 KB of conversation in the labelled layout.
const Text& context() {
    static const Text text = [] {
        std::string lines = "Conversation on screen:\n\n";
        for (int i = 0; i < 40; ++i) {
            lines += i % 2 == 0
                         ? "Them: Could you send me the onboarding notes from the workshop before Friday?\n"
                         : "Me: Sure, I will put the notes together and share them with the team.\n";
        }
        return text::fromUtf8(lines);
    }();
    return text;
}

std::vector<InferenceCandidate> answer() {
    return {
        {u"plan together next week."_t, -3.1, 6, 0.41, FinishReason::stopSequence, 0.41},
        {u"notes we discussed"_t, -4.0, 4, 0.22, FinishReason::wordLimit, 0.41},
        {u"open questions before the review"_t, -3.6, 6, 0.2, FinishReason::phraseBoundary, 0.41},
        {u"details of the flow"_t, -2.9, 5, 0.1, FinishReason::endOfGeneration, 0.41},
    };
}

class InstantBackend : public CandidateInferenceBackend {
  public:
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               std::stop_token) override {
        return answer();
    }
};

// An in-process dictionary that knows the words the candidates and the prefix bring in.
std::shared_ptr<bench::KnownWords> knownWords() {
    return std::make_shared<bench::KnownWords>(
        std::vector<Text>{u"en-US"_t},
        std::initializer_list<const char*>{"plan", "together", "next", "week", "notes", "we", "discussed",
                                           "open", "questions", "before", "the", "review", "details", "of",
                                           "flow", "go", "over", "can"});
}

const Text& instructions() {
    static const Text text = CompletionEngine::withAppLine(
        CandidateWritingPolicy::defaultPrompt(u"Ana"_t, u"English"_t), u"Mail"_t);
    return text;
}

void BM_Search(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    const auto kind = static_cast<Kind>(state.range(0));
    InstantBackend backend;
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            auto found = CompletionEngine::completionCandidates(backend, prefix(), context(), 32, 4, kind,
                                                                u"en"_t, Text(), {}, instructions(), Text());
            benchmark::DoNotOptimize(found);
        });
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Search)
    ->ArgName("kind")
    ->Arg(static_cast<int>(Kind::base))
    ->Arg(static_cast<int>(Kind::gemmaInstruct))
    ->Arg(static_cast<int>(Kind::qwenInstruct))
    ->Arg(static_cast<int>(Kind::llamaInstruct))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The floor: ranking the same answer once, as every search does at least.
void BM_Search_Floor_RankOnly(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    const auto candidates = answer();
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            auto ranked = CompletionCandidateRanker::rank(candidates, Text(), prefix(), context(), u"en"_t, 4,
                                                          {}, Text(), u"Mail"_t);
            benchmark::DoNotOptimize(ranked);
        });
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Search_Floor_RankOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace jorvalen
