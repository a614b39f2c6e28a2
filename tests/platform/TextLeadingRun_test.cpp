#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::text {
namespace {

using testing::u;

TEST(TextLeadingRun, StopsBeforeACharacterThatOnlyStartsWithTheUnit) {
    struct Case {
        const char* text;
        int32_t end;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {" abc", 1},
        {"   ", 3},
        {"  \tx", 2},
        {"  \xCC\x81x", 1},    // the second blank carries a combining mark
        {" \xE2\x80\x8D", 0},  // a joiner extends the blank too
        {"  \xC3\xA9", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(leadingRunEnd(u(c.text), u' '), c.end) << c.text;
    EXPECT_EQ(leadingRunEnd(u("\r\r\n"), u'\r'), 1);  // the last CR pairs with the LF
}

TEST(TextTrimmedRange, IsWhatTheSpaceAndTabTrimKeeps) {
    for (const char* sample : {"", "   ", " a b\t", "\t\xC2\xA0word\xE2\x80\x83", "\nword\n", "word"}) {
        const Text t = u(sample);
        const TextRange kept = spacesAndTabsTrimmedRange(t);
        EXPECT_EQ(Text(t, kept.start, kept.length), trimSpacesAndTabs(t)) << sample;
    }
    EXPECT_EQ(spacesAndTabsTrimmedRange(u(" \xC2\xA0" "ab\t")), (TextRange{2, 2}));
}

}  // namespace
}  // namespace jorvalen::text
