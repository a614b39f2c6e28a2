// The protocol reference's examples are true: every "> " line of docs/protocol.md goes to the built
// ranker program in order, and the program must answer each "< " line as written (compared as JSON).
// A request id stands for whichever id the program gave that decode. The one abridged line, the
// test model's vocabulary, is sent whole, as the vocabulary helper dumps it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostChannels.h"
#include "support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The example lines of the reference, in order, without their indentation.
std::vector<std::string> exampleLines() {
    std::ifstream doc(JORVALEN_PROTOCOL_DOC);
    std::vector<std::string> lines;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("    > ", 0) == 0 || line.rfind("    < ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

// Request ids in `value` replaced by the ids they stand for.
void mapIds(json& value, const std::map<std::string, std::string>& ids) {
    if (!value.is_object() || !value.contains("requestId") || !value["requestId"].is_string()) return;
    if (const auto found = ids.find(value["requestId"].get<std::string>()); found != ids.end())
        value["requestId"] = found->second;
}

TEST(ProtocolDoc, ExamplesAreTheProgramsOwnAnswers) {
    const std::vector<std::string> lines = exampleLines();
    ASSERT_GT(lines.size(), 40u) << JORVALEN_PROTOCOL_DOC;

    // English and Albanian, as the examples were made, whatever else this machine has installed.
    const fs::path dictionaries =
        fs::path(::testing::TempDir()) / ("protocol-doc-" + std::to_string(::getpid()));
    fs::create_directories(dictionaries);
    for (const char* file : {"en_US.aff", "en_US.dic", "sq_AL.aff", "sq_AL.dic"}) {
        const fs::path installed = fs::path("/usr/share/hunspell") / file;
        ASSERT_TRUE(fs::exists(installed)) << installed << " (scripts/setup.sh installs it)";
        fs::create_symlink(installed, dictionaries / file);
    }
    jorvalen::testing::ScopedEnvironment only("JORVALEN_DICTIONARY_DIR", dictionaries.string());

    const std::string model = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-test.gguf";
    const json vocabulary = jorvalen::host::vocabularyRequest(jorvalen::host::readVocabulary(
        std::string(JORVALEN_BIN_DIR) + "/jorvalen-vocabulary", JORVALEN_LLAMA_LIBRARY, model));

    jorvalen::host::RankerClient ranker(std::string(JORVALEN_BIN_DIR) + "/JorvalenRankerCLI", "");
    std::map<std::string, std::string> ids;  // the reference's request id -> the program's
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 160));
        const std::string text = line.substr(2);
        if (line[0] == '>') {
            if (text.find("\xE2\x80\xA6") != std::string::npos) {  // "…": the abridged vocabulary
                ASSERT_NE(text.find("registerVocabulary"), std::string::npos);
                ranker.send(vocabulary);
                continue;
            }
            json request = json::parse(text, nullptr, false);
            if (request.is_discarded()) {
                ranker.sendLine(text);  // values only the program reads (1e400, a lone "\ud83d")
                continue;
            }
            mapIds(request, ids);
            ranker.send(request);
            continue;
        }
        json expected = json::parse(text, nullptr, false);
        ASSERT_FALSE(expected.is_discarded()) << "not JSON";
        json actual = ranker.receive();
        if (expected.contains("requestId") && actual.contains("requestId")) {
            ids[expected["requestId"].get<std::string>()] = actual["requestId"].get<std::string>();
            mapIds(expected, ids);
        }
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(ranker.finish(), 0);
    fs::remove_all(dictionaries);
}

}  // namespace
