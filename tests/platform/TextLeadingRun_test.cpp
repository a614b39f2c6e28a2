#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/TextBuilders.h"

namespace jorvalen::text {
namespace {

using testing::u;

TEST(TextLeadingRun, StopsBeforeACharacterThatOnlyStartsWithTheUnit) {
    struct Case {
        const char* text;
        int32_t end;
    };
    const Case cases[] = {
        {"", 0},   {"abc", 0}, {" abc", 1}, {"   ", 3}, {"  \tx", 2},
        {"  \xCC\x81x", 1},  // the second blank carries a combining mark
        {" \xE2\x80\x8D", 0},  // a joiner extends the blank too
        {"  \xC3\xA9", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(leadingRunEnd(u(c.text), u' '), c.end) << c.text;
    EXPECT_EQ(leadingRunEnd(u("\r\r\n"), u'\r'), 1);  // the last CR pairs with the LF
}

TEST(TextUtf8Length, CountsTheBytesToUtf8Writes) {
    for (const char* sample : {"", "abc", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 ok"}) {
        EXPECT_EQ(utf8Length(u(sample)), std::string(sample).size()) << sample;
    }
    const Text lone(static_cast<UChar>(0xD800));
    EXPECT_EQ(utf8Length(lone), toUtf8(lone).size());
}

}  // namespace
}  // namespace jorvalen::text
