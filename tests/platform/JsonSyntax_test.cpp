// A JSON text read the way a person wrote it: the first fault where it stands, the top-level
// members where they stand, agreement with the JSON library on what is JSON.
#include "platform/JsonSyntax.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace jorvalen::platform {
namespace {

constexpr int kNesting = 64;

const std::string kNul =
    "a NUL byte (U+0000), which no JSON text holds: the file is damaged from here on, as a crash while "
    "saving can leave it";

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
        "{\"a\":1,\"a\":\"ë Пиши 简短 😀\"}",
        "{\"a\":{\"b\":[true,false,null,-0.5,18446744073709551615,-9223372036854775808,1e2]}}",
        // The library takes a NUL byte between tokens for the end of the text; inside a text it
        // refuses one.
        std::string(1, '\0'),
        std::string("{\"a\":1}\0\xff", 9),
        std::string("{\"a\":1\0}", 9),
        std::string("{\"a\":\"\0\"}", 9),
        std::string("0\n\0v", 4),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const nlohmann::json library = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        // A NUL is damage in a file, wherever the library stops at it.
        const bool sound = !library.is_discarded() && text.find('\0') == std::string::npos;
        nlohmann::json value;
        const JsonOutline outline = outlineJson(text, kNesting, &value);
        EXPECT_EQ(!outline.fault.has_value(), sound);
        if (sound) {
            EXPECT_EQ(value, library);
        }
        // A protocol's line is read as the library reads it.
        EXPECT_EQ(readJson(text, kNesting), library.is_discarded() ? std::nullopt : std::optional(library));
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
    // After a byte-order mark, and a number read up to its end, not to the blank after it.
    const std::string marked = "\xEF\xBB\xBF{\"n\" :-1.5e3 ,\"t\":true}";
    const JsonOutline after = outlineJson(marked, kNesting);
    ASSERT_EQ(after.members.size(), 2u);
    EXPECT_EQ(after.members[0].keyOffset, 4u);
    EXPECT_EQ(marked.substr(after.members[0].valueOffset, after.members[0].valueEnd - after.members[0].valueOffset),
              "-1.5e3");
    EXPECT_EQ(marked.substr(after.members[1].valueOffset, after.members[1].valueEnd - after.members[1].valueOffset),
              "true");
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
        // What the library stopped at, read in its place.
        {"[1 2]", 3, "a comma is missing before this value"},
        {"[1,,2]", 3, "a value is missing before this comma"},
        {"[1,]", 2, "a comma before the closing bracket; remove it"},
        {"{\"a\":1]", 6, "\"]\" where \"}\" should close the object"},
        {"{\"a\" 1}", 5, "a colon (:) is missing after the key"},
        {"{\"a\"::1}", 5, "unexpected \":\""},
        {"{\"a\":1 \"b\":2}", 7, "a comma is missing before this key"},
        {"{\"a\":1 x}", 7, "a comma or \"}\" should follow the value"},
        {"{,}", 1, "a key must be a text in double quotes, such as \"jv.enabled\""},
        {"{\"a\":1, 'b':2}", 8, "a key is written in double quotes (\"), not single quotes"},
        {"{\"a\": [1, -]}", 10, "a minus sign with no number after it"},
        {"1 2", 2, "more text after the end of the JSON value"},
        // The library reads "0" and stops at the next digit.
        {"\xEF\xBB\xBF{\"jv.x\":000}", 11, "a number with a leading zero; JSON writes 12, not 012"},
        {"[1, -012]", 4, "a number with a leading zero; JSON writes 12, not 012"},
        {"012", 0, "a number with a leading zero; JSON writes 12, not 012"},
        {"[0.5e1 2]", 7, "a comma is missing before this value"},
        {"", 0, "the text is empty; it holds no JSON value"},
        {"{\"a\": [1,", 9, "the text ends before the array is closed with \"]\""},
        // A byte-order mark is passed over at the start, and only there.
        {"\xEF\xBB\xBF// c\n{}", 3, "a comment; JSON has no comments, so remove it"},
        {"\xEF\xBB\xBF{\"jv.enabled\": true,}", 22, "a comma before the closing brace; remove it"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", 3,
         "unexpected \xEF\xBB\xBF (U+FEFF); JSON punctuation is plain ASCII, texts stand in straight double "
         "quotes"},
        // A NUL outside a text, where the library would take it for the end of the text.
        {std::string(4096, '\0'), 0, kNul},
        {std::string("{\"jv.enabled\": true}\0garbage", 28), 20, kNul},
        {std::string("{\"jv.enabled\": true} \n\0", 23), 22, kNul},
        {std::string("{\"jv.enabled\": \0true}", 21), 15, kNul},
        {std::string("{\"a\": [1,\0", 10), 9, kNul},
        // Inside a text, a key or a word, as a save cut by a crash leaves them: damage all the same.
        {std::string("{\"a\": \"b\0\"}", 11), 8, kNul},
        {std::string("{\"jv.ena\0\0", 10), 8, kNul},
        {std::string("{\"jv.enabled\": t\0", 17), 16, kNul},
        // Another control character inside a text is one to escape.
        {std::string("{\"a\": \"b\x01\"}", 11), 8,
         "a control character (U+0001) inside a text; write it as an escape such as \\t or \\u0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonOutline outline = outlineJson(c.text, kNesting);
        ASSERT_TRUE(outline.fault);
        EXPECT_EQ(outline.fault->offset, c.offset);
        EXPECT_EQ(outline.fault->message, c.message);
        EXPECT_EQ(outline.fault->numberTooLarge, c.message.find("too large") != std::string::npos);
        // Cut short only where the text ends mid-value; a NUL is damage, not a cut.
        EXPECT_EQ(outline.fault->cut, c.message.find("the text ends") == 0 || c.message.find("empty") != std::string::npos);
    }
    EXPECT_FALSE(outlineJson(std::string(64, '[') + std::string(64, ']'), kNesting).fault);
}

}  // namespace
}  // namespace jorvalen::platform
