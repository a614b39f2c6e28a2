// The host driver runs the ranker, the engine and the vocabulary helper end to end on the
// generated bigram model; for texts of the model's own training text its suggestions must be
// real continuations that passed the ranker's filters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostChannels.h"
#include "TrainingText.h"
#include "host-driver/support/DriverPaths.h"
#include "native/support/HelperProcess.h"
#include "platform/Text.h"
#include "support/HangGuard.h"
#include "support/ScratchFolder.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using jorvalen::testing::driverPath;
using jorvalen::testing::testModel;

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
    std::string transcript;
};

// The driver's first line names the settings file it read; what follows is the run's own output.
std::string afterSettingsLine(const std::string& output) {
    if (output.rfind("Settings: ", 0) != 0) return output;
    const std::size_t end = output.find('\n');
    return end == std::string::npos ? std::string() : output.substr(end + 1);
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the driver with `options` and then `texts` (its sample texts when empty) and reads its summary
// and transcript.
DriverRun runDriver(const std::vector<std::string>& texts, const std::vector<std::string>& options = {},
                    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    const std::string base = ::testing::TempDir() + "host-driver-" + std::to_string(::getpid());
    std::vector<std::string> arguments{"--summary", base + ".json", "--transcript", base + ".jsonl"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    DriverRun run;
    jorvalen::testing::HelperProcess driver(driverPath, arguments, environment);
    if (!driver.started()) return run;
    driver.closeInput();
    // Until the driver ends, however long a loaded machine takes: the test's time limit guards a hang.
    run.output = driver.receiveAll();
    run.exitCode = driver.wait();
    // A helper's failure line (a sanitizer's report among them) reaches the test's message.
    run.output += driver.errorText();
    std::ifstream in(base + ".json");
    if (in) run.summary = json::parse(in, nullptr, false);
    run.transcript = fileText(base + ".jsonl");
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

// With --repeat the summary holds every search timed, prefix reuse on then off, Albanian with "ë"
// and an emoji among the texts.
TEST(HostDriver, RepeatedSearchesAreAllInTheSummary) {
    const std::vector<std::string> texts{"We can walk to the", "Shkruaj për ëmbëlsira 😀"};
    const DriverRun run = runDriver(texts, {"--repeat", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.summary.is_array()) << run.output;
    std::vector<std::pair<std::string, bool>> searches;
    for (const json& search : run.summary) {
        searches.emplace_back(search.at("prefix").get<std::string>(), search.at("prefixReuse").get<bool>());
        EXPECT_FALSE(search.at("failed").get<bool>());
    }
    EXPECT_EQ(searches, (std::vector<std::pair<std::string, bool>>{{texts[0], true},
                                                                    {texts[0], true},
                                                                    {texts[1], true},
                                                                    {texts[1], true},
                                                                    {texts[0], false},
                                                                    {texts[0], false},
                                                                    {texts[1], false},
                                                                    {texts[1], false}}));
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
// The lines of a live run that say why its last final is empty.
std::vector<std::string> emptyFinalReasons(const std::string& output) {
    const std::string reason = " (nothing to show: the generated test model knows only English)";
    std::vector<std::string> lines;
    for (std::size_t at = output.find(reason); at != std::string::npos; at = output.find(reason, at + 1)) {
        const std::size_t start = output.rfind('\n', at) + 1;
        lines.push_back(output.substr(start, output.find('\n', at) - start));
    }
    return lines;
}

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
    EXPECT_EQ(emptyFinalReasons(run.output), std::vector<std::string>{}) << run.output;
}

// The number in `output` right after `before` and before `after`; -1 when there is none.
long long numberBetween(const std::string& output, const std::string& before, const std::string& after) {
    const std::size_t start = output.find(before);
    if (start == std::string::npos) return -1;
    const std::size_t from = start + before.size();
    const std::size_t end = output.find(after, from);
    if (end == std::string::npos || end == from) return -1;
    const std::string digits = output.substr(from, end - from);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
}

TEST(HostDriver, LiveTypingFindsThePromptsFixedPartDecodedAhead) {
    // The warm-up decodes the prompt's instructions and turn markers before the first keystroke;
    // the keystrokes' decodes then evaluate their typed words, the turn's end and the
    // continuations, far fewer tokens than the fixed part, in every script.
    for (const std::string typed : {"We can walk to the", "Shihemi nes\u00ebr n\u00eb", "\u0434\u043e \u0437\u0430\u0432\u0442\u0440\u0430",
                                    "\u660e\u5929\u89c1 \U0001F44B"}) {
        SCOPED_TRACE(typed);
        const DriverRun run = runDriver({}, {"--live", typed});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const long long ahead = numberBetween(run.output, "Warmed up: ", " prompt tokens decoded ahead");
        const long long typing = numberBetween(run.output, " decodes, ", " prompt tokens evaluated");
        ASSERT_GT(ahead, 100) << run.output;
        ASSERT_GE(typing, 1) << run.output;
        EXPECT_LT(typing, ahead / 2) << run.output;
    }
}

// Typed text outside ASCII, whose typed word the model spells in byte pieces: the live run's last
// final suggestion gives the search's verdict on the same text (nothing survives the ranker's checks
// there, so the live run shows nothing either), and no suggestion holds a broken character. An empty
// final says why on the generated model only.
TEST(HostDriver, LiveTypingGivesTheSearchsVerdictInEveryScript) {
    struct Case {
        const char* name;
        std::string language;
        std::string typed;
        std::string model = testModel;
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
        {"Albanian decomposed", "sq", "Mire\xCC\x88" "dita, a mund te\xCC\x88"},
        {"CJK and an emoji, no language pinned", "", "\xE6\x88\x91\xE4\xBB\xAC\xE5\x8F\xAF\xE4\xBB\xA5 \xF0\x9F\x98\x80 "},
        {"Albanian on another model", "sq", "Mir\xC3\xAB" "dita, a mund t\xC3\xAB",
         std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-test-no-template.gguf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DriverRun search = runDriver({c.typed}, {"--model", c.model, "--language", c.language});
        ASSERT_EQ(search.exitCode, 0) << search.output;
        ASSERT_EQ(search.summary.size(), 1u) << search.output;
        const json& result = search.summary.front();
        EXPECT_FALSE(result.at("failed").get<bool>());
        ASSERT_FALSE(result.at("dropped").empty()) << search.output;

        const DriverRun live = runDriver({}, {"--model", c.model, "--language", c.language, "--live", c.typed});
        ASSERT_EQ(live.exitCode, 0) << live.output;
        ASSERT_TRUE(live.summary.is_array()) << live.output;
        const json& last = live.summary.back();
        EXPECT_EQ(last.at("prefix").get<std::string>(), c.typed);
        ASSERT_TRUE(last.at("final").is_string()) << live.output;
        const std::string final = last.at("final").get<std::string>();
        const std::vector<std::string> reasons = emptyFinalReasons(live.output);
        if (result.at("ranked").empty())
            EXPECT_EQ(final, "") << live.output;
        else
            EXPECT_NE(final, "") << live.output;
        if (final.empty() && c.model == testModel) {
            ASSERT_EQ(reasons.size(), 1u) << live.output;
            EXPECT_EQ(reasons.front().rfind("      final \"\" after ", 0), 0u) << reasons.front();
        } else {
            EXPECT_EQ(reasons, std::vector<std::string>{}) << live.output;
        }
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
        EXPECT_NE(text.find("\nthe transcript\n    " JORVALEN_BUILD_DIR "/host-driver-transcript.txt\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("3 library unavailable"), std::string::npos);
        EXPECT_NE(text.find("[--settings FILE]"), std::string::npos) << text;
        EXPECT_NE(
            text.find("--max-words N      most words a suggestion may have, 1 to 2147483647 in\n"
                      "                     digits; a suggestion also ends at 32 tokens (default: the\n"
                      "                     settings' jv.completionMaxWords, 3 to 5; 4 when not set)\n"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("when none, the typed text decides"), std::string::npos) << text;
        EXPECT_EQ(driver.errorText(), "");
    }

    jorvalen::testing::HelperProcess unknown(driverPath, {"-x", "I will see you tom"});
    EXPECT_EQ(unknown.receiveAll(), "");
    EXPECT_EQ(unknown.wait(), 2);
    EXPECT_EQ(unknown.errorText().rfind("jorvalen-host-driver: unknown option -x\n", 0), 0u)
        << unknown.errorText();
}

using jorvalen::testing::ScratchFolder;

struct Ended {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs the driver with exactly `arguments` and waits for its end.
Ended runArguments(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    jorvalen::testing::HelperProcess driver(driverPath, arguments, environment);
    Ended ended;
    driver.closeInput();
    ended.output = afterSettingsLine(driver.receiveAll());
    ended.exitCode = driver.wait();
    ended.errors = jorvalen::testing::withoutLookupStalls(driver.errorText());
    return ended;
}

const char* const kUsageHead = "usage: jorvalen-host-driver ";

// Values of the numeric options: digits only, 1 to the largest int. An accepted value goes on to the
// model check, which a missing model then fails with exit code 1.
TEST(HostDriver, NumbersOnTheCommandLine) {
    struct Case {
        const char* option;
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"--max-words", "1", true},
        {"--max-words", "2147483647", true},
        {"--max-words", "0", false},
        {"--max-words", "2147483648", false},
        {"--max-words", "-1", false},
        {"--max-words", "+4", false},
        {"--max-words", " 4", false},
        {"--max-words", "4 ", false},
        {"--max-words", "4.0", false},
        {"--max-words", "", false},
        {"--max-words", "\xD9\xA4", false},  // ARABIC-INDIC DIGIT FOUR
        {"--repeat", "1", true},
        {"--repeat", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
        const Ended ended = runArguments({"--model", "/nonexistent/model.gguf", c.option, c.value, "We can"});
        EXPECT_EQ(ended.output, "");
        if (c.accepted) {
            EXPECT_EQ(ended.exitCode, 1);
            EXPECT_EQ(ended.errors, "jorvalen-host-driver: model /nonexistent/model.gguf: no such file\n");
        } else {
            EXPECT_EQ(ended.exitCode, 2);
            EXPECT_EQ(ended.errors.rfind(std::string("jorvalen-host-driver: ") + c.option +
                                             " needs a whole number from 1 to 2147483647\n" + kUsageHead,
                                         0),
                      0u)
                << ended.errors;
        }
    }

    // Nothing to type live is a command-line error, found before any helper starts.
    const Ended empty = runArguments({"--bin", "/nonexistent", "--live", ""});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(empty.output, "");
    EXPECT_EQ(empty.errors.rfind("jorvalen-host-driver: --live needs text to type\n", 0), 0u) << empty.errors;
}

// --language is held to the tags a stored language is held to, before any helper starts: a name or
// a tag no suggestion is made in is refused with what it expects and, where it can tell, what was
// meant; a supported tag, and a text that pins none, go on to the model check.
TEST(HostDriver, TheLanguageOptionIsHeldToTheTags) {
    const std::string tags =
        "names no supported language; expected a language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, "
        "tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none";
    struct Case {
        std::string value;
        std::string refusal;  // "": accepted
    };
    const Case cases[] = {
        {"English", "\"English\" " + tags + "; did you mean \"en\"?"},
        {"albanian", "\"albanian\" " + tags + "; did you mean \"sq\"?"},
        {"EN", "\"EN\" " + tags + "; did you mean \"en\"?"},
        {"xx", "\"xx\" " + tags},
        {"fr-CA", "\"fr-CA\" " + tags},
        {"sq_AL", "\"sq_AL\" " + tags},
        {"shqipë", "\"shqipë\" " + tags},
        {"\xD1\x80\xD1\x83\xD1\x81", "\"\xD1\x80\xD1\x83\xD1\x81\" " + tags},  // "рус"
        {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\" " + tags},  // "中文"
        {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xB1", "\"\xF0\x9F\x87\xA6\xF0\x9F\x87\xB1\" " + tags},  // a flag
        {"en", ""},
        {"sq", ""},
        {"ko", ""},
        {"auto", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--language \"" + c.value + "\"");
        const Ended ended = runArguments({"--model", "/nonexistent/model.gguf", "--bin", "/nonexistent",
                                          "--language", c.value, "We can"});
        EXPECT_EQ(ended.output, "");
        if (c.refusal.empty()) {
            EXPECT_EQ(ended.exitCode, 1);
            EXPECT_EQ(ended.errors, "jorvalen-host-driver: model /nonexistent/model.gguf: no such file\n");
        } else {
            EXPECT_EQ(ended.exitCode, 2);
            EXPECT_EQ(ended.errors.rfind("jorvalen-host-driver: --language " + c.refusal + "\n" + kUsageHead, 0), 0u)
                << ended.errors;
        }
    }
}

// The model, the library and the files the driver writes are checked before any helper starts: the
// programs' folder here is empty, so a helper started first would fail with another message.
TEST(HostDriver, FileProblemsAreNamedBeforeAnyHelperStarts) {
    ScratchFolder files;
    const std::string programs = files / "no-programs";
    fs::create_directory(programs);
    fs::create_directory(files / "a folder");
    const std::string vocabularyOnly =
        std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-llama-bpe.gguf";
    ASSERT_TRUE(fs::exists(vocabularyOnly)) << vocabularyOnly;
    const std::string plain = files.write("notes.txt", "not a model\n");
    const std::string model = fileText(testModel);
    ASSERT_GT(model.size(), 10000u);
    const std::string dangling = files / "dangling.json";
    fs::create_symlink(files / "gone/summary.json", dangling);
    const std::string llama = fileText(JORVALEN_LLAMA_LIBRARY);
    const std::string ggmlBase = fileText(JORVALEN_GGML_BASE_LIBRARY);
    ASSERT_GT(llama.size(), 100000u);
    ASSERT_GT(ggmlBase.size(), 100000u);
    // A sound llama.cpp library beside a ggml base library cut short, and one alone.
    fs::create_directory(files / "cut-ggml");
    fs::create_symlink(JORVALEN_LLAMA_LIBRARY, files / "cut-ggml/libllama.so");
    files.write("cut-ggml/libggml-base.so", ggmlBase.substr(0, ggmlBase.size() - 4096));
    fs::create_directory(files / "alone");
    fs::create_symlink(JORVALEN_LLAMA_LIBRARY, files / "alone/libllama.so");
    // Permissions stop any other user at the open; the owner of the machine gets as far as the write.
    const char* const unwritableKernelFile = ::geteuid() == 0 ? "cannot be written: " : "permission denied";

    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
        bool causeFollows = false;  // the system's words for the cause come after `message`
    };
    const std::vector<Case> cases = {
        {"missing model",
         {"--model", files / "missing.gguf"},
         "model " + (files / "missing.gguf").string() + ": no such file"},
        {"missing model, Albanian name",
         {"--model", files / "modeli-\xC3\xAB.gguf"},
         "model " + (files / "modeli-\xC3\xAB.gguf").string() + ": no such file"},
        {"model is a folder",
         {"--model", files / "a folder"},
         "model " + (files / "a folder").string() + ": is a folder"},
        {"empty model",
         {"--model", files.write("empty.gguf", "")},
         "model " + (files / "empty.gguf").string() + ": is empty"},
        {"model is text", {"--model", plain}, "model " + plain + ": not a GGUF file"},
        {"model is a device", {"--model", "/dev/null"}, "model /dev/null: is not a regular file"},
        {"model header cut short",
         {"--model", files.write("short.gguf", std::string("GGUF\x03\x00\x00\x00\x01\x00", 10))},
         "model " + (files / "short.gguf").string() + ": a GGUF file cut short"},
        {"vocabulary only",
         {"--model", vocabularyOnly},
         "model " + vocabularyOnly + ": holds a vocabulary but no weights"},
        {"model cut inside its vocabulary",
         {"--model", files.write("cut-vocabulary.gguf", model.substr(0, 5000))},
         "model " + (files / "cut-vocabulary.gguf").string() + ": a GGUF file cut short"},
        {"model cut inside its weights, Albanian and emoji name",
         {"--model",
          files.write("modeli-\xC3\xAB-\xF0\x9F\x98\x80.gguf", model.substr(0, model.size() - 1000))},
         "model " + (files / "modeli-\xC3\xAB-\xF0\x9F\x98\x80.gguf").string() + ": a GGUF file cut short"},
        {"model one byte short",
         {"--model", files.write("one-short.gguf", model.substr(0, model.size() - 1))},
         "model " + (files / "one-short.gguf").string() + ": a GGUF file cut short"},
        {"missing library",
         {"--llama", files / "libllama.so"},
         "llama.cpp library " + (files / "libllama.so").string() + ": no such file"},
        {"library is a folder",
         {"--llama", files / "a folder"},
         "llama.cpp library " + (files / "a folder").string() + ": is a folder"},
        {"empty library",
         {"--llama", files.write("empty.so", "")},
         "llama.cpp library " + (files / "empty.so").string() + ": is empty"},
        {"library is text", {"--llama", plain}, "llama.cpp library " + plain + ": not a shared library"},
        {"library is not llama.cpp",
         {"--llama", JORVALEN_GGML_BASE_LIBRARY},
         std::string("llama.cpp library ") + JORVALEN_GGML_BASE_LIBRARY +
             ": not llama.cpp (it exports none of llama.cpp's functions)"},
        // It would end the helpers with a bus error, and be taken for the model's fault.
        {"library cut short",
         {"--llama", files.write("libllama-cut.so", llama.substr(0, llama.size() / 2))},
         "llama.cpp library " + (files / "libllama-cut.so").string() + ": a shared library cut short"},
        {"library cut short, the model broken too",
         {"--llama", files / "libllama-cut.so", "--model", plain},
         "llama.cpp library " + (files / "libllama-cut.so").string() + ": a shared library cut short"},
        {"its ggml base library cut short",
         {"--llama", files / "cut-ggml/libllama.so"},
         "llama.cpp library " + (files / "cut-ggml/libllama.so").string() + ": its ggml base library " +
             (files / "cut-ggml/libggml-base.so").string() + ": a shared library cut short"},
        {"no ggml base library beside it",
         {"--llama", files / "alone/libllama.so"},
         "llama.cpp library " + (files / "alone/libllama.so").string() + ": its ggml base library " +
             (files / "alone/libggml-base.so").string() + ": no such file"},
        {"transcript in a missing folder",
         {"--transcript", files / "missing/transcript.txt"},
         "transcript file " + (files / "missing/transcript.txt").string() + ": no such folder"},
        {"transcript is a folder",
         {"--transcript", files / "a folder"},
         "transcript file " + (files / "a folder").string() + ": is a folder"},
        {"transcript under a file",
         {"--transcript", plain + "/transcript.txt"},
         "transcript file " + plain + "/transcript.txt: a part of its path is not a folder"},
        {"summary in a missing folder",
         {"--summary", files / "missing/summary.json"},
         "summary file " + (files / "missing/summary.json").string() + ": no such folder"},
        {"summary is a folder",
         {"--summary", files / "a folder"},
         "summary file " + (files / "a folder").string() + ": is a folder"},
        // Opening is not writing: the kernel's own files open, then refuse the write.
        {"summary is a kernel file",
         {"--summary", "/proc/version"},
         std::string("summary file /proc/version: ") + unwritableKernelFile,
         true},
        {"transcript is a kernel file",
         {"--transcript", "/proc/version"},
         std::string("transcript file /proc/version: ") + unwritableKernelFile,
         true},
        {"summary in a folder that takes no new file",
         {"--summary", "/proc/summary.json"},
         "summary file /proc/summary.json: cannot be made in its folder"},
        {"summary is a link to a missing file",
         {"--summary", dangling},
         "summary file " + dangling + ": is a link to a missing file"},
    };
    for (const Case& c : cases) {
        for (const bool live : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (live ? ", live" : ""));
            std::vector<std::string> arguments{"--bin", programs, "--transcript", files / "transcript.txt"};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            if (live) arguments.insert(arguments.end(), {"--live", "We can"});
            const Ended ended = runArguments(arguments);
            EXPECT_EQ(ended.exitCode, 1);
            EXPECT_EQ(ended.output, "");
            if (c.causeFollows && ::geteuid() == 0) {
                EXPECT_EQ(ended.errors.rfind("jorvalen-host-driver: " + c.message, 0), 0u) << ended.errors;
                EXPECT_EQ(std::count(ended.errors.begin(), ended.errors.end(), '\n'), 1) << ended.errors;
            } else {
                EXPECT_EQ(ended.errors, "jorvalen-host-driver: " + c.message + "\n");
            }
        }
    }
    EXPECT_EQ(fileText(plain), "not a model\n");
    EXPECT_FALSE(fs::exists(files / "transcript.txt"));

    // Sound files pass, and the check leaves them as they were: an existing summary keeps what it
    // holds and a new one is not left behind when the run then fails (here: no programs to start).
    const std::string kept = files.write("kept.json", "[\"earlier run\"]\n");
    for (const std::string& summary : {kept, (files / "new.json").string()}) {
        SCOPED_TRACE(summary);
        const Ended ended = runArguments(
            {"--bin", programs, "--summary", summary, "--transcript", files / "transcript.txt", "We can"});
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(
            ended.errors.rfind("jorvalen-host-driver: cannot start " + programs + "/jorvalen-vocabulary", 0),
            0u)
            << ended.errors;
    }
    EXPECT_EQ(fileText(kept), "[\"earlier run\"]\n");
    EXPECT_FALSE(fs::exists(files / "new.json"));
}

// A library that passes the first look but does not load is named with the loader's reason, once the
// vocabulary helper has refused it (exit code 3): the helper's line gives the reason, the driver's
// names the library.
TEST(HostDriver, LibraryThatDoesNotLoadIsNamedWithTheReason) {
    ScratchFolder files;
    const std::string broken = files.write("libllama.so", "\177ELF" + std::string(60, '\0'));
    fs::create_symlink(JORVALEN_GGML_BASE_LIBRARY, files / "libggml-base.so");
    const Ended ended = runArguments({"--llama", broken, "We can"});
    EXPECT_EQ(ended.exitCode, 1);
    const std::string helperLine =
        "Jorvalen vocabulary: the llama.cpp library cannot be loaded: " + broken + ": ";
    ASSERT_EQ(ended.errors.rfind(helperLine, 0), 0u) << ended.errors;
    const std::string driverLine =
        "\njorvalen-host-driver: llama.cpp library " + broken +
        " did not load (jorvalen-vocabulary ended with code 3 (library unavailable)";
    EXPECT_NE(ended.errors.find(driverLine, helperLine.size()), std::string::npos) << ended.errors;
    EXPECT_EQ(std::count(ended.errors.begin(), ended.errors.end(), '\n'), 2) << ended.errors;
}

// A model llama.cpp refuses for a reason of its own (a family newer than the library knows) is named
// with that reason, in search and live runs alike.
TEST(HostDriver, ModelOfAnUnknownFamilyIsNamedWithLlamasReason) {
    const std::string model = fs::path(testModel).replace_filename("jorvalen-test-xlama.gguf").string();
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "search");
        std::vector<std::string> arguments{"--model", model};
        if (live)
            arguments.insert(arguments.end(), {"--live", "We can"});
        else
            arguments.push_back("We can");
        const Ended ended = runArguments(arguments);
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(ended.errors.rfind("Jorvalen vocabulary: vocabulary could not be loaded: ", 0), 0u)
            << ended.errors;
        EXPECT_NE(ended.errors.find(": unknown model architecture: 'xlama'"), std::string::npos)
            << ended.errors;
        EXPECT_NE(ended.errors.find(
                      "\njorvalen-host-driver: jorvalen-vocabulary ended with code 1 (error) on the model " +
                      model + "\n"),
                  std::string::npos)
            << ended.errors;
    }
}

// The summary and the transcript each need a file of their own: one named twice, also through a
// link, is refused before anything starts; and a file that takes no byte fails the run by name.
TEST(HostDriver, OutputFilesAreTheirOwnAndWrittenWhole) {
    ScratchFolder files;
    const std::string programs = files / "no-programs";
    fs::create_directory(programs);
    const std::string existing = files.write("out-\xC3\xAB-\xF0\x9F\x98\x80.txt", "kept\n");
    fs::create_symlink(existing, files / "link.txt");
    fs::create_hard_link(existing, files / "hard.txt");
    fs::create_symlink(files / "new.txt", files / "link-to-new.txt");
    fs::create_directory(files / "sub");
    struct Case {
        const char* what;
        std::string summary;
        std::string transcript;
        bool same;
    };
    const Case cases[] = {
        {"one file", existing, existing, true},
        {"a link to it", existing, files / "link.txt", true},
        {"a hard link to it", files / "hard.txt", existing, true},
        {"a file not yet there, and a link to it", files / "new.txt", files / "link-to-new.txt", true},
        {"one path spelled two ways", files / "new.txt", files / "sub/../new.txt", true},
        {"two files", existing, files / "new.txt", false},
        {"a device twice", "/dev/null", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended ended =
            runArguments({"--bin", programs, "--summary", c.summary, "--transcript", c.transcript, "We can"});
        if (c.same) {
            EXPECT_EQ(ended.exitCode, 2);
            EXPECT_EQ(
                ended.errors.rfind("jorvalen-host-driver: --summary and --transcript name the same file (" +
                                       c.summary + " and " + c.transcript + "); each needs one of its own\n",
                                   0),
                0u)
                << ended.errors;
        } else {
            EXPECT_EQ(ended.exitCode, 1);
            EXPECT_EQ(ended.errors.find("same file"), std::string::npos) << ended.errors;
        }
        EXPECT_EQ(fileText(existing), "kept\n");
        EXPECT_FALSE(fs::exists(files / "new.txt"));
    }

    // A device that takes no byte opens, so only the writes find it out.
    for (const char* option : {"--transcript", "--summary"}) {
        for (const bool live : {false, true}) {
            SCOPED_TRACE(std::string(option) + (live ? ", live" : ""));
            std::vector<std::string> arguments{"--transcript", files / "transcript.txt", option, "/dev/full"};
            if (live)
                arguments.insert(arguments.end(), {"--live", "We"});
            else
                arguments.push_back("We can");
            const Ended ended = runArguments(arguments);
            EXPECT_EQ(ended.exitCode, 1);
            const std::string what = std::string(option) == "--summary" ? "summary" : "transcript";
            EXPECT_EQ(ended.errors, "jorvalen-host-driver: " + what +
                                        " file /dev/full: cannot be written: no space left on device\n");
        }
    }
}

// A ranker that ends early is named with its exit code or signal, as the engine is: while the driver
// waits for its reply, and while the driver writes to it. The timing model's vocabulary is far
// larger than a pipe holds, so that request is still being written when the ranker ends.
TEST(HostDriver, RankersEndIsNamed) {
    const std::string timingModel = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-timing-150k.gguf";
    struct Case {
        const char* script;
        std::string model;
        std::string head;  // what the message begins with, after the program's name
        const char* ending;
    };
    const Case cases[] = {
        {"kill -9 $$", testModel, "JorvalenRankerCLI ", "signal 9"},
        {"exit 1", testModel, "JorvalenRankerCLI ", "code 1 (error)"},
        {"read -r line; kill -9 $$", testModel, "JorvalenRankerCLI ended its output", "signal 9"},
        {"kill -9 $$", timingModel, "JorvalenRankerCLI stopped reading and ended", "signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.model);
        ScratchFolder programs;
        for (const char* helper : {"jorvalen-vocabulary", "jorvalen-engine"})
            fs::create_symlink(std::string(JORVALEN_BIN_DIR) + "/" + helper, programs / helper);
        const std::string ranker =
            programs.write("JorvalenRankerCLI", std::string("#!/bin/sh\n") + c.script + "\n");
        ::chmod(ranker.c_str(), 0755);
        const Ended ended = runArguments({"--bin", programs.path(), "--model", c.model, "--transcript",
                                          programs / "transcript.txt", "We can"});
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(ended.errors.rfind("jorvalen-host-driver: " + c.head, 0), 0u) << ended.errors;
        const std::string tail = std::string(" with ") + c.ending + "\n";
        ASSERT_GE(ended.errors.size(), tail.size()) << ended.errors;
        EXPECT_EQ(ended.errors.substr(ended.errors.size() - tail.size()), tail) << ended.errors;
    }
}

// The transcript's lines of one kind ("> " or "< ") whose JSON has `key` equal to `value`.
std::vector<json> transcriptLines(const std::string& transcript, const std::string& direction,
                                  const char* key, const std::string& value) {
    std::vector<json> found;
    std::size_t at = 0;
    while (at < transcript.size()) {
        std::size_t end = transcript.find('\n', at);
        if (end == std::string::npos) end = transcript.size();
        const std::string line = transcript.substr(at, end - at);
        at = end + 1;
        if (line.rfind(direction, 0) != 0) continue;
        const json parsed = json::parse(line.substr(direction.size()), nullptr, false);
        if (parsed.is_object() && parsed.value(key, "") == value) found.push_back(parsed);
    }
    return found;
}

// The model's own file name is its identifier: a copy of the test model under a base model's name is
// prompted as a base model, in the search and in live typing, and the kind is printed at the start.
TEST(HostDriver, ModelIsPromptedAsTheKindItsFileNameSays) {
    ScratchFolder models;
    struct Case {
        std::string fileName;  // "" for the test model where the build wrote it
        const char* kind;
    };
    const Case cases[] = {
        {"gemma-3-1b-pt.gguf", "base"},
        {"", "qwenInstruct"},
        {"\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C-\xC3\xAB-base.gguf", "base"},
        // An instruct name does not outweigh the file's own chat template (ChatML).
        {"gemma-3-1b-it.gguf", "qwenInstruct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        std::string model = testModel;
        if (!c.fileName.empty()) {
            model = models / c.fileName;
            fs::copy_file(testModel, model);
        }
        const std::string identifier = c.fileName.empty() ? "jorvalen-test.gguf" : c.fileName;
        const bool base = std::string(c.kind) == "base";
        const std::string kindLine =
            std::string("prompted as ") + c.kind + " (model identifier \"" + identifier + "\")\n";

        const DriverRun search = runDriver({"We can walk to the"}, {"--model", model});
        ASSERT_EQ(search.exitCode, 0) << search.output;
        EXPECT_NE(search.output.find("Prompted as " + std::string(c.kind) + " (model identifier \"" +
                                     identifier + "\")\n"),
                  std::string::npos)
            << search.output;
        const std::vector<json> begun = transcriptLines(search.transcript, "> ", "operation", "beginSearch");
        ASSERT_EQ(begun.size(), 1u) << search.transcript;
        EXPECT_EQ(begun.front().at("modelIdentifier"), identifier);

        const DriverRun live = runDriver({}, {"--model", model, "--live", "We can"});
        ASSERT_EQ(live.exitCode, 0) << live.output;
        EXPECT_EQ(afterSettingsLine(live.output).rfind("Model " + model + " " + kindLine, 0), 0u)
            << live.output;

        // Both prompt the kind's way: the chat turns, or the writing as it stands.
        for (const DriverRun* run : {&search, &live}) {
            const std::vector<json> events =
                transcriptLines(run->transcript, "< ", "event", "decodeCandidates");
            ASSERT_FALSE(events.empty()) << run->transcript;
            for (const json& event : events) {
                EXPECT_EQ(event.at("prompt").get<std::string>().find("<|im_start|>") == std::string::npos,
                          base);
                EXPECT_EQ(event.at("stopTokens") == json({"\n\n", "<end>"}), base) << event.at("stopTokens");
            }
        }
        // The live run's transcript also holds the policy requests and the host's answers.
        EXPECT_FALSE(transcriptLines(live.transcript, "> ", "operation", "searchReply").empty())
            << live.transcript;
        EXPECT_FALSE(transcriptLines(live.transcript, "> ", "operation", "selectBranches").empty())
            << live.transcript;
    }
}

// The live run's header shows the debounce the engine took from JV_DEBOUNCE_MS, whatever it holds.
TEST(HostDriver, LiveHeaderShowsTheDebounceInEffect) {
    struct Case {
        std::optional<std::string> value;
        const char* shown;
    };
    const Case cases[] = {
        {std::nullopt, "debounce 60 ms"}, {"25", "debounce 25 ms"}, {"0", "debounce none"},
        {"abc", "debounce none"},         {"-5", "debounce none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        std::vector<std::pair<std::string, std::string>> environment;
        if (c.value) environment.emplace_back("JV_DEBOUNCE_MS", *c.value);
        const DriverRun run = runDriver({}, {"--live", "We"}, environment);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("(40 ms apart, " + std::string(c.shown) + "), "), std::string::npos)
            << run.output;
    }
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

// --live types one text: further texts, a second --live and a repeat count are refused before
// anything starts, each named.
TEST(HostDriver, LiveTypesOneText) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"--live", "We can", "walk"}, "--live types one text; the other texts would not be typed: \"walk\""},
        {{"Mir\xC3\xAB", "--live", "We can", "\xF0\x9F\x98\x80 later"},
         "--live types one text; the other texts would not be typed: \"Mir\xC3\xAB\" \"\xF0\x9F\x98\x80 "
         "later\""},
        {{"--live", "We can", "--", "-5 more"},
         "--live types one text; the other texts would not be typed: \"-5 more\""},
        {{"--live", "We can", "--live", "walk"}, "--live types one text; it was given twice"},
        {{"--repeat", "3", "--live", "We can"}, "--repeat times searches; --live types one text once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        std::vector<std::string> arguments{"--bin", "/nonexistent"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Ended ended = runArguments(arguments);
        EXPECT_EQ(ended.exitCode, 2);
        EXPECT_EQ(ended.output, "");
        EXPECT_EQ(ended.errors.rfind("jorvalen-host-driver: " + c.problem + "\n" + kUsageHead, 0), 0u)
            << ended.errors;
    }
}

// An engine that ends while text is typed live is named with its signal or exit code, for the last
// keystroke and for the run, not taken for a keystroke the next one superseded. The stand-in runs the
// real engine and ends it once it has sent its handshake, before the first keystroke's decode.
TEST(HostDriver, EnginesEndDuringLiveTypingIsNamed) {
    struct Case {
        const char* ending;  // how the stand-in ends the engine
        const char* named;
    };
    const Case cases[] = {{"kill -KILL $engine", "signal 9"}, {"kill -TERM $engine", "signal 15"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        ScratchFolder programs;
        for (const char* helper : {"jorvalen-vocabulary", "JorvalenRankerCLI"})
            fs::create_symlink(std::string(JORVALEN_BIN_DIR) + "/" + helper, programs / helper);
        // The stand-in passes on the engine's 12-byte handshake and then ends it; it ends as the
        // engine did. (A job started with & reads /dev/null unless its input is handed over.)
        const std::string engine = programs.write(
            "jorvalen-engine",
            std::string("#!/bin/sh\nexec 3<&0\nd=$(mktemp -d)\n") +
                "( \"" JORVALEN_BIN_DIR "/jorvalen-engine\" \"$@\" <&3 3<&- & p=$!; echo $p >\"$d/pid\"; "
                "wait $p 2>/dev/null; echo $? >\"$d/status\" ) | { head -c 12; "
                "while [ ! -s \"$d/pid\" ]; do sleep 0.01; done; engine=$(cat \"$d/pid\"); " +
                c.ending + "; cat >/dev/null; }\nstatus=$(cat \"$d/status\")\nrm -rf \"$d\"\nexit $status\n");
        ::chmod(engine.c_str(), 0755);
        const Ended ended = runArguments(
            {"--bin", programs.path(), "--transcript", programs / "transcript.txt", "--live", "We can walk"});
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_NE(ended.output.find(
                      "\"We can walk\"\n      no final suggestion: a decode failed: jorvalen-engine "),
                  std::string::npos)
            << ended.output;
        EXPECT_EQ(ended.output.find("\"We can walk\"\n      no final suggestion (superseded)"),
                  std::string::npos)
            << ended.output;
        const std::string tail = std::string(" with ") + c.named + "\n";
        EXPECT_EQ(ended.errors.rfind("jorvalen-host-driver: live typing stopped: jorvalen-engine ", 0), 0u)
            << ended.errors;
        ASSERT_GE(ended.errors.size(), tail.size()) << ended.errors;
        EXPECT_EQ(ended.errors.substr(ended.errors.size() - tail.size()), tail) << ended.errors;
    }
}

// The models folder is made only when a model is put there: a run with suggestions off, a search and
// live typing leave the user's data folder as it was.
TEST(HostDriver, RunsMakeNoModelsFolder) {
    ScratchFolder data;
    const std::string off = data.write("off.json", "{\"jv.enabled\": false}\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--settings", off, "We can"},
        {"--transcript", data / "transcript.txt", "We can"},
        {"--transcript", data / "transcript.txt", "--live", "We"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments.back());
        const Ended ended = runArguments(arguments, {{"XDG_DATA_HOME", data / "share"}});
        EXPECT_EQ(ended.exitCode, 0) << ended.errors;
        EXPECT_FALSE(fs::exists(data / "share")) << "the run made " << data / "share";
    }
}

}  // namespace
