// Spelling lookups side by side: Hunspell called in this process (the floor of the check itself),
// a bare one-byte pipe round trip to another process (the floor of any helper), the helper's
// round trip through the client, and an answer from the client's cache. Each reports the p50 and
// p99 of one lookup in nanoseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "HunspellSpelling.h"
#include "dictionary/DictionaryProtocol.h"
#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "platform/Process.h"

namespace {

using jorvalen::HelperDictionary;
using jorvalen::Text;
using Clock = std::chrono::steady_clock;

std::unique_ptr<HelperDictionary> startHelper(benchmark::State& state) {
    try {
        return HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// 2048 distinct words: with a cache emptied whole at 1024 entries, cycling through them never hits.
std::vector<std::string> distinctWords() {
    const char* stems[] = {"house", "garden", "river", "quickly", "table", "window", "light", "stone"};
    std::vector<std::string> words;
    for (int i = 0; words.size() < 2048; ++i) {
        std::string suffix;
        for (int n = i; n > 0; n /= 26) suffix.push_back(static_cast<char>('a' + n % 26));
        words.push_back(std::string(stems[i % 8]) + suffix);
    }
    return words;
}

std::vector<Text> distinctTexts() {
    std::vector<Text> texts;
    for (const std::string& word : distinctWords()) texts.push_back(jorvalen::text::fromUtf8(word));
    return texts;
}

// Times `batch` calls of `lookup` per sample and reports the p50 and p99 of one call. Samples of
// one call are too short to time on their own for the fast paths; a batch of 1 suits round trips.
template <class Lookup>
void measure(benchmark::State& state, int batch, Lookup lookup) {
    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) lookup();
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        samples.push_back(took.count() / batch);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double fraction) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))];
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.SetItemsProcessed(static_cast<int64_t>(samples.size()) * batch);
}

void BM_DictionaryHunspellInProcess(benchmark::State& state) {
    jorvalen::DictionaryHelper::HunspellFactory factory(jorvalen::DictionaryProtocol::dictionaryFolder());
    if (!factory.isSupported("en-US")) {
        state.SkipWithError("no en-US dictionary");
        return;
    }
    auto checker = factory.createSpellChecker("en-US");
    const std::vector<std::string> words = distinctWords();
    std::size_t next = 0;
    measure(state, 1, [&] {
        benchmark::DoNotOptimize(checker->check(words[next]));
        next = (next + 1) % words.size();
    });
}
BENCHMARK(BM_DictionaryHunspellInProcess)->UseRealTime();

void BM_DictionaryBarePipeRoundTrip(benchmark::State& state) {
    // cat echoes each byte back: one write and one read on each side, nothing else.
    auto echo = jorvalen::platform::ChildProcess::start("/bin/cat", {});
    if (!echo) {
        state.SkipWithError("cannot start /bin/cat");
        return;
    }
    const char byte = 'x';
    char back = 0;
    const auto deadline = Clock::now() + std::chrono::hours(1);
    measure(state, 1, [&] {
        echo->writeAll(&byte, 1);
        benchmark::DoNotOptimize(echo->readExactly(&back, 1, deadline));
    });
}
BENCHMARK(BM_DictionaryBarePipeRoundTrip)->UseRealTime();

void BM_DictionaryHelperRoundTrip(benchmark::State& state) {
    auto dictionary = startHelper(state);
    if (!dictionary) return;
    const Text language(u"en-US");
    const std::vector<Text> words = distinctTexts();
    std::size_t next = 0;
    measure(state, 1, [&] {
        benchmark::DoNotOptimize(dictionary->contains(words[next], language));
        next = (next + 1) % words.size();
    });
    if (dictionary->languages().empty()) state.SkipWithError("the helper ended");
}
BENCHMARK(BM_DictionaryHelperRoundTrip)->UseRealTime();

void BM_DictionaryLookupCached(benchmark::State& state) {
    auto dictionary = startHelper(state);
    if (!dictionary) return;
    const Text language(u"en-US");
    const Text word(u"garden");
    dictionary->contains(word, language);
    measure(state, 64, [&] { benchmark::DoNotOptimize(dictionary->contains(word, language)); });
}
BENCHMARK(BM_DictionaryLookupCached)->UseRealTime();

// What the word rules call: the process-wide namespace, its language resolution, then the cache.
void BM_PortableDictionaryLookupCached(benchmark::State& state) {
    std::shared_ptr<HelperDictionary> dictionary = startHelper(state);
    if (!dictionary) return;
    jorvalen::PortableDictionary::install(dictionary);
    const std::optional<Text> language(Text(u"en-US"));
    const Text word(u"garden");
    jorvalen::PortableDictionary::contains(word, language);
    measure(state, 64,
            [&] { benchmark::DoNotOptimize(jorvalen::PortableDictionary::contains(word, language)); });
    jorvalen::PortableDictionary::install(nullptr);
}
BENCHMARK(BM_PortableDictionaryLookupCached)->UseRealTime();

}  // namespace
