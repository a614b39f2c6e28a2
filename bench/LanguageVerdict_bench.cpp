// Per-candidate cost of the language verdict and the spelling checks, as the filter chain pays it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchTexts.h"
#include "CallTimes.h"

#include "dictionary/PortableDictionary.h"
#include "filters/LanguageVerdict.h"
#include "filters/SpellingChecks.h"
#include "filters/SuggestionFilters.h"

namespace {

using namespace jorvalen;

const Text kPrefix = u"Thanks for the update on the project. I will send the final report to the team by "_t;

void BM_LanguageVerdictPinned(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    const std::optional<Text> language = u"en"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SuggestionFilters::languageVerdict(suggestion, kPrefix, language, true));
    }
}
BENCHMARK(BM_LanguageVerdictPinned);

void BM_LanguageVerdictDetected(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SuggestionFilters::languageVerdict(suggestion, kPrefix, std::nullopt, true));
    }
}
BENCHMARK(BM_LanguageVerdictDetected);

void BM_SpellingChecksWithoutDictionary(benchmark::State& state) {
    PortableDictionary::install(nullptr);
    const Text suggestion = u" the end of the week"_t;
    const std::optional<Text> language = u"en"_t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SuggestionFilters::looksLikeDetachedNonWordHead(suggestion, Text(), language));
        benchmark::DoNotOptimize(SuggestionFilters::looksLikeGluedWords(suggestion, Text(), kPrefix));
        benchmark::DoNotOptimize(SuggestionFilters::hasMisspelledNewWord(suggestion, false, language));
    }
}
BENCHMARK(BM_SpellingChecksWithoutDictionary);

// --- Acronyms, lone capitalised English and names with digits under "sq" ---

// Hostile texts for the Albanian names rule, pinned to "sq", at 8 to 64 KB: words in capitals that
// English knows (each asks whether code stands beside it), one long lowercase word before an
// ending (the compound test), names with digits, and a long run of names before the caret (where
// a name may follow). The cost must grow linearly.
struct AlbanianHostile {
    const char* name;
    std::string prefixPiece;  // repeated to the size when not empty, else the prefix is short
    std::string piece;        // repeated to the size
    std::string tail;
};

const std::vector<AlbanianHostile>& albanianHostiles() {
    static const std::vector<AlbanianHostile> list = {
        {"capitals", "", "GRUB dhe ", "TIFF"},
        {"capitals_keyword", "", "GRUB dhe ", "NULL"},
        {"long_head", "", "a", "-in"},
        {"digits", "", "IPv6 te ", "serveri"},
        {"names_before", "Google ", "", "Drive"},
        {"capital_pairs", "", "BEGIN WORK dhe ", "GRUB"},
        {"operators", "", "CFLAGS += ", "O2"},
        {"name_pairs_after_verbs", "shtypni ", "Mozilla Firefox ", "Chrome"},
    };
    return list;
}

std::string repeatedTo(const std::string& piece, size_t bytes) {
    std::string out;
    while (!piece.empty() && out.size() + piece.size() <= bytes) out += piece;
    return out;
}

void BM_LanguageVerdictAlbanianHostileSweep(benchmark::State& state) {
    PortableDictionary::install(std::make_shared<bench::KnownWords>(
        std::vector<Text>{Text(u"en-US"), Text(u"sq-AL")},
        std::initializer_list<const char*>{"grub", "tiff", "null", "dhe", "te", "serveri", "touch", "pad",
                                           "begin", "work", "Mozilla", "Firefox"}));
    const AlbanianHostile& hostile = albanianHostiles()[static_cast<size_t>(state.range(0))];
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    const Text prefix = hostile.prefixPiece.empty() ? u"Shtypni tastin "_t
                                                    : text::fromUtf8(repeatedTo(hostile.prefixPiece, bytes));
    const Text suggestion = text::fromUtf8(repeatedTo(hostile.piece, bytes) + hostile.tail);
    const std::optional<Text> language = u"sq"_t;
    state.SetLabel(hostile.name);
    {
        bench::CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                benchmark::DoNotOptimize(SuggestionFilters::languageVerdict(suggestion, prefix, language, true));
            });
        }
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_LanguageVerdictAlbanianHostileSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// --- Sentences judged one by one, and the lone "i" after a word, with no language pinned ---

// Hostile typed texts at 8 to 64 KB with none pinned: many short sentences, one long sentence
// after a short one (the sentence being typed is judged first and leans by its words), emojis
// before capitals; and a continuation of lone "i"s after a word (each asks what word it follows).
// The cost must grow linearly.
struct SentencesHostile {
    const char* name;
    std::string head;
    std::string piece;  // repeated to the size
    bool continuation;  // the piece makes the continuation, not the typed text
};

const std::vector<SentencesHostile>& sentencesHostiles() {
    static const std::vector<SentencesHostile> list = {
        {"short_sentences", "", "a. ", false},
        {"long_new_sentence", "Faleminderit. ", "word ", false},
        {"both_languages", "Faleminderit. ", "Please ku ", false},
        {"emoji_capitals", "", "a \U0001F600 B ", false},
        {"lone_i", "", "i ", true},
        {"lone_i_hyphenated", "", "s-i ", true},
    };
    return list;
}

void BM_LanguageVerdictSentencesHostileSweep(benchmark::State& state) {
    PortableDictionary::install(
        std::make_shared<bench::KnownWords>(std::vector<Text>{Text(u"en-US"), Text(u"sq-AL")},
                                            std::initializer_list<const char*>{"word", "Emri"}));
    const SentencesHostile& hostile = sentencesHostiles()[static_cast<size_t>(state.range(0))];
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    const Text filled = text::fromUtf8(hostile.head + repeatedTo(hostile.piece, bytes));
    const Text prefix = hostile.continuation ? u"Emri "_t : filled;
    const Text raw = hostile.continuation ? filled : u"That is fine"_t;
    state.SetLabel(hostile.name);
    {
        bench::CallTimes times(state);
        for (auto _ : state) {
            times.time([&] {
                benchmark::DoNotOptimize(SuggestionFilters::clean(raw, Text(), prefix, std::nullopt, 4));
            });
        }
    }
    PortableDictionary::install(nullptr);
}
BENCHMARK(BM_LanguageVerdictSentencesHostileSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
