// A JSON text read the way a person wrote it: the first fault where it stands, the top-level
// members where they stand, agreement with the JSON library on what is JSON.
#include "platform/JsonSyntax.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace jorvalen::platform {
namespace {

constexpr int kNesting = 64;

// Texts at the edges of what JSON allows: the outline and the JSON library take or refuse each
// alike (a text nested past the limit aside).
TEST(JsonSyntax, AcceptsWhatTheJsonLibraryAccepts) {
    const std::string texts[] = {
        "{}",
        " \t\r\n{ } \n",
        "[]",
        "0",
        "-0",
        "-0.0e+0",
        "1E5",
        "1e-400",
        "1e308",
        "1.7976931348623157e308",
        "2e308",
        "-1e309",
        "1" + std::string(309, '0'),
        "1" + std::string(300, '0'),
        "01",
        "1.",
        ".1",
        "+1",
        "-",
        "1e",
        "1e+",
        "\"\"",
        "\"\\u00eb\\uD83D\\uDE00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\u00g0\"",
        "\"\\x\"",
        "\"\\/\"",
        "\"a\tb\"",
        "\"a\x7f\"",
        "\"\xc3\xab\"",
        "\"\xed\xa0\x80\"",
        "\"\xc0\xaf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xe2\x82\"",
        "true",
        "True",
        "nul",
        "null null",
        "{\"a\":1,}",
        "[1,]",
        "[,1]",
        "{,}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "\xef\xbb\xbf{}",
        "\xef\xbb{}",
        "{}\xef\xbb\xbf",
        "// c\n{}",
        "{} // c",
        "{\"a\":[1,[2,{\"b\":null}]]}",
        "{\"a\":1]",
        "[1}",
        "",
        "   ",
        // A NUL byte between tokens ends the text, inside a text it is a fault.
        std::string(1, '\0'),
        std::string("{\"a\":1}\0\xff", 9),
        std::string("{\"a\":1\0}", 9),
        std::string("{\"a\":\"\0\"}", 9),
        std::string("0\n\0v", 4),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const bool library = !nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
        EXPECT_EQ(!outlineJson(text, kNesting).fault.has_value(), library);
    }
}

// The members of the top-level object as written: a key written twice twice, escapes undone, each
// value's bytes.
TEST(JsonSyntax, MembersStandWhereTheyAreWritten) {
    const std::string text = "{\"jv.a\": 1, \"jv.\\u00ebmri\": [1, {\"x\": \"}\"}], \"jv.a\": \"😀\"}";
    const JsonOutline outline = outlineJson(text, kNesting);
    ASSERT_FALSE(outline.fault) << outline.fault->message;
    ASSERT_TRUE(outline.object);
    ASSERT_EQ(outline.members.size(), 3u);
    const auto value = [&](const JsonMember& m) {
        return text.substr(m.valueOffset, m.valueEnd - m.valueOffset);
    };
    EXPECT_EQ(outline.members[0].key, "jv.a");
    EXPECT_EQ(outline.members[0].keyOffset, 1u);
    EXPECT_EQ(value(outline.members[0]), "1");
    EXPECT_EQ(outline.members[1].key, "jv.ëmri");
    EXPECT_EQ(value(outline.members[1]), "[1, {\"x\": \"}\"}]");
    EXPECT_EQ(outline.members[2].key, "jv.a");
    EXPECT_EQ(value(outline.members[2]), "\"😀\"");
    EXPECT_FALSE(outlineJson("[{\"a\": 1}]", kNesting).object);
    EXPECT_TRUE(outlineJson("[{\"a\": 1}]", kNesting).members.empty());
}

// The place of a fault is the place of what is wrong, not where the reading stopped.
TEST(JsonSyntax, AFaultStandsWhereItIs) {
    struct Case {
        std::string text;
        std::size_t offset;
        std::string message;
    };
    const Case cases[] = {
        {"{\"a\": 1,\n}", 7, "a comma before the closing brace; remove it"},
        {"{\"a\": \"open\n}", 6, "a text not closed on its line; a line break inside a text is written \\n"},
        {"{\"a\": 1 /* b */}", 8, "a comment; JSON has no comments, so remove it"},
        {"{\"a\": 1e400}", 6, "the number 1e400 is too large; a number holds at most about 1.8e308"},
        {std::string(65, '['), 64, "nested deeper than 64 levels"},
        {"{\"a\": \"\xe2\x82\"}", 7, "bytes that are not UTF-8 inside a text; save the file as UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonOutline outline = outlineJson(c.text, kNesting);
        ASSERT_TRUE(outline.fault);
        EXPECT_EQ(outline.fault->offset, c.offset);
        EXPECT_EQ(outline.fault->message, c.message);
        EXPECT_EQ(outline.fault->numberTooLarge, c.message.find("too large") != std::string::npos);
    }
    EXPECT_FALSE(outlineJson(std::string(64, '[') + std::string(64, ']'), kNesting).fault);
}

}  // namespace
}  // namespace jorvalen::platform
