#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/TextBuilders.h"

namespace jorvalen::text {
namespace {

using testing::u;

// "a" and a long run of marks that normalisation would have to reorder.
Text markRun(int32_t units) {
    Text out(u'a');
    while (out.length() < units) out.append(char16_t(0x0301)).append(char16_t(0x0316));
    return out;
}

TEST(TextCanonical, LongestDecompositionsStillCompare) {
    // U+1F82 decomposes into four scalars; U+FB2C into three.
    EXPECT_TRUE(canonicallyEqual(u("\xE1\xBE\x82"), u("\xCE\xB1\xCC\x93\xCC\x80\xCD\x85")));
    EXPECT_TRUE(canonicallyEqual(u("\xCE\xB1\xCC\x93\xCC\x80\xCD\x85"), u("\xE1\xBE\x82")));
    EXPECT_TRUE(hasPrefix(u("\xE1\xBE\x82x"), u("\xCE\xB1\xCC\x93\xCC\x80\xCD\x85")));
    EXPECT_TRUE(hasSuffix(u("x\xEF\xAC\xAC"), u("\xD7\xA9\xD6\xBC\xD7\x81")));
}

TEST(TextCanonical, LongRunOfMarksAgainstAShortText) {
    const Text run = markRun(64 * 1024);
    EXPECT_FALSE(canonicallyEqual(run, u("a")));
    EXPECT_FALSE(canonicallyEqual(u("a"), run));
    EXPECT_FALSE(hasPrefix(u("ab"), run));
    EXPECT_FALSE(hasSuffix(u("xa"), run));
    EXPECT_TRUE(canonicallyEqual(run, run));
}

}  // namespace
}  // namespace jorvalen::text
