// The host-side decoding decisions: building the vocabulary index over a large vocabulary, the
// bias list of one decode request, and the per-token decode step. Each reports per-call p50 and p99
// (counters, in microseconds) beside a floor that does the least work the same input allows.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"
#include "CallTimes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "generation/CandidateBranchPolicy.h"
#include "generation/CandidateDecodePolicy.h"
#include "generation/CandidateLogitPolicy.h"
#include "generation/CandidateTokenHealing.h"

namespace jorvalen {
namespace {

using Clock = std::chrono::steady_clock;

// A deterministic generator, so every run sees the same vocabulary.
struct Lcg {
    // Fixed seed, so every run builds the same vocabulary.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits of the state, since the low bits of a power-of-two-modulus linear
        // congruential generator repeat with short periods.
        return static_cast<uint32_t>(state >> 33);
    }
    // `n` must not be zero; every call here passes a constant of at least 2.
    uint32_t below(uint32_t n) { return next() % n; }
};

constexpr size_t kVocabularySize = 262000;

struct Vocabulary {
    std::vector<Text> pieces;
    CandidateVocabularyIndex::SpecialPieces specials;
    std::vector<int32_t> eog;
    std::vector<int32_t> controls;
};

// 262,000 pieces: 2% digits, 1% beginning with "<", some heading words, some non-Latin text, the
// rest word pieces with and without a leading blank; 300 special pieces, 3 end-of-generation ids
// and 250 control ids, as a current model registers them.
const Vocabulary& vocabulary() {
    // Built on first use and kept for the process, so the vocabulary and index() share one copy
    // across all benchmarks.
    static const Vocabulary v = [] {
        Vocabulary out;
        Lcg random;
        const char* syllables[] = {"ka", "ter", "in",  "on", "re",  "st",  "al", "ment", "ing", "th",
                                   "er", "pro", "ver", "qu", "ble", "ion", "ad", "ex",   "un",  "ly"};
        const char* headings[] = {" Writing", "typing", " English", "shqip", " German", "Typed"};
        const char* foreign[] = {"\xC3\xA9t\xC3\xA9", " \xD0\xBF\xD1\x80\xD0\xB8", "\xE4\xB8\x80\xE4\xB8\x8B",
                                 " \xC3\xABsht\xC3\xAB", "\xCE\xB1\xCE\xB2"};
        const char* openers[] = {"<div", "</", "<b>", "<|x", "<1", "< ", "<span class"};
        out.pieces.reserve(kVocabularySize);
        for (size_t i = 0; i < kVocabularySize; ++i) {
            // The roll in [0, 1000) picks the class: below 20 digits (2%), 20 to 29 openers (1%),
            // 30 and 31 headings (0.2%), 32 to 99 non-Latin (6.8%), the rest syllable pieces
            // (90%).
            const uint32_t roll = random.below(1000);
            std::string piece;
            if (roll < 20) {
                // A number up to 9999, with a leading blank half the time, for example " 4821" or
                // "37".
                piece = (random.below(2) ? " " : "") + std::to_string(random.below(10000));
            } else if (roll < 30) {
                piece = openers[random.below(7)];
            } else if (roll < 32) {
                piece = headings[random.below(6)];
            } else if (roll < 100) {
                piece = foreign[random.below(5)];
            } else {
                // Six in ten syllable pieces start with a blank, and each has one to three
                // syllables.
                if (random.below(10) < 6) piece = " ";
                const uint32_t parts = 1 + random.below(3);
                for (uint32_t p = 0; p < parts; ++p) piece += syllables[random.below(20)];
            }
            out.pieces.push_back(text::fromUtf8(piece));
        }
        for (int32_t k = 0; k < 300; ++k) {
            // The last 300 ids are specials, keyed by their decimal id; k = 0 gives id 261700.
            // These ids also hold ordinary pieces from the loop above.
            const int32_t id = static_cast<int32_t>(kVocabularySize) - 300 + k;
            out.specials.emplace(std::to_string(id),
                                 text::fromUtf8("<|reserved_special_token_" + std::to_string(k) + "|>"));
        }
        // End-of-generation ids are the last three, 261999 down to 261997, inside both the special
        // and the control ranges.
        out.eog = {static_cast<int32_t>(kVocabularySize) - 1, static_cast<int32_t>(kVocabularySize) - 2,
                   static_cast<int32_t>(kVocabularySize) - 3};
        for (int32_t k = 0; k < 250; ++k)
            out.controls.push_back(static_cast<int32_t>(kVocabularySize) - 250 + k);
        return out;
    }();
    return v;
}

// Built once and shared by the bias benchmarks and floors; the build benchmark reads its counters
// from this copy, not from the one it times.
const CandidateVocabularyIndex& index() {
    static const CandidateVocabularyIndex built(vocabulary().pieces, vocabulary().specials, vocabulary().eog,
                                                vocabulary().controls);
    return built;
}

// A base-model prompt of about 2 KB: instructions, earlier writing without numbers, the typing block.
Text promptOf(size_t writingBytes) {
    const std::string header =
        "Continue my writing in my own voice. Write the next few words only, in English, with no "
        "headings, lists or quotes.";
    const std::string writing = bench::repeated(bench::kSampleProse, writingBytes);
    return text::fromUtf8(header + "\n\nMy writing:\n\n" + writing +
                          "\n\nThe part of my writing I am currently typing:\n\nand we can go over the ");
}

void BM_VocabularyIndexBuild(benchmark::State& state) {
    const Vocabulary& v = vocabulary();
    bench::CallTimes samples(state);
    for (auto _ : state) {
        // Each build is timed by hand and recorded, so CallTimes gives percentiles per build.
        const auto start = Clock::now();
        CandidateVocabularyIndex built(v.pieces, v.specials, v.eog, v.controls);
        samples.record(Clock::now() - start);
        // Touching the result keeps the build from being removed as unused.
        benchmark::DoNotOptimize(built.digits().data());
    }
    state.counters["digits"] = static_cast<double>(index().digits().size());
    state.counters["excluded"] = static_cast<double>(index().excluded().size());
}
// Fixed at 30 iterations because each build walks all 262,000 pieces.
BENCHMARK(BM_VocabularyIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(30);

// Floor: one look at the first code unit of every piece, the least any single pass can do.
void BM_VocabularyIndexFloor(benchmark::State& state) {
    const Vocabulary& v = vocabulary();
    bench::CallTimes samples(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<int32_t> marked;
        for (size_t i = 0; i < v.pieces.size(); ++i) {
            // Looks only at the first code unit, so it is the least a pass that classifies pieces
            // can do.
            if (v.pieces[i].length() > 0 && v.pieces[i].charAt(0) == u'<')
                marked.push_back(static_cast<int32_t>(i));
        }
        samples.record(Clock::now() - start);
        benchmark::DoNotOptimize(marked.data());
    }
}
BENCHMARK(BM_VocabularyIndexFloor)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Biases(benchmark::State& state) {
    // The argument is the size of the earlier writing in bytes; the instructions and the typing
    // block are added around it.
    const Text prompt = promptOf(static_cast<size_t>(state.range(0)));
    const CandidateVocabularyIndex& built = index();
    bench::CallTimes samples(state);
    size_t entries = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto biases = built.biases(prompt);
        samples.record(Clock::now() - start);
        // The prompt is the same on every iteration, so the count from the last one stands for all
        // of them.
        entries = biases.size();
        benchmark::DoNotOptimize(biases.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}
// 2 KB is the request size; the sweep shows the prompt's share grows linearly.
BENCHMARK(BM_Biases)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(2 * 1024)
    ->Arg(8 * 1024)
    ->Arg(16 * 1024)
    ->Arg(32 * 1024)
    ->Arg(64 * 1024);

// Floor: copying the id lists the bias list is made of, without the prompt or the sort.
void BM_BiasesFloor(benchmark::State& state) {
    const CandidateVocabularyIndex& built = index();
    bench::CallTimes samples(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        // Sized to the three lists together so the writes below never grow it; the floor neither
        // removes duplicates nor sorts.
        std::vector<CandidateTokenBias> out(built.controls().size() + built.digits().size() +
                                            built.excluded().size());
        size_t at = 0;
        for (int32_t id : built.controls()) out[at++] = {id, -100.0f};
        for (int32_t id : built.digits()) out[at++] = {id, -4.0f};
        for (int32_t id : built.excluded()) out[at++] = {id, std::nullopt};
        samples.record(Clock::now() - start);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BiasesFloor)->Unit(benchmark::kMicrosecond);

const std::vector<Text>& llamaStops() {
    // Each of the two end markers appears in three forms: whole, without the angle brackets, and
    // the bare name.
    static const std::vector<Text> stops = {Text(u"<|eot_id|>"),    Text(u"|eot_id|"),
                                            Text(u"eot_id"),        Text(u"<|end_of_text|>"),
                                            Text(u"|end_of_text|"), Text(u"end_of_text")};
    return stops;
}

// 128 decode steps: 16 candidates of 8 tokens each, as a host decodes a pool of branches.
struct Step {
    Text text;
    Text piece;
};

std::vector<Step> decodeSteps() {
    // 16 candidates of 8 pieces, each piece with a leading blank, giving 128 steps.
    const char* candidates[16][8] = {
        {" questions", " together", " next", " week", " and", " then", " we", " decide"},
        {" items", " before", " the", " review", " on", " Friday", " with", " Sam"},
        {" plan", " for", " the", " new", " onboarding", " flow", " in", " detail"},
        {" points", " in", " the", " draft", " so", " that", " everyone", " agrees"},
        {" issues", " with", " the", " whole", " team", " after", " the", " call"},
        {" notes", " from", " the", " workshop", " one", " by", " one", " later"},
        {" feedback", " about", " the", " first", " few", " minutes", " in", " it"},
        {" details", " of", " the", " release", " and", " the", " next", " steps"},
        {" open", " questions", " we", " still", " have", " about", " the", " scope"},
        {" changes", " you", " suggested", " last", " time", " and", " the", " others"},
        {" budget", " for", " the", " next", " quarter", " if", " there", " is"},
        {" timeline", " for", " the", " launch", " and", " the", " marketing", " push"},
        {" results", " of", " the", " survey", " we", " sent", " out", " recently"},
        {" design", " for", " the", " settings", " page", " and", " the", " menu"},
        {" list", " of", " tasks", " for", " each", " of", " the", " teams"},
        {" risks", " we", " identified", " and", " how", " to", " handle", " them"},
    };
    std::vector<Step> steps;
    for (const auto& candidate : candidates) {
        Text text;
        for (const char* piece : candidate) {
            // Each step holds the text before its piece; the second step of the first candidate
            // has text " questions" and piece " together".
            steps.push_back({text, text::fromUtf8(piece)});
            text += text::fromUtf8(piece);
        }
    }
    return steps;
}

void BM_DecodeAppend(benchmark::State& state) {
    const std::vector<Step> steps = decodeSteps();
    bench::CallTimes samples(state);
    for (auto _ : state) {
        for (const Step& step : steps) {
            const auto start = Clock::now();
            // Each of the 128 appends is timed on its own, so the percentiles are per decode step.
            auto result = CandidateDecodePolicy::append(step.text, step.piece, llamaStops(), 0);
            samples.record(Clock::now() - start);
            benchmark::DoNotOptimize(result.text.getBuffer());
        }
    }
    // Counts 128 steps per iteration, so the items rate is per step.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(steps.size()));
}
BENCHMARK(BM_DecodeAppend)->Unit(benchmark::kMicrosecond);

// Floor: the concatenation every step makes.
void BM_DecodeAppendFloor(benchmark::State& state) {
    const std::vector<Step> steps = decodeSteps();
    bench::CallTimes samples(state);
    for (auto _ : state) {
        for (const Step& step : steps) {
            const auto start = Clock::now();
            // Only the concatenation, the part of every append that no policy can skip.
            Text output = step.text + step.piece;
            samples.record(Clock::now() - start);
            benchmark::DoNotOptimize(output.getBuffer());
        }
    }
}
BENCHMARK(BM_DecodeAppendFloor)->Unit(benchmark::kMicrosecond);

// A host that keeps sending a candidate of 8 to 64 KB: one step must stay linear in its length.
void BM_DecodeAppendLongText(benchmark::State& state) {
    const Text text = text::fromUtf8(
        bench::repeated("and we went over the notes again, ", static_cast<size_t>(state.range(0))));
    const Text piece(u" then");
    bench::CallTimes samples(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto result = CandidateDecodePolicy::append(text, piece, llamaStops(), 0);
        samples.record(Clock::now() - start);
        benchmark::DoNotOptimize(result.text.getBuffer());
    }
}
BENCHMARK(BM_DecodeAppendLongText)
    ->Unit(benchmark::kMicrosecond)
    ->RangeMultiplier(2)
    ->Range(8 * 1024, 64 * 1024);

// Hostile first tokens from a host, 8 to 64 KB: one grapheme of a letter and a long run of marks
// that normalisation would reorder, and a run of "<". Both selections must stay linear.
Text hostilePiece(int64_t kind, size_t units) {
    // The first kind is an "a" followed by pairs of U+0301 and U+0316, whose canonical combining
    // classes (230, then 220) are out of order. Normalisation would swap each pair.
    Text out(kind == 0 ? u'a' : u'<');
    // Marks are added two at a time, so the first kind can end one unit past `units`: 4096 gives
    // 4097.
    while (static_cast<size_t>(out.length()) < units) {
        if (kind == 0) {
            out.append(char16_t(0x0301)).append(char16_t(0x0316));
        } else {
            out.append(u'<');
        }
    }
    return out;
}

std::vector<CandidateFirstToken> hostilePool(benchmark::State& state) {
    // Halves the byte argument because each UTF-16 unit takes two bytes, so 8 KB gives 4096 units.
    const Text piece = hostilePiece(state.range(0), static_cast<size_t>(state.range(1)) / 2);
    // The hostile piece sits beside three short ordinary ones, and its third field, -0.5, is the
    // highest of the four.
    return {{1, piece, -0.5}, {2, Text(u" the"), -1.0}, {3, Text(u"rk"), -1.5}, {4, Text(u" a"), -2.0}};
}

void BM_BranchSelectHostile(benchmark::State& state) {
    const auto pool = hostilePool(state);
    const std::vector<Text> suffixes = {Text(u"rk"), Text(u"rld")};
    for (auto _ : state) {
        // The pool's "rk" matches one of the suffixes after the typed "wo", so the hostile piece
        // is judged beside a real match.
        auto chosen = CandidateBranchPolicy::select(pool, Text(u"wo"), suffixes, 4, 0.6, false);
        benchmark::DoNotOptimize(chosen.data());
    }
}
BENCHMARK(BM_BranchSelectHostile)
    ->Unit(benchmark::kMicrosecond)
    ->ArgsProduct({{0, 1}, {8 * 1024, 16 * 1024, 32 * 1024, 64 * 1024}});

void BM_DecodeAppendHostilePiece(benchmark::State& state) {
    const Text piece = hostilePiece(state.range(0), static_cast<size_t>(state.range(1)) / 2);
    // The text is short and fixed, so the cost across rows comes from the piece alone.
    const Text text(u"and we went over the");
    for (auto _ : state) {
        auto result = CandidateDecodePolicy::append(text, piece, llamaStops(), 0);
        benchmark::DoNotOptimize(result.text.getBuffer());
    }
}
BENCHMARK(BM_DecodeAppendHostilePiece)
    ->Unit(benchmark::kMicrosecond)
    ->ArgsProduct({{0, 1}, {8 * 1024, 16 * 1024, 32 * 1024, 64 * 1024}});

void BM_HealSelectHostile(benchmark::State& state) {
    const auto pool = hostilePool(state);
    for (auto _ : state) {
        // The same pool as branch selection, so the two selections can be compared on identical
        // input.
        auto selection = CandidateTokenHealing::select(pool, 3, 4);
        benchmark::DoNotOptimize(selection.branches.data());
    }
}
BENCHMARK(BM_HealSelectHostile)
    ->Unit(benchmark::kMicrosecond)
    ->ArgsProduct({{0, 1}, {8 * 1024, 16 * 1024, 32 * 1024, 64 * 1024}});

}  // namespace
}  // namespace jorvalen
