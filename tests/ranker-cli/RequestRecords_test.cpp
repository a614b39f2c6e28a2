// Reading rank lines and converting their candidates: what reaches the ranking core.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonAdapter.h"
#include "RequestRecords.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::ranker {
namespace {

using FinishReason = InferenceCandidate::FinishReason;
using testing::repeatedTimes;

// A rank line with one candidate whose keys are `candidate`, the rest filled in.
nlohmann::json rankLine(const std::string& candidate) {
    // The candidate text is spliced between the braces of the only candidate object, so it must be
    // a comma-separated list of keys without braces; the fixed keys around it make a request that
    // reads, with maxWords 3.
    return nlohmann::json::parse(R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[{)" +
                                 candidate + "}]}");
}

// The whole line goes through JsonAdapter::readRankRequest, and only the first candidate is
// converted; at(0) throws if the line held none.
InferenceCandidate converted(const std::string& candidate) {
    const RankRequest request = JsonAdapter::readRankRequest(rankLine(candidate));
    return request.candidates.at(0).inferenceCandidate();
}

// Only exact names map to their reason; a different case ("WordLimit"), an empty name or a leading
// or trailing space all fall back to endOfGeneration.
TEST(CandidateInput, FinishReasonsByExactName) {
    // Ends in a comma, so appending the finishReason key completes the candidate object.
    const std::string rest = R"("text":"a","totalLogProbability":-1,"tokenCount":1,"branchProbability":0.5,)";
    const struct {
        const char* name;
        FinishReason reason;
    } cases[] = {
        {"stopSequence", FinishReason::stopSequence},   {"phraseBoundary", FinishReason::phraseBoundary},
        {"wordLimit", FinishReason::wordLimit},         {"tokenLimit", FinishReason::tokenLimit},
        {"decodeFailure", FinishReason::decodeFailure}, {"endOfGeneration", FinishReason::endOfGeneration},
        {"WordLimit", FinishReason::endOfGeneration},   {"", FinishReason::endOfGeneration},
        {" wordLimit", FinishReason::endOfGeneration},  {"wordLimit ", FinishReason::endOfGeneration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(rest + R"("finishReason":")" + c.name + "\"").finishReason, c.reason);
    }
}

// A candidate bound for the search thread takes the input's buffer; a copy shares it, and the
// thread checker cannot see ICU count the sharers.
TEST(CandidateInput, AMovedInputHandsOverItsTextAndACopyKeepsIt) {
    const Text text(u" and then we walked all the way home along the river");
    CandidateInput input{text, -3.5, 9, 0.25, u"wordLimit", 0.5};
    const InferenceCandidate expected{text, -3.5, 9, 0.25, FinishReason::wordLimit, 0.5};

    // Called on an lvalue, the conversion copies, so the input still holds its text afterwards.
    EXPECT_EQ(input.inferenceCandidate(), expected);
    EXPECT_EQ(input.text, text);

    // The buffer pointer is taken before the move so the handover can be checked by pointer
    // identity rather than by content.
    const char16_t* buffer = input.text.getBuffer();
    // The rvalue call hands the input's buffer to the result: the result's buffer is the same
    // pointer.
    const InferenceCandidate moved = std::move(input).inferenceCandidate();
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(moved.text.getBuffer(), buffer);
    // After the move the input no longer owns that buffer.
    EXPECT_NE(input.text.getBuffer(), buffer);  // NOLINT(bugprone-use-after-move)
}

// Numbers are not range-checked here: tokenCount 0 and branchProbability 1.7 pass through, and the
// unknown finish name "x" becomes endOfGeneration.
TEST(CandidateInput, ValuesPassUnchangedAndAMissingPoolProbabilityIsZero) {
    const std::string rest =
        R"("text":" go home","totalLogProbability":-7.25,"tokenCount":0,"branchProbability":1.7,"finishReason":"x")";
    const InferenceCandidate plain = converted(rest);
    EXPECT_EQ(plain, (InferenceCandidate{u" go home", -7.25, 0, 1.7, FinishReason::endOfGeneration, 0.0}));
    // An explicit null reads like a missing key and yields 0.0.
    EXPECT_EQ(converted(rest + R"(,"poolTopProbability":null)").poolTopProbability, 0.0);
    EXPECT_EQ(converted(rest + R"(,"poolTopProbability":0.42)").poolTopProbability, 0.42);
    // An integer is a number too.
    EXPECT_EQ(converted(rest + R"(,"poolTopProbability":1)").poolTopProbability, 1.0);
}

// An absent or null optional key reads as no value, while a present empty array or empty string
// reads as an empty value, not as no value.
TEST(RankRequest, OptionalKeysAbsentNullOrPresent) {
    const auto read = [](const std::string& extra) {
        return JsonAdapter::readRankRequest(nlohmann::json::parse(
            R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[])" + extra + "}"));
    };
    EXPECT_FALSE(read("").preferredWordSuffixes.has_value());
    EXPECT_FALSE(read(R"(,"preferredWordSuffixes":null,"appName":null)").preferredWordSuffixes.has_value());
    EXPECT_EQ(read(R"(,"preferredWordSuffixes":[])").preferredWordSuffixes, std::vector<Text>{});
    EXPECT_EQ(read(R"(,"appName":"")").appName, Text());
    EXPECT_FALSE(read("").language.has_value());
    EXPECT_EQ(read(R"(,"language":"")").language, Text());
}

// Each line must throw ReadError: a null in the suffix list, maxWords as 3.0, as a string, as one
// past the largest signed 64-bit value or missing, a null context, a null candidate, candidates as
// an object, a boolean instructionText, or a top-level array.
TEST(RankRequest, ReadFailures) {
    const char* lines[] = {
        R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[],"preferredWordSuffixes":["ing",null]})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":3.0,"candidates":[]})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":"3","candidates":[]})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":9223372036854775808,"candidates":[]})",
        R"({"prefix":"p","context":"c","partial":"","candidates":[]})",
        R"({"prefix":"p","context":null,"partial":"","maxWords":3,"candidates":[]})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[null]})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":{}})",
        R"({"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[],"instructionText":false})",
        R"([{"prefix":"p","context":"c","partial":"","maxWords":3,"candidates":[]}])",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_THROW(JsonAdapter::readRankRequest(nlohmann::json::parse(line)), JsonAdapter::ReadError);
    }
}

// Infinity and NaN are refused with EncodeError, also when nested inside a CandidateFirstToken; a
// finite value such as -0.5 is written as is.
TEST(JsonAdapter, NonFiniteNumbersAreNotWritten) {
    EXPECT_THROW(JsonAdapter::toJson(std::numeric_limits<double>::infinity()), JsonAdapter::EncodeError);
    EXPECT_THROW(JsonAdapter::toJson(CandidateFirstToken{1, u"a", std::nan("")}), JsonAdapter::EncodeError);
    EXPECT_EQ(JsonAdapter::encode(JsonAdapter::toJson(-0.5)), "-0.5");
}

// A lone high surrogate (0xD83D) is not written raw but replaced; repairedUtf8 keeps valid
// two-byte sequences and replaces an invalid byte such as 0xFF, leaving the following 'x'.
TEST(JsonAdapter, TextsLeaveWellFormed) {
    Text lone(u"a");
    lone.append(static_cast<UChar>(0xD83D));
    EXPECT_EQ(JsonAdapter::encode(JsonAdapter::toJson(lone)), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(JsonAdapter::repairedUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(JsonAdapter::repairedUtf8("\xFFx"), "\xEF\xBF\xBDx");
}

// `levels` arrays, one inside the other, around `inner`.
std::string nested(int levels, const std::string& inner) {
    // For example nested(3, "1") gives "[[[1]]]".
    return std::string(static_cast<size_t>(levels), '[') + inner +
           std::string(static_cast<size_t>(levels), ']');
}

// JsonAdapter::parse keeps 256 levels and drops whatever lies deeper, leaving an empty container
// at level 256: 257 arrays around 1 read as 256 empty arrays, and under a key the object itself is
// level 1, so 255 arrays remain.
TEST(JsonAdapter, ValuesNestedTooDeepAreLeftOut) {
    using nlohmann::json;
    struct Case {
        const char* name;
        std::string line;
        // nullopt means the line is expected to be rejected as JSON; a value is the tree expected
        // after truncation.
        std::optional<json> parsed;  // none: not JSON
    };
    // Brackets inside strings, even after an escaped quote, must not count as levels, and 65536
    // unclosed brackets must fail as JSON rather than be truncated.
    const std::vector<Case> cases = {
        {"256 levels are read whole", nested(256, "1"), json::parse(nested(256, "1"))},
        {"the 257th level is left out", nested(257, "1"), json::parse(nested(256, ""))},
        {"under a key, the levels past 256 are left out", R"({"a":1,"deep":)" + nested(300, "") + "}",
         json{{"a", 1}, {"deep", json::parse(nested(255, ""))}}},
        {"objects count as levels too", repeatedTimes(R"({"a":)", 300) + "1" + std::string(300, '}'),
         json::parse(repeatedTimes(R"({"a":)", 255) + "{}" + std::string(255, '}'))},
        {"brackets inside strings do not nest", R"({"s":")" + std::string(300, '[') + R"("})",
         json{{"s", std::string(300, '[')}}},
        {"nor after an escaped quote", R"({"s":"\")" + std::string(300, '[') + R"("})",
         json{{"s", "\"" + std::string(300, '[')}}},
        {"unclosed brackets are no JSON", std::string(65536, '['), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonAdapter::parse(c.line), c.parsed);
    }
}

}  // namespace
}  // namespace jorvalen::ranker
