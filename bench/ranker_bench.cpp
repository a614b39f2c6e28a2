// The candidate ranker per request: 8 realistic candidates after a 1 KB prefix with a 40-line
// conversation and 400 characters of instructions (in-process dictionary, and the real helper
// warm), the same request without context and instructions as the floor, and 8 long candidates
// swept 8 to 64 KB. Each request is timed on its own; p50 and p99 are reported in microseconds.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"
#include "CallTimes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "filters/SuggestionFilters.h"
#include "ranking/CompletionCandidateRanker.h"

namespace jorvalen {
namespace {

using bench::repeated;
using FinishReason = InferenceCandidate::FinishReason;

// About 1 KB of prose ending inside the word "op".
const Text& prefix() {
    static const Text text = [] {
        const std::string prose = bench::kSampleProse;
        return text::fromUtf8(repeated(prose, 1024 - prose.size() - 2) + prose + "op");
    }();
    return text;
}

// 40 lines of conversation, about 4 KB, alternating between the other party and the user.
const Text& conversation() {
    static const Text text = [] {
        const char* const theirs[] = {
            "Them: Could you send me the onboarding notes from the workshop before Friday please?",
            "Them: We also need the figures for the second quarter, the draft looked a bit thin there.",
            "Them: Can you check whether the new flow still asks for the phone number at sign up?",
            "Them: The design team wants to go over the open questions with you next week.",
        };
        const char* const mine[] = {
            "Me: Sure, I will put the notes together and share them with the whole team tomorrow.",
            "Me: I think the second quarter numbers are in the spreadsheet Anna shared on Monday.",
            "Me: Good point, I will ask Sam to look at the sign up screens again this afternoon.",
            "Me: That works for me, Tuesday or Wednesday morning would be the best time for it.",
        };
        std::string lines;
        for (int i = 0; i < 40; ++i) {
            lines += (i % 2 == 0) ? theirs[(i / 2) % 4] : mine[(i / 2) % 4];
            if (i + 1 < 40) lines += "\n";
        }
        return text::fromUtf8(lines);
    }();
    return text;
}

// About 400 characters of writing instructions.
const Text& instructions() {
    static const Text text = text::fromUtf8(
        "Write in a friendly but professional voice. Keep your sentences short and clear, and do not "
        "repeat what I already wrote. Match the language of my message. Prefer plain words over jargon, "
        "avoid exclamation marks, and never invent names, dates, numbers or links that I did not mention. "
        "When I reply to someone, answer what they asked first. I am writing in Mail, usually to my team "
        "at work.");
    return text;
}

const std::vector<Text>& suffixes() {
    static const std::vector<Text> list{u"en"_t, u"tions"_t, u"tional"_t, u"erate"_t};
    return list;
}

std::vector<InferenceCandidate> realisticCandidates() {
    const struct {
        const char* text;
        double total;
        int64_t tokens;
        double branch;
        FinishReason finish;
    } rows[] = {
        {"en questions together next week.", -3.1, 6, 0.41, FinishReason::stopSequence},
        {"tions we discussed on Monday", -4.0, 5, 0.22, FinishReason::wordLimit},
        {"en items before the review", -3.6, 5, 0.41, FinishReason::phraseBoundary},
        {"tions for the new flow", -2.9, 5, 0.22, FinishReason::endOfGeneration},
        {"en points in the draft", -3.3, 5, 0.41, FinishReason::tokenLimit},
        {"tions and pick one", -3.8, 4, 0.22, FinishReason::stopSequence},
        {"en issues with the whole team", -4.4, 6, 0.41, FinishReason::wordLimit},
        {"tional steps later on", -5.2, 4, 0.05, FinishReason::endOfGeneration},
    };
    std::vector<InferenceCandidate> out;
    for (const auto& r : rows) out.push_back({text::fromUtf8(r.text), r.total, r.tokens, r.branch, r.finish});
    return out;
}

// An in-process dictionary that knows the words the candidates and the prefix bring in.
std::shared_ptr<bench::KnownWords> knownWords() {
    return std::make_shared<bench::KnownWords>(
        std::vector<Text>{Text(u"en-US")},
        std::initializer_list<const char*>{
            "open",   "questions", "together", "next",  "week",   "options", "we",      "discussed",
            "on",     "items",     "before",   "the",   "review", "for",     "new",     "flow",
            "points", "in",        "draft",    "and",   "pick",   "one",     "issues",  "with",
            "whole",  "team",      "optional", "steps", "later",  "mail",    "operate", "monday"});
}

const std::optional<Text> kEnglish = Text(u"en");

// Runs one request per iteration and reports the per-request p50 and p99.
void timeRequests(benchmark::State& state, const std::vector<InferenceCandidate>& batch, const Text& context,
                  const Text& instructionText) {
    bench::CallTimes times(state);
    int64_t ranked = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CompletionCandidateRanker::RankOutcome outcome = CompletionCandidateRanker::rankWithDiagnostics(
            batch, u"op"_t, prefix(), context, kEnglish, 4, suffixes(), instructionText, Text(u"Mail"));
        times.record(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(outcome);
        ranked += static_cast<int64_t>(outcome.ranked.size());
    }
    state.counters["ranked"] = benchmark::Counter(
        static_cast<double>(ranked) / static_cast<double>(std::max<int64_t>(1, state.iterations())));
}

// The floor: the filter chain alone over the same 8 candidates with the same caret, which every
// ranking request pays before its own rules.
void BM_Rank_Floor_CleanOnly(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    const std::vector<InferenceCandidate> batch = realisticCandidates();
    bench::CallTimes times(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SuggestionFilters::CaretContext caret(u"op"_t, prefix(), kEnglish, 4);
        for (const InferenceCandidate& c : batch)
            benchmark::DoNotOptimize(SuggestionFilters::clean(c.text, caret));
        times.record(std::chrono::steady_clock::now() - start);
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_Floor_CleanOnly)->Unit(benchmark::kMicrosecond);

// The same candidates without conversation and instructions.
void BM_Rank_NoContext_FakeDictionary(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    timeRequests(state, realisticCandidates(), Text(), Text());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_NoContext_FakeDictionary)->Unit(benchmark::kMicrosecond);

void BM_Rank_Realistic_FakeDictionary(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    timeRequests(state, realisticCandidates(), conversation(), instructions());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_Realistic_FakeDictionary)->Unit(benchmark::kMicrosecond);

// The same request while the user types: each request's prefix differs from the one before (the
// conversation and the instructions stay), so nothing that depends on the prefix is reused.
void BM_Rank_Realistic_Typing(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    constexpr int kPrefixes = 64;
    std::vector<Text> prefixes;
    for (int i = 0; i < kPrefixes; ++i) prefixes.push_back(text::fromUtf8("Note " + std::to_string(i) + ": ") + prefix());
    const std::vector<InferenceCandidate> batch = realisticCandidates();
    bench::CallTimes times(state);
    int64_t request = 0;
    for (auto _ : state) {
        const Text& typed = prefixes[static_cast<size_t>(request++ % kPrefixes)];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CompletionCandidateRanker::rankWithDiagnostics(
            batch, u"op"_t, typed, conversation(), kEnglish, 4, suffixes(), instructions(), Text(u"Mail")));
        times.record(std::chrono::steady_clock::now() - start);
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_Realistic_Typing)->Unit(benchmark::kMicrosecond);

// Every answer the request needs is already in the client's cache.
void BM_Rank_Realistic_RealHelperWarm(benchmark::State& state) {
    std::shared_ptr<HelperDictionary> helper;
    try {
        helper = HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    PortableDictionary::install(helper);
    CompletionCandidateRanker::rankWithDiagnostics(realisticCandidates(), u"op"_t, prefix(), conversation(),
                                                   kEnglish, 4, suffixes(), instructions(), Text(u"Mail"));
    timeRequests(state, realisticCandidates(), conversation(), instructions());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_Realistic_RealHelperWarm)->Unit(benchmark::kMicrosecond);

// 8 candidates of N KB each (ordinary words, a word repeated, one long run of letters): the time
// per request may grow only linearly with N.
void BM_Rank_LongCandidates(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const char* const pieces[] = {"en questions together next week. ",
                                  "tions ",
                                  "enquestions",
                                  "en 12 34 ",
                                  "en [Name] and ",
                                  "tions, ",
                                  "en the review of the draft ",
                                  "en. "};
    std::vector<InferenceCandidate> batch;
    for (const char* piece : pieces) {
        batch.push_back({text::fromUtf8(repeated(piece, bytes)), -40.0, 200, 0.3, FinishReason::tokenLimit});
    }
    timeRequests(state, batch, conversation(), instructions());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes * batch.size()));
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_LongCandidates)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Prefix, context, instructions and application name of N KB each (host texts are unbounded), with the
// 8 realistic candidates: the per-request work may grow only linearly with N, with the same texts
// each request and with fresh ones.
void BM_Rank_LongRequestTexts(benchmark::State& state) {
    PortableDictionary::install(knownWords());
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const Text longPrefix = text::fromUtf8(repeated(bench::kSampleProse, bytes) + "op");
    const Text longContext =
        text::fromUtf8(repeated("Them: Could you send the notes 12 again?\nMe: sure\n", bytes));
    const Text longInstructions = text::fromUtf8(repeated("Keep your sentences short and friendly. ", bytes));
    const Text longApp = text::fromUtf8(repeated("MailApp", bytes));
    // Fresh texts each request: more distinct conversations and instructions than the ranker keeps,
    // so the work kept per conversation and per instruction text is done every time.
    const bool fresh = state.range(1) != 0;
    constexpr int kVariants = 5;
    std::vector<Text> contexts;
    std::vector<Text> instructionTexts;
    for (int i = 0; i < (fresh ? kVariants : 1); ++i) {
        const Text mark = text::fromUtf8("v" + std::to_string(i) + " ");
        contexts.push_back(mark + longContext);
        instructionTexts.push_back(mark + longInstructions);
    }
    const std::vector<InferenceCandidate> batch = realisticCandidates();
    bench::CallTimes times(state);
    size_t request = 0;
    for (auto _ : state) {
        const size_t variant = request++ % contexts.size();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CompletionCandidateRanker::rankWithDiagnostics(
            batch, u"op"_t, longPrefix, contexts[variant], kEnglish, 4, suffixes(), instructionTexts[variant],
            longApp));
        times.record(std::chrono::steady_clock::now() - start);
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Rank_LongRequestTexts)
    ->ArgsProduct({{8, 16, 32, 64}, {0, 1}})
    ->ArgNames({"kb", "fresh"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvalen
