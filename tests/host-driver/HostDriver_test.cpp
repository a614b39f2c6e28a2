// The host driver runs the ranker, the engine and the vocabulary helper end to end on the
// generated bigram model; for texts of the model's own training text its suggestions must be
// real continuations that passed the ranker's filters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostChannels.h"
#include "TrainingText.h"
#include "native/support/HelperProcess.h"
#include "platform/Text.h"
#include "support/HangGuard.h"

namespace {

using json = nlohmann::json;

const std::string driverPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-host-driver";

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Adjacent piece pairs of the training text, lowercased.
std::set<std::pair<std::string, std::string>> trainingBigrams() {
    const std::vector<std::string> pieces =
        jorvalen::TestModel::textPieces(lowercase(std::string(jorvalen::TestModel::trainingText)));
    std::set<std::pair<std::string, std::string>> bigrams;
    for (std::size_t i = 1; i < pieces.size(); ++i) bigrams.emplace(pieces[i - 1], pieces[i]);
    return bigrams;
}

struct DriverRun {
    int exitCode = -1;
    std::string output;
    json summary;
};

// Runs the driver with `options` and then `texts` (its sample texts when empty) and reads its summary.
DriverRun runDriver(const std::vector<std::string>& texts, const std::vector<std::string>& options = {}) {
    const std::string base = ::testing::TempDir() + "host-driver-" + std::to_string(::getpid());
    std::vector<std::string> arguments{"--summary", base + ".json", "--transcript", base + ".jsonl"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    DriverRun run;
    jorvalen::testing::HelperProcess driver(driverPath, arguments);
    if (!driver.started()) return run;
    driver.closeInput();
    char byte = 0;
    while (driver.receive(&byte, 1, jorvalen::testing::hangGuard(std::chrono::minutes(4))))
        run.output.push_back(byte);
    run.exitCode = driver.wait();
    // A helper's failure line (a sanitizer's report among them) reaches the test's message.
    run.output += driver.errorText();
    std::ifstream in(base + ".json");
    if (in) run.summary = json::parse(in, nullptr, false);
    std::remove((base + ".json").c_str());
    std::remove((base + ".jsonl").c_str());
    return run;
}

TEST(HostDriver, SuggestionsForTrainingTextAreRealContinuations) {
    const DriverRun run = runDriver({});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.summary.is_array()) << run.output;
    ASSERT_FALSE(run.summary.empty());
    const auto bigrams = trainingBigrams();
    for (const json& search : run.summary) {
        const std::string prefix = search.at("prefix").get<std::string>();
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(search.at("failed").get<bool>());
        EXPECT_GE(search.at("decodes").get<int>(), 1);
        ASSERT_FALSE(search.at("ranked").empty()) << run.output;
        for (const json& suggestion : search.at("ranked")) {
            const std::string text = suggestion.get<std::string>();
            SCOPED_TRACE(text);
            // The prefix's last whole word, then every piece the suggestion adds, must follow one
            // another somewhere in the training text.
            const auto prefixPieces = jorvalen::TestModel::textPieces(lowercase(prefix));
            const auto allPieces = jorvalen::TestModel::textPieces(lowercase(prefix + text));
            ASSERT_GT(allPieces.size(), prefixPieces.size() - 1);
            const std::size_t from = prefixPieces.size() >= 2 ? prefixPieces.size() - 2 : 0;
            for (std::size_t i = from + 1; i < allPieces.size(); ++i)
                EXPECT_TRUE(bigrams.count({allPieces[i - 1], allPieces[i]}))
                    << allPieces[i - 1] << " then " << allPieces[i];
        }
    }
}

TEST(HostDriver, PartialWordIsHealedIntoTheWordItBegins) {
    const DriverRun run = runDriver({"I will see you tom"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.summary.size(), 1u) << run.output;
    const json& search = run.summary.front();
    EXPECT_TRUE(search.at("healed").get<bool>());
    ASSERT_FALSE(search.at("ranked").empty()) << run.output;
    EXPECT_EQ(search.at("ranked").front().get<std::string>().rfind("orrow", 0), 0u) << run.output;
}

// Typing through the live-typing engine: the last keystroke ends with a suggestion made of the
// training text's words, and no keystroke makes a final call once a newer one was admitted.
TEST(HostDriver, LiveTypingEndsWithASuggestionOfTrainingWords) {
    const std::string typed = "We can walk to the";
    const DriverRun run = runDriver({}, {"--live", typed});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.summary.is_array()) << run.output;
    ASSERT_EQ(run.summary.size(), typed.size()) << run.output;
    const auto training = jorvalen::TestModel::textPieces(lowercase(std::string(jorvalen::TestModel::trainingText)));
    const std::set<std::string> words(training.begin(), training.end());
    for (const json& keystroke : run.summary) {
        SCOPED_TRACE(keystroke.at("prefix").get<std::string>());
        EXPECT_FALSE(keystroke.at("lateFinal").get<bool>()) << run.output;
    }
    const json& last = run.summary.back();
    EXPECT_EQ(last.at("prefix").get<std::string>(), typed);
    ASSERT_TRUE(last.at("final").is_string()) << run.output;
    const std::string suggestion = last.at("final").get<std::string>();
    const auto pieces = jorvalen::TestModel::textPieces(lowercase(suggestion));
    ASSERT_FALSE(pieces.empty()) << run.output;
    for (const std::string& piece : pieces) EXPECT_TRUE(words.count(piece)) << piece << "\n" << run.output;
}

// Typed text outside ASCII, whose typed word the model spells in byte pieces: the live run's last
// final suggestion gives the search's verdict on the same text (nothing survives the ranker's checks
// there, so the live run shows nothing either), and no suggestion holds a broken character.
TEST(HostDriver, LiveTypingGivesTheSearchsVerdictInEveryScript) {
    struct Case {
        const char* name;
        std::string language;
        std::string typed;
    };
    const Case cases[] = {
        {"Albanian with e diaeresis", "sq",
         "Mir\xC3\xAB"
         "dita, a mund t\xC3\xAB"},
        {"Cyrillic under English", "en",
         "\xD0\x9C\xD1\x8B \xD0\xBC\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBC "
         "\xD0\xBF\xD0\xBE\xD0\xB9\xD1\x82\xD0\xB8 \xD0\xBA"},
        {"Cyrillic under Russian", "ru",
         "\xD0\x9C\xD1\x8B \xD0\xBC\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBC "
         "\xD0\xBF\xD0\xBE\xD0\xB9\xD1\x82\xD0\xB8 \xD0\xBA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DriverRun search = runDriver({c.typed}, {"--language", c.language});
        ASSERT_EQ(search.exitCode, 0) << search.output;
        ASSERT_EQ(search.summary.size(), 1u) << search.output;
        const json& result = search.summary.front();
        EXPECT_FALSE(result.at("failed").get<bool>());
        ASSERT_FALSE(result.at("dropped").empty()) << search.output;

        const DriverRun live = runDriver({}, {"--language", c.language, "--live", c.typed});
        ASSERT_EQ(live.exitCode, 0) << live.output;
        ASSERT_TRUE(live.summary.is_array()) << live.output;
        const json& last = live.summary.back();
        EXPECT_EQ(last.at("prefix").get<std::string>(), c.typed);
        ASSERT_TRUE(last.at("final").is_string()) << live.output;
        const std::string final = last.at("final").get<std::string>();
        if (result.at("ranked").empty())
            EXPECT_EQ(final, "") << live.output;
        else
            EXPECT_NE(final, "") << live.output;
        for (const json& keystroke : live.summary) {
            std::vector<std::string> shown = keystroke.at("intermediates").get<std::vector<std::string>>();
            for (const json& alternative : keystroke.at("alternatives"))
                shown.push_back(alternative.get<std::string>());
            if (keystroke.at("final").is_string()) shown.push_back(keystroke.at("final").get<std::string>());
            for (const std::string& text : shown) {
                EXPECT_TRUE(jorvalen::text::isValidUtf8(text)) << text;
                EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
            }
        }
    }
}

// What a search hands the host after typed text ending in whitespace of each kind, or in a word:
// no leading blank after typed whitespace, no closing mark standing alone after it, no text twice,
// nothing a screen would act on.
TEST(HostDriver, SearchResultsMeetTheTypedText) {
    struct Case {
        const char* name;
        std::string typed;
        bool endsInWhitespace;
    };
    const Case cases[] = {
        {"a line feed", "Dear Sam,\n", true},
        {"a carriage return and line feed", "Dear Sam,\r\n", true},
        {"a tab", "Dear Sam,\t", true},
        {"a no-break space", "Dear Sam,\xC2\xA0", true},
        {"two line feeds", "Dear Sam,\n\n", true},
        {"a blank, where the model offers marks first", "I will see you tomorrow ", true},
        {"a partial word", "I will see you tom", false},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.typed);
    const DriverRun run = runDriver(texts);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.summary.size(), std::size(cases)) << run.output;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const json& search = run.summary[i];
        EXPECT_EQ(search.at("prefix").get<std::string>(), c.typed);
        EXPECT_FALSE(search.at("failed").get<bool>());
        ASSERT_FALSE(search.at("ranked").empty()) << run.output;
        std::set<std::string> seen;
        for (const json& suggestion : search.at("ranked")) {
            const std::string text = suggestion.get<std::string>();
            SCOPED_TRACE(text);
            ASSERT_FALSE(text.empty());
            EXPECT_TRUE(seen.insert(text).second) << "shown twice";
            EXPECT_TRUE(jorvalen::text::isSafeToShow(jorvalen::text::fromUtf8(text)));
            if (!c.endsInWhitespace) continue;
            EXPECT_NE(text.front(), ' ');
            EXPECT_EQ(std::string(".,;:!?").find(text.front()), std::string::npos);
        }
    }
}

// The driver's command line: help on request with every option and its default, the transcript
// under the build folder, an unknown option refused before anything starts, and a helper's failure
// named by what its exit code means.
TEST(HostDriver, CommandLine) {
    for (const std::string help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        jorvalen::testing::HelperProcess driver(driverPath, {help});
        const std::string text = driver.receiveAll();
        EXPECT_EQ(driver.wait(), 0);
        for (const char* option :
             {"--model PATH", "--llama PATH", "--bin DIR", "--transcript FILE", "--summary FILE",
              "--repeat N", "--max-words N", "--language TAG", "--live TEXT", "-h, --help"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        EXPECT_NE(text.find("(default: " JORVALEN_BUILD_DIR "/host-driver-transcript.txt)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(default: 4)"), std::string::npos);
        EXPECT_NE(text.find("(default: en)"), std::string::npos);
        EXPECT_NE(text.find("3 library unavailable"), std::string::npos);
        EXPECT_EQ(driver.errorText(), "");
    }

    jorvalen::testing::HelperProcess unknown(driverPath, {"-x", "I will see you tom"});
    EXPECT_EQ(unknown.receiveAll(), "");
    EXPECT_EQ(unknown.wait(), 2);
    EXPECT_EQ(unknown.errorText().rfind("jorvalen-host-driver: unknown option -x\n", 0), 0u)
        << unknown.errorText();

    jorvalen::testing::HelperProcess missing(driverPath,
                                             {"--llama", "/nonexistent/libllama.so", "We can walk"});
    missing.receiveAll();
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_EQ(missing.errorText(),
              "jorvalen-host-driver: jorvalen-vocabulary ended with code 3 (library unavailable)\n");
}

TEST(HostDriver, ExitCodesAreNamed) {
    const std::pair<int, const char*> cases[] = {
        {0, "code 0 (normal)"},
        {1, "code 1 (error)"},
        {2, "code 2 (bad command line)"},
        {3, "code 3 (library unavailable)"},
        {4, "code 4"},
        {137, "signal 9"},
    };
    for (const auto& [code, meaning] : cases) EXPECT_EQ(jorvalen::host::exitMeaning(code), meaning);
}

}  // namespace
