#include "JsonRepair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jorvalen::ranker::JsonRepair {
namespace {

// Copied into a std::string so expected lines can be built with +, for instance "[-" + kMax + "]"
// for -2.5E+309.
const std::string kMax(kLargestDoubleLexeme);

TEST(JsonRepair, UnpairedSurrogateEscapesAndHugeNumbersBecomeReadable) {
    struct Case {
        const char* what;
        std::string json;
        std::optional<std::string> mended;  // none: nothing to change
    };
    // In "two high halves, then a low one" only the first high half is unpaired, because the
    // second one pairs with the low half after it.
    const Case cases[] = {
        {"plain line", R"({"before":"see you :smi","x":[1,2.5,-3e10]})", std::nullopt},
        {"a pair stays", R"({"t":"\ud83d\ude00"})", std::nullopt},
        {"a pair in capitals stays", R"({"t":"\uD83D\uDE00"})", std::nullopt},
        {"a lone high half", R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},
        {"a lone high half at the end", R"({"t":"\ud83d"})", R"({"t":"\ufffd"})"},
        {"a lone low half", R"({"t":"\udc00"})", R"({"t":"\ufffd"})"},
        {"halves the wrong way round", R"({"t":"\ude00\ud83d"})", R"({"t":"\ufffd\ufffd"})"},
        {"a high half before another escape", R"({"t":"\ud800\u0041"})", R"({"t":"\ufffd\u0041"})"},
        {"two high halves, then a low one", R"({"t":"\ud800\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
        {"in a key", R"({"\udfff":1})", R"({"\ufffd":1})"},
        {"an escaped backslash is no escape", R"({"t":"\\ud800"})", std::nullopt},
        {"an escaped quote does not end the string", R"({"t":"\"\ud800"})", R"({"t":"\"\ufffd"})"},
        {"beyond the double range", R"({"x":1e400})", R"({"x":)" + kMax + "}"},
        {"negative, capital E, signed exponent", R"([-2.5E+309])", "[-" + kMax + "]"},
        {"four hundred digits", "[" + std::string(400, '9') + "]", "[" + kMax + "]"},
        {"the largest double stays", "[" + kMax + "]", std::nullopt},
        {"too small is zero, which fits", R"([1e-400,-1e-999])", std::nullopt},
        {"a number inside a string stays", R"({"t":"1e400"})", std::nullopt},
        {"both in one line", R"({"t":"\udc00","x":-1e400})", R"({"t":"\ufffd","x":-)" + kMax + "}"},
        {"not JSON, a broken escape", R"({"t":"\u12)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Each case is run on its own, and SCOPED_TRACE names the case whose result differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing optionals also checks that no change gives nullopt rather than an equal copy
        // of the input.
        EXPECT_EQ(withReadableLexemes(c.json), c.mended);
    }
}

}  // namespace
}  // namespace jorvalen::ranker::JsonRepair
