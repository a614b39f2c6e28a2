/*
 * Checks that each CompletionEngine word helper gives the same answer as its WordHelpers
 * counterpart, over inputs that include empty text, a trailing blank, a sentence break, a blank
 * line and a trailing number.
 */
#include "engine/CompletionEngine.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// The engine's word helpers are the filters' own: one answer per input, whichever is called.
TEST(CompletionEngineWordHelpers, AnswerAsTheFiltersWordHelpers) {
    testing::ScopedNoDictionary noDictionary;
    // An empty optional, passed alike to both trimmedToLastWholeWord calls.
    const std::optional<Text> none;
    for (const Text& input : {u""_t, u"I am hap"_t, u"one two "_t, u"Hello. World"_t, u"x\n\ny"_t, u"at 10"_t}) {
        SCOPED_TRACE(text::toUtf8(input));
        EXPECT_EQ(CompletionEngine::trailingPartialWord(input), WordHelpers::trailingPartialWord(input));
        EXPECT_EQ(CompletionEngine::wordCount(input), WordHelpers::wordCount(input));
        EXPECT_EQ(CompletionEngine::completedWordCount(input), WordHelpers::completedWordCount(input));
        EXPECT_EQ(CompletionEngine::trimmedToLastWholeWord(input, none),
                  WordHelpers::trimmedToLastWholeWord(input, none));
        // Both sides take the partial word from WordHelpers, so this compares only the suffix
        // lookup itself.
        EXPECT_EQ(CompletionEngine::preferredWordSuffixes(input, WordHelpers::trailingPartialWord(input), u"en"_t),
                  WordHelpers::preferredWordSuffixes(input, WordHelpers::trailingPartialWord(input), u"en"_t));
        // The two BreakLevel enums are separate types, so each call names its own class's sentence
        // level.
        EXPECT_EQ(CompletionEngine::breakOffset(CompletionEngine::BreakLevel::sentence, input),
                  WordHelpers::breakOffset(WordHelpers::BreakLevel::sentence, input));
    }
}

}  // namespace
}  // namespace jorvalen
