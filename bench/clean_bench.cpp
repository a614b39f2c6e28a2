// The whole filter chain: realistic candidates with an in-process dictionary and with the real
// helper (answers cached and not), prefixes of growing length, and 64 KB hostile candidates.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"
#include "CallTimes.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "filters/StreamingVerdict.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen {
namespace {

using bench::CallTimes;
using bench::repeated;

// About 300 characters of ordinary prose before the caret, ending inside the word "op".
const std::string kProse = bench::kSampleProse;

Text prefixOf(size_t bytes) {
    // Whole sentences repeated in front, so the text still ends inside the word being typed.
    std::string body = repeated(kProse, bytes > kProse.size() ? bytes - kProse.size() : 0);
    return text::fromUtf8(body + kProse + "op");
}

const Text& realisticPrefix() {
    static const Text prefix = prefixOf(0);
    return prefix;
}

// What a model offers after "...we can go over the op": most continue the word, some start anew.
const std::vector<Text>& candidates() {
    static const std::vector<Text> list = [] {
        std::vector<Text> out;
        for (const char* c :
             {"en questions together next week.", "tions we discussed on Monday",
              "en items before the review", "tions for the new flow", "en points in the draft",
              "tions and pick one", "en issues with the whole team", "tional steps later on",
              "en questions. Then we can start", "tions, and then decide together", "en tasks before Friday",
              "tions one by one", "en items in the plan tomorrow morning", "tions you shared",
              "en questions with Sam and Anna", "tions in the document"}) {
            out.push_back(text::fromUtf8(c));
        }
        return out;
    }();
    return list;
}

// An in-process dictionary that knows every word the candidates and the prefix bring in.
std::shared_ptr<bench::KnownWords> knownWords() {
    return std::make_shared<bench::KnownWords>(
        std::vector<Text>{Text(u"en-US"), Text(u"sq-AL")},
        std::initializer_list<const char*>{
            "open",     "questions", "together", "next",  "week",     "options", "we",     "discussed",
            "on",       "items",     "before",   "the",   "review",   "for",     "new",    "flow",
            "points",   "in",        "draft",    "and",   "pick",     "one",     "issues", "with",
            "whole",    "team",      "optional", "steps", "later",    "then",    "can",    "start",
            "decide",   "tasks",     "by",       "plan",  "tomorrow", "morning", "you",    "shared",
            "document", "a",         "word",     "lorem"});
}

void installKnownWords() {
    PortableDictionary::install(knownWords());
}

// The real helper with the system's dictionaries, or null (and the benchmark skipped).
std::shared_ptr<HelperDictionary> installHelper(benchmark::State& state) {
    try {
        std::shared_ptr<HelperDictionary> helper =
            HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
        PortableDictionary::install(helper);
        return helper;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

const std::optional<Text> kEnglish = Text(u"en");
const Text kPartial(u"op");

// One call of the chain per iteration, cycling through the 16 candidates, each call timed.
template <typename Clean>
void cleanEachWith(benchmark::State& state, Clean clean) {
    const auto& list = candidates();
    size_t next = 0;
    int64_t kept = 0;
    {
        CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                Text shown = clean(list[next]);
                kept += shown.isEmpty() ? 0 : 1;
                benchmark::DoNotOptimize(shown);
            });
            next = (next + 1) % list.size();
        }
    }
    state.counters["kept"] =
        benchmark::Counter(static_cast<double>(kept) / static_cast<double>(state.iterations()));
}

// The long form: the caret's work is done again for every candidate.
void cleanEach(benchmark::State& state, const Text& prefix) {
    cleanEachWith(
        state, [&](const Text& raw) { return SuggestionFilters::clean(raw, kPartial, prefix, kEnglish, 4); });
}

void BM_Clean_FakeDictionary(benchmark::State& state) {
    installKnownWords();
    cleanEach(state, realisticPrefix());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_FakeDictionary)->UseManualTime();

// What ranking does: one caret context per request, then one call per candidate.
void BM_Clean_CaretContext_FakeDictionary(benchmark::State& state) {
    installKnownWords();
    const SuggestionFilters::CaretContext caret(kPartial, realisticPrefix(), kEnglish, 4);
    cleanEachWith(state, [&](const Text& raw) { return SuggestionFilters::clean(raw, caret); });
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_CaretContext_FakeDictionary)->UseManualTime();

// Making the context: paid once per request.
void BM_CaretContext_Make(benchmark::State& state) {
    installKnownWords();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SuggestionFilters::CaretContext(kPartial, realisticPrefix(), kEnglish, 4));
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_CaretContext_Make);

void BM_Clean_NoDictionary(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    cleanEach(state, realisticPrefix());
}
BENCHMARK(BM_Clean_NoDictionary)->UseManualTime();

// Every answer the candidates need is already in the client's cache.
void BM_Clean_RealHelperWarm(benchmark::State& state) {
    auto helper = installHelper(state);
    if (!helper) return;
    for (const Text& candidate : candidates()) {
        SuggestionFilters::clean(candidate, kPartial, realisticPrefix(), kEnglish, 4);
    }
    cleanEach(state, realisticPrefix());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_RealHelperWarm)->UseManualTime();

// The client's cache is filled until it is cleared whole (it then holds only the filler word)
// before each call, so every lookup is a round trip to the helper.
void BM_Clean_RealHelperCold(benchmark::State& state) {
    auto helper = installHelper(state);
    if (!helper) return;
    const auto& list = candidates();
    const Text language(u"en-US");
    size_t next = 0;
    int64_t filler = 0;
    for (auto _ : state) {
        state.PauseTiming();
        do {
            helper->contains(text::fromUtf8("zq" + std::to_string(filler++)), language);
        } while (helper->cachedAnswers() != 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            SuggestionFilters::clean(list[next], kPartial, realisticPrefix(), kEnglish, 4));
        next = (next + 1) % list.size();
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_RealHelperCold)->Iterations(160);

// The same candidates after prefixes of 2, 20 and 200 KB: the cost may grow at most linearly.
void BM_Clean_LongPrefix(benchmark::State& state) {
    installKnownWords();
    const Text prefix = prefixOf(static_cast<size_t>(state.range(0)) * 1024);
    cleanEach(state, prefix);
    state.SetBytesProcessed(state.iterations() * prefix.length() * 2);
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_LongPrefix)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Whole copies of `piece` filling at most `bytes` bytes.
std::string fill(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

// One class of hostile text of about `bytes` bytes of UTF-8: `head`, copies of `piece`, `tail`;
// with a `second` piece, the copies of `piece` fill half and `middle` and copies of `second` follow.
struct HostileClass {
    const char* name;
    std::string head;
    std::string piece;
    std::string tail;
    std::string middle;
    std::string second;

    Text make(size_t bytes) const {
        const size_t body = bytes - head.size() - middle.size() - tail.size();
        if (second.empty()) return text::fromUtf8(head + fill(piece, body) + tail);
        return text::fromUtf8(head + fill(piece, body / 2) + middle + fill(second, body - body / 2) + tail);
    }
};

const std::vector<HostileClass>& hostileClasses() {
    static const std::vector<HostileClass> list = {
        {"combining_marks", "a", "\u0301\u0316", ""},
        {"dotted_at", "", "a.", "b", "a@", "b."},
        {"a_acute_dot", "", "\u00E1.", ""},
        {"lts_then_gt", "", "<", ">"},
        {"lt_alone", "", "<", ""},
        {"latin_cyrillic", "", "a\u0431", ""},
        {"a_dot", "", "a.", ""},
        {"spaces", "", " ", ""},
        {"word_then_spaces", "open", " ", "x"},
        {"lt_then_letters", "<", "a", ""},
        {"lts_then_letters", "", "<", "", "", "b"},
        {"a_dot_space", "", "a. ", ""},
        {"dotted_token", "", "abcdefgh.", "com"},
        {"one_word", "", "word ", ""},
        {"one_word_glued", "", "lorem", ""},
        {"label_like", "", "tex", "TEXT:"},
        {"underscores", "", "_|", ""},
        {"lt_spaces", "", "< ", ""},
    };
    return list;
}

// Each hostile class at 8, 16, 32 and 64 KB: the cost must grow linearly.
void BM_Clean_HostileSweep(benchmark::State& state) {
    installKnownWords();
    const HostileClass& hostile = hostileClasses()[static_cast<size_t>(state.range(0))];
    const Text raw = hostile.make(static_cast<size_t>(state.range(1)) * 1024);
    const SuggestionFilters::CaretContext caret(kPartial, realisticPrefix(), kEnglish, 4);
    state.SetLabel(hostile.name);
    {
        CallTimes times(state);
        for (auto _ : state)
            times.time([&] { benchmark::DoNotOptimize(SuggestionFilters::clean(raw, caret)); });
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_HostileSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 17, 1), {8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The same classes typed before the caret: the context is made once per request, then an
// ordinary candidate is cleaned against it.
void BM_CaretContext_HostilePrefixSweep(benchmark::State& state) {
    installKnownWords();
    const HostileClass& hostile = hostileClasses()[static_cast<size_t>(state.range(0))];
    const Text prefix = hostile.make(static_cast<size_t>(state.range(1)) * 1024);
    state.SetLabel(hostile.name);
    {
        CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                const SuggestionFilters::CaretContext caret(kPartial, prefix, kEnglish, 4);
                benchmark::DoNotOptimize(SuggestionFilters::clean(candidates().front(), caret));
            });
        }
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_CaretContext_HostilePrefixSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 17, 1), {8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// ---- The streaming verdict beside the finished chain ----

// Which chain a side-by-side benchmark times: the finished chain or the verdict, each in its long
// form (the caret's work in every call) or against a context made once.
enum Chain : int64_t { kClean, kVerdict, kCleanContext, kVerdictContext };

const char* chainName(int64_t chain) {
    switch (chain) {
        case kClean:
            return "clean";
        case kVerdict:
            return "verdict";
        case kCleanContext:
            return "clean/context";
        default:
            return "verdict/context";
    }
}

// A stream has no language: both chains run with none, so the finished chain is the floor.
Text runChain(int64_t chain, const Text& raw, const Text& prefix,
              const SuggestionFilters::CaretContext& caret) {
    switch (chain) {
        case kClean:
            return SuggestionFilters::clean(raw, kPartial, prefix, std::nullopt, 4);
        case kVerdict:
            return SuggestionFilters::cleanForStreamingVerdict(raw, kPartial, prefix, 4).text();
        case kCleanContext:
            return SuggestionFilters::clean(raw, caret);
        default:
            return SuggestionFilters::cleanForStreamingVerdict(raw, caret).text();
    }
}

// The 16 realistic candidates, one per call, through each chain in turn.
void BM_StreamingVsClean_Typical(benchmark::State& state) {
    installKnownWords();
    const int64_t chain = state.range(0);
    const SuggestionFilters::CaretContext caret(kPartial, realisticPrefix(), std::nullopt, 4);
    state.SetLabel(chainName(chain));
    cleanEachWith(state, [&](const Text& raw) { return runChain(chain, raw, realisticPrefix(), caret); });
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_StreamingVsClean_Typical)->DenseRange(kClean, kVerdictContext)->UseManualTime();

// The hostile classes of the finished chain's sweep, 8 to 64 KB, each through both chains.
void BM_StreamingVsClean_HostileSweep(benchmark::State& state) {
    installKnownWords();
    const HostileClass& hostile = hostileClasses()[static_cast<size_t>(state.range(0))];
    const Text raw = hostile.make(static_cast<size_t>(state.range(1)) * 1024);
    const int64_t chain = state.range(2);
    const SuggestionFilters::CaretContext caret(kPartial, realisticPrefix(), std::nullopt, 4);
    state.SetLabel(std::string(hostile.name) + " " + chainName(chain));
    {
        CallTimes times(state);
        for (auto _ : state)
            times.time([&] { benchmark::DoNotOptimize(runChain(chain, raw, realisticPrefix(), caret)); });
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_StreamingVsClean_HostileSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 17, 1), {8, 16, 32, 64}, {kCleanContext, kVerdictContext}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A 64-word continuation as a model streams it: the verdict asked once per word on the text so
// far, 64 calls per stream; each iteration times the whole stream. Beside it, `clean` once on the
// finished text.
const Text& sixtyFourWords() {
    static const Text words = [] {
        // "en" completes the typed "op"; every later word comes with its space, as tokens do.
        std::string out = "en";
        const char* pieces[] = {" questions", " together", " next", " week", " with", " the", " whole",
                                " team,",     " and",      " then", " we",   " can",  " decide"};
        for (int i = 1; i < 64; ++i) out += pieces[(i - 1) % 13];
        return text::fromUtf8(out);
    }();
    return words;
}

std::vector<Text> growingPrefixes() {
    std::vector<Text> prefixes;
    const Text& all = sixtyFourWords();
    for (int32_t at = 1; at <= all.length(); ++at) {
        if (at == all.length() || all.charAt(at) == u' ') prefixes.emplace_back(all, 0, at);
    }
    return prefixes;
}

void BM_StreamingVerdict_GrowingPrefixes(benchmark::State& state) {
    installKnownWords();
    const std::vector<Text> prefixes = growingPrefixes();
    const int64_t mode = state.range(0);
    const SuggestionFilters::CaretContext caret(kPartial, realisticPrefix(), std::nullopt, 0);
    state.SetLabel(mode == 0 ? "verdict, 64 calls" : mode == 1 ? "verdict/context, 64 calls" : "clean once");
    {
        CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                if (mode == 2) {
                    benchmark::DoNotOptimize(SuggestionFilters::clean(prefixes.back(), kPartial,
                                                                      realisticPrefix(), std::nullopt, 0));
                    return;
                }
                for (const Text& soFar : prefixes) {
                    benchmark::DoNotOptimize(mode == 0
                                                 ? SuggestionFilters::cleanForStreamingVerdict(
                                                       soFar, kPartial, realisticPrefix(), 0)
                                                 : SuggestionFilters::cleanForStreamingVerdict(soFar, caret));
                }
            });
        }
    }
    state.counters["calls"] = static_cast<double>(mode == 2 ? 1 : prefixes.size());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_StreamingVerdict_GrowingPrefixes)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
}  // namespace jorvalen
