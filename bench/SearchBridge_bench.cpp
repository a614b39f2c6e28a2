// Candidate searches through the ranker's request handler against an instant scripted host, with a
// 262,000-piece registered vocabulary: the cost of one "decodeCandidates" event (biases, encoding,
// bytes) beside its floor (the biases alone) and a full-document encoder as its peer, and the
// host-side time of a whole search whose decodes are answered at once. One event or one search per
// repetition, so p50 and p99 are per event and per search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "JsonAdapter.h"
#include "PortableCandidateSearch.h"
#include "RequestLoop.h"
#include "engine/CompletionEngine.h"
#include "generation/CandidateLogitPolicy.h"
#include "platform/OutputChannel.h"

namespace {

using nlohmann::json;
namespace ranker = jorvalen::ranker;
using jorvalen::Text;

constexpr int kPieces = 262000;

// Word pieces with and without a leading blank, digits, markup, letters with marks, and the first
// 64 ids as control tokens, as a host's dump of a large multilingual model looks.
std::vector<std::string> pieces() {
    const char* stems[] = {"the", "ing", "house", "writ", "tion", "Eng", "<", "**", "7", "ë"};
    std::vector<std::string> out;
    out.reserve(kPieces);
    for (int i = 0; i < kPieces; ++i) {
        out.push_back((i % 2 == 0 ? " " : "") + std::string(stems[i % 10]) + std::to_string(i / 10 % 100));
    }
    return out;
}

std::vector<int32_t> controlIds() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < 64; ++i) out.push_back(i);
    return out;
}

std::string vocabularyLine() {
    return json{{"operation", "registerVocabulary"},
                {"pieces", pieces()},
                {"specialPieces", json::object()},
                {"eogIDs", json::array({1, 2, 106})},
                {"controlIDs", controlIds()}}
        .dump();
}

const std::string kPrefix = "Thanks for the update on the launch plan. I will";

std::string beginSearchLine() {
    return json{{"operation", "beginSearch"},
                {"prefix", kPrefix},
                {"context", ""},
                {"maxWords", 4},
                {"language", "en"},
                {"modelIdentifier", "base-model"},
                {"writingInstructions", ""},
                {"instructionText", ""}}
        .dump();
}

// The prompt of the search's first decode.
Text searchPrompt() {
    return jorvalen::CompletionEngine::buildPrompt(jorvalen::text::fromUtf8(kPrefix), Text(), 4,
                                                   jorvalen::CompletionEngine::ModelKind::base, Text(u"en"),
                                                   Text(u"Be brief."), std::nullopt);
}

void perRepetition(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(300)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
    jorvalen::bench::addPercentileStatistics(b);
}

const jorvalen::CandidateVocabularyIndex& vocabulary() {
    static const jorvalen::CandidateVocabularyIndex index = [] {
        std::vector<Text> texts;
        for (const std::string& piece : pieces()) texts.push_back(jorvalen::text::fromUtf8(piece));
        return jorvalen::CandidateVocabularyIndex(texts, {}, {1, 2, 106}, controlIds());
    }();
    return index;
}

ranker::DecodeRequest decodeRequest(const Text& prompt) {
    ranker::DecodeRequest request;
    request.requestId = Text(u"3f1c2a9e-5b7d-4e21-9a0c-6d8e7f1b2c3d");
    request.prompt = prompt;
    request.maxTokens = 32;
    request.maxWords = 4;
    request.partial = Text(u"will");
    request.stopTokens = {Text(u"\n\n"), Text(u"<end>")};
    request.limit = 3;
    return request;
}

// ---- One "decodeCandidates" event ----

// What the bridge does under its lock for each decode: the biases of the prompt and the line.
void BM_DecodeEvent(benchmark::State& state) {
    const Text prompt = searchPrompt();
    ranker::DecodeRequest request = decodeRequest(prompt);
    std::size_t bytes = 0;
    for (auto _ : state) {
        request.logitBias = vocabulary().biases(prompt);
        const std::string line = ranker::JsonAdapter::encodeDecodeRequest(request);
        bytes = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["biases"] = static_cast<double>(request.logitBias.size());
}
BENCHMARK(BM_DecodeEvent)->Apply(perRepetition);

// The floor: the biases alone, which every event must carry.
void BM_DecodeEventBiasesOnly(benchmark::State& state) {
    const Text prompt = searchPrompt();
    for (auto _ : state) benchmark::DoNotOptimize(vocabulary().biases(prompt));
}
BENCHMARK(BM_DecodeEventBiasesOnly)->Apply(perRepetition);

// The peer: the same line built as a whole JSON document and dumped.
void BM_DecodeEventDocumentEncoder(benchmark::State& state) {
    const Text prompt = searchPrompt();
    ranker::DecodeRequest request = decodeRequest(prompt);
    for (auto _ : state) {
        request.logitBias = vocabulary().biases(prompt);
        json biases = json::array();
        for (const jorvalen::CandidateTokenBias& bias : request.logitBias) {
            biases.push_back(bias.value ? json{bias.id, *bias.value} : json{bias.id, false});
        }
        const std::string line = json{
            {"event", "decodeCandidates"},
            {"requestId", jorvalen::text::toUtf8(request.requestId)},
            {"prompt", jorvalen::text::toUtf8(request.prompt)},
            {"maxTokens", request.maxTokens},
            {"maxWords", request.maxWords},
            {"partial", "will"},
            {"preferredWordSuffixes", json::array()},
            {"stopTokens", {"\n\n", "<end>"}},
            {"limit", request.limit},
            {"logitBias",
             std::move(biases)}}.dump();
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_DecodeEventDocumentEncoder)->Apply(perRepetition);

// ---- A whole search against an instant host ----

// The host's end of the program's output: lines wait here for the benchmark thread.
class HostPipe final : public jorvalen::platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        std::lock_guard guard(lock_);
        lines_.emplace_back(line);
        ready_.notify_one();
        return true;
    }
    std::string next() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !lines_.empty(); });
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

  private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
};

json hostCandidates(bool empty) {
    if (empty) return json::array();
    json out = json::array();
    const char* texts[] = {" check it tomorrow.", " send it later", " look into it"};
    for (int i = 0; i < 3; ++i) {
        out.push_back({{"text", texts[i]},
                       {"totalLogProbability", -2.0 - i},
                       {"tokenCount", 4},
                       {"branchProbability", 0.5},
                       {"finishReason", "stopSequence"}});
    }
    return out;
}

// Begins a search and answers each decode at once, until its "searchResult"; counts the decodes.
void wholeSearch(benchmark::State& state, bool emptyAnswers) {
    HostPipe host;
    ranker::RequestLoop loop(host);
    loop.handleLine(vocabularyLine());
    host.next();
    const std::string begin = beginSearchLine();
    json reply = {
        {"operation", "searchReply"}, {"candidates", hostCandidates(emptyAnswers)}, {"failed", false}};
    int decodes = 0;
    const auto search = [&] {
        decodes = 0;
        loop.handleLine(begin);
        while (true) {
            // An instant host reads only what it must: the event's name and its request id.
            const std::string event = host.next();
            if (event.find(R"("event":"decodeCandidates")") == std::string::npos) return;
            ++decodes;
            const std::size_t id = event.find(R"("requestId":")") + 13;
            reply["requestId"] = event.substr(id, 36);
            loop.handleLine(reply.dump());
        }
    };
    search();  // warm: the dictionary helper is started and its cache filled
    for (auto _ : state) search();
    state.counters["decodes"] = decodes;
}

void BM_WholeSearchOneDecode(benchmark::State& state) {
    wholeSearch(state, false);
}
BENCHMARK(BM_WholeSearchOneDecode)->Apply(perRepetition)->UseRealTime();

// Nothing survives, so the base model's recovery decode runs too.
void BM_WholeSearchWithRecovery(benchmark::State& state) {
    wholeSearch(state, true);
}
BENCHMARK(BM_WholeSearchWithRecovery)->Apply(perRepetition)->UseRealTime();

}  // namespace

namespace {

// What the loop itself does for a "beginSearch" without writing instructions, before the search
// task takes over: the default instructions for the language and for none.
void BM_BeginSearchDefaults(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(jorvalen::PortableCandidateSearch::defaultWritingInstructions(Text(u"en")));
        benchmark::DoNotOptimize(jorvalen::PortableCandidateSearch::defaultWritingInstructions(std::nullopt));
    }
}
BENCHMARK(BM_BeginSearchDefaults)->Apply(perRepetition);

}  // namespace
