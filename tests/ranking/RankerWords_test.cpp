#include "ranking/RankerWords.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::RankerWords {
namespace {

using testing::repeatedText;

// Long texts are folded once and the answer kept: texts of one length that differ anywhere, asked
// in turn and again, each get their own folding; a text changed after it was folded gets a new one.
TEST(Folded, LongTextsKeptApart) {
    const Text base = repeatedText(u"\u00C7far\u00EB BUDGET "_t, 200);
    Text changedAtEnd(base);
    changedAtEnd.setCharAt(changedAtEnd.length() - 2, u'X');
    Text changedInMiddle(base);
    changedInMiddle.setCharAt(base.length() / 2, u'\u00C9');
    const struct {
        Text text;
        Text folded;
    } cases[] = {
        {base, repeatedText(u"cfare budget "_t, 200)},
        {changedAtEnd, repeatedText(u"cfare budget "_t, 199) + u"cfare budgex "_t},
        {changedInMiddle, text::folded(changedInMiddle, "en_US_POSIX")},
        {u"Short \u00C9"_t, u"short e"_t},
    };
    ASSERT_NE(text::folded(changedInMiddle, "en_US_POSIX"), cases[0].folded);
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) EXPECT_EQ(folded(c.text), c.folded) << "round " << round;
    }

    Text edited(base);
    EXPECT_EQ(folded(edited), cases[0].folded);
    edited.setCharAt(0, u'Q');
    EXPECT_EQ(folded(edited), u"q"_t + Text(cases[0].folded, 1));
}

// Requests are ranked on several threads at once.
TEST(Folded, ManyThreadsManyLongTexts) {
    std::vector<Text> texts;
    for (int i = 0; i < 16; ++i)
        texts.push_back(repeatedText(u"Word"_t + Text(char16_t(u'A' + i)) + u" "_t, 300));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const Text& text = texts[static_cast<size_t>((round * 7 + t) % 16)];
                if (folded(text) != text::folded(text, "en_US_POSIX")) ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace jorvalen::RankerWords
