// Link, sensitive-fact and reject rules on a realistic candidate and on 64 KB hostile texts.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"

#include <string>
#include <vector>

#include "filters/Links.h"
#include "filters/RejectPredicates.h"
#include "filters/SensitiveFacts.h"
#include "filters/SuggestionFilters.h"

namespace jorvalen {
namespace {

using bench::Hostile;
using bench::repeated;

using namespace SuggestionFilters;

// About 300 characters of ordinary prose before the caret.
const Text& realisticPrefix() {
    // Function-local static, converted once on first use, so the UTF-8 conversion never falls
    // inside a timed loop; the trailing "open " leaves the caret after a space.
    static const Text prefix = text::fromUtf8(std::string(bench::kSampleProse) + "open ");
    return prefix;
}

// Begins with a space, so it reads as the next words after the realistic prefix's "open ".
const Text& realisticCandidate() {
    static const Text candidate = text::fromUtf8(" questions together next week.");
    return candidate;
}

const std::vector<Hostile>& hostileTexts() {
    // Built once by an immediately invoked lambda; each entry's position is the index the hostile
    // benchmarks read from state.range(0), so the ten entries must match the DenseRange(0, 9)
    // registrations below.
    static const std::vector<Hostile> texts = [] {
        const size_t n = 64 * 1024;
        return std::vector<Hostile>{
            {"spaces", text::fromUtf8(repeated(" ", n))},
            {"lt_then_letters", text::fromUtf8("<" + repeated("a", n))},
            {"a_dot", text::fromUtf8(repeated("a.", n))},
            {"a_hyphen_dot", text::fromUtf8(repeated("a-", n) + ".1")},
            {"dotted_token", text::fromUtf8(repeated("abcdefgh.", n) + "1")},
            {"dots_at_dots", text::fromUtf8(repeated("a.", n / 2) + "@" + repeated("b.", n / 2))},
            {"dots_then_word", text::fromUtf8("x@" + repeated("a.", n / 2) + repeated("b", n / 2) + "1")},
            {"brackets", text::fromUtf8(repeated("[", n))},
            {"emoji", text::fromUtf8(repeated("\xF0\x9F\x98\x80", n))},
            {"words", text::fromUtf8(repeated("lorem ipsum dolor sit amet ", n))},
        };
    }();
    return texts;
}

// The link-cut step runs only when a link is detected, so link-free inputs time detection alone;
// DoNotOptimize on the flag keeps the detection call from being discarded.
void runLinks(const Text& candidate, benchmark::State& state) {
    for (auto _ : state) {
        bool link = containsGeneratedLink(candidate);
        benchmark::DoNotOptimize(link);
        if (link) benchmark::DoNotOptimize(safePrefixBeforeGeneratedLink(candidate));
    }
}

void runSensitive(const Text& prefix, benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(shouldAbstainFromSensitiveFact(prefix));
        // Passing the prefix's full length places the caret at its very end.
        benchmark::DoNotOptimize(typingFactualToken(prefix, prefix.length()));
    }
}

// Every reject test, in the order the filter chain asks them.
void runReject(const Text& candidate, const Text& prefix, benchmark::State& state) {
    for (auto _ : state) {
        // Each result is ORed in rather than returned early, so every rule runs in every iteration
        // and the timing covers the whole chain even when an earlier rule has already rejected.
        bool rejected = looksLikeComposerChrome(candidate);
        // The && short-circuits, so junk detection runs only for candidates that are not useful
        // punctuation on their own.
        rejected |= !isUsefulPunctuationOnly(candidate, prefix) && looksLikeJunk(candidate);
        rejected |= looksLikeFalseStart(candidate, prefix);
        rejected |= looksLikeAnswerToOwnQuestion(candidate, prefix);
        rejected |= looksLikeCodeInProse(candidate, prefix);
        rejected |= looksLikeNumericNoise(candidate, prefix);
        rejected |= looksLikeMarkupTags(candidate);
        benchmark::DoNotOptimize(rejected);
    }
}

void BM_Links_Realistic(benchmark::State& state) {
    runLinks(realisticCandidate(), state);
}
void BM_Sensitive_Realistic(benchmark::State& state) {
    runSensitive(realisticPrefix(), state);
}
void BM_Reject_Realistic(benchmark::State& state) {
    runReject(realisticCandidate(), realisticPrefix(), state);
}

void BM_Links_Hostile(benchmark::State& state) {
    // range(0) picks the hostile text by index, and the label puts its name in the report.
    const Hostile& h = hostileTexts()[static_cast<size_t>(state.range(0))];
    state.SetLabel(h.name);
    runLinks(h.text, state);
}

void BM_Sensitive_Hostile(benchmark::State& state) {
    const Hostile& h = hostileTexts()[static_cast<size_t>(state.range(0))];
    state.SetLabel(h.name);
    runSensitive(h.text, state);
}

void BM_Reject_Hostile(benchmark::State& state) {
    const Hostile& h = hostileTexts()[static_cast<size_t>(state.range(0))];
    state.SetLabel(h.name);
    // The hostile text is the candidate here, checked against the ordinary prefix.
    runReject(h.text, realisticPrefix(), state);
}

// The hostile text as the prefix, with a realistic candidate.
void BM_Reject_HostilePrefix(benchmark::State& state) {
    const Hostile& h = hostileTexts()[static_cast<size_t>(state.range(0))];
    state.SetLabel(h.name);
    runReject(realisticCandidate(), h.text, state);
}

// Realistic runs keep the library's default nanosecond unit; hostile runs register arguments 0 to
// 9, one per hostile text, reported in milliseconds.
BENCHMARK(BM_Links_Realistic);
BENCHMARK(BM_Sensitive_Realistic);
BENCHMARK(BM_Reject_Realistic);
BENCHMARK(BM_Links_Hostile)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sensitive_Hostile)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reject_Hostile)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reject_HostilePrefix)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvalen
