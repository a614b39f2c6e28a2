/*
 * Times how long it takes to find the partial word before the caret in a 64 KB prefix, with an
 * ASCII tail and a non-ASCII tail, and how long it takes to count words in a short candidate.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "filters/WordHelpers.h"

namespace jorvalen {
namespace {

// A long text before the caret: the partial word must cost the same as for a short one.
Text longPrefix(const char* tail) {
    std::string s;
    while (s.size() < 64 * 1024) s += "the quick brown fox jumps over the lazy dog, ";
    return text::fromUtf8(s + tail);
}

void BM_TrailingPartialWordAscii(benchmark::State& state) {
    const Text prefix = longPrefix("I am hap");
    for (auto _ : state) benchmark::DoNotOptimize(WordHelpers::trailingPartialWord(prefix));
}
BENCHMARK(BM_TrailingPartialWordAscii);

void BM_TrailingPartialWordNonAscii(benchmark::State& state) {
    // This tail has non-ASCII letters and an apostrophe, and ends in a two-byte UTF-8 letter.
    const Text prefix = longPrefix("Ç'kemi, çfar\xC3\xAB");
    for (auto _ : state) benchmark::DoNotOptimize(WordHelpers::trailingPartialWord(prefix));
}
BENCHMARK(BM_TrailingPartialWordNonAscii);

void BM_WordCountsShortCandidate(benchmark::State& state) {
    const Text candidate = text::fromUtf8("to the store and back again ");
    for (auto _ : state) {
        // Both counts run in the same iteration, so the reported time is their sum.
        benchmark::DoNotOptimize(WordHelpers::wordCount(candidate));
        benchmark::DoNotOptimize(WordHelpers::completedWordCount(candidate));
    }
}
BENCHMARK(BM_WordCountsShortCandidate);

}  // namespace
}  // namespace jorvalen
