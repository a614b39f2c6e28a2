// The ranker's conversation and commitment rules over realistic and oversized inputs: a request's
// conversation context of 4 KB, and 8/16/32/64 KB prefixes and contexts to show linear growth.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "platform/UserAccount.h"
#include "ranking/ConversationContext.h"
#include "ranking/EnglishPrefixShape.h"
#include "ranking/ReplyCommitment.h"

namespace jorvalen {
namespace {

const std::string kConversationLines =
    "Ana Berisha 10:42\nCould you send me the budget numbers before the meeting?\n"
    "Them: We also need the onboarding notes from the workshop.\n"
    "Me: Sure, I will look at them this afternoon.\nAta: A mundesh me i dergu sot?\n";

// Repeats the conversation lines through bench::repeated to about `bytes`, so the sweeps can scale
// the conversation without changing its shape.
Text context(std::size_t bytes) {
    return text::fromUtf8(bench::repeated(kConversationLines, bytes));
}

// Repeated prose ending on an unfinished declining sentence, so rules that judge the sentence
// before the caret still have one however much prose precedes it.
Text prefix(std::size_t bytes) {
    return text::fromUtf8(bench::repeated(bench::kSampleProse, bytes) + " Sorry, I can't because");
}

// Runs five repetitions and reports only their aggregates, with the percentile statistics from the
// shared bench helpers added, so one row per benchmark carries the spread.
void withStatistics(benchmark::internal::Benchmark* b) {
    b->Repetitions(5)->ReportAggregatesOnly(true);
    bench::addPercentileStatistics(b);
}

// Each argument is a size in KB, multiplied by 1024 inside the benchmarks, so the four rows show
// whether cost stays linear from 8 to 64 KB.
void sizes(benchmark::internal::Benchmark* b) {
    for (int kb : {8, 16, 32, 64}) b->Arg(kb);
    withStatistics(b);
    b->Unit(benchmark::kMicrosecond);
}

// Once per request: a 4 KB conversation and a 1 KB prefix.
void BM_ConversationRelevance_Request(benchmark::State& state) {
    // Both texts are built once outside the loop, so only the relevance check is timed, here with
    // a language and the last flag false.
    const Text ctx = context(4 * 1024);
    const Text pre = prefix(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CompletionCandidateRanker::conversationContextIsRelevant(ctx, pre, u"en"_t, false));
    }
}
BENCHMARK(BM_ConversationRelevance_Request)->Apply(withStatistics)->Unit(benchmark::kMicrosecond);

// The echo index is built once per request and asked once per candidate (8 here).
void BM_ConversationEcho_Request(benchmark::State& state) {
    // The pinned name lives until the function returns, so every iteration runs under the same
    // name.
    platform::PinnedUserFullName name(u"Sample User"_t);
    const Text ctx = context(4 * 1024);
    const Text candidate = u" look at them this afternoon and send the numbers"_t;
    for (auto _ : state) {
        // Built inside the loop, so each iteration pays one index build plus eight queries, the
        // cost of one request.
        CompletionCandidateRanker::ConversationEcho echo(ctx);
        for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(echo.kind(candidate));
    }
}
BENCHMARK(BM_ConversationEcho_Request)->Apply(withStatistics)->Unit(benchmark::kMicrosecond);

void BM_ConversationRelevance_Hostile(benchmark::State& state) {
    // Context and prefix grow together, and the check runs with no language and the last flag
    // true.
    const Text ctx = context(static_cast<std::size_t>(state.range(0)) * 1024);
    const Text pre = prefix(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CompletionCandidateRanker::conversationContextIsRelevant(ctx, pre, std::nullopt, true));
    }
}
BENCHMARK(BM_ConversationRelevance_Hostile)->Apply(sizes);

void BM_ConversationEcho_Hostile(benchmark::State& state) {
    platform::PinnedUserFullName name(u"Sample User"_t);
    const Text ctx = context(static_cast<std::size_t>(state.range(0)) * 1024);
    // The candidate stays at 8 KB while the context grows from 8 to 64 KB, so the change across
    // rows comes from the context.
    const Text candidate = text::fromUtf8(bench::repeated(kConversationLines, 8 * 1024));
    for (auto _ : state) benchmark::DoNotOptimize(CompletionCandidateRanker::contextEchoKind(candidate, ctx));
}
BENCHMARK(BM_ConversationEcho_Hostile)->Apply(sizes);

void BM_CommitmentRules_Hostile(benchmark::State& state) {
    const Text pre = prefix(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        // All three rules run on the same prefix in one iteration, so the reported time is their
        // sum.
        benchmark::DoNotOptimize(CompletionCandidateRanker::isContextualReplyPrefix(pre, std::nullopt));
        benchmark::DoNotOptimize(CompletionCandidateRanker::sentenceCommits(pre, u"en"_t));
        benchmark::DoNotOptimize(
            CompletionCandidateRanker::isDeclineContinuation(pre, u" can't make it"_t, u"en"_t));
    }
}
BENCHMARK(BM_CommitmentRules_Hostile)->Apply(sizes);

void BM_VerbParticle_Hostile(benchmark::State& state) {
    // Appends " pick up" so the long prefix ends on a verb and particle.
    const Text pre = prefix(static_cast<std::size_t>(state.range(0)) * 1024) + u" pick up"_t;
    for (auto _ : state) benchmark::DoNotOptimize(EnglishPrefixShape::endsWithVerbParticle(pre));
}
BENCHMARK(BM_VerbParticle_Hostile)->Apply(sizes);

}  // namespace
}  // namespace jorvalen
