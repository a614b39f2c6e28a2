#include "platform/JsonNesting.h"

#include <gtest/gtest.h>

#include <string>

namespace jorvalen::platform {
namespace {

TEST(JsonNesting, CountsOpenArraysAndObjectsOutsideStrings) {
    struct Case {
        std::string json;
        int limit;
        bool deeper;
    };
    const Case cases[] = {
        {"", 0, false},
        {"{}", 0, true},
        {"{}", 1, false},
        {"[[1],[2]]", 2, false},  // siblings do not add up
        {"[[[1]]]", 2, true},
        {"{\"a\":{\"b\":[1]}}", 2, true},
        {"[\"[[[[\"]", 1, false},            // brackets inside a string
        {"[\"\\\"[[[\"]", 1, false},         // an escaped quote does not end the string
        {"[\"\\\\\",[[1]]]", 2, true},       // an escaped backslash does
        {std::string(300, '['), 256, true},  // unclosed, as a hostile line sends it
        {std::string(256, '['), 256, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nestsDeeperThan(c.json, c.limit), c.deeper) << c.json << " " << c.limit;
}

}  // namespace
}  // namespace jorvalen::platform
