#include "PortableRanker.h"

#include "filters/SuggestionFilters.h"

namespace jorvalen::PortableRanker {

Text midLineSuffix(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                   const std::optional<Text>& language) {
    if (textAfterCaret.isEmpty()) return suggestion;
    // A letter or number right after the caret means the caret sits inside a word.
    const UChar32 next = text::scalarAt(textAfterCaret, 0);
    if (!partial.isEmpty() && (text::isLetter(next) || text::isNumber(next))) return Text();
    const Text display = SuggestionFilters::trimEchoOfFollowingText(suggestion, textAfterCaret);
    std::optional<Text> ending =
        SuggestionFilters::midLineWordEnding(display, partial, textAfterCaret, language);
    return ending ? *ending : display;
}

}  // namespace jorvalen::PortableRanker
