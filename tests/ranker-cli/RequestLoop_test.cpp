// The request loop over an in-memory input: how it reads lines, with a small line limit.
#include "RequestLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ranker-cli/support/RankerProgram.h"
#include "ranker-cli/support/RankerReplies.h"

namespace jorvalen::ranker {
namespace {

using testing::kFailure;
using testing::kSmile;

class CollectedOutput : public platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        lines.emplace_back(line);
        return true;
    }
    std::vector<std::string> lines;
};

// An emoji request of exactly `bytes` bytes, padded with blanks before its shortcode.
std::string emojiLineOf(std::size_t bytes) {
    const std::string head = R"({"operation":"emoji","before":")";
    const std::string tail = R"(:smi"})";
    return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
}

TEST(RequestLoopLines, ALineOverTheLimitGetsTheFailureReplyAndTheLoopGoesOn) {
    constexpr std::size_t kLimit = 100;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"at the limit", emojiLineOf(kLimit) + "\n", {kSmile}},
        {"one byte over", emojiLineOf(kLimit + 1) + "\n" + emojiLineOf(40) + "\n", {kFailure, kSmile}},
        {"many times over, across reads",
         emojiLineOf(1'000'000) + "\n" + emojiLineOf(40) + "\n",
         {kFailure, kSmile}},
        {"over, as the last line without a line feed",
         emojiLineOf(40) + "\n" + emojiLineOf(kLimit + 1),
         {kSmile, kFailure}},
        {"within, as the last line without a line feed", emojiLineOf(kLimit), {kSmile}},
        {"an empty line between",
         emojiLineOf(40) + "\n\n" + emojiLineOf(40) + "\n",
         {kSmile, kFailure, kSmile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectedOutput output;
        RequestLoop loop(output);
        std::istringstream input(c.input);
        EXPECT_EQ(runRequestLoop(input, loop, kLimit), 0);
        ASSERT_EQ(output.lines.size(), c.replies.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_EQ(nlohmann::json::parse(output.lines[i]), nlohmann::json::parse(c.replies[i])) << i;
    }
}

// Input made up on the fly, so a line far longer than any memory this test could hold costs nothing:
// `head`, then `fill` repeated `count` times, then `tail`.
class GeneratedInput : public std::streambuf {
  public:
    GeneratedInput(std::string head, char fill, std::size_t count, std::string tail)
        : head_(std::move(head)), fill_(fill), count_(count), tail_(std::move(tail)) {}

  protected:
    int_type underflow() override {
        std::size_t n = 0;
        while (n < buffer_.size() && produced_ < head_.size() + count_ + tail_.size()) {
            if (produced_ < head_.size()) {
                buffer_[n++] = head_[produced_++];
            } else if (produced_ < head_.size() + count_) {
                const std::size_t run = std::min(buffer_.size() - n, head_.size() + count_ - produced_);
                std::memset(buffer_.data() + n, fill_, run);
                n += run;
                produced_ += run;
            } else {
                buffer_[n++] = tail_[produced_++ - head_.size() - count_];
            }
        }
        if (n == 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
    }

  private:
    std::string head_;
    char fill_;
    std::size_t count_;
    std::string tail_;
    std::size_t produced_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

// The peak resident memory of this process in KB since the last reset; none where /proc has none.
std::optional<long> peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmHWM:" && status >> value) return value;
        std::getline(status, key);
    }
    return std::nullopt;
}

TEST(RequestLoopLines, ALineFarOverTheLimitIsReadThroughWithoutBeingHeld) {
    // Resets the peak; where that is refused the figure says nothing.
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) GTEST_SKIP() << "no clear_refs";
    GeneratedInput generated(R"({"operation":"emoji","before":")", 'a', std::size_t{512} << 20,
                             " :smi\"}\n" + emojiLineOf(40) + "\n");
    std::istream input(&generated);
    CollectedOutput output;
    RequestLoop loop(output);
    EXPECT_EQ(runRequestLoop(input, loop, 1024), 0);
    ASSERT_EQ(output.lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(output.lines[0]), nlohmann::json::parse(kFailure));
    EXPECT_EQ(nlohmann::json::parse(output.lines[1]), nlohmann::json::parse(kSmile));
    // Holding the line would take 512 MB.
    const std::optional<long> peak = peakKilobytes();
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, 256 * 1024);
}

// With JV_DEBUG present (whatever its value) the program names each failing line on standard error:
// its number, the row that handled it and the cause. The replies stay those of a run without it.
TEST(RequestLoopDiagnostics, FailingLinesAreNamedOnStandardErrorUnderJvDebug) {
    struct Case {
        std::string line;
        std::string reply;
        std::string named;  // after "line N"; "" when the line does not fail
    };
    const std::vector<Case> cases = {
        {R"({"prefix":7})", kFailure, R"(, rank: "prefix" must be a string)"},
        {"not json", kFailure, ": not JSON"},
        {"", kFailure, ": not JSON"},
        {R"({"operation":"emoji"})", kFailure, R"(, "emoji": "before" is missing)"},
        {R"({"operation":"emoji","before":"see you :smi"})", kSmile, ""},
        {"[1,2]", kFailure, ", rank: a request must be an object"},
        {R"({"operation":"registerVocabulary","pieces":[],"specialPieces":[],"eogIDs":[],"controlIDs":[]})",
         kFailure, R"(, "registerVocabulary": "specialPieces" must be an object)"},
        {R"({"operation":"decodePiece","text":"a","piece":"b","stops":[],"maxWords":1.5})", kFailure,
         R"(, "decodePiece": "maxWords" must be an integer)"},
        // Before any search a reply is a rank request; an unknown operation in Cyrillic is one too.
        {R"({"operation":"searchReply","requestId":"x","candidates":[],"failed":false})", kFailure,
         R"(, rank: "prefix" is missing)"},
        {"{\"operation\":\"\xD1\x8D\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB7\xD0\xB8\",\"before\":\"Mir\xC3\xAB\"}",
         kFailure, R"(, rank: "prefix" is missing)"},
    };
    std::string input;
    for (const Case& c : cases) input += c.line + "\n";

    for (const std::optional<std::string>& debug :
         {std::optional<std::string>("1"), std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(debug ? "JV_DEBUG=\"" + *debug + "\"" : std::string("no JV_DEBUG"));
        std::vector<std::pair<std::string, std::string>> environment;
        if (debug) environment.emplace_back("JV_DEBUG", *debug);
        const testing::ProgramRun run =
            testing::runRanker(input, testing::Dictionaries::fixtures, environment);
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_EQ(run.lines.size(), cases.size());
        std::string expected;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(nlohmann::json::parse(run.lines[i], nullptr, false),
                      nlohmann::json::parse(cases[i].reply))
                << cases[i].line;
            if (debug && !cases[i].named.empty())
                expected += "JorvalenRankerCLI: line " + std::to_string(i + 1) + cases[i].named + "\n";
        }
        EXPECT_EQ(run.errors, expected);
    }
}

}  // namespace
}  // namespace jorvalen::ranker
