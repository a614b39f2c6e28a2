#include "platform/TextWords.h"

#include <unicode/brkiter.h>

#include <memory>

#include "platform/IcuServices.h"
#include "platform/TextIcu.h"

namespace jorvalen::text {

// A copy of the word breaks for this thread: walking words costs far less than copying them
// (BreakIterators_bench: a short candidate's words take about 2 us with the kept copy, 5 us with a
// clone per call, 11 us with one made from the rules). Never nested, so one per thread is enough.
icu::BreakIterator* threadWordBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> it = IcuServices::get().wordBreaks();
    return it.get();
}

std::vector<TextRange> wordRanges(const Text& text) {
    std::vector<TextRange> words;
    if (text.isEmpty()) return words;
    icu::BreakIterator* it = threadWordBreaks();
    if (!it) return words;
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (it->getRuleStatus() != UBRK_WORD_NONE) words.push_back(TextRange{start, end - start});
    }
    return words;
}

}  // namespace jorvalen::text
