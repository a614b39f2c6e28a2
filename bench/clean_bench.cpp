// The whole filter chain: realistic candidates with an in-process dictionary and with the real
// helper (answers cached and not), prefixes of growing length, and 64 KB hostile candidates.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen {
namespace {

using bench::Hostile;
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
class KnownWords : public PortableDictionaryProvider {
  public:
    std::vector<Text> languages() override { return {Text(u"en-US"), Text(u"sq-AL")}; }
    std::optional<bool> contains(const Text& word, const Text&) override { return words_.count(word) > 0; }

  private:
    std::set<Text> words_ = [] {
        std::set<Text> words;
        for (const char* w :
             {"open",     "questions", "together", "next",  "week",     "options", "we",     "discussed",
              "on",       "items",     "before",   "the",   "review",   "for",     "new",    "flow",
              "points",   "in",        "draft",    "and",   "pick",     "one",     "issues", "with",
              "whole",    "team",      "optional", "steps", "later",    "then",    "can",    "start",
              "decide",   "tasks",     "by",       "plan",  "tomorrow", "morning", "you",    "shared",
              "document", "a",         "word",     "lorem"}) {
            words.insert(text::fromUtf8(w));
        }
        return words;
    }();
};

void installKnownWords() {
    PortableDictionary::install(std::make_shared<KnownWords>());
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

// One call of the chain per iteration, cycling through the 16 candidates.
void cleanEach(benchmark::State& state, const Text& prefix) {
    const auto& list = candidates();
    size_t next = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        Text shown = SuggestionFilters::clean(list[next], kPartial, prefix, kEnglish, 4);
        kept += shown.isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(shown);
        next = (next + 1) % list.size();
    }
    state.counters["kept"] =
        benchmark::Counter(static_cast<double>(kept) / static_cast<double>(state.iterations()));
}

void BM_Clean_FakeDictionary(benchmark::State& state) {
    installKnownWords();
    cleanEach(state, realisticPrefix());
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_FakeDictionary);

void BM_Clean_NoDictionary(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    cleanEach(state, realisticPrefix());
}
BENCHMARK(BM_Clean_NoDictionary);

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
BENCHMARK(BM_Clean_RealHelperWarm);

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
BENCHMARK(BM_Clean_LongPrefix)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

const std::vector<Hostile>& hostileCandidates() {
    static const std::vector<Hostile> list = [] {
        const size_t n = 64 * 1024;
        return std::vector<Hostile>{
            {"spaces", text::fromUtf8(repeated(" ", n))},
            {"word_then_spaces", text::fromUtf8("open" + repeated(" ", n) + "x")},
            {"lt_then_letters", text::fromUtf8("<" + repeated("a", n))},
            {"lts_then_letters", text::fromUtf8(repeated("<", n / 2) + repeated("b", n / 2))},
            {"a_dot", text::fromUtf8(repeated("a.", n))},
            {"a_dot_space", text::fromUtf8(repeated("a. ", n))},
            {"dotted_token", text::fromUtf8(repeated("abcdefgh.", n) + "com")},
            {"one_word", text::fromUtf8(repeated("word ", n))},
            {"one_word_glued", text::fromUtf8(repeated("lorem", n))},
            {"label_like", text::fromUtf8(repeated("tex", n) + "TEXT:")},
            {"underscores", text::fromUtf8(repeated("_|", n))},
        };
    }();
    return list;
}

void BM_Clean_Hostile64K(benchmark::State& state) {
    installKnownWords();
    const Hostile& hostile = hostileCandidates()[static_cast<size_t>(state.range(0))];
    state.SetLabel(hostile.name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SuggestionFilters::clean(hostile.text, kPartial, realisticPrefix(), kEnglish, 4));
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_Clean_Hostile64K)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvalen
