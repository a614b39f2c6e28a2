// Protocol transcripts: each file holds request lines ("> ") and the reply lines expected for
// them ("< "), in order; replies are compared as JSON values. One test per file. A file with the
// line "#! system dictionaries" runs with the system's spelling dictionaries instead of the fixtures;
// a line "#! env NAME=VALUE" sets a variable for the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ranker-cli/support/RankerProgram.h"

namespace jorvalen::testing {
namespace {

struct Transcript {
    std::string input;
    std::vector<std::string> expected;
    Dictionaries dictionaries = Dictionaries::fixtures;
    std::vector<std::pair<std::string, std::string>> environment;
};

Transcript readTranscript(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    Transcript transcript;
    std::string line;
    while (std::getline(file, line)) {
        if (line == "#! system dictionaries") {
            transcript.dictionaries = Dictionaries::system;
        } else if (line.rfind("#! env ", 0) == 0) {
            const std::string assignment = line.substr(7);
            const std::size_t equals = assignment.find('=');
            transcript.environment.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
        } else if (line.rfind("> ", 0) == 0) {
            transcript.input += line.substr(2) + "\n";
        } else if (line == ">") {
            transcript.input += "\n";
        } else if (line.rfind("< ", 0) == 0) {
            transcript.expected.push_back(line.substr(2));
        }
    }
    return transcript;
}

std::vector<std::string> transcriptNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(JORVALEN_TRANSCRIPT_DIR)) {
        if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TranscriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TranscriptTest, RepliesMatch) {
    const Transcript transcript =
        readTranscript(std::filesystem::path(JORVALEN_TRANSCRIPT_DIR) / (GetParam() + ".txt"));
    const ProgramRun run = runRanker(transcript.input, transcript.dictionaries, transcript.environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.endsWithLineFeed);
    ASSERT_EQ(run.lines.size(), transcript.expected.size());
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        SCOPED_TRACE("reply " + std::to_string(i + 1) + ": " + run.lines[i]);
        const auto actual = nlohmann::json::parse(run.lines[i], nullptr, false);
        ASSERT_FALSE(actual.is_discarded()) << "not JSON";
        EXPECT_EQ(actual, nlohmann::json::parse(transcript.expected[i]));
    }
}

std::string fileName(const ::testing::TestParamInfo<std::string>& file) {
    return file.param;
}

INSTANTIATE_TEST_SUITE_P(Files, TranscriptTest, ::testing::ValuesIn(transcriptNames()), fileName);

// The sample session replayed when the model library is missing: one reply per request, in order,
// and the same bytes on every run. A search would race the end of the input (and its events carry
// fresh request ids), so the sample holds none.
TEST(SampleSession, ReplaysTheSameEveryTime) {
    std::ifstream file(JORVALEN_SAMPLE_SESSION, std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(input.empty());
    const auto requests = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    const ProgramRun first = runRanker(input, Dictionaries::fixtures, {});
    EXPECT_EQ(first.exitCode, 0);
    ASSERT_EQ(first.lines.size(), requests);
    for (const std::string& line : first.lines) {
        SCOPED_TRACE(line);
        const auto reply = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(reply.is_object());
        EXPECT_FALSE(reply.contains("event"));
    }
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(runRanker(input, Dictionaries::fixtures, {}).lines, first.lines);
}

}  // namespace
}  // namespace jorvalen::testing
