#include "ranking/BaseContext.h"

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "support/TextPrinting.h"

namespace jorvalen::BaseContext {
namespace {

TEST(BaseContextCompose, Layouts) {
    struct Case {
        std::optional<Text> conversation, copied, priming;
        Text afterCursor;
        bool labeled;
        Text expected;
    };
    const Case cases[] = {
        {u"A"_t, u"B"_t, u"C"_t, u"D"_t, true,
         u"Conversation on screen:\n\nA\n\nText I copied:\n\nB\n\nC\n\nAfter the cursor: D"_t},
        {u"A"_t, u"B"_t, u"C"_t, u"D"_t, false, u"A\n\nC\n\nAfter the cursor: D"_t},
        {std::nullopt, std::nullopt, std::nullopt, u"   "_t, true, u""_t},
        {u""_t, u""_t, u""_t, u"\n"_t, true, u""_t},
        // Blank sections still count; only the after-cursor text is judged trimmed, and kept untrimmed.
        {u"  "_t, std::nullopt, std::nullopt, u" next line "_t, false,
         u"  \n\nAfter the cursor:  next line "_t},
        {std::nullopt, u"B"_t, std::nullopt, u""_t, true, u"Text I copied:\n\nB"_t},
        {std::nullopt, u"B"_t, u"C"_t, u""_t, false, u"C"_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose(c.conversation, c.copied, c.priming, c.afterCursor, c.labeled), c.expected)
            << text::toUtf8(c.expected);
    }
}

TEST(BaseContextLayout, OnlyTheExactWordCurrentDropsTheLabels) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"current", false}, {"Current", true},
        {" current", true},   {"", true},         {"labeled", true},
    };
    for (const auto& [value, expected] : cases) {
        platform::PinnedEnvironment pin("JV_CONTEXT_LAYOUT", value);
        EXPECT_EQ(labeled(), expected) << value.value_or("(unset)");
        EXPECT_EQ(compose(u"A"_t, std::nullopt, std::nullopt, u""_t),
                  expected ? u"Conversation on screen:\n\nA"_t : u"A"_t);
    }
}

}  // namespace
}  // namespace jorvalen::BaseContext
