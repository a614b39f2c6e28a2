#include "ranking/NegativeReplyContinuation.h"

#include <gtest/gtest.h>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::NegativeReplyContinuation {
namespace {

TEST(RepeatsRequestedAction, Cases) {
    struct Case {
        Text prefix;
        Text suggestion;
        std::vector<Text> requests;
        bool expected;
    };
    const Case cases[] = {
        {u"I can't because"_t, u"to review budget numbers"_t, {u"Please review budget numbers"_t}, true},
        // "review the": second word too short; "the numbers": a filler first word.
        {u"I can't because"_t, u"to review the numbers"_t, {u"Please review the numbers"_t}, false},
        {u"I can't because"_t, u"to review"_t, {u"Please review budget numbers"_t}, false},
        {u"I can't, sorry"_t, u"to review budget numbers"_t, {u"Please review budget numbers"_t}, false},
        {u"I can't because"_t, u"review budget numbers"_t, {u"Please review budget numbers"_t}, false},
        {u"I can't because"_t, u"to review budget numbers"_t, {}, false},
        {u"Nuk mundem sepse"_t, u"me dërgu raportin sot"_t, {u"A mund ta dergu raportin?"_t}, true},
        {u"I can't since"_t, u"to Send The Report"_t, {u"hi"_t, u"Can you send the report"_t}, false},
        {u"I can't since"_t, u"to send report today"_t, {u"hi"_t, u"Can you send report"_t}, true},
        {u""_t, u"to review budget numbers"_t, {u"Please review budget numbers"_t}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repeatsRequestedAction(c.prefix, c.suggestion, c.requests), c.expected)
            << text::toUtf8(c.prefix) << " | " << text::toUtf8(c.suggestion);
    }
}

// Only the prefix's last word is read, however long the prefix.
TEST(RepeatsRequestedAction, LongPrefixes) {
    const Text letters = testing::repeatedText(u":a"_t, 5000);
    const std::vector<Text> requests{u"Please review budget numbers"_t};
    EXPECT_TRUE(
        repeatsRequestedAction(letters + u" I can't because"_t, u"to review budget numbers"_t, requests));
    EXPECT_FALSE(
        repeatsRequestedAction(u"I can't because"_t + letters, u"to review budget numbers"_t, requests));
    EXPECT_TRUE(repeatsRequestedAction(u"I can't \u2026 SINCE!"_t, u"to review budget numbers"_t, requests));
}

}  // namespace
}  // namespace jorvalen::NegativeReplyContinuation
