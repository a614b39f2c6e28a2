#include "platform/TextWords.h"

#include <unicode/brkiter.h>

#include <memory>

#include "platform/IcuServices.h"
#include "platform/TextIcu.h"

namespace jorvalen::text {

// A copy of the word breaks for this thread: a clone per call would add about a fifth to a short
// candidate's words (BreakIterators_bench, one piece: 2.1 us with the kept copy; a clone adds
// 0.4-0.5 us, one made from the rules 4.2 us). Never nested, so one per thread is enough.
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
