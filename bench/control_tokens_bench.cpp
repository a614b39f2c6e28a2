/*
 * Times the control-token scrub and the prompt-leak check on short decoded candidates, once on
 * plain words and once with a marker at the end.
 */
#include <benchmark/benchmark.h>

#include "filters/ControlTokens.h"
#include "filters/SuggestionFilters.h"

namespace {

using jorvalen::Text;
using namespace jorvalen::SuggestionFilters;

// The common case: a decoded candidate with nothing to scrub.
void BM_ScrubOrdinaryCandidate(benchmark::State& state) {
    const Text candidate = jorvalen::text::fromUtf8("and then we went back home");
    for (auto _ : state) benchmark::DoNotOptimize(scrubControlTokens(candidate));
}
BENCHMARK(BM_ScrubOrdinaryCandidate);

void BM_ScrubCandidateWithMarker(benchmark::State& state) {
    // Same words as the ordinary case with a marker appended, so the gap between the two timings
    // is what the marker costs.
    const Text candidate = jorvalen::text::fromUtf8("and then we went back<|im_end|>");
    for (auto _ : state) benchmark::DoNotOptimize(scrubControlTokens(candidate));
}
BENCHMARK(BM_ScrubCandidateWithMarker);

void BM_PromptLeakOrdinaryCandidate(benchmark::State& state) {
    const Text candidate = jorvalen::text::fromUtf8("and then we went back home");
    for (auto _ : state) benchmark::DoNotOptimize(looksLikePromptLeak(candidate));
}
BENCHMARK(BM_PromptLeakOrdinaryCandidate);

}  // namespace
