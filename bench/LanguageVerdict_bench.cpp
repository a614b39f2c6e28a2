// Per-candidate cost of the language verdict and the spelling checks, as the filter chain pays it.
#include <benchmark/benchmark.h>

#include <memory>

#include "dictionary/PortableDictionary.h"
#include "filters/LanguageVerdict.h"
#include "filters/SpellingChecks.h"
#include "filters/SuggestionFilters.h"

namespace {

using namespace jorvalen;

const Text kPrefix = u"Thanks for the update on the project. I will send the final report to the team by "_t;

void BM_LanguageVerdictPinned(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    const std::optional<Text> language = u"en"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SuggestionFilters::languageVerdict(suggestion, kPrefix, language, true));
    }
}
BENCHMARK(BM_LanguageVerdictPinned);

void BM_LanguageVerdictDetected(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SuggestionFilters::languageVerdict(suggestion, kPrefix, std::nullopt, true));
    }
}
BENCHMARK(BM_LanguageVerdictDetected);

void BM_SpellingChecksWithoutDictionary(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    const std::optional<Text> language = u"en"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SuggestionFilters::looksLikeDetachedNonWordHead(suggestion, Text(), language));
        benchmark::DoNotOptimize(SuggestionFilters::looksLikeGluedWords(suggestion, Text(), kPrefix));
        benchmark::DoNotOptimize(SuggestionFilters::hasMisspelledNewWord(suggestion, false, language));
    }
}
BENCHMARK(BM_SpellingChecksWithoutDictionary);

}  // namespace
