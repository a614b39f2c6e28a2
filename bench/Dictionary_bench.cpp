// Spelling lookups through the real dictionary helper: a round trip over its pipes, and an
// answer from the client's cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dictionary/HelperDictionary.h"

namespace {

using jorvalen::HelperDictionary;
using jorvalen::Text;

std::unique_ptr<HelperDictionary> startHelper(benchmark::State& state) {
    try {
        return HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// 2048 distinct words: with a cache emptied whole at 1024 entries, cycling through them never hits.
std::vector<Text> distinctWords() {
    const char* stems[] = {"house", "garden", "river", "quickly", "table", "window", "light", "stone"};
    std::vector<Text> words;
    for (int i = 0; words.size() < 2048; ++i) {
        std::string suffix;
        for (int n = i; n > 0; n /= 26) suffix.push_back(static_cast<char>('a' + n % 26));
        words.push_back(jorvalen::text::fromUtf8(std::string(stems[i % 8]) + suffix));
    }
    return words;
}

void BM_DictionaryLookupRoundTrip(benchmark::State& state) {
    auto dictionary = startHelper(state);
    if (!dictionary) return;
    const Text language(u"en-US");
    const std::vector<Text> words = distinctWords();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dictionary->contains(words[next], language));
        next = (next + 1) % words.size();
    }
    if (dictionary->languages().empty()) state.SkipWithError("the helper ended");
}
BENCHMARK(BM_DictionaryLookupRoundTrip);

void BM_DictionaryLookupCached(benchmark::State& state) {
    auto dictionary = startHelper(state);
    if (!dictionary) return;
    const Text language(u"en-US");
    const Text word(u"garden");
    dictionary->contains(word, language);
    for (auto _ : state) benchmark::DoNotOptimize(dictionary->contains(word, language));
}
BENCHMARK(BM_DictionaryLookupCached);

}  // namespace
