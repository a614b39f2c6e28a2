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

namespace jorvalen::ranker {
namespace {

const std::string kFailure = R"({"ranked":[],"dropped":[]})";
const std::string kSmile = R"({"trigger":"smi","candidates":["😄","😏"]})";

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

}  // namespace
}  // namespace jorvalen::ranker
