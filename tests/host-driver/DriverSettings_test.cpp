// The host driver applies the user's settings as a front end does, over the test binary's scratch
// home: suggestions off or paused, the word limit, language, writing instructions and model as the
// options' defaults (an option given wins), and a file with a typo named and left alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "host-driver/support/DriverPaths.h"
#include "native/support/HelperProcess.h"
#include "platform/Environment.h"
#include "settings/ModelRegistry.h"
#include "settings/support/DamagedFile.h"
#include "support/AnotherUser.h"
#include "support/HangGuard.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using jorvalen::testing::anotherUserMay;
using jorvalen::testing::driverPath;
using jorvalen::testing::folderAnotherUserMayReach;
using jorvalen::testing::kAsAnotherUser;
using jorvalen::testing::kSwitchUser;
using jorvalen::testing::readFile;
using jorvalen::testing::ScratchFolder;
using jorvalen::testing::testModel;
using jorvalen::testing::writeFile;

struct SettingsRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    // The "beginSearch" requests the ranker was sent.
    std::vector<json> searches;
    bool transcriptWritten = false;
};

SettingsRun runWithSettings(const ScratchFolder& folder, std::vector<std::string> arguments) {
    const std::string transcript = (folder / "transcript.txt").string();
    fs::remove(transcript);
    arguments.insert(arguments.begin(), {"--transcript", transcript});
    jorvalen::testing::HelperProcess driver(driverPath, arguments);
    SettingsRun run;
    if (!driver.started()) return run;
    driver.closeInput();
    char byte = 0;
    while (driver.receive(&byte, 1))
        run.out.push_back(byte);
    run.exitCode = driver.wait();
    run.err = jorvalen::testing::withoutLookupStalls(driver.errorText());
    std::ifstream lines(transcript);
    run.transcriptWritten = static_cast<bool>(lines);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("> ", 0) != 0) continue;
        json request = json::parse(line.substr(2), nullptr, false);
        if (request.is_object() && request.value("operation", "") == "beginSearch")
            run.searches.push_back(request);
    }
    return run;
}

// Settings that say no suggestion may be shown: said once, and no helper starts. Read from the
// user's own file when none is given.
TEST(HostDriverSettings, OffOrPausedMeansNothingStarts) {
    ScratchFolder folder;
    const fs::path userFile =
        fs::path(*jorvalen::platform::environment("XDG_CONFIG_HOME")) / "jorvalen/settings.json";
    fs::create_directories(userFile.parent_path());
    struct Case {
        const char* what;
        std::string settings;
        std::vector<std::string> options;
        std::string said;
    };
    const std::string given = (folder / "given.json").string();
    const Case cases[] = {
        {"the user's file, off",
         R"({"jv.enabled": false})",
         {},
         "Nothing is suggested: suggestions are off: \"jv.enabled\" is false in " + userFile.string() +
             ".\n"},
        {"a given file, paused",
         R"({"jv.pausedUntil": {"date": "2200-01-01T08:00:00.000000000Z"}})",
         {"--settings", given},
         "Nothing is suggested: suggestions are paused until 2200-01-01T08:00:00.000000000Z: "
         "\"jv.pausedUntil\" in " +
             given + ".\n"},
        {"live typing, off",
         R"({"jv.enabled": false})",
         {"--settings", given, "--live", "We can"},
         "Nothing is suggested: suggestions are off: \"jv.enabled\" is false in " + given + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.options.empty() ? userFile : fs::path(given), c.settings);
        std::vector<std::string> arguments = c.options;
        // --live types its own text only.
        if (std::find(arguments.begin(), arguments.end(), "--live") == arguments.end())
            arguments.push_back("We can walk to the");
        const SettingsRun run = runWithSettings(folder, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Model "), std::string::npos) << run.out;
        EXPECT_FALSE(run.transcriptWritten) << "no ranker was started";
        EXPECT_EQ(run.err, "");
    }
    fs::remove(userFile);
}

// Written 3.0 or 3, the word limit is 3; the language and the user's prompt go into the search; a
// pause that is over stops nothing; an option given on the command line wins.
TEST(HostDriverSettings, SettingsAreTheDefaultsOfTheOptions) {
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    const std::string prompt = "Shkruaj shkurt për ëmbëlsirat; Пиши кратко; 简短 🙂";
    struct Case {
        const char* what;
        std::string maxWords;
        std::vector<std::string> options;
        std::int64_t expectedWords;
        std::optional<std::string> expectedLanguage;  // none: not sent, the typed text decides
    };
    const Case cases[] = {
        {"3.0 from the file", "3.0", {}, 3, "sq"},
        {"3 from the file", "3", {}, 3, "sq"},
        {"the command line wins", "3.0", {"--max-words", "5", "--language", "en"}, 5, "en"},
        {"auto on the command line pins none", "3", {"--language", "auto"}, 3, std::nullopt},
        {"AUTO likewise", "3", {"--language", "AUTO"}, 3, std::nullopt},
        {"an empty one likewise", "3", {"--language", ""}, 3, std::nullopt},
        // "null" is how the settings program shows none.
        {"null likewise", "3", {"--language", "null"}, 3, std::nullopt},
        {"NULL likewise", "3", {"--language", "NULL"}, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, "{\n  \"jv.completionMaxWords\": " + c.maxWords +
                            ",\n  \"jv.completionLanguage\": \"sq\",\n" +
                            "  \"jv.userPrompt\": " + json(prompt).dump() + ",\n" +
                            "  \"jv.pausedUntil\": {\"date\": \"2020-01-01T08:00:00.000000000Z\"}\n}\n");
        const std::string before = readFile(file);
        std::vector<std::string> arguments{"--settings", file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("We can walk to the");
        const SettingsRun run = runWithSettings(folder, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_EQ(run.searches.size(), 1u) << run.out << run.err;
        const json& search = run.searches.front();
        EXPECT_EQ(search.at("maxWords"), c.expectedWords);
        if (c.expectedLanguage) {
            EXPECT_EQ(search.value("language", json()), *c.expectedLanguage);
        } else {
            EXPECT_FALSE(search.contains("language")) << search.dump();
        }
        EXPECT_EQ(search.at("writingInstructions"), prompt);
        EXPECT_NE(
            run.out.find("Settings: " + file + "\n  jv.completionLanguage = \"sq\"\n  jv.userPrompt = " +
                         json(prompt).dump() + "\n  jv.completionMaxWords = 3\n"),
            std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Model " + testModel + ":"), std::string::npos) << run.out;
        EXPECT_EQ(readFile(file), before) << "the driver only reads the settings";
    }
}

// A stored language pins only a supported tag: none in any spelling of it pins none, and a text that
// names no language is named and pins none, so the typed text decides instead of no suggestion.
TEST(HostDriverSettings, OnlyASupportedLanguageIsPinned) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string prefix = "jorvalen-host-driver: " + file.string();
    const std::string tags =
        "expected a language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, "
        "ko), or \"auto\" for none";
    struct Case {
        std::string stored;
        std::optional<std::string> sent;
        std::string err;
    };
    const Case cases[] = {
        {"null", std::nullopt, ""},
        {"NULL", std::nullopt, ""},
        {"Auto", std::nullopt, ""},
        {"sq", "sq", ""},
        {"English", std::nullopt,
         prefix + ":2:28: error: \"jv.completionLanguage\": \"English\" names no supported language; " + tags +
             "; did you mean \"en\"?\n"},
        {" ", std::nullopt,
         prefix + ":2:28: error: \"jv.completionLanguage\": \" \" names no supported language; " + tags + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeFile(file, "{\"jv.userPrompt\": \"Shkruaj për ëmbëlsira 😀\",\n  \"jv.completionLanguage\": " +
                            json(c.stored).dump() + "}\n");
        const SettingsRun run = runWithSettings(folder, {"--settings", file.string(), "We can walk to the"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.err);
        ASSERT_EQ(run.searches.size(), 1u) << run.out << run.err;
        if (c.sent) {
            EXPECT_EQ(run.searches.front().value("language", json()), *c.sent);
        } else {
            EXPECT_FALSE(run.searches.front().contains("language")) << run.searches.front().dump();
        }
    }
}

// Without settings, the driver runs with the built-in defaults: no instructions of its own, 4 words,
// and no language pinned, so the typed text decides.
TEST(HostDriverSettings, NoFileMeansTheBuiltInDefaults) {
    ScratchFolder folder;
    const std::string file = (folder / "absent.json").string();
    const SettingsRun run = runWithSettings(folder, {"--settings", file, "We can walk to the"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Settings: " + file + " (no such file: every value is its default)\n"),
              std::string::npos)
        << run.out;
    ASSERT_EQ(run.searches.size(), 1u) << run.out << run.err;
    EXPECT_EQ(run.searches.front().at("maxWords"), 4);
    EXPECT_FALSE(run.searches.front().contains("language")) << run.searches.front().dump();
    EXPECT_EQ(run.searches.front().at("writingInstructions"), "");
    EXPECT_FALSE(fs::exists(file)) << "reading makes no file";
}

// A hand-edited file the driver cannot read (a typo which, read, would turn suggestions off) is left
// as it is: the driver names the fault with its place and goes on with the defaults. What is wrong
// in a file it can read is named too, and the rest of the file applies.
TEST(HostDriverSettings, FaultsAreNamedAndTheFileIsLeftAlone) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string prefix = "jorvalen-host-driver: " + file.string();
    const std::string defaults = prefix +
                                 " cannot be read as settings and is left as it is; every value is its "
                                 "default (jorvalen-settings --settings " +
                                 file.string() + " check shows every fault)\n";
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: a link to itself, which no user can read
        std::string err;
        bool readable;
        std::int64_t maxWords;
    };
    const Case cases[] = {
        {"a trailing comma", "{\n  \"jv.enabled\": false,\n  \"jv.completionMaxWords\": 3,\n}\n",
         prefix + ":3:29: a comma before the closing brace; remove it\n" + defaults, false, 4},
        {"a number too large", "{\"jv.enabled\": false, \"jv.personalizeStrength\": 1e400}",
         prefix + ":1:49: the number 1e400 is too large; a number holds at most about 1.8e308\n" + defaults,
         false, 4},
        // Caught mid-save: to be tried again, with nothing to mend.
        {"cut mid-value, with Albanian and an emoji", "{\"jv.userPrompt\": \"ë😀\", \"jv.enabled\": t",
         prefix +
             ": the file ends before its settings do; another program may be writing it; every value is its "
             "default this time: try again\n",
         false, 4},
        {"a link to itself", std::nullopt,
         prefix + ": cannot read it: Too many levels of symbolic links\n" + defaults, false, 4},
        {"a text for a boolean, and an empty language read as none",
         "{\"jv.enabled\": \"false\", \"jv.completionLanguage\": \"\", \"jv.completionMaxWords\": 3}",
         prefix + ":1:16: error: \"jv.enabled\": \"false\" is a text; expected true or false\n",
         true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.text) {
            writeFile(file, *c.text);
        } else {
            fs::create_symlink(file.filename(), file);
        }
        const SettingsRun run = runWithSettings(folder, {"--settings", file.string(), "We can walk to the"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.err);
        if (!c.readable) {
            EXPECT_NE(run.out.find("Settings: " + file.string() +
                                   " (cannot be read as settings: every value is its default)\n"),
                      std::string::npos)
                << run.out;
        }
        ASSERT_EQ(run.searches.size(), 1u) << run.out;
        EXPECT_EQ(run.searches.front().at("maxWords"), c.maxWords);
        EXPECT_FALSE(run.searches.front().contains("language")) << run.searches.front().dump();
        if (c.text) {
            EXPECT_EQ(readFile(file), *c.text) << "left byte for byte";
        }
        EXPECT_TRUE(jorvalen::testing::keptAsideFiles(file).empty());
        EXPECT_FALSE(fs::exists(file.string() + ".lock")) << "reading takes no lock";
    }
}

// The chosen model is found through the catalogue in the models folder; one that is not installed
// is named, and the default model runs.
TEST(HostDriverSettings, TheSelectedModelComesFromTheCatalogue) {
    ScratchFolder folder;
    const fs::path models = jorvalen::ModelRegistry::modelsDirectory();
    ASSERT_FALSE(models.empty());
    const fs::path imported = models / "imported-gemma-3-1b-pt.gguf";
    fs::create_directories(models);  // as an import makes it
    fs::create_symlink(testModel, imported);
    const std::string file = (folder / "settings.json").string();

    writeFile(file, R"({"jv.selectedModel": "imported-gemma-3-1b-pt"})");
    const SettingsRun chosen = runWithSettings(folder, {"--settings", file, "We can walk to the"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("Model " + imported.string() + ":"), std::string::npos) << chosen.out;
    EXPECT_EQ(chosen.err, "");

    const SettingsRun overridden =
        runWithSettings(folder, {"--settings", file, "--model", testModel, "We can walk to the"});
    EXPECT_NE(overridden.out.find("Model " + testModel + ":"), std::string::npos) << overridden.out;

    writeFile(file, R"({"jv.selectedModel": "gemma-4-E2B-base-Q6_K", "jv.enabled": false})");
    const SettingsRun missing = runWithSettings(folder, {"--settings", file, "We can walk to the"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.err,
              "jorvalen-host-driver: \"jv.selectedModel\" names gemma-4-E2B-base-Q6_K, which is not "
              "installed in " +
                  models.string() + "; the default model runs instead\n");
    fs::remove(imported);
}

// A models folder its user may not look into hides the chosen model without being empty: the
// notice names the folder or file and the cause, not a model that is missing. Run as another user
// where the tests run as root, who may look into any folder. The clone or the temporary folder may
// sit where only their owner may enter: the test then works in a shared folder, on a copy of the
// driver.
TEST(HostDriverSettings, AModelsFolderTheUserMayNotReadIsNamed) {
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && ::access(kSwitchUser, X_OK) != 0)
        GTEST_SKIP() << "run as root, and no " << kSwitchUser << " to run the driver as another user";
    const ScratchFolder scratch("jorvalen-shared", asRoot ? folderAnotherUserMayReach() : fs::temp_directory_path());
    if (asRoot && !scratch.made())
        GTEST_SKIP() << "run as root, and uid 65534 may reach none of the temporary folder ("
                     << fs::temp_directory_path().string() << "), /tmp, /var/tmp, /dev/shm";
    ASSERT_TRUE(scratch.made());
    const fs::path root = scratch.path();
    fs::permissions(root, fs::perms::all);
    std::string driver = driverPath;
    if (asRoot && !anotherUserMay("-x", driver)) {
        // The build sits where uid 65534 may not go: a copy of the driver runs in its stead (a
        // hard link where the file system allows it). It needs nothing beside itself here, since
        // the settings keep every helper from starting.
        const fs::path copy = root / "jorvalen-host-driver";
        std::error_code linkFailed;
        fs::create_hard_link(driverPath, copy, linkFailed);
        if (linkFailed) fs::copy_file(driverPath, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (!anotherUserMay("-x", copy))
            GTEST_SKIP() << "run as root, and uid 65534 may run neither the driver at " << driverPath
                         << " nor its copy at " << copy.string();
        driver = copy.string();
    }
    const fs::path data = root / "data";
    const fs::path models = data / "jorvalen" / "models";
    fs::create_directories(models);
    fs::permissions(data, fs::perms::all);
    fs::permissions(data / "jorvalen", fs::perms::all);
    const std::string file = (root / "settings.json").string();
    struct Case {
        const char* what;
        std::string model;
        fs::perms folderPermissions;
        std::string notice;
    };
    const std::string catalogueFile = (models / "gemma-4-E2B-base-Q6_K.gguf").string();
    const std::string imported = "imported-modeli-\xC3\xAB-\xF0\x9F\x98\x80";
    // Searchable but not listable: a catalogue file can still be looked at, an import cannot.
    const fs::perms searchOnly = fs::perms::owner_exec | fs::perms::others_exec;
    const Case cases[] = {
        {"a catalogue model, the folder shut", "gemma-4-E2B-base-Q6_K", fs::perms::none,
         "names gemma-4-E2B-base-Q6_K, which cannot be looked for: " + catalogueFile + ": permission denied"},
        {"an imported model, the folder shut", imported, fs::perms::none,
         "names " + imported + ", which cannot be looked for: the models folder " + models.string() +
             ": permission denied"},
        {"a catalogue model, the folder unlistable", "gemma-4-E2B-base-Q6_K", searchOnly,
         "names gemma-4-E2B-base-Q6_K, which is not installed in " + models.string()},
        {"an imported model, the folder unlistable", imported, searchOnly,
         "names " + imported + ", which cannot be looked for: the models folder " + models.string() +
             ": permission denied"},
        {"an imported model, the folder open", imported, fs::perms::all,
         "names " + imported + ", which is no model of the catalogue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(models, c.folderPermissions);
        writeFile(file, R"({"jv.enabled": false, "jv.selectedModel": ")" + c.model + "\"}");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        std::vector<std::string> arguments{"--settings", file, "--transcript", (root / "t.txt").string()};
        std::string program = driver;
        if (asRoot) {
            std::vector<std::string> switched = kAsAnotherUser;
            switched.push_back(driver);
            arguments.insert(arguments.begin(), switched.begin(), switched.end());
            program = kSwitchUser;
        }
        jorvalen::testing::HelperProcess run(program, arguments, {{"XDG_DATA_HOME", data.string()}});
        const std::string out = run.receiveAll();
        EXPECT_EQ(run.wait(), 0) << run.errorText();
        EXPECT_EQ(run.errorText(), "jorvalen-host-driver: \"jv.selectedModel\" " + c.notice +
                                       "; the default model runs instead\n");
        EXPECT_NE(out.find("Nothing is suggested"), std::string::npos) << out;
    }
    fs::permissions(models, fs::perms::owner_all);
}

}  // namespace
