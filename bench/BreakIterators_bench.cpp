// The toolkit keeps break iterators per thread (a pool of character iterators, one word iterator).
// The kept rows time the toolkit's call with the kept iterator; the others time what a call would
// add without one: a copy of the prototype, or an iterator made from the locale's rules, set on the
// same text.
#include <benchmark/benchmark.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>
#include <string>

#include "CallTimes.h"
#include "platform/IcuServices.h"
#include "platform/Text.h"

namespace jorvalen {
namespace {

enum class Made { kept, copied, fromRules };
enum class Unit { characters, words };

// `pieces` times a piece of Latin, Albanian, Cyrillic, CJK, a joined emoji and a decomposed letter.
Text sample(int64_t pieces) {
    const std::string piece =
        "to the station today, Mir\xC3\xAB"
        "dita, \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
        "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 e\xCC\x88 ";
    std::string s;
    for (int64_t i = 0; i < pieces; ++i) s += piece;
    return text::fromUtf8(s);
}

std::unique_ptr<icu::BreakIterator> made(Made how, Unit unit) {
    UErrorCode status = U_ZERO_ERROR;
    if (how == Made::copied)
        return unit == Unit::characters ? IcuServices::get().characterBreaks()
                                        : IcuServices::get().wordBreaks();
    return std::unique_ptr<icu::BreakIterator>(
        unit == Unit::characters ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                                 : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
}

void BM_BreakIterator(benchmark::State& state, Unit unit, Made how) {
    const Text t = sample(state.range(0));
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            if (how != Made::kept) {
                const std::unique_ptr<icu::BreakIterator> it = made(how, unit);
                it->setText(t);
                benchmark::DoNotOptimize(it.get());
            } else if (unit == Unit::characters) {
                benchmark::DoNotOptimize(text::graphemeCount(t));
            } else {
                benchmark::DoNotOptimize(text::wordRanges(t));
            }
        });
    }
}
// One piece (about 70 bytes: a short candidate, as most calls see) and 32 (a paragraph).
void pieces(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(32)->UseManualTime();
}
BENCHMARK_CAPTURE(BM_BreakIterator, CharactersKept, Unit::characters, Made::kept)->Apply(pieces);
BENCHMARK_CAPTURE(BM_BreakIterator, CharactersCopied, Unit::characters, Made::copied)->Apply(pieces);
BENCHMARK_CAPTURE(BM_BreakIterator, CharactersFromRules, Unit::characters, Made::fromRules)->Apply(pieces);
BENCHMARK_CAPTURE(BM_BreakIterator, WordsKept, Unit::words, Made::kept)->Apply(pieces);
BENCHMARK_CAPTURE(BM_BreakIterator, WordsCopied, Unit::words, Made::copied)->Apply(pieces);
BENCHMARK_CAPTURE(BM_BreakIterator, WordsFromRules, Unit::words, Made::fromRules)->Apply(pieces);

}  // namespace
}  // namespace jorvalen
