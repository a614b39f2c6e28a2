// The repetition-loop test on hostile text, 8 to 64 KB: the test beside its floor, the word
// breaks alone, in the same run; both must grow linearly. p50 and p99 per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CallTimes.h"
#include "filters/WordLoops.h"
#include "platform/Text.h"

namespace {

using jorvalen::Text;
using jorvalen::bench::CallTimes;
namespace text = jorvalen::text;

struct LoopClass {
    const char* name;
    std::string piece;  // repeated to fill the size
};

// Texts that never loop within three words (so the test walks all of them), and one script
// without spaces whose words come from the break dictionary.
const std::vector<LoopClass>& loopClasses() {
    static const std::vector<LoopClass> list = {
        {"four_word_cycle", "alpha beta gamma delta "},
        {"doubled_words_punctuated", "very very, bye bye; "},
        {"albanian_cycle", "është një e vogël "},
        {"cjk_cycle", "我们走吧明天见"},
        {"letters_no_spaces", "abcdefghij"},
    };
    return list;
}

Text make(const LoopClass& c, size_t bytes) {
    std::string out;
    while (out.size() + c.piece.size() <= bytes) out += c.piece;
    return text::fromUtf8(out);
}

void BM_WordLoop_HostileSweep(benchmark::State& state) {
    const LoopClass& c = loopClasses()[static_cast<size_t>(state.range(0))];
    const Text raw = make(c, static_cast<size_t>(state.range(1)) * 1024);
    const bool floor = state.range(2) == 1;
    state.SetLabel(std::string(c.name) + (floor ? " word breaks alone" : " loop test"));
    CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            if (floor) {
                benchmark::DoNotOptimize(text::wordRanges(raw));
            } else {
                benchmark::DoNotOptimize(jorvalen::SuggestionFilters::looksLikeWordLoop(raw));
            }
        });
    }
}
BENCHMARK(BM_WordLoop_HostileSweep)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {8, 16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
