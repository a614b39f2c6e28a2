// Normalisation, truncation and echo rules on a realistic candidate and on 64 KB hostile texts.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"

#include <string>
#include <vector>

#include "dictionary/PortableDictionary.h"
#include "filters/Echo.h"
#include "filters/Normalisation.h"
#include "filters/SuggestionFilters.h"
#include "filters/Truncation.h"
#include "filters/WordHelpers.h"
#include "filters/WordSets.h"

namespace jorvalen {
namespace {

using bench::Hostile;
using bench::repeated;

using namespace SuggestionFilters;

// About 300 characters of ordinary prose before the caret, ending inside a word.
const Text& realisticPrefix() {
    // Ends inside the word "op", so the candidate "en ..." below completes it to "open" rather
    // than starting a new word.
    static const Text prefix = text::fromUtf8(std::string(bench::kSampleProse) + "op");
    return prefix;
}

const Text& realisticCandidate() {
    static const Text candidate = text::fromUtf8("en questions together next week.");
    return candidate;
}

// Text that follows the caret; only the echo-of-following-text check reads it.
const Text& afterCaret() {
    static const Text after = text::fromUtf8(" before the review");
    return after;
}

const std::vector<Hostile>& hostileTexts() {
    static const std::vector<Hostile> texts = [] {
        const size_t n = 64 * 1024;
        return std::vector<Hostile>{
            {"spaces", text::fromUtf8(repeated(" ", n))},
            {"lt_then_letters", text::fromUtf8("<" + repeated("a", n))},
            {"lts_space_letters", text::fromUtf8(repeated("<", n / 2) + " " + repeated("x", n / 2))},
            {"a_dot", text::fromUtf8(repeated("a.", n))},
            {"dotted_token", text::fromUtf8(repeated("abcdefgh.", n) + " Next")},
            {"titles", text::fromUtf8(repeated("Mr. ", n))},
            {"spaces_then_dash", text::fromUtf8("x" + repeated(" ", n) + "y \xE2\x80\x94")},
            {"dash_space", text::fromUtf8(repeated("\xE2\x80\x94 ", n))},
            {"numbered_prose", text::fromUtf8("a" + repeated(" 1. A", n))},
            {"spaces_clock", text::fromUtf8(repeated(" ", n) + "10:42" + repeated(" ", n) + "x")},
            {"dangling_words", text::fromUtf8(repeated("te ", n) + "te")},
            {"combining_marks", text::fromUtf8(repeated("\xCC\x81", n))},
            {"words", text::fromUtf8(repeated("lorem ipsum dolor sit amet ", n))},
        };
    }();
    return texts;
}

// Must equal the number of entries in hostileTexts (thirteen); the registrations pass
// kHostileCount - 1 as DenseRange's inclusive upper bound, so a larger value would index past the
// vector and a smaller one would leave texts unmeasured.
constexpr int64_t kHostileCount = 13;

// No dictionary: the benchmark measures the rules, not the helper process.
void noDictionary() {
    // The static's initialiser runs install(nullptr) once per process, and C++ makes that first
    // run thread-safe; later calls only test the guard.
    static const bool done = [] {
        PortableDictionary::install(nullptr);
        return true;
    }();
    (void)done;
}

// Every normalisation step, in the order the filter chain makes them.
void runNormalisation(const Text& candidate, const Text& prefix, benchmark::State& state) {
    // Called before the timed loop so the one-time install is not counted.
    noDictionary();
    // Depends only on the prefix, so it is computed once outside the loop.
    const Text partial = WordHelpers::trailingPartialWord(prefix);
    for (auto _ : state) {
        // Each step takes the previous step's result, so reordering them changes what later steps
        // see and what is timed.
        Text t = trimPreservingLeadingSeparator(candidate);
        t = stripSimpleInlineMarkup(t);
        t = normalizeDashes(t);
        // Computed after dash normalisation and before the whitespace step, since both
        // normalizeLeadingWhitespace and capitalizeStandaloneI take this flag; the "en" argument
        // is fixed and does not vary with the candidate.
        const bool midWord = continuationAttachesToPartial(t, partial, prefix, Text(u"en"));
        t = normalizeLeadingWhitespace(t, prefix, midWord);
        t = capitalizeStandaloneI(t, midWord);
        t = fixCommonOCRMisreads(t);
        t = capitalizeSentenceStart(t, prefix);
        benchmark::DoNotOptimize(t);
        // Receives the original candidate, not t, so this check is timed apart from the chain
        // above.
        benchmark::DoNotOptimize(filterOCRProseLines(candidate));
    }
}

void runTruncation(const Text& candidate, const Text& prefix, benchmark::State& state) {
    // Static, so the particle set is built once and shared by every truncation run.
    static const TextSet dangling = albanianIncompleteParticles();
    for (auto _ : state) {
        // A cut is optional; when none is found, the candidate itself starts the chain.
        Text t = cutAtPunctuationStutter(candidate).value_or(candidate);
        t = droppingPunctuationAfterTypedMark(t, prefix);
        t = truncateBeforeListMarker(t, prefix);
        t = truncateBeforePlaceholder(t);
        t = truncateAfterFirstSentence(t);
        // The capped text is measured but not kept; the following steps continue from the
        // first-sentence result.
        benchmark::DoNotOptimize(capWords(t, 8));
        t = droppingUnfinishedTail(t);
        t = trimTrailingWords(t, dangling);
        benchmark::DoNotOptimize(t);
    }
}

// `field` is the field's whole text; the realistic and plain hostile runs pass the prefix there.
void runEcho(const Text& candidate, const Text& prefix, const Text& field, benchmark::State& state) {
    noDictionary();
    for (auto _ : state) {
        // Each check reads the same untouched candidate, so they are timed independently rather
        // than as a chain.
        benchmark::DoNotOptimize(stripWordEchoStreaming(candidate, prefix));
        benchmark::DoNotOptimize(stripPrefixOverlap(candidate, prefix));
        benchmark::DoNotOptimize(looksLikeRepetitionLoop(candidate, prefix));
        benchmark::DoNotOptimize(repeatsExistingText(candidate, field));
        benchmark::DoNotOptimize(trimEchoOfExistingText(candidate, field));
        benchmark::DoNotOptimize(trimEchoOfFollowingText(candidate, afterCaret()));
    }
}

// Shared by the hostile benchmarks; the returned reference points into the static vector, so it
// stays valid for the whole run.
const Hostile& hostile(benchmark::State& state) {
    const Hostile& h = hostileTexts()[static_cast<size_t>(state.range(0))];
    state.SetLabel(h.name);
    return h;
}

void BM_Normalisation_Realistic(benchmark::State& state) {
    runNormalisation(realisticCandidate(), realisticPrefix(), state);
}
void BM_Truncation_Realistic(benchmark::State& state) {
    runTruncation(realisticCandidate(), realisticPrefix(), state);
}
void BM_Echo_Realistic(benchmark::State& state) {
    // The prefix doubles as the field's whole text.
    runEcho(realisticCandidate(), realisticPrefix(), realisticPrefix(), state);
}

void BM_Normalisation_Hostile(benchmark::State& state) {
    runNormalisation(hostile(state).text, realisticPrefix(), state);
}
void BM_Truncation_Hostile(benchmark::State& state) {
    runTruncation(hostile(state).text, realisticPrefix(), state);
}
void BM_Echo_Hostile(benchmark::State& state) {
    runEcho(hostile(state).text, realisticPrefix(), realisticPrefix(), state);
}
// The hostile text as both the candidate and the field's whole text.
void BM_Echo_HostileField(benchmark::State& state) {
    const Hostile& h = hostile(state);
    runEcho(h.text, realisticPrefix(), h.text, state);
}

// Realistic runs use the default nanosecond unit; each hostile group runs once per text, 0 to
// kHostileCount - 1 inclusive, in milliseconds.
BENCHMARK(BM_Normalisation_Realistic);
BENCHMARK(BM_Truncation_Realistic);
BENCHMARK(BM_Echo_Realistic);
BENCHMARK(BM_Normalisation_Hostile)->DenseRange(0, kHostileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Truncation_Hostile)->DenseRange(0, kHostileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Echo_Hostile)->DenseRange(0, kHostileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Echo_HostileField)->DenseRange(0, kHostileCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvalen
