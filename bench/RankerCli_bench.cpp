// Request lines through the ranker's request handler, one line per repetition so p50 and p99 are
// per line, beside the floor of this design: parsing the same line and encoding it again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTexts.h"
#include "CallTimes.h"
#include "JsonAdapter.h"
#include "PortableRanker.h"
#include "RequestLoop.h"
#include "platform/OutputChannel.h"
#include "platform/Process.h"

namespace {

using jorvalen::bench::repeated;
using nlohmann::json;

// Keeps the last reply, so the work of writing it is not skipped.
class KeepingOutput final : public jorvalen::platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        last.assign(line);
        return true;
    }
    std::string last;
};

// A rank line of 8 candidates with a 1 KB prefix and a 4 KB context, in English, so the real
// dictionary helper (started beside this program) answers the spelling rules.
std::string rankLine() {
    const char* texts[] = {"plan together next week.", "draft in more detail.",       "timeline and budget.",
                           "the the the the",          "feedback from the workshop.", "<|im_end|>",
                           "onboarding flow first.",   "plan on Friday at 10."};
    json candidates = json::array();
    for (int i = 0; i < 8; ++i) {
        candidates.push_back({{"text", texts[i]},
                              {"totalLogProbability", -2.0 - i * 0.7},
                              {"tokenCount", 5 + i % 3},
                              {"branchProbability", 0.4 - i * 0.04},
                              {"finishReason", i % 2 == 0 ? "phraseBoundary" : "endOfGeneration"},
                              {"poolTopProbability", 0.4}});
    }
    const std::string prefix = repeated(jorvalen::bench::kSampleProse, 1024 - 19) + "we can go over the ";
    const std::string context = repeated(
        "Colleague: Could you send me the notes from the workshop before the meeting?\n"
        "Me: Sure, I will put them together this afternoon.\n",
        4096);
    return json{{"prefix", prefix}, {"context", context}, {"language", "en"},        {"partial", ""},
                {"maxWords", 4},    {"appName", "Mail"},  {"candidates", candidates}}
        .dump();
}

// A vocabulary of 262,000 pieces as a host registers it: word pieces with and without a leading
// blank, digits, markup and a few control tokens.
std::string vocabularyLine() {
    constexpr int kPieces = 262000;
    json pieces = json::array();
    const char* stems[] = {"the", "ing", "house", "writ", "tion", "Eng", "<", "**", "7", "ë"};
    for (int i = 0; i < kPieces; ++i) {
        std::string piece =
            (i % 2 == 0 ? " " : "") + std::string(stems[i % 10]) + std::to_string(i / 10 % 100);
        pieces.push_back(piece);
    }
    json special = json::object();
    for (int i = 0; i < 64; ++i) special[std::to_string(i)] = "<|special_" + std::to_string(i) + "|>";
    json eog = json::array({1, 2, 106});
    json control = json::array();
    for (int i = 0; i < 64; ++i) control.push_back(i);
    return json{{"operation", "registerVocabulary"},
                {"pieces", pieces},
                {"specialPieces", special},
                {"eogIDs", eog},
                {"controlIDs", control}}
        .dump();
}

const std::string kEmojiLine =
    R"({"operation":"emoji","before":"see you tomorrow :smi","skinTone":"medium"})";

void runLines(benchmark::State& state, const std::string& line) {
    jorvalen::platform::keepFreedHeapForReuse();  // as the program does at start-up
    KeepingOutput output;
    jorvalen::ranker::RequestLoop loop(output);
    loop.handleLine(line);  // warm: the dictionary helper is started and its cache filled
    for (auto _ : state) {
        loop.handleLine(line);
        benchmark::DoNotOptimize(output.last.data());
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void parseAndEncode(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        std::string encoded = json::parse(line).dump();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One line per repetition: the statistics are per line.
void perLine(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(2000)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
    jorvalen::bench::addPercentileStatistics(b);
}

void BM_RankLine(benchmark::State& state) {
    runLines(state, rankLine());
}
BENCHMARK(BM_RankLine)->Apply(perLine);

// The ranking core alone on the same request, read once beforehand: the rest of BM_RankLine is the
// front end's own cost.
void BM_RankLineRankingOnly(benchmark::State& state) {
    namespace ranker = jorvalen::ranker;
    const ranker::RankRequest request = ranker::JsonAdapter::readRankRequest(json::parse(rankLine()));
    std::vector<jorvalen::InferenceCandidate> candidates;
    for (const auto& input : request.candidates) candidates.push_back(input.inferenceCandidate());
    const auto rank = [&] {
        return jorvalen::PortableRanker::rankWithDiagnostics(
            candidates, request.partial, request.prefix, request.context, request.language, request.maxWords,
            {}, jorvalen::Text(), request.appName);
    };
    rank();  // warm
    for (auto _ : state) benchmark::DoNotOptimize(rank());
}
BENCHMARK(BM_RankLineRankingOnly)->Apply(perLine);

void BM_RankLineParseAndEncodeOnly(benchmark::State& state) {
    parseAndEncode(state, rankLine());
}
BENCHMARK(BM_RankLineParseAndEncodeOnly)->Apply(perLine);

void BM_EmojiLine(benchmark::State& state) {
    runLines(state, kEmojiLine);
}
BENCHMARK(BM_EmojiLine)->Apply(perLine);

void BM_EmojiLineParseAndEncodeOnly(benchmark::State& state) {
    parseAndEncode(state, kEmojiLine);
}
BENCHMARK(BM_EmojiLineParseAndEncodeOnly)->Apply(perLine);

}  // namespace

namespace {

// A few repetitions only: each line is large, and the statistics are still per line.
void perLargeLine(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    jorvalen::bench::addPercentileStatistics(b);
}

void BM_RegisterVocabularyLine(benchmark::State& state) {
    runLines(state, vocabularyLine());
}
BENCHMARK(BM_RegisterVocabularyLine)->Apply(perLargeLine);

void BM_RegisterVocabularyLineParseAndEncodeOnly(benchmark::State& state) {
    parseAndEncode(state, vocabularyLine());
}
BENCHMARK(BM_RegisterVocabularyLineParseAndEncodeOnly)->Apply(perLargeLine);

}  // namespace

namespace {

// Lines a host should never send, swept 8 to 64 KB: the cost must grow linearly with the size.
std::string hostileLine(int kind, std::size_t bytes) {
    switch (kind) {
        case 0:  // unclosed nesting
            return std::string(bytes, '[');
        case 1:  // invalid UTF-8 inside an emoji request
            return R"({"operation":"emoji","before":")" + repeated("\xf0\x9f\x98 :", bytes) + R"( :smi"})";
        case 3:  // a text of unpaired surrogate escapes: the line is read again with each mended
            return R"({"operation":"emoji","before":")" + repeated("\\ud800", bytes) + R"(:smi"})";
        case 4:  // numbers beyond a double: the line is read again with each made the largest double
            return R"({"operation":"emoji","before":":smi","n":[)" + repeated("1e400,", bytes) + "0]}";
        default:  // a rank line whose prefix is one long run of colons and letters
            return json{{"prefix", repeated(":a", bytes)},
                        {"context", ""},
                        {"partial", "a"},
                        {"maxWords", 4},
                        {"candidates", json::array({{{"text", "a b"},
                                                     {"totalLogProbability", -1.0},
                                                     {"tokenCount", 2},
                                                     {"branchProbability", 0.5},
                                                     {"finishReason", "endOfGeneration"}}})}}
                .dump();
    }
}

void BM_HostileLine(benchmark::State& state) {
    const std::string line =
        hostileLine(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    runLines(state, line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_HostileLine)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {8 << 10, 16 << 10, 32 << 10, 64 << 10}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Every text field of a rank request filled with N KB of a hostile shape, swept 8 to 64 KB, with and
// without a language (without one the prefix's language is detected): the line's cost must grow
// linearly with N. The other fields stay those of an ordinary request.
enum RankField { kPrefix, kPartial, kContext, kInstructions, kAppName, kCandidate, kFieldCount };
constexpr const char* kFieldNames[] = {"prefix",          "partial", "context",
                                       "instructionText", "appName", "candidate"};

// Whole copies of `piece` up to `bytes`, the rest blanks: a cut through a UTF-8 sequence would make
// the line unreadable instead of hostile.
std::string wholePieces(const std::string& piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    out.resize(bytes, ' ');
    return out;
}

std::string hostileShape(int shape, std::size_t bytes) {
    switch (shape) {
        case 0:  // one-letter words
            return wholePieces(":a", bytes);
        case 1:  // punctuation runs
            return wholePieces("?!.,;:-'\"()[]...", bytes);
        case 2:  // mixed scripts, digits and marks
            return wholePieces(
                "a\xd0\xb4\xe4\xb8\xad\xd8\xb9"
                "1\xc3\xab"
                "b\xce\xb1 ",
                bytes);
        default:  // emoji sequences: family, skin tone, flag, keycap
            return wholePieces(
                "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
                "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\xf0\x9f\x87\xa6\xf0\x9f\x87\xb1"
                "1\xef\xb8\x8f\xe2\x83\xa3",
                bytes);
    }
}

std::string hostileRankLine(int field, int shape, bool withLanguage, std::size_t bytes) {
    const std::string hostile = hostileShape(shape, bytes);
    const char* texts[] = {"plan together next week.", "draft in more detail.",       "timeline and budget.",
                           "the the the the",          "feedback from the workshop.", "<|im_end|>",
                           "onboarding flow first.",   "plan on Friday at 10."};
    json candidates = json::array();
    for (int i = 0; i < 8; ++i) {
        candidates.push_back({{"text", field == kCandidate && i == 0 ? hostile : std::string(texts[i])},
                              {"totalLogProbability", -2.0 - i * 0.7},
                              {"tokenCount", 5 + i % 3},
                              {"branchProbability", 0.4 - i * 0.04},
                              {"finishReason", i % 2 == 0 ? "phraseBoundary" : "endOfGeneration"}});
    }
    const auto pick = [&](RankField f, std::string ordinary) { return field == f ? hostile : ordinary; };
    json line{{"prefix", pick(kPrefix, "Thanks for the notes, we can go over the ")},
              {"partial", pick(kPartial, "")},
              {"context", pick(kContext, "Colleague: Could you send me the notes before the meeting?")},
              {"instructionText", pick(kInstructions, "Keep it short and friendly.")},
              {"appName", pick(kAppName, "Mail")},
              {"maxWords", 4},
              {"candidates", candidates}};
    if (withLanguage) line["language"] = "en";
    return line.dump();
}

void hostileFieldArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"field", "shape", "language", "bytes"});
    for (int field = 0; field < kFieldCount; ++field)
        for (int shape = 0; shape < 4; ++shape)
            for (int language = 0; language < 2; ++language)
                for (int kb : {8, 16, 32, 64}) b->Args({field, shape, language, kb << 10});
    b->Iterations(1)->Repetitions(8)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    jorvalen::bench::addPercentileStatistics(b);
}

std::string hostileFieldLine(const benchmark::State& state) {
    return hostileRankLine(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                           state.range(2) != 0, static_cast<std::size_t>(state.range(3)));
}

void BM_HostileRankField(benchmark::State& state) {
    state.SetLabel(kFieldNames[state.range(0)]);
    runLines(state, hostileFieldLine(state));
}
BENCHMARK(BM_HostileRankField)->Apply(hostileFieldArguments);

// The floor beside it: the same line parsed and encoded again.
void BM_HostileRankFieldParseAndEncodeOnly(benchmark::State& state) {
    state.SetLabel(kFieldNames[state.range(0)]);
    parseAndEncode(state, hostileFieldLine(state));
}
BENCHMARK(BM_HostileRankFieldParseAndEncodeOnly)->Apply(hostileFieldArguments);

}  // namespace
