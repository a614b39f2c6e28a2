// The ranker program with the vocabularies of real model families (gemma-4: 262,144 pieces, about
// 6,400 banned as markup; qwen2; llama-bpe), registered as a host registers them: "beginSearch"
// timed to its "decodeCandidates" event over the pipes, the first search of a process and the
// later ones, beside the same event built in-process and its floor, the biases alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../CallTimes.h"
#include "HostChannels.h"
#include "JsonAdapter.h"
#include "SearchEvents.h"
#include "generation/CandidateLogitPolicy.h"

namespace {

using json = nlohmann::json;
using jorvalen::Text;
using jorvalen::host::RankerClient;
using jorvalen::host::Vocabulary;
using Clock = std::chrono::steady_clock;

const std::string binFolder = JORVALEN_BIN_DIR;
const char* const kFamilies[] = {"gemma-4", "qwen2", "llama-bpe"};

const Vocabulary& vocabularyOf(const std::string& family) {
    static std::map<std::string, Vocabulary> dumps;
    auto found = dumps.find(family);
    if (found == dumps.end()) {
        const std::string model =
            std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-" + family + ".gguf";
        found = dumps
                    .emplace(family, jorvalen::host::readVocabulary(binFolder + "/jorvalen-vocabulary",
                                                                    JORVALEN_LLAMA_LIBRARY, model))
                    .first;
    }
    return found->second;
}

// As the host driver builds it: the model's own chat template, no writing instructions of its own.
json beginSearch(const std::string& family) {
    return {{"operation", "beginSearch"},
            {"prefix", "Thanks for the update on the launch plan. I will see you tom"},
            {"context", ""},
            {"maxWords", 4},
            {"language", "en"},
            {"modelIdentifier", family},
            {"chatTemplate", vocabularyOf(family).chatTemplate},
            {"writingInstructions", ""},
            {"instructionText", ""}};
}

std::unique_ptr<RankerClient> registeredRanker(const std::string& family) {
    auto ranker = std::make_unique<RankerClient>(binFolder + "/JorvalenRankerCLI", "");
    if (ranker->ask(jorvalen::host::vocabularyRequest(vocabularyOf(family))) != json{{"registered", true}})
        return nullptr;
    return ranker;
}

// One search: "beginSearch" to its event, timed when `times` is given; then answered with nothing
// and its result read.
bool timedSearch(benchmark::State& state, RankerClient& ranker, const std::string& family,
                 jorvalen::bench::CallTimes* times, std::size_t& eventBytes) {
    const json request = beginSearch(family);
    json event;
    const auto search = [&] {
        ranker.send(request);
        event = ranker.receive();
    };
    if (times != nullptr)
        times->time(search);
    else
        search();
    if (event.value("event", "") != "decodeCandidates") {
        state.SkipWithError("no decode event");
        return false;
    }
    eventBytes = event.dump().size();
    ranker.send({{"operation", "searchReply"},
                 {"requestId", event.at("requestId")},
                 {"candidates", json::array()},
                 {"failed", false}});
    ranker.receive();
    return true;
}

// The first search of a freshly started and registered ranker: a process per repetition.
void BM_FirstSearchEvent(benchmark::State& state) {
    const std::string family = kFamilies[state.range(0)];
    state.SetLabel(family);
    jorvalen::bench::CallTimes times(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<RankerClient> ranker = registeredRanker(family);
        state.ResumeTiming();
        if (!ranker || !timedSearch(state, *ranker, family, &times, bytes)) break;
    }
    state.counters["event_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstSearchEvent)
    ->DenseRange(0, 2)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Later searches of one registered ranker.
void BM_LaterSearchEvent(benchmark::State& state) {
    const std::string family = kFamilies[state.range(0)];
    state.SetLabel(family);
    std::unique_ptr<RankerClient> ranker = registeredRanker(family);
    if (!ranker) {
        state.SkipWithError("not registered");
        return;
    }
    std::size_t bytes = 0;
    if (!timedSearch(state, *ranker, family, nullptr, bytes)) return;  // the first, not counted
    jorvalen::bench::CallTimes times(state);
    for (auto _ : state)
        if (!timedSearch(state, *ranker, family, &times, bytes)) break;
    state.counters["event_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LaterSearchEvent)
    ->DenseRange(0, 2)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The family's vocabulary index and the prompt of its first decode, as the ranker holds them.
struct InProcess {
    std::unique_ptr<jorvalen::CandidateVocabularyIndex> index;
    jorvalen::ranker::DecodeRequest request;
};

const InProcess& inProcess(const std::string& family) {
    static std::map<std::string, InProcess> built;
    auto found = built.find(family);
    if (found != built.end()) return found->second;
    const Vocabulary& vocabulary = vocabularyOf(family);
    std::vector<Text> pieces;
    jorvalen::CandidateVocabularyIndex::SpecialPieces special;
    std::vector<int32_t> eog;
    std::vector<int32_t> control;
    for (std::size_t id = 0; id < vocabulary.tokens.size(); ++id) {
        const auto& token = vocabulary.tokens[id];
        pieces.push_back(jorvalen::text::fromUtf8(token.piece));
        if (!token.specialPiece.empty())
            special[std::to_string(id)] = jorvalen::text::fromUtf8(token.specialPiece);
        if (token.endOfGeneration) eog.push_back(static_cast<int32_t>(id));
        if (token.control) control.push_back(static_cast<int32_t>(id));
    }
    InProcess entry;
    entry.index = std::make_unique<jorvalen::CandidateVocabularyIndex>(pieces, special, eog, control);
    // The event's own fields, from one search over the pipes.
    std::unique_ptr<RankerClient> ranker = registeredRanker(family);
    ranker->send(beginSearch(family));
    const json event = ranker->receive();
    entry.request.requestId = jorvalen::text::fromUtf8(event.at("requestId").get<std::string>());
    entry.request.prompt = jorvalen::text::fromUtf8(event.at("prompt").get<std::string>());
    entry.request.maxTokens = event.at("maxTokens").get<int64_t>();
    entry.request.maxWords = event.at("maxWords").get<int64_t>();
    entry.request.partial = jorvalen::text::fromUtf8(event.at("partial").get<std::string>());
    for (const json& stop : event.at("stopTokens"))
        entry.request.stopTokens.push_back(jorvalen::text::fromUtf8(stop.get<std::string>()));
    entry.request.limit = event.at("limit").get<int64_t>();
    return built.emplace(family, std::move(entry)).first->second;
}

void perRepetition(benchmark::internal::Benchmark* b) {
    b->DenseRange(0, 2)->Iterations(1)->Repetitions(300)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMicrosecond);
    jorvalen::bench::addPercentileStatistics(b);
}

// The event as the ranker builds it under its lock: the prompt's biases and the encoded line.
void BM_EventInProcess(benchmark::State& state) {
    const std::string family = kFamilies[state.range(0)];
    state.SetLabel(family);
    const InProcess& built = inProcess(family);
    jorvalen::ranker::DecodeRequest request = built.request;
    for (auto _ : state) {
        request.logitBias = built.index->biases(request.prompt);
        const std::string line = jorvalen::ranker::JsonAdapter::encodeDecodeRequest(request);
        benchmark::DoNotOptimize(line.data());
        state.counters["bytes"] = static_cast<double>(line.size());
    }
    state.counters["biases"] = static_cast<double>(request.logitBias.size());
}
BENCHMARK(BM_EventInProcess)->Apply(perRepetition);

// The floor: the biases alone, which every event must carry.
void BM_EventBiasesOnly(benchmark::State& state) {
    const std::string family = kFamilies[state.range(0)];
    state.SetLabel(family);
    const InProcess& built = inProcess(family);
    for (auto _ : state) benchmark::DoNotOptimize(built.index->biases(built.request.prompt));
}
BENCHMARK(BM_EventBiasesOnly)->Apply(perRepetition);

}  // namespace
