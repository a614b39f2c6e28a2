// Where a byte stands for a person: lines, and columns counted in characters of every script.
#include "platform/TextPlaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jorvalen::text {
namespace {

// Columns count what a person sees as one character: a letter with its mark (composed or not), an
// emoji with its modifier, a CJK character.
TEST(TextPlaces, ColumnsCountCharactersOfEveryScript) {
    const std::string text = "ëe\xcc\x88 👍🏽文\r\nПривет x\n\nend";
    const std::vector<std::size_t> offsets = {0,
                                              text.find(' '),
                                              text.find("文"),
                                              text.find('\r'),
                                              text.find("П"),
                                              text.find('x'),
                                              text.find("end"),
                                              text.size() + 5};
    const std::vector<TextPlace> expected = {{1, 1}, {1, 3}, {1, 5}, {1, 6}, {2, 1}, {2, 8}, {4, 1}, {4, 4}};
    EXPECT_EQ(placesOf(text, offsets), expected);
}

// A byte-order mark that opens the text is no character an editor shows: the brace after it is at
// column 1, and only at the start of the text is it passed over.
TEST(TextPlaces, AnOpeningByteOrderMarkTakesNoColumn) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string text = mark + "{\"ë\": 1,}\n" + mark + "x";
    const std::vector<std::size_t> offsets = {0, 3, text.find(','), text.rfind(mark), text.find('x')};
    const std::vector<TextPlace> expected = {{1, 1}, {1, 1}, {1, 8}, {2, 1}, {2, 2}};
    EXPECT_EQ(placesOf(text, offsets), expected);
    EXPECT_EQ(placesOf("{\"a\": 1,}", {7}), (std::vector<TextPlace>{{1, 8}}));
}

}  // namespace
}  // namespace jorvalen::text
