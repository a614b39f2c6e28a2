// Which texts a host's screen shows as they are: no control but tab, line feed and carriage
// return, and no bidi embedding, override or isolate; the ends of each range on both sides.
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

TEST(TextSafeToShow, ControlsAndBidiControlsAtTheEndsOfEachRange) {
    struct Row {
        const char* name;
        UChar32 scalar;
        bool safe;
    };
    const Row rows[] = {
        {"U+0000", 0x0000, false},   {"U+0007", 0x0007, false},       {"tab", 0x0009, true},
        {"line feed", 0x000A, true}, {"vertical tab", 0x000B, false}, {"carriage return", 0x000D, true},
        {"escape", 0x001B, false},   {"U+001F", 0x001F, false},       {"blank", 0x0020, true},
        {"U+007E", 0x007E, true},    {"DEL", 0x007F, false},          {"U+0080", 0x0080, false},
        {"U+0085", 0x0085, false},   {"U+009F", 0x009F, false},       {"no-break space", 0x00A0, true},
        {"U+2029", 0x2029, true},    {"U+202A", 0x202A, false},       {"U+202E", 0x202E, false},
        {"U+202F", 0x202F, true},    {"U+2065", 0x2065, true},        {"U+2066", 0x2066, false},
        {"U+2069", 0x2069, false},   {"U+206A", 0x206A, true},        {"zero-width space", 0x200B, true},
        {"an emoji", 0x1F600, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Text text(u"go ");
        text.append(r.scalar).append(u"home");
        EXPECT_EQ(text::isSafeToShow(text), r.safe);
    }
    EXPECT_TRUE(text::isSafeToShow(Text()));
    EXPECT_TRUE(
        text::isSafeToShow(text::fromUtf8("Mir\xC3\xAB"
                                          "dita \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xBD\xA0")));
}

}  // namespace
}  // namespace jorvalen
