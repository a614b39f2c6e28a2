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

TEST(TextCase, AsciiMapsLikeRootOnlyOutsideTurkicLocales) {
    struct Case {
        const char* locale;
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"", "istanbul id", "ISTANBUL ID"},
        {"en_US_POSIX", "istanbul id", "ISTANBUL ID"},
        {"en", "istanbul id", "ISTANBUL ID"},
        {"sq", "istanbul id", "ISTANBUL ID"},
        {"tr",
         "\xC4\xB1stanbul \xC4\xB1"
         "d",
         "\xC4\xB0STANBUL \xC4\xB0"
         "D"},
        {"az",
         "\xC4\xB1stanbul \xC4\xB1"
         "d",
         "\xC4\xB0STANBUL \xC4\xB0"
         "D"},
        {"tr_TR",
         "\xC4\xB1stanbul \xC4\xB1"
         "d",
         "\xC4\xB0STANBUL \xC4\xB0"
         "D"},
    };
    for (const auto& c : cases) {
        // Each locale is tried on both mappings, and the locale printed on failure shows which one
        // gave the wrong letters.
        EXPECT_EQ(toUtf8(lowercased(u("IstanbuL Id"), c.locale)), c.lower) << c.locale;
        EXPECT_EQ(toUtf8(uppercased(u("istanbul id"), c.locale)), c.upper) << c.locale;
    }
}

}  // namespace
}  // namespace jorvalen::text
