// Lines no host should send: each gets exactly one reply, the loop goes on, the program ends
// with status 0 at the end of its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ranker-cli/support/RankerProgram.h"
#include "ranker-cli/support/RankerReplies.h"
#include "ranker-cli/support/ScriptedHost.h"
#include "support/TextBuilders.h"

namespace jorvalen::testing {
namespace {

// The bytes in `before` are spliced into the line without JSON escaping, so invalid UTF-8 and
// broken sequences reach the program exactly as given.
std::string emojiLine(const std::string& before) {
    return R"({"operation":"emoji","before":")" + before + R"("})";
}

// All cases go to a single run as one input, so reply i must answer line i: a reply that is
// missing or doubled would shift every later comparison.
TEST(HostileLines, EachGetsOneReplyAndTheLoopGoesOn) {
    struct Case {
        const char* name;
        std::string line;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"200,000 opening brackets", repeatedTimes("[", 200000), kFailure},
        {"200,000 nested arrays, closed", repeatedTimes("[", 200000) + repeatedTimes("]", 200000), kFailure},
        {"200,000 nested objects inside a request",
         R"({"operation":"emoji","before":":smi","x":)" + repeatedTimes(R"({"a":)", 200000) + "1" +
             repeatedTimes("}", 200000) + "}",
         kSmile},
        {"invalid UTF-8 is repaired, then read", emojiLine("\xff\xfe\xc0\x80 :smi"), kSmile},
        {"a truncated four-byte sequence", emojiLine("\xf0\x9f\x98 :smi"), kSmile},
        {"a 10 MB line", emojiLine(repeatedTimes("a", 10'000'000) + " :smi"), kSmile},
        {"a 10 MB line of broken sequences", emojiLine(repeatedTimes("\xf0\x9f\x98", 3'400'000) + " :smi"),
         kSmile},
        {"a NUL byte outside a string", "{\"operation\":\"emoji\",\0\"before\":\":smi\"}", kFailure},
        {"an integer beyond 64 bits",
         R"({"operation":"beginSearch","prefix":"","context":"","maxWords":9223372036854775808,"modelIdentifier":"m","writingInstructions":"","instructionText":""})",
         kFailure},
        {"the smallest 64-bit integer",
         R"({"operation":"decodePiece","text":"","piece":"a","stops":[],"maxWords":-9223372036854775808})",
         R"({"text":"a"})"},
        {"a huge number with a fraction where an integer belongs",
         R"({"operation":"beginSearch","prefix":"","context":"","maxWords":1e300,"modelIdentifier":"m","writingInstructions":"","instructionText":""})",
         kFailure},
        {"a whole number written with a fraction",
         R"({"operation":"beginSearch","prefix":"","context":"","maxWords":4.0,"modelIdentifier":"m","writingInstructions":"","instructionText":""})",
         kFailure},
        {"a carriage return before the line feed", emojiLine(":smi") + "\r", kSmile},
    };
    std::string input;
    // Every case line ends in a line feed, so the carriage-return case ends in "\r\n".
    for (const Case& c : cases) input += c.line + "\n";
    input += emojiLine(":smi");  // the last line may end without a line feed

    // Every reply is read from the same run, which also gives the exit status once the input ends.
    const ProgramRun run = runRanker(input);
    EXPECT_EQ(run.exitCode, 0);
    // One extra reply for the trailing emoji line; ASSERT stops the test before run.lines[i] could
    // go out of range.
    ASSERT_EQ(run.lines.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Replies are compared as parsed JSON, so the key order and spacing of the expected text
        // do not matter.
        EXPECT_EQ(nlohmann::json::parse(run.lines[i]), nlohmann::json::parse(cases[i].reply));
    }
    // The last line has no line feed and must still be answered.
    EXPECT_EQ(nlohmann::json::parse(run.lines.back()), nlohmann::json::parse(kSmile));
}

// A line beyond the 64 MiB limit is answered with the failure reply and the program goes on with
// the next line.
TEST(HostileLines, ALineOverTheLimitGetsTheFailureReply) {
    // Unlike runRanker, the host sends one line at a time, so each reply can be checked before the
    // next line goes out.
    ScriptedHost host(Dictionaries::fixtures);
    const std::string head = R"({"operation":"emoji","before":")";
    const std::string tail = R"( :smi"})";
    // 64 << 20 = 67,108,864 bytes, which is 64 MiB.
    const std::size_t limit = std::size_t{64} << 20;
    // The filler is sized so that head, filler and tail together come to limit + 1 bytes, exactly
    // one byte over the limit.
    host.send(head + repeatedTimes("a", limit + 1 - head.size() - tail.size()) + tail);
    EXPECT_EQ(host.next(), nlohmann::json::parse(kFailure));
    // A correct reply to this short line shows the loop has gone past the oversized line.
    host.send(emojiLine(":smi"));
    EXPECT_EQ(host.next(), nlohmann::json::parse(kSmile));
    // Ending the input is what lets the program stop, and wait returns its exit status.
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

// Empty input gives no reply lines at all, and the program still ends with status 0.
TEST(HostileLines, EmptyInputEndsAtOnce) {
    const ProgramRun run = runRanker("");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.lines.empty());
}

}  // namespace
}  // namespace jorvalen::testing
