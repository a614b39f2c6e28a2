// The one library-driven JSON reader beside the bare library parse of the same bytes: a ranker
// request line read with deep values left out, a settings file read with its places, and hostile
// texts swept 8 to 64 KB, whose cost must grow linearly with their size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "platform/JsonSyntax.h"

namespace {

using jorvalen::bench::repeated;
using nlohmann::json;

// As deep as the ranker and the settings file let a text nest.
constexpr int kRankerNesting = 256;
constexpr int kSettingsNesting = 64;

// A rank request line of 8 candidates with a 1 KB prefix and a 4 KB context.
std::string rankLine() {
    json candidates = json::array();
    for (int i = 0; i < 8; ++i) {
        candidates.push_back({{"text", "plan together next week, ë Пиши 简短 😀"},
                              {"totalLogProbability", -2.0 - i * 0.7},
                              {"tokenCount", 5 + i % 3},
                              {"branchProbability", 0.4 - i * 0.04},
                              {"finishReason", i % 2 == 0 ? "phraseBoundary" : "endOfGeneration"},
                              {"poolTopProbability", 0.4}});
    }
    return json{{"prefix", repeated(jorvalen::bench::kSampleProse, 1024)},
                {"context", repeated("Colleague: Could you send me the notes?\nMe: Sure.\n", 4096)},
                {"language", "en"},
                {"maxWords", 4},
                {"candidates", candidates}}
        .dump();
}

// A settings file as a front end leaves it: 60 keys of every type, indented.
std::string settingsFile() {
    json object = json::object();
    for (int i = 0; i < 60; ++i) {
        const std::string key = "jv.key" + std::to_string(i);
        switch (i % 4) {
            case 0:
                object[key] = i % 8 == 0;
                break;
            case 1:
                object[key] = i * 1000;
                break;
            case 2:
                object[key] = "Shkruaj shkurt për ëmbëlsirat " + std::to_string(i);
                break;
            default:
                object[key] = {{"date", "2026-12-16T08:00:00.000000000Z"}};
                break;
        }
    }
    return object.dump(2) + "\n";
}

void perCall(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

template <typename Read>
void timeReads(benchmark::State& state, const std::string& text, Read read) {
    jorvalen::bench::CallTimes times(state);
    for (auto _ : state) times.time([&] { benchmark::DoNotOptimize(read(text)); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

json libraryParse(const std::string& text) {
    return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

void BM_RankLineLibraryParse(benchmark::State& state) {
    timeReads(state, rankLine(), libraryParse);
}
BENCHMARK(BM_RankLineLibraryParse)->Apply(perCall);

void BM_RankLineRead(benchmark::State& state) {
    timeReads(state, rankLine(), [](const std::string& text) { return jorvalen::platform::readJson(text, kRankerNesting); });
}
BENCHMARK(BM_RankLineRead)->Apply(perCall);

void BM_SettingsFileLibraryParse(benchmark::State& state) {
    timeReads(state, settingsFile(), libraryParse);
}
BENCHMARK(BM_SettingsFileLibraryParse)->Apply(perCall);

void BM_SettingsFileOutline(benchmark::State& state) {
    timeReads(state, settingsFile(), [](const std::string& text) {
        json value;
        jorvalen::platform::JsonOutline outline = jorvalen::platform::outlineJson(text, kSettingsNesting, &value);
        return outline.members.size() + value.size();
    });
}
BENCHMARK(BM_SettingsFileOutline)->Apply(perCall);

// Texts no writer should make, `bytes` long.
std::string hostileText(int kind, std::size_t bytes) {
    switch (kind) {
        case 0:  // nesting never closed
            return std::string(bytes, '[');
        case 1:  // nesting closed again
            return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
        case 2:  // one long text of escapes and every script
            return "{\"jv.userPrompt\": \"" + repeated("\\u00eb\\\"ë Пиши 简短 😀 ", bytes) + "\"}";
        case 3:  // a file of NULs, as a crash leaves it
            return std::string(bytes, '\0');
        case 4:  // a long sound object, then NULs where the rest of it was to be
            return "{\"jv.userPrompt\": \"" + repeated("ë Пиши 简短 😀 ", bytes / 2) + "\"}" +
                   std::string(bytes / 2, '\0');
        default:  // a long text cut short: the wording reads it to its end
            return "{\"jv.userPrompt\": \"" + repeated("ë Пиши 简短 😀 \\n", bytes);
    }
}

void hostileSweep(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "bytes"})
        ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {8 << 10, 16 << 10, 32 << 10, 64 << 10}})
        ->Apply(perCall);
}

std::string hostile(const benchmark::State& state) {
    return hostileText(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}

void BM_HostileLibraryParse(benchmark::State& state) {
    timeReads(state, hostile(state), libraryParse);
}
BENCHMARK(BM_HostileLibraryParse)->Apply(hostileSweep);

void BM_HostileRead(benchmark::State& state) {
    timeReads(state, hostile(state), [](const std::string& text) { return jorvalen::platform::readJson(text, kRankerNesting); });
}
BENCHMARK(BM_HostileRead)->Apply(hostileSweep);

void BM_HostileOutline(benchmark::State& state) {
    timeReads(state, hostile(state), [](const std::string& text) {
        json value;
        return jorvalen::platform::outlineJson(text, kSettingsNesting, &value).fault.has_value();
    });
}
BENCHMARK(BM_HostileOutline)->Apply(hostileSweep);

}  // namespace
