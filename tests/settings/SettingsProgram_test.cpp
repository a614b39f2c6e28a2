// jorvalen-settings as a user runs it, over the test binary's scratch home: what each command prints,
// its exit code, and what becomes of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "native/support/HelperProcess.h"
#include "platform/Environment.h"
#include "support/TemporaryFolder.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using testing::keptAsideFiles;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

const std::string programPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-settings";

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ProgramRun run(const std::vector<std::string>& arguments) {
    testing::HelperProcess program(programPath, arguments);
    ProgramRun result;
    result.out = program.receiveAll();
    result.exitCode = program.wait();
    result.err = program.errorText();
    return result;
}

TEST(SettingsProgram, PathIsTheUsersFileUnlessOneIsGiven) {
    const ProgramRun user = run({"path"});
    EXPECT_EQ(user.exitCode, 0);
    EXPECT_EQ(user.out, *platform::environment("XDG_CONFIG_HOME") + "/jorvalen/settings.json\n");
    EXPECT_EQ(run({"--settings", "/tmp/other ë.json", "path"}).out, "/tmp/other ë.json\n");
}

// What a user types, what the file then holds, and what is refused without touching it.
TEST(SettingsProgram, SetGetUnsetThroughTheFile) {
    TemporaryFolder folder;
    const std::string file = (folder / "settings.json").string();
    const auto settings = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", file});
        return run(words);
    };
    struct Step {
        std::vector<std::string> words;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Step steps[] = {
        {{"get", "jv.enabled"}, 0, "true\n", ""},
        {{"set", "jv.enabled", "false"}, 0, "jv.enabled = false (default: true)\n", ""},
        {{"get", "jv.enabled"}, 0, "false\n", ""},
        {{"set", "jv.userPrompt", "Shkruaj shkurt për ëmbëlsira 🙂"},
         0,
         "jv.userPrompt = \"Shkruaj shkurt për ëmbëlsira 🙂\" (default: ",
         ""},
        {{"set", "jv.completionLength", "short"},
         0,
         "jv.completionLength = \"short\" (default: \"medium\")\njv.completionMaxWords = 3 (default: 4)\n",
         ""},
        {{"set", "jv.completionMaxWords", "5"}, 0, "jv.completionMaxWords = 5 (default: 4)\n", ""},
        {{"set", "jv.completionMaxWords", "6"},
         2,
         "",
         "jorvalen-settings: jv.completionMaxWords: 6 is out of range; expected a whole number from 3 to "
         "5\n"},
        {{"set", "jv.completionMaxWords", "2"},
         2,
         "",
         "jorvalen-settings: jv.completionMaxWords: 2 is out of range; expected a whole number from 3 to "
         "5\n"},
        {{"set", "jv.enabled", "no"},
         2,
         "",
         "jorvalen-settings: jv.enabled: cannot read \"no\"; expected true or false\n"},
        {{"set", "jv.enabeld", "false"},
         2,
         "",
         "jorvalen-settings: unknown key jv.enabeld (list shows every key)\n"},
        {{"set", "--", "jv.trainingRetentionDays", "-3"},
         0,
         "jv.trainingRetentionDays = -3 (default: 90)\n",
         ""},
        {{"set", "jv.pausedUntil", "2200-01-01T08:00:00Z"},
         0,
         "jv.pausedUntil = {\"date\":\"2200-01-01T08:00:00.000000000Z\"} (default: null)\n",
         ""},
        {{"set", "jv.pausedUntil", "2020-01-01T08:00:00Z"}, 0, "jv.pausedUntil = null (default)\n", ""},
        {{"unset", "jv.enabled"}, 0, "jv.enabled = true (default)\n", ""},
        {{"get", "jv.completionMaxWords"}, 0, "5\n", ""},
        {{"get"}, 2, "", "jorvalen-settings: get takes 1 argument(s)\n"},
        {{"remove", "jv.enabled"}, 2, "", "jorvalen-settings: unknown command remove\n"},
    };
    for (const Step& step : steps) {
        std::string said;
        for (const std::string& word : step.words) said += word + " ";
        SCOPED_TRACE(said);
        const std::string before = readFile(file);
        const ProgramRun result = settings(step.words);
        EXPECT_EQ(result.exitCode, step.exitCode);
        EXPECT_EQ(result.out.substr(0, step.out.size()), step.out);
        EXPECT_EQ(result.err.substr(0, step.err.size()), step.err);
        if (step.exitCode != 0) {
            EXPECT_EQ(readFile(file), before) << "a refused change leaves the file alone";
        }
    }
    const std::string saved = readFile(file);
    EXPECT_NE(saved.find("\"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira 🙂\""), std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("jv.enabled"), std::string::npos) << saved;
    // A pause in the past is over, yet stored as typed.
    EXPECT_NE(saved.find("\"jv.pausedUntil\": {\n    \"date\": \"2020-01-01T08:00:00.000000000Z\""),
              std::string::npos)
        << saved;
    EXPECT_TRUE(keptAsideFiles(file).empty());
}

// Numbers a person writes by hand read as the numbers they are, whatever their spelling.
TEST(SettingsProgram, NumbersReadWithOrWithoutFraction) {
    TemporaryFolder folder;
    const std::string file = (folder / "settings.json").string();
    struct Case {
        const char* stored;
        const char* key;
        const char* shown;
    };
    const Case cases[] = {
        {"1", "jv.personalizeStrength", "1.0"},     {"1.0", "jv.personalizeStrength", "1.0"},
        {"30.0", "jv.trainingRetentionDays", "30"}, {"3e1", "jv.trainingRetentionDays", "30"},
        {"30.5", "jv.trainingRetentionDays", "90"}, {"3.0", "jv.completionMaxWords", "3"},
        {"4.5", "jv.completionMaxWords", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.stored);
        const std::string bytes = std::string("{\"") + c.key + "\": " + c.stored + "}\n";
        writeFile(file, bytes);
        EXPECT_EQ(run({"--settings", file, "get", c.key}).out, std::string(c.shown) + "\n");
        EXPECT_EQ(readFile(file), bytes) << "reading changes nothing";
    }
}

// check reads without changing anything; its exit code says whether the file is sound.
TEST(SettingsProgram, CheckReportsAndChangesNothing) {
    TemporaryFolder folder;
    const fs::path file = folder / "settings.json";
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: no file
        int exitCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"sound",
         "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"Пиши кратко, 简短\"\n}\n",
         0,
         {": sound"}},
        {"no file", std::nullopt, 0, {": no settings file; every key reads as its default"}},
        {"a typo",
         "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"ë\n}\n",
         1,
         {":3:22: error: JSON error: syntax error while parsing value - invalid string: control character"}},
        {"a text for a boolean",
         "{\"jv.enabled\": \"false\"}",
         1,
         {": error: \"jv.enabled\": \"false\" is a text; expected true or false"}},
        {"an unknown key only",
         "{\"jv.enabeld\": false}",
         0,
         {": warning: \"jv.enabeld\": unknown key; it is kept, but nothing reads it", ": sound"}},
        {"1 and 1.0", "{\"jv.personalizeStrength\": 1, \"jv.trainingRetentionDays\": 30.0}", 0, {": sound"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.bytes) writeFile(file, *c.bytes);
        const ProgramRun result = run({"--settings", file.string(), "check"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, "");
        std::string expected;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::string prefix = file.string() + line;
            const size_t found = result.out.find(prefix, at);
            EXPECT_NE(found, std::string::npos) << prefix << "\nin\n" << result.out;
            if (found != std::string::npos) at = found + prefix.size();
        }
        EXPECT_EQ(fs::exists(file), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(readFile(file), *c.bytes);
        }
        EXPECT_TRUE(keptAsideFiles(file).empty()) << "check never sets a file aside";
    }
    const ProgramRun onFolder = run({"--settings", folder.path().string(), "check"});
    EXPECT_EQ(onFolder.exitCode, 1);
    EXPECT_EQ(onFolder.out, folder.path().string() + ": error: is a folder, not a settings file\n");
    for (const char* command : {"list", "get", "set"}) {
        std::vector<std::string> arguments{"--settings", folder.path().string(), command};
        if (std::string(command) != "list") arguments.push_back("jv.enabled");
        if (std::string(command) == "set") arguments.push_back("false");
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_EQ(result.err,
                  "jorvalen-settings: " + folder.path().string() + " is a folder, not a settings file\n");
    }
}

// A file with a typo is set aside by the first program that reads it through the store, and the
// user is told where it went; the values read as defaults.
TEST(SettingsProgram, AFileSetAsideIsToldOnStandardError) {
    TemporaryFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string typo = "{\n  \"jv.enabled\": false,\n  \"jv.completionMaxWords\": 3,\n}\n";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "jv.enabled"}, {"list"}, {"set", "jv.onboarded", "true"}}) {
        SCOPED_TRACE(command[0]);
        for (const auto& aside : keptAsideFiles(file)) fs::remove(aside);
        writeFile(file, typo);
        std::vector<std::string> arguments{"--settings", file.string()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        const std::vector<fs::path> aside = keptAsideFiles(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), typo);
        EXPECT_EQ(result.err, "jorvalen-settings: the settings file " + file.string() +
                                  " could not be read as settings and was set aside as " + aside[0].string() +
                                  "; every value is back to its default (jorvalen-settings --settings " +
                                  aside[0].string() + " check shows why)\n");
        if (command[0] == "get") {
            EXPECT_EQ(result.out, "true\n");
        }
        if (command[0] == "list") {
            EXPECT_NE(result.out.find("jv.completionMaxWords = 4 (default)\n"), std::string::npos);
        }
        // Told once: the next run finds nothing to set aside.
        EXPECT_EQ(run({"--settings", file.string(), "get", "jv.enabled"}).err, "");
    }
}

TEST(SettingsProgram, ListShowsEveryKeyOnceAndWhatDiffers) {
    TemporaryFolder folder;
    const std::string file = (folder / "settings.json").string();
    writeFile(file, "{\"jv.completionMaxWords\": 9, \"jv.emoji.skinTone\": \"dark\"}");
    const ProgramRun result = run({"--settings", file, "list"});
    EXPECT_EQ(result.exitCode, 0);
    size_t lines = 0;
    for (char c : result.out) lines += c == '\n';
    EXPECT_EQ(lines, 54u);
    EXPECT_NE(result.out.find("jv.completionMaxWords = 5 (default: 4)\n"), std::string::npos);
    EXPECT_NE(result.out.find("jv.emoji.skinTone = \"dark\" (default: \"neutral\")\n"), std::string::npos);
    EXPECT_NE(result.out.find("jv.enabled = true (default)\n"), std::string::npos);
}

TEST(SettingsProgram, HelpAndBadCommandLines) {
    for (const std::string help : {"--help", "-h"}) {
        const ProgramRun result = run({help});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* part : {"path", "list", "get KEY", "set KEY VALUE", "unset KEY", "check",
                                 "--settings FILE", "2026-12-16T08:00:00Z", "Exit codes: 0"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
    const ProgramRun none = run({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err.rfind("jorvalen-settings: no command given\nusage: ", 0), 0u) << none.err;
    EXPECT_EQ(run({"--settings"}).exitCode, 2);
    EXPECT_EQ(run({"--settings", "", "path"}).exitCode, 2);
}

}  // namespace
}  // namespace jorvalen
