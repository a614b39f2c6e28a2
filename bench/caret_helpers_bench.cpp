// The caret helpers on long suggestions: cutting into display words must grow linearly.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"
#include "CallTimes.h"

#include <memory>
#include <string>

#include "dictionary/PortableDictionary.h"
#include "filters/CaretHelpers.h"

namespace jorvalen {
namespace {

using bench::CallTimes;

// Ordinary prose with every kind of separator and attachable mark, `bytes` long.
Text suggestionOf(size_t bytes) {
    return text::fromUtf8(bench::repeated("Hello there, big world. Next: well-known\n\nthings; ok! ", bytes));
}

// 0: the plain tokenizer; 1: with a partial word (asks the dictionary about the first word);
// 2: the first word and the remainder.
void BM_Tokenizers_Sweep(benchmark::State& state) {
    PortableDictionary::install(std::make_shared<bench::KnownWords>(
        std::vector<Text>{Text(u"en-US")}, std::initializer_list<const char*>{"hello", "there"}));
    const int64_t form = state.range(0);
    const Text raw = suggestionOf(static_cast<size_t>(state.range(1)) * 1024);
    const Text partial(u"hel");
    state.SetLabel(form == 0   ? "tokenizeIntoWords"
                   : form == 1 ? "tokenizeIntoWords+partial"
                               : "extractFirstWord");
    {
        CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                if (form == 0) benchmark::DoNotOptimize(SuggestionFilters::tokenizeIntoWords(raw));
                if (form == 1) benchmark::DoNotOptimize(SuggestionFilters::tokenizeIntoWords(raw, partial));
                if (form == 2) benchmark::DoNotOptimize(SuggestionFilters::extractFirstWord(raw));
            });
        }
    }
    state.SetBytesProcessed(state.iterations() * raw.length() * 2);
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Tokenizers_Sweep)
    ->ArgsProduct({{0, 1, 2}, {8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace jorvalen
