// Which texts a host's screen shows as they are: no control but tab, line feed and a carriage
// return before a line feed, and no bidi embedding, override or isolate; the ends of each range on
// both sides. What shows nothing by itself, and the form in which texts alike to the eye meet.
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
        {"line feed", 0x000A, true}, {"vertical tab", 0x000B, false}, {"lone carriage return", 0x000D, false},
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
    // A carriage return shows only as the first half of a line break; alone it sends a terminal's
    // cursor back over the line.
    const struct {
        const char16_t* text;
        bool safe;
    } returns[] = {
        {u"go\r\nhome", true},
        {u"\r\n", true},
        {u"go\rhome", false},
        {u"go home\r", false},
        {u"\rgo", false},
        {u"go\r\r\nhome", false},
        {u"go\n\rhome", false},
        {u"do t\u00EB\r\nvij", true},
        {u"do t\u00EB\rvij", false},
        {u"\u043F\u0440\u0438\r\u0432\u0435\u0442", false},
    };
    for (const auto& r : returns) {
        SCOPED_TRACE(text::toUtf8(Text(r.text)));
        EXPECT_EQ(text::isSafeToShow(Text(r.text)), r.safe);
    }
    EXPECT_TRUE(
        text::isSafeToShow(text::fromUtf8("Mir\xC3\xAB"
                                          "dita \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xBD\xA0")));
}

TEST(TextDefaultIgnorable, ShowsNothingByItself) {
    const struct {
        const char* name;
        UChar32 scalar;
        bool ignorable;
    } rows[] = {
        {"soft hyphen", 0x00AD, true},
        {"combining grapheme joiner", 0x034F, true},
        {"Arabic letter mark", 0x061C, true},
        {"zero-width space", 0x200B, true},
        {"left-to-right mark", 0x200E, true},
        {"right-to-left mark", 0x200F, true},
        {"word joiner", 0x2060, true},
        {"zero-width no-break space", 0xFEFF, true},
        {"variation selector 16", 0xFE0F, true},
        {"blank", 0x0020, false},
        {"no-break space", 0x00A0, false},
        {"e with diaeresis", 0x00EB, false},
        {"combining diaeresis", 0x0308, false},
        {"Cyrillic a", 0x0430, false},
        {"ideographic full stop", 0x3002, false},
        {"Arabic question mark", 0x061F, false},
        {"hyphen", 0x2010, false},
        {"an emoji", 0x1F600, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(text::isDefaultIgnorable(r.scalar), r.ignorable);
    }
}

TEST(TextAsSeen, BlanksOfAnyKindAndNumberReadAlike) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool alike;
    } rows[] = {
        {u" at noon today", u" at  noon today", true},
        {u" at noon today", u" at\u00A0noon today", true},
        {u" at noon today", u" at\tnoon\u2009today", true},
        {u"  at noon", u" at noon", true},
        {u"n\u00EBs\u00EBr n\u00EB  mbr\u00EBmje", u"ne\u0308se\u0308r n\u00EB mbre\u0308mje", true},
        {u"\u0434\u043E\u00A0\u0437\u0430\u0432\u0442\u0440\u0430",
         u"\u0434\u043E \u0437\u0430\u0432\u0442\u0440\u0430", true},
        {u"\u660E\u5929\u3000\u89C1", u"\u660E\u5929 \u89C1", true},
        // What shows stays: a line break, a blank against none, letters.
        {u" at noon", u"\nat noon", false},
        {u" at noon", u"at noon", false},
        {u" at noon", u" atnoon", false},
        {u" at\r\nnoon", u" at noon", false},
        {u"\U0001F44D\U0001F3FD", u"\U0001F44D", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(text::toUtf8(Text(r.a)) + " | " + text::toUtf8(Text(r.b)));
        EXPECT_EQ(text::asSeen(Text(r.a)) == text::asSeen(Text(r.b)), r.alike);
    }
    EXPECT_EQ(text::asSeen(u" at\u00A0 noon"_t), u" at noon"_t);
    EXPECT_EQ(text::asSeen(Text()), Text());
}

}  // namespace
}  // namespace jorvalen
