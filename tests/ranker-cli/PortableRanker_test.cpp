// The front end's own shaping of a host's texts: alternatives and the mid-line suffix never hand
// over a text the host's screen would act on instead of showing.
#include "PortableRanker.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Alternatives that hold an escape, a bidirectional isolate, override or embedding, a C0 or C1
// control, DEL or a lone carriage return are left out. Alternatives that only look odd, such as
// "\r\n", a tab, a zero-width space or a decomposed letter, are kept in their order. The case with
// four safe candidates keeps only the first three, and a list with only unsafe texts gives an
// empty result.
TEST(PortableRankerAlternatives, TextsAScreenWouldActOnAreLeftOut) {
    const struct {
        const char* name;
        Text primary;
        std::vector<Text> candidates;
        std::vector<Text> expected;
    } cases[] = {
        {"an escape sequence and an isolate",
         u"go"_t,
         {u"go \u001B[31mhome"_t, u"go \u2066home\u2069"_t, u"go home now"_t},
         {u"go home now"_t}},
        {"Albanian with a C1 control",
         u"shko"_t,
         {u"shko n\u00EB sht\u00EBpi\u0085"_t, u"shko n\u00EB sht\u00EBpi"_t},
         {u"shko n\u00EB sht\u00EBpi"_t}},
        {"Albanian decomposed with an override",
         u"shko"_t,
         {u"shko ne\u0308 \u202Esht\u00EBpi"_t, u"shko ne\u0308 sht\u00EBpi"_t},
         {u"shko ne\u0308 sht\u00EBpi"_t}},
        {"Cyrillic with a lone carriage return",
         u"\u0438\u0434\u0438"_t,
         {u"\u0438\u0434\u0438\r\u0434\u043E\u043C\u043E\u0439"_t,
          u"\u0438\u0434\u0438 \u0434\u043E\u043C\u043E\u0439"_t},
         {u"\u0438\u0434\u0438 \u0434\u043E\u043C\u043E\u0439"_t}},
        {"Chinese with a bell",
         u"\u6211\u4EEC"_t,
         {u"\u6211\u4EEC\u8D70\u5427\u0007"_t, u"\u6211\u4EEC\u8D70\u5427"_t},
         {u"\u6211\u4EEC\u8D70\u5427"_t}},
        {"an emoji with DEL", u"ok"_t, {u"ok \U0001F44D\u007F"_t, u"ok \U0001F44D"_t}, {u"ok \U0001F44D"_t}},
        {"Arabic with an embedding",
         u"\u0645\u0631\u062D\u0628\u0627"_t,
         {u"\u0645\u0631\u062D\u0628\u0627 \u202B\u0628\u0643"_t,
          u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643"_t},
         {u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643"_t}},
        // What shows as it is stays, in order and up to the limit.
        {"a line break, a tab and a zero-width space are shown",
         u"go"_t,
         {u"go\r\nhome"_t, u"go\tout"_t, u"go\u200Baway"_t, u"go far"_t},
         {u"go\r\nhome"_t, u"go\tout"_t, u"go\u200Baway"_t}},
        {"nothing but unsafe texts", u"go"_t, {u"go \u001B"_t, u"\u202Ego"_t}, {}},
    };
    // SCOPED_TRACE names the failing case in the report, since the cases are checked in a loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // alternatives takes the primary text and the candidates, and its result is compared with
        // the expected list, order included.
        EXPECT_EQ(PortableRanker::alternatives(c.primary, c.candidates), c.expected);
    }
}

// The safety check comes before every other step: with nothing after the caret the suggestion
// would otherwise go out unchanged.
TEST(PortableRankerMidLine, TextsAScreenWouldActOnGiveNothing) {
    // Every unsafe suggestion gives an empty Text, whether or not there is text after the caret or
    // a partial word, and for languages given as "sq", "sq-XK" or none. Safe suggestions with
    // nothing after the caret come back unchanged, including one that holds "\r\n".
    testing::ScopedNoDictionary noDictionary;
    const struct {
        const char* name;
        Text suggestion;
        Text partial;
        Text textAfterCaret;
        std::optional<Text> language;
        Text expected;
    } cases[] = {
        {"a bell, nothing after the caret", u" now\u0007"_t, Text(), Text(), u"en"_t, Text()},
        {"an override before text after the caret", u"ing \u202Enow"_t, u"runn"_t, u" fast"_t, u"en"_t,
         Text()},
        {"Albanian with an escape sequence", u" nes\u00EBr\u001B[2J"_t, Text(), Text(), u"sq"_t, Text()},
        {"Albanian decomposed with an isolate", u" ne\u0308se\u0308r \u2067"_t, Text(), u" n\u00EB"_t,
         u"sq-XK"_t, Text()},
        {"Cyrillic with a lone carriage return", u" \u0437\u0430\u0432\u0442\u0440\u0430\r"_t, Text(), Text(),
         u"ru"_t, Text()},
        {"Chinese with a C1 control", u"\u660E\u5929\u89C1\u0085"_t, Text(), Text(), std::nullopt, Text()},
        {"an emoji with DEL", u" \U0001F44D\u007F"_t, Text(), Text(), std::nullopt, Text()},
        // Safe texts, for the contrast.
        {"a plain text, nothing after the caret", u" now"_t, Text(), Text(), u"en"_t, u" now"_t},
        {"Albanian, nothing after the caret", u" nes\u00EBr"_t, Text(), Text(), u"sq"_t, u" nes\u00EBr"_t},
        {"a line break", u" now\r\nthen"_t, Text(), Text(), u"en"_t, u" now\r\nthen"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments are the suggestion, the partial word typed before the caret, the text after
        // the caret and an optional language tag.
        EXPECT_EQ(PortableRanker::midLineSuffix(c.suggestion, c.partial, c.textAfterCaret, c.language),
                  c.expected);
    }
}

}  // namespace
}  // namespace jorvalen
