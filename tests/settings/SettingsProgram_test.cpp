// jorvalen-settings as a user runs it, over the test binary's scratch home: what each command prints,
// its exit code, and what becomes of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/support/HelperProcess.h"
#include "platform/Environment.h"
#include "platform/Text.h"
#include "settings/FileSettingsStore.h"
#include "support/AnotherUser.h"
#include "support/DamagedFile.h"
#include "support/ScratchFolder.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using testing::keptAsideFiles;
using testing::kNulDamage;
using testing::ProgramRun;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

const std::string programPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-settings";

// An absent input is passed on as the empty text, so every run is given some standard input, even
// when none is meant.
ProgramRun run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = {}) {
    return testing::runToEnd(programPath, arguments, input.value_or(""));
}

// The expected path is built from XDG_CONFIG_HOME as this test process sees it, so the test relies
// on that variable being set. The --settings case shows that a path with a space and a non-ASCII
// letter is printed back exactly as given.
TEST(SettingsProgram, PathIsTheUsersFileUnlessOneIsGiven) {
    const ProgramRun user = run({"path"});
    EXPECT_EQ(user.exitCode, 0);
    EXPECT_EQ(user.out, *platform::environment("XDG_CONFIG_HOME") + "/jorvalen/settings.json\n");
    EXPECT_EQ(run({"--settings", "/tmp/other ë.json", "path"}).out, "/tmp/other ë.json\n");
}

// What a user types, what the file then holds, and what is refused without touching it.
TEST(SettingsProgram, SetGetUnsetThroughTheFile) {
    // Every step below works on this one file, and each step sees what the steps before it left in
    // the file.
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // The words are taken by value, so putting "--settings FILE" in front never touches the Step
    // they came from.
    const auto settings = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", file});
        return run(words);
    };
    // Expected output and error are compared as prefixes only, so an empty expectation accepts
    // anything on that stream, and a long message can be cut short, as the userPrompt step does
    // after "(default: ".
    struct Step {
        std::vector<std::string> words;
        int exitCode;
        std::string out;
        std::string err;
    };
    // The order matters. Setting jv.completionLength to "short" also moves jv.completionMaxWords
    // to 3. After that, 5 is accepted while 6 and 2 fall outside 3 to 5. The later get of
    // jv.completionMaxWords expects that 5. Every refusal exits 2. The "--" lets "-3" pass as a
    // value rather than an option. A pause in the past prints as null, yet the stored text is
    // checked after the loop.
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
        {{"get", "jv.userPrompt"}, 0, "Shkruaj shkurt për ëmbëlsira 🙂\n", ""},
        {{"--json", "get", "jv.userPrompt"}, 0, "\"Shkruaj shkurt për ëmbëlsira 🙂\"\n", ""},
        {{"get", "jv.pausedUntil"}, 0, "\n", ""},
        {{"get", "--json", "jv.pausedUntil"}, 0, "null\n", ""},
        {{"set", "jv.completionLanguage", "sq"}, 0, "jv.completionLanguage = \"sq\" (default: null)\n", ""},
        {{"get", "jv.completionLanguage"}, 0, "sq\n", ""},
        // Nothing for a key that may hold none means none.
        {{"set", "jv.completionLanguage", ""}, 0, "jv.completionLanguage = null (default)\n", ""},
        // A language is one of the supported tags, or none in any spelling of it.
        {{"set", "jv.completionLanguage", "English"},
         2,
         "",
         "jorvalen-settings: jv.completionLanguage: \"English\" names no supported language; expected a "
         "language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none; did you mean \"en\"?\n"},
        {{"set", "jv.completionLanguage", "Shqip ë"},
         2,
         "",
         "jorvalen-settings: jv.completionLanguage: \"Shqip ë\" names no supported language; expected a "
         "language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none\n"},
        {{"set", "jv.completionLanguage", " "},
         2,
         "",
         "jorvalen-settings: jv.completionLanguage: \" \" names no supported language; expected a "
         "language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none\n"},
        {{"set", "jv.completionLanguage", "SQ"},
         2,
         "",
         "jorvalen-settings: jv.completionLanguage: \"SQ\" names no supported language; expected a "
         "language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none; did you mean \"sq\"?\n"},
        {{"set", "jv.completionLanguage", "ja"}, 0, "jv.completionLanguage = \"ja\" (default: null)\n", ""},
        {{"set", "jv.completionLanguage", "AUTO"}, 0, "jv.completionLanguage = null (default)\n", ""},
        {{"set", "jv.completionLanguage", "uk"}, 0, "jv.completionLanguage = \"uk\" (default: null)\n", ""},
        {{"set", "jv.completionLanguage", "Null"}, 0, "jv.completionLanguage = null (default)\n", ""},
        {{"get", "jv.completionLanguage"}, 0, "\n", ""},
        {{"set", "jv.completionLength", ""},
         2,
         "",
         "jorvalen-settings: jv.completionLength: \"\" names nothing; expected one of \"short\", \"medium\", "
         "\"long\"\n"},
        {{"set", "jv.personalizeStrength", "1e400"},
         2,
         "",
         "jorvalen-settings: jv.personalizeStrength: the number 1e400 is too large; a number holds at most "
         "about 1.8e308; expected a number\n"},
        {{"get"}, 2, "", "jorvalen-settings: get takes 1 argument(s)\n"},
        {{"remove", "jv.enabled"}, 2, "", "jorvalen-settings: unknown command remove\n"},
    };
    for (const Step& step : steps) {
        // The words are joined, each followed by a space, so a failure names the step that caused
        // it, for example "set jv.enabled no ".
        std::string said;
        for (const std::string& word : step.words) said += word + " ";
        SCOPED_TRACE(said);
        // The file is read before the step, so a refused step can be compared against it byte for
        // byte. Steps that succeed are free to rewrite it.
        const std::string before = readFile(file);
        const ProgramRun result = settings(step.words);
        EXPECT_EQ(result.exitCode, step.exitCode);
        EXPECT_EQ(result.out.substr(0, step.out.size()), step.out);
        EXPECT_EQ(result.err.substr(0, step.err.size()), step.err);
        // Only a non-zero exit code promises an untouched file. A step that exits 0 without
        // changing anything, such as a get, is not checked here.
        if (step.exitCode != 0) {
            EXPECT_EQ(readFile(file), before) << "a refused change leaves the file alone";
        }
    }
    const std::string saved = readFile(file);
    EXPECT_NE(saved.find("\"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira 🙂\""), std::string::npos)
        << saved;
    // After the unset step, jv.enabled is gone from the file rather than stored with its default
    // value.
    EXPECT_EQ(saved.find("jv.enabled"), std::string::npos) << saved;
    // Set to none in any spelling, the language is removed, as "auto" is.
    EXPECT_EQ(saved.find("jv.completionLanguage"), std::string::npos) << saved;
    // A pause in the past is over, yet stored as typed.
    EXPECT_NE(saved.find("\"jv.pausedUntil\": {\"date\":\"2020-01-01T08:00:00.000000000Z\"}"),
              std::string::npos)
        << saved;
    // No step in the run, refused or not, leaves a copy of the file set aside.
    EXPECT_TRUE(keptAsideFiles(file).empty());
}

// Numbers a person writes by hand read as the numbers they are, whatever their spelling.
TEST(SettingsProgram, NumbersReadWithOrWithoutFraction) {
    // Each case stores one number, spelled as in the stored field, and reads it back through get.
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // The shown field is what get prints. A whole number in another spelling prints as the
    // integer: "30.0" and "3e1" both give 30. A real key prints a fraction even for "1". A value
    // that is not whole where an integer is needed is not taken, so "30.5" shows the default 90
    // and "4.5" shows the default 4.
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
        // Builds a one-key object, for example {"jv.trainingRetentionDays": 3e1} followed by a
        // line feed.
        const std::string bytes = std::string("{\"") + c.key + "\": " + c.stored + "}\n";
        writeFile(file, bytes);
        EXPECT_EQ(run({"--settings", file, "get", c.key}).out, std::string(c.shown) + "\n");
        // A get must leave the hand-written spelling alone, byte for byte.
        EXPECT_EQ(readFile(file), bytes) << "reading changes nothing";
    }
}

// check reads without changing anything; its exit code says whether the file is sound, and a file
// that cannot be read as settings gets 3, as from every other command.
TEST(SettingsProgram, CheckReportsAndChangesNothing) {
    // Exit codes here: 0 for a sound file, for a missing file or for one with only warnings; 1 for
    // faults in a file that still reads; 3 for a file that cannot be read as settings at all.
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // The lines field holds suffixes; each one is expected on standard output right after the
    // file's path. An absent bytes field means the case runs with no file at all.
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: no file
        int exitCode;
        std::vector<std::string> lines;
    };
    // Columns are counted in characters from the start of their line, not in bytes. In the NUL
    // case, the 20-character object puts the NUL at column 21; the explicit length of 28 keeps the
    // NUL and the garbage after it in the string.
    const Case cases[] = {
        {"sound",
         "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"Пиши кратко, 简短\"\n}\n",
         0,
         {": sound"}},
        {"no file", std::nullopt, 0, {": no settings file; every key reads as its default"}},
        // What every other command says of it: it is how a file looks while another program saves it.
        {"empty",
         "",
         3,
         {":1:1: error: the text is empty; it holds no JSON value",
          ": the file ends before its settings do; another program may be writing it: try again"}},
        {"a typo",
         "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"ë\n}\n",
         3,
         {":3:20: error: a text not closed on its line; a line break inside a text is written \\n",
          ": not read as settings: until it is mended, every key reads as its default and no change is saved "
          "to it"}},
        {"a number too large",
         "{\"jv.personalizeStrength\": 1e400}",
         3,
         {":1:28: error: the number 1e400 is too large; a number holds at most about 1.8e308"}},
        {"a comment",
         "{\n  // off for now\n  \"jv.enabled\": false\n}\n",
         3,
         {":2:3: error: a comment; JSON has no comments, so remove it"}},
        {"a text for a boolean",
         "{\"jv.enabled\": \"false\"}",
         1,
         {":1:16: error: \"jv.enabled\": \"false\" is a text; expected true or false"}},
        {"a key written twice",
         "{\"jv.enabled\": false, \"jv.enabled\": true}",
         1,
         {":1:23: error: \"jv.enabled\" is written twice (first at line 1, column 2); only the last one "
          "counts, and "
          "a save keeps only it"}},
        {"an empty language, read as none", "{\"jv.completionLanguage\": \"\"}", 0, {": sound"}},
        {"a language's name, in a file of Albanian and an emoji",
         "{\"jv.userPrompt\": \"Shkruaj për ëmbëlsira 😀\",\n \"jv.completionLanguage\": \"English\"}",
         1,
         {":2:27: error: \"jv.completionLanguage\": \"English\" names no supported language; expected a "
          "language tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none; did you mean \"en\"?"}},
        {"a blank language",
         "{\"jv.completionLanguage\": \" \"}",
         1,
         {":1:27: error: \"jv.completionLanguage\": \" \" names no supported language; expected a language "
          "tag (en, sq, de, fr, es, it, pt, nl, pl, sv, nb, da, fi, tr, ru, uk, ar, zh, ja, ko), or \"auto\" for none"}},
        {"none spelled in other cases", "{\"jv.completionLanguage\": \"NULL\"}", 0, {": sound"}},
        {"auto spelled in other cases", "{\"jv.completionLanguage\": \"Auto\"}", 0, {": sound"}},
        {"a supported tag", "{\"jv.completionLanguage\": \"sq\", \"jv.emoji.skinTone\": \"ë\"}", 0, {": sound"}},
        {"an unknown key only",
         "{\"jv.enabeld\": false}",
         0,
         {":1:2: warning: \"jv.enabeld\": unknown key; it is kept, but nothing reads it", ": sound"}},
        {"1 and 1.0", "{\"jv.personalizeStrength\": 1, \"jv.trainingRetentionDays\": 30.0}", 0, {": sound"}},
        {"a shell's comment",
         "{\n  # off for now: ë 😀\n  \"jv.enabled\": false\n}\n",
         3,
         {":2:3: error: a comment; JSON has no comments, so remove it"}},
        {"null for keys whose default is none",
         "{\"jv.completionLanguage\": null, \"jv.pausedUntil\": null, \"jv.userPrompt\": \"ë 😀\"}",
         0,
         {": sound"}},
        {"4,096 NULs, as a crash leaves a file", std::string(4096, '\0'), 3, {":1:1: error: " + kNulDamage}},
        {"a NUL and more after the object",
         std::string("{\"jv.enabled\": true}\0garbage", 28),
         3,
         {":1:21: error: " + kNulDamage,
          ": not read as settings: until it is mended, every key reads as its default and no change is saved "
          "to it"}},
        {"null for a key with a value by default",
         "{\"jv.emoji.skinTone\": \"ë\", \"jv.enabled\": null}",
         1,
         {":1:42: error: \"jv.enabled\": a value of no form the settings file knows; expected true or "
          "false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed first, so the no-file case finds nothing, and no case sees the bytes
        // of the case before it.
        fs::remove(file);
        if (c.bytes) writeFile(file, *c.bytes);
        const ProgramRun result = run({"--settings", file.string(), "check"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        // check reports everything on standard output; its standard error stays empty even when it
        // exits 3.
        EXPECT_EQ(result.err, "");
        std::string expected;
        size_t at = 0;
        // Each expected line is searched for from where the previous one ended, so the lines must
        // appear in order. A line that is not found leaves the search point where it was, so the
        // lines after it are still looked for.
        for (const std::string& line : c.lines) {
            const std::string prefix = file.string() + line;
            const size_t found = result.out.find(prefix, at);
            EXPECT_NE(found, std::string::npos) << prefix << "\nin\n" << result.out;
            if (found != std::string::npos) at = found + prefix.size();
        }
        // check never creates a missing file, and it never rewrites one that exists.
        EXPECT_EQ(fs::exists(file), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(readFile(file), *c.bytes);
        }
        EXPECT_TRUE(keptAsideFiles(file).empty()) << "check never sets a file aside";
    }
    // A folder given as the file is refused with 3. check names it on standard output; the other
    // commands, below, name it on standard error.
    const ProgramRun onFolder = run({"--settings", folder.path().string(), "check"});
    EXPECT_EQ(onFolder.exitCode, 3);
    EXPECT_EQ(onFolder.out, folder.path().string() + ": error: it is a folder, not a settings file\n");
    // list takes no key, get takes one, and set takes a key and a value, so each command is
    // refused for the folder and not for a short command line.
    for (const char* command : {"list", "get", "set"}) {
        std::vector<std::string> arguments{"--settings", folder.path().string(), command};
        if (std::string(command) != "list") arguments.push_back("jv.enabled");
        if (std::string(command) == "set") arguments.push_back("false");
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 3) << command;
        EXPECT_EQ(result.err,
                  "jorvalen-settings: " + folder.path().string() + " is a folder, not a settings file\n");
    }
}

// A file with a typo stays the user's: no command moves, rewrites or drops it. Reading commands name
// the fault with its line and column and exit 3 with nothing on standard output; changes refuse;
// check names the same fault at the same place with the same code.
TEST(SettingsProgram, AFileThatCannotBeReadIsNamedAndLeftAlone) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // Each pair holds a file's text and the ":line:column: message" expected for it. Worked
    // columns: in the BOM case the comma falls at column 20, counted from the brace after the BOM,
    // so the BOM itself is not counted. In the NUL case, the 21-character object puts the NUL at
    // column 22, and the length of 29 keeps the bytes after it.
    const std::pair<std::string, std::string> faults[] = {
        {"{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"Shkruaj shkurt 😀\",\n  "
         "\"jv.completionMaxWords\": 3,\n}\n",
         ":4:29: a comma before the closing brace; remove it"},
        {"{\"jv.enabled\": false, \"jv.personalizeStrength\": 1e400}",
         ":1:49: the number 1e400 is too large; a number holds at most about 1.8e308"},
        {"\xEF\xBB\xBF{\"jv.enabled\": true,}", ":1:20: a comma before the closing brace; remove it"},
        {std::string("{\"jv.enabled\": false}\0garbage", 29), ":1:22: " + kNulDamage},
    };
    for (const auto& [text, fault] : faults) {
        const std::string where = file.string() + fault;
        // Reading commands print two lines: the fault with its place, then that nothing was read.
        const std::string notRead =
            "jorvalen-settings: " + where + "\njorvalen-settings: " + file.string() +
            " cannot be read as settings; nothing was read from it (check shows every fault)\n";
        // Changing commands print one line, with the fault and its place inside the parentheses.
        const std::string refused =
            "jorvalen-settings: cannot save " + file.string() + ": it cannot be read as settings (" + where +
            "); nothing was changed. Mend it (check shows every fault), or remove it to "
            "start anew\n";
        struct Case {
            std::vector<std::string> command;
            std::string err;
        };
        // Three commands read and three change the file. All six must exit 3, print nothing on
        // standard output and leave the file as it was.
        const Case cases[] = {
            {{"get", "jv.enabled"}, notRead},
            {{"--json", "get", "jv.userPrompt"}, notRead},
            {{"list"}, notRead},
            {{"set", "jv.onboarded", "true"}, refused},
            {{"set", "jv.completionLength", "long"}, refused},
            {{"unset", "jv.enabled"}, refused},
        };
        // The file is written once per fault. Since no case may change it, every case in turn
        // reads the same text.
        writeFile(file, text);
        for (const Case& c : cases) {
            // The trace names the command and its last word, which tells the two sets apart.
            SCOPED_TRACE(fault + ": " + c.command[0] + " " + c.command.back());
            std::vector<std::string> arguments{"--settings", file.string()};
            arguments.insert(arguments.end(), c.command.begin(), c.command.end());
            const ProgramRun result = run(arguments);
            EXPECT_EQ(result.exitCode, 3);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(readFile(file), text) << "left byte for byte";
            EXPECT_TRUE(keptAsideFiles(file).empty());
        }
        // check must name the same fault, with the same exit code, as the other commands did.
        const ProgramRun checked = run({"--settings", file.string(), "check"});
        EXPECT_EQ(checked.exitCode, 3) << fault;
        // The fault is split at its first ": ", which comes after the column. ":4:29: a comma…"
        // gives ":4:29" and "a comma…", so the expected text reads "…:4:29: error: a comma…".
        const std::size_t place = fault.find(": ");
        // rfind with a start of 0 tests whether the text begins with what is given.
        EXPECT_EQ(checked.out.rfind(file.string() + fault.substr(0, place) + ": error: " + fault.substr(place + 2) +
                                        "\n",
                                    0),
                  0u)
            << checked.out;
        EXPECT_EQ(readFile(file), text);
    }
    // Mended, the next set keeps every key of the hand edit.
    writeFile(file, "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"Shkruaj shkurt 😀\"\n}\n");
    EXPECT_EQ(run({"--settings", file.string(), "set", "jv.onboarded", "true"}).exitCode, 0);
    EXPECT_EQ(run({"--settings", file.string(), "get", "jv.enabled"}).out, "false\n");
    EXPECT_EQ(run({"--settings", file.string(), "get", "jv.userPrompt"}).out, "Shkruaj shkurt 😀\n");
}

// Values of the wrong type, keys written twice and unknown keys are named on
// standard error by every command that reads the file, with their place; the values in effect are
// printed, and the command succeeds. A set names the faults of the keys it does not replace.
TEST(SettingsProgram, FaultsInAReadableFileAreNamedByEveryCommand) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string text =
        "{\n  \"jv.enabled\": \"false\",\n  \"jv.completionLanguage\": \"\",\n"
        "  \"jv.userPrompt\": \"Ë\",\n  \"jv.userPrompt\": \"Shkruaj 😀\",\n  \"jv.enabeld\": false\n}\n";
    const std::string prefix = "jorvalen-settings: " + file.string();
    // Column 17 is the opening quote of "false", after two spaces, the 12-character name, the
    // colon and a space.
    const std::string wrongType =
        prefix + ":2:17: error: \"jv.enabled\": \"false\" is a text; expected true or false\n";
    const std::string twice =
        prefix +
        ":5:3: error: \"jv.userPrompt\" is written twice (first at line 4, column 3); only the "
        "last one counts, and a save keeps only it\n";
    const std::string unknown =
        prefix + ":6:3: warning: \"jv.enabeld\": unknown key; it is kept, but nothing reads it\n";
    struct Case {
        std::vector<std::string> command;
        std::string out;
        std::string err;
    };
    // The faults are named in the order they appear in the file. get jv.enabled prints the default
    // true, because the text "false" is not taken as a boolean. The duplicated prompt reads as its
    // last value. The set names no type fault, since it replaces the value that had one.
    const Case cases[] = {
        {{"get", "jv.enabled"}, "true\n", wrongType + twice + unknown},
        {{"get", "jv.completionLanguage"}, "\n", wrongType + twice + unknown},
        {{"get", "jv.userPrompt"}, "Shkruaj 😀\n", wrongType + twice + unknown},
        {{"set", "jv.enabled", "false"},
         "jv.enabled = false (default: true)\n",
         twice + unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        // The text is written again before every case, because the set case changes the file.
        writeFile(file, text);
        std::vector<std::string> arguments{"--settings", file.string()};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // list names the same three faults, and prints the keys they concern at their defaults.
    writeFile(file, text);
    const ProgramRun listed = run({"--settings", file.string(), "list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.err, wrongType + twice + unknown);
    EXPECT_NE(listed.out.find("jv.enabled = true (default)\n"), std::string::npos);
    EXPECT_NE(listed.out.find("jv.completionLanguage = null (default)\n"), std::string::npos);
}

// A value printed by get and typed back by set, as a script does (the shell drops the line feed),
// leaves the file as it was, for every kind of value and script.
TEST(SettingsProgram, GetGivesWhatSetTakes) {
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // The values cover plain and emoji text, text with quotes, an empty language, an empty pause,
    // a number spelled "nan", a negative integer, and a binding given as JSON.
    const std::pair<const char*, const char*> values[] = {
        {"jv.userPrompt", "Shkruaj shkurt për ëmbëlsirat, si një mik."},
        {"jv.userPrompt", "😀👍🏽 🇦🇱 Пиши кратко 简短"},
        {"jv.userPrompt", "\"Be brief.\""},
        {"jv.userPrompt", "Shkruaj e\xcc\x88 shkurt"},
        {"jv.completionLanguage", "sq"},
        {"jv.completionLanguage", ""},
        {"jv.emoji.skinTone", "mediumDark"},
        {"jv.enabled", "false"},
        {"jv.completionMaxWords", "3"},
        {"jv.personalizeStrength", "0.25"},
        {"jv.personalizeStrength", "nan"},
        {"jv.trainingRetentionDays", "-3"},
        {"jv.pausedUntil", "2200-01-01T08:00:00Z"},
        {"jv.pausedUntil", ""},
        {"jv.bind.toggleApp", R"({"keyCode":12,"modifiers":262144})"},
    };
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(std::string(key) + " " + value);
        // "--" ends the options, so a value such as -3 is not read as one.
        const ProgramRun first = run({"--settings", file, "--", "set", key, value});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const std::string saved = readFile(file);
        // Trailing line feeds are stripped, as a shell's command substitution strips them, before
        // the printed value is typed back.
        std::string printed = run({"--settings", file, "get", key}).out;
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        const ProgramRun again = run({"--settings", file, "--", "set", key, printed});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        // The second set must find the value equal to what is stored and leave the saved bytes as
        // they were.
        EXPECT_EQ(readFile(file), saved);
    }
}

// Runs the program as a user other than root where the tests run as root, who may read and write
// any file: none when that cannot be done here.
std::optional<ProgramRun> runAsAUser(const std::vector<std::string>& arguments) {
    // A user other than root runs the program as is: the permission cases below already fail for
    // such a user.
    if (::geteuid() != 0) return run(arguments);
    // With no switching program to run, the caller gets no result and skips its case.
    if (::access(testing::kSwitchUser, X_OK) != 0) return std::nullopt;
    // The switch program is given its own words first, then the program's path, then the program's
    // arguments.
    std::vector<std::string> switched = testing::kAsAnotherUser;
    switched.push_back(programPath);
    switched.insert(switched.end(), arguments.begin(), arguments.end());
    return testing::runToEnd(testing::kSwitchUser, switched);
}

// A file its user may not read is no file of defaults: every command says so and changes nothing.
// What get prints, set takes back as it was: a value that looks like an option, a text too long for
// a command line or holding U+0000 (through standard input), none spelled null, the length in
// effect (which leaves the word limit alone).
TEST(SettingsProgram, SetTakesBackWhatGetPrinted) {
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // The text grows by whole phrases until it reaches at least 200 KiB. It reaches the program
    // through standard input, never as an argument.
    std::string longText;
    while (longText.size() < 200 * 1024) longText += "Shkruaj shkurt për ëmbëlsira 😀 ";
    // The length of 16 counts the bytes after the NUL as well. Without it, the string would end at
    // the NUL and hold only "para".
    const std::string withNul = std::string("para\0pas ë 😀", 16);
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::optional<std::string> input;
        std::string key;
        std::string got;
    };
    // Option-like words after the key are taken as the value. The one "--" after the key is
    // dropped, so the value that follows it is "--json". A lone "--" after the key is itself the
    // value. "null" means none for the language and the pause, but stays literal text for the
    // prompt.
    const Case cases[] = {
        {"--help as a value", {"set", "jv.userPrompt", "--help"}, {}, "jv.userPrompt", "--help\n"},
        {"-h as a value", {"set", "jv.userPrompt", "-h"}, {}, "jv.userPrompt", "-h\n"},
        {"--version as a value", {"set", "jv.userPrompt", "--version"}, {}, "jv.userPrompt", "--version\n"},
        {"after --", {"set", "jv.userPrompt", "--", "--json"}, {}, "jv.userPrompt", "--json\n"},
        {"-- itself", {"set", "jv.userPrompt", "--"}, {}, "jv.userPrompt", "--\n"},
        {"200 KiB from standard input",
         {"--stdin", "set", "jv.userPrompt"},
         longText + "\n",
         "jv.userPrompt",
         longText + "\n"},
        {"U+0000 from standard input",
         {"--stdin", "set", "jv.userPrompt"},
         withNul + "\n",
         "jv.userPrompt",
         withNul + "\n"},
        {"null for no language", {"set", "jv.completionLanguage", "null"}, {}, "jv.completionLanguage", "\n"},
        {"null for no pause", {"set", "jv.pausedUntil", "null"}, {}, "jv.pausedUntil", "\n"},
        {"null as a prompt's text", {"set", "jv.userPrompt", "null"}, {}, "jv.userPrompt", "null\n"},
        // --stdin is an option before the key only: after it, it is the value, and the input unread.
        {"--stdin after the key", {"set", "jv.userPrompt", "--stdin"}, "ë 😀\n", "jv.userPrompt", "--stdin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a file with a language and a pause set, so setting either to null
        // is a real change.
        writeFile(file,
                  "{\"jv.completionLanguage\": \"sq\", \"jv.pausedUntil\": {\"date\": "
                  "\"2099-01-01T00:00:00.000000000Z\"}}\n");
        std::vector<std::string> words{"--settings", file};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ProgramRun set = run(words, c.input);
        EXPECT_EQ(set.exitCode, 0) << set.err;
        // set's output begins with "KEY = ", whatever the value.
        EXPECT_EQ(set.out.rfind(c.key + " = ", 0), 0u) << set.out.substr(0, 200);
        const ProgramRun got = run({"--settings", file, "get", c.key});
        EXPECT_EQ(got.exitCode, 0);
        // The two texts are compared as a boolean, and the failure message shows only the first
        // 200 characters, so a failure does not print 200 KiB.
        EXPECT_TRUE(got.out == c.got) << got.out.substr(0, 200);
        // Again through get's own output: nothing changes.
        const std::string before = readFile(file);
        // get's output is fed back with its final line feed, and the file must not change. So
        // --stdin drops that one line feed, yet keeps a NUL inside the value.
        EXPECT_EQ(run({"--settings", file, "--stdin", "set", c.key}, got.out).exitCode, 0);
        EXPECT_EQ(readFile(file), before);
    }
    {
        SCOPED_TRACE("the length in effect keeps the word limit");
        // A word limit of 5 stands together with the default length "medium".
        writeFile(file, "{\"jv.completionMaxWords\": 5, \"jv.emoji.skinTone\": \"ë\"}\n");
        // Setting the length to the value it already has leaves jv.completionMaxWords at 5.
        const ProgramRun same = run({"--settings", file, "set", "jv.completionLength", "medium"});
        EXPECT_EQ(same.out, "jv.completionLength = \"medium\" (default)\n");
        EXPECT_EQ(run({"--settings", file, "get", "jv.completionMaxWords"}).out, "5\n");
        // Setting a different length moves the word limit to that length's value and prints both
        // keys.
        const ProgramRun other = run({"--settings", file, "set", "jv.completionLength", "short"});
        EXPECT_EQ(other.out,
                  "jv.completionLength = \"short\" (default: \"medium\")\n"
                  "jv.completionMaxWords = 3 (default: 4)\n");
    }
}

// A save edits the keys it sets; the rest of a hand-edited file stays as its user wrote it.
TEST(SettingsProgram, SetKeepsTheFileAsWritten) {
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // CRLF line ends, tabs, a number spelled "2.50", another spelled "1e2", and no final line end.
    writeFile(file,
              "{\r\n\t\"zz.other\": 2.50,\r\n\t\"jv.userPrompt\": \"Shkruaj për ëmbëlsira 😀\",\r\n"
              "\t\"zz.count\": 1e2\r\n}");
    // The first set adds jv.enabled after the last key, with a comma, a tab and a CRLF as the file
    // uses. The second set replaces the prompt where it stands.
    EXPECT_EQ(run({"--settings", file, "set", "jv.enabled", "false"}).exitCode, 0);
    EXPECT_EQ(run({"--settings", file, "set", "jv.userPrompt", "Привет 你好"}).exitCode, 0);
    // The file's "2.50" and "1e2" spellings survive, and the saved file ends with a CRLF it did
    // not have before.
    EXPECT_EQ(readFile(file),
              "{\r\n\t\"zz.other\": 2.50,\r\n\t\"jv.userPrompt\": \"Привет 你好\",\r\n"
              "\t\"zz.count\": 1e2,\r\n\t\"jv.enabled\": false\r\n}\r\n");
    // A value set to what the file holds keeps the file's spelling of it; a key added to a file of
    // one line is spaced as its keys are.
    const std::string spelled =
        "{\"jv.personalizeStrength\": 0.50, \"jv.emoji.skinTone\": \"\\u00eb\", \"jv.pausedUntil\": "
        "{ \"date\": \"2200-01-01T08:00:00.000000000Z\" }, \"jv.bind.toggleApp\": {\"bytes\": "
        "\"{\\\"modifiers\\\": 0, \\\"keyCode\\\": 12}\"}, \"jv.userPrompt\": \"😀\"}";
    writeFile(file, spelled);
    const std::vector<std::pair<std::string, std::string>> same = {
        {"jv.personalizeStrength", "0.5"},
        {"jv.emoji.skinTone", "ë"},
        {"jv.pausedUntil", "2200-01-01T08:00:00Z"},
        {"jv.bind.toggleApp", R"({"keyCode":12,"modifiers":0})"},
        {"jv.userPrompt", "😀"},
    };
    // Each set gives the value the file already holds, so the file stays byte for byte as spelled.
    for (const auto& [key, value] : same) {
        const ProgramRun result = run({"--settings", file, "set", key, value});
        EXPECT_EQ(result.exitCode, 0) << key << ": " << result.err;
        EXPECT_EQ(readFile(file), spelled) << key;
    }
    EXPECT_EQ(run({"--settings", file, "set", "jv.enabled", "false"}).exitCode, 0);
    // The closing brace is taken off the expected text, then ", " and the new key are put in its
    // place, and a line feed ends the file.
    EXPECT_EQ(readFile(file), spelled.substr(0, spelled.size() - 1) + ", \"jv.enabled\": false}\n");
}

// What is no regular file is named at once by every command, check included, never waited on; the
// exit code tells a file that cannot be read (3) from a save that failed (4) and faults found (1).
TEST(SettingsProgram, ExitCodesTellWhatWentWrong) {
    ScratchFolder folder;
    const fs::path pipe = folder / "pipe ë.json";
    // A FIFO that no program writes to: opening it to read would wait for a writer, so an answer
    // given at once shows that it was never opened that way.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string noRegularFile =
        "it is no regular file (a pipe or a device), so it is neither read nor replaced";
    // A named pipe and a character device are refused alike with 3: check says so on standard
    // output, and the other commands say so on standard error.
    for (const std::string& file : {pipe.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        const ProgramRun checked = run({"--settings", file, "check"});
        EXPECT_EQ(checked.exitCode, 3);
        EXPECT_EQ(checked.out, file + ": error: " + noRegularFile + "\n");
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"get", "jv.enabled"}, {"list"}, {"set", "jv.enabled", "false"}}) {
            std::vector<std::string> words{"--settings", file};
            words.insert(words.end(), command.begin(), command.end());
            const ProgramRun result = run(words);
            EXPECT_EQ(result.exitCode, 3) << command[0];
            EXPECT_NE(result.err.find(noRegularFile), std::string::npos) << result.err;
        }
    }
    {
        // /proc/version reports a size of nothing, yet it holds text. The program reads it anyway
        // and finds text that is not JSON, rather than taking it for an empty file.
        SCOPED_TRACE("a file of /proc, whose size reads as nothing");
        const ProgramRun checked = run({"--settings", "/proc/version", "check"});
        EXPECT_EQ(checked.exitCode, 3);
        EXPECT_EQ(checked.out.rfind("/proc/version:1:1: error: \"Linux\" is no JSON value", 0), 0u)
            << checked.out;
        const ProgramRun got = run({"--settings", "/proc/version", "get", "jv.enabled"});
        EXPECT_EQ(got.exitCode, 3);
        EXPECT_EQ(got.err.rfind("jorvalen-settings: /proc/version:1:1: \"Linux\" is no JSON value", 0), 0u)
            << got.err;
    }
    // Named, or reached through a link that leads nowhere: no folder of it is made.
    fs::create_directory(folder / "links");
    // The link's target is relative to the link's own folder, so it leads to "sub ë", which does
    // not exist.
    fs::create_symlink("../sub ë/x.json", folder / "links" / "settings.json");
    // Each pair holds the path given and the folder that the message names as missing. Through the
    // link, that folder is printed as links/../sub ë, not in a shorter form.
    const std::pair<fs::path, fs::path> missingFolders[] = {
        {folder / "sub ë" / "x.json", folder / "sub ë"},
        {folder / "links" / "settings.json", folder / "links" / ".." / "sub ë"},
    };
    for (const auto& [given, missing] : missingFolders) {
        SCOPED_TRACE("a folder that does not exist: " + given.string());
        const ProgramRun set = run({"--settings", given.string(), "set", "jv.emoji.skinTone", "😀"});
        // Exit 4 marks a save that failed, as against 3 for a file that cannot be read.
        EXPECT_EQ(set.exitCode, 4);
        EXPECT_EQ(set.err, "jorvalen-settings: cannot save " + given.string() + ": the folder " +
                               missing.string() +
                               " does not exist; nothing was changed (make it first: only the folders of the "
                               "user's own settings file are made)\n");
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_EQ(run({"--settings", given.string(), "unset", "jv.enabled"}).exitCode, 4);
        // Reading through a missing folder is no fault: the key reads as its default, and still no
        // folder appears.
        const ProgramRun got = run({"--settings", given.string(), "get", "jv.emoji.skinTone"});
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(got.out, "neutral\n");
        EXPECT_FALSE(fs::exists(missing));
    }
    {
        SCOPED_TRACE("a folder the user cannot reach");
        // The scratch folder is opened to everyone, so a user who runs the program as someone else
        // can reach the folders below it.
        fs::permissions(folder.path(), fs::perms::all);
        fs::create_directories(folder / "closed ë" / "inner");
        // Closed to its owner too, so the case holds for a user who is not root as well.
        fs::permissions(folder / "closed ë", fs::perms::none);
        // The destructor gives the owner access back when the block ends, including when
        // GTEST_SKIP returns early. The error_code form keeps it from throwing while it does so.
        const struct Reopen {
            fs::path path;
            ~Reopen() {
                std::error_code ignored;
                fs::permissions(path, fs::perms::owner_all, ignored);
            }
        } reopen{folder / "closed ë"};
        const fs::path file = folder / "closed ë" / "inner" / "settings.json";
        for (const char* command : {"set", "unset"}) {
            std::vector<std::string> words{"--settings", file.string(), command, "jv.emoji.skinTone"};
            if (std::string(command) == "set") words.push_back("😀");
            const std::optional<ProgramRun> result = runAsAUser(words);
            if (!result) GTEST_SKIP() << "run as root, and no setpriv to run the program as another user";
            EXPECT_EQ(result->exitCode, 4);
            // The message names the innermost folder of the file, "inner", as the one that cannot
            // be reached. The folder that is closed is the one above it.
            EXPECT_EQ(result->err, "jorvalen-settings: cannot save " + file.string() + ": the folder " +
                                       file.parent_path().string() +
                                       " cannot be reached: Permission denied; nothing was changed\n");
        }
    }
}

// A file caught in the middle of another program's save is named as such, with the advice to try
// again: never with advice that would lose the user's settings, and it is left as it is.
TEST(SettingsProgram, AFileCaughtMidSaveIsToldToBeTriedAgain) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // The text stops inside "true", as a file looks partway through being written.
    const std::string cut = "{\"jv.emoji.skinTone\": \"ë😀\", \"jv.enabled\": t";
    writeFile(file, cut);
    const std::string told = "the file ends before its settings do; another program may be writing it: try again";
    struct Case {
        std::vector<std::string> command;
        std::string err;
    };
    // Changes say "nothing was changed" and reads say "nothing was read from it". All four exit 3
    // and print nothing on standard output.
    const Case cases[] = {
        {{"set", "jv.enabled", "false"},
         "jorvalen-settings: cannot save " + file.string() + ": " + told + "; nothing was changed\n"},
        {{"unset", "jv.enabled"},
         "jorvalen-settings: cannot save " + file.string() + ": " + told + "; nothing was changed\n"},
        {{"get", "jv.emoji.skinTone"},
         "jorvalen-settings: " + file.string() + ": " + told + "; nothing was read from it\n"},
        {{"list"}, "jorvalen-settings: " + file.string() + ": " + told + "; nothing was read from it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        std::vector<std::string> words{"--settings", file.string()};
        words.insert(words.end(), c.command.begin(), c.command.end());
        const ProgramRun result = run(words);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // The cut file is never completed, replaced or set aside.
        EXPECT_EQ(readFile(file), cut);
    }
}

// Another program rewriting the file through `rewrite` over and over, as an editor saves, until
// `finish`; it exits 1 at the first `rewrite` that fails.
class Rewriter {
  public:
    // Forks a child that calls rewrite until the pipe tells it to stop. If pipe or fork fails,
    // pid_ stays at or below 0, started() is false, and the destructor does nothing. Since rewrite
    // runs in the child, any state it changes, such as a captured counter, changes only the
    // child's copy.
    explicit Rewriter(const std::function<bool()>& rewrite) {
        if (::pipe(stop_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop_[1]);
            for (;;) {
                // A zero timeout makes the check return at once. Once the write end is closed
                // everywhere, the read end reports the pipe's end and poll returns non-zero. poll
                // also returns non-zero on an error, which ends the child as well.
                pollfd ended{stop_[0], POLLIN, 0};
                // _exit leaves the child without running the exit handlers and destructors of the
                // copy it shares with the test process.
                if (::poll(&ended, 1, 0) != 0) ::_exit(0);
                if (!rewrite()) ::_exit(1);
            }
        }
        ::close(stop_[0]);
    }
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;
    // A Rewriter that was started and never finished is stopped here, so no child is left
    // rewriting the file.
    ~Rewriter() {
        if (pid_ > 0 && stop_[1] >= 0) finish();
    }
    bool started() const { return pid_ > 0; }
    // Stops it; true when it ended with no failed rewrite.
    bool finish() {
        ::close(stop_[1]);
        // Marked closed, so that the destructor does not call finish a second time.
        stop_[1] = -1;
        int status = 0;
        // True only for a child that the wait reaped, that exited normally and that exited with 0;
        // a rewrite that failed exits 1.
        return ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    int stop_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// An editor rewriting the file in place, cut short for a moment at each save, while sets and unsets
// run: each saves, or says another program may be writing the file (exit 3), or that it replaced the
// file after the save (a removal told as such); never that the file cannot be read, nor that the
// save failed.
TEST(SettingsProgram, SetsDuringAnEditorsSavesAreToldToBeTriedAgain) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // The file is 5 bytes longer than the cut: its last 5 bytes are "rue}" and the line feed.
    const std::string whole = "{\"jv.emoji.skinTone\": \"ë😀\", \"jv.completionMaxWords\": 4, \"jv.enabled\": true}\n";
    writeFile(file, whole);
    Rewriter editor([&] {
        // No O_CREAT: a rewrite fails if the file is ever missing when the editor opens it, so
        // finish() below also checks that the program never left the path empty.
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return false;
        // Cut inside "true", then whole.
        bool written = ::write(fd, whole.data(), whole.size() - 5) == static_cast<ssize_t>(whole.size() - 5);
        ::usleep(2000);
        written = written && ::write(fd, whole.data() + whole.size() - 5, 5) == 5;
        ::close(fd);
        ::usleep(500);
        return written;
    });
    ASSERT_TRUE(editor.started());
    // Found cut short, or still changing after the pauses a save waits.
    const std::string tryAgain = ": try again; nothing was changed\n";
    // Even-numbered runs set jv.completionMaxWords and odd-numbered runs unset it, 30 runs in all.
    for (int change = 0; change < 30; ++change) {
        const bool removal = change % 2 == 1;
        const ProgramRun result =
            run(removal ? std::vector<std::string>{"--settings", file.string(), "unset", "jv.completionMaxWords"}
                        : std::vector<std::string>{"--settings", file.string(), "set", "jv.completionMaxWords", "3"});
        // Exit 3 must carry the try-again advice. Exit 1 must say that the change was made and
        // then replaced by another program. Any other code must be 0: exit 4, or a file that
        // cannot be read, fails the test.
        if (result.exitCode == 3) {
            EXPECT_NE(result.err.find(tryAgain), std::string::npos) << result.err;
        } else if (result.exitCode == 1) {
            EXPECT_NE(result.err.find(std::string(removal ? "jv.completionMaxWords was removed from "
                                                          : "jv.completionMaxWords was saved to ") +
                                      file.string() + ", then another program replaced the file"),
                      std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
    }
    EXPECT_TRUE(editor.finish());
}

// A read-only settings file is its user's choice for the file, not for its lock: every set saves it,
// the user's and root's alike, and a lock an earlier save left read-only still serves.
TEST(SettingsProgram, AReadOnlyFileStaysSavable) {
    // The folder has to be reachable by the user the program runs as, who may not be the test's
    // user; with no such folder the test is skipped.
    const ScratchFolder scratch("jorvalen-shared", testing::folderAnotherUserMayReach());
    if (!scratch.made()) GTEST_SKIP() << "no folder the other user may reach";
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path folder = scratch / "ëmoji 😀";
    fs::create_directory(folder);
    const fs::path file = folder / "settings.json";
    const fs::path lock = folder / "settings.json.lock";
    writeFile(file, "{\"jv.emoji.skinTone\": \"ë\", \"jv.userPrompt\": \"Shkruaj 😀\"}\n");
    // The file is read-only for everyone, including its owner.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // When the tests run as root, the folder and file are given to another owner, while root's own
    // step still runs as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    // The words field is the value given to jv.completionMaxWords. Every value lies from 3 to 5,
    // so each one is accepted.
    struct Step {
        const char* what;
        bool asRoot;
        std::string words;
        bool lockLeftReadOnly;
    };
    const Step steps[] = {
        {"the user's set", false, "3", false},
        {"the user's next set", false, "4", false},
        {"root's set", true, "5", false},
        {"the user's set after root's", false, "3", false},
        {"a lock left read-only", false, "4", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The last step finds the lock that earlier saves left and makes it read-only before the
        // set runs.
        if (step.lockLeftReadOnly) {
            ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
        }
        const std::vector<std::string> words{"--settings", file.string(), "set", "jv.completionMaxWords", step.words};
        const std::optional<ProgramRun> result = step.asRoot ? run(words) : runAsAUser(words);
        if (!result) GTEST_SKIP() << "cannot run the program as another user here";
        EXPECT_EQ(result->exitCode, 0) << result->err;
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The save keeps the file read-only at 0444; it is not widened to make the write possible.
        EXPECT_EQ(info.st_mode & 07777, 0444u);
        if (!step.lockLeftReadOnly) {
            // A lock made by a save is 0644. In the read-only lock step it is not checked, since
            // the test made it 0444 itself.
            ASSERT_EQ(::stat(lock.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
        // Read straight through FileSettingsStore, the value is the one just set, and the
        // untouched prompt is still there.
        EXPECT_EQ(FileSettingsStore(file).integer("jv.completionMaxWords"), std::stoll(step.words));
        EXPECT_EQ(FileSettingsStore(file).text("jv.userPrompt"), u"Shkruaj 😀"_t);
    }
}

// A program started while another keeps rewriting the file (truncating it, then writing a little)
// never prints the defaults as the user's settings: it prints them once the file is whole, or says
// the file is being written.
TEST(SettingsProgram, AFileBeingRewrittenIsNeverTakenForDefaults) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // This text is longer than 40 bytes, so no rewrite below ever writes it whole.
    const std::string whole = "{\"jv.trainingRetentionDays\": 7, \"jv.emoji.skinTone\": \"ë😀\"}\n";
    // Caught truncated, as the program may first find it.
    writeFile(file, "");
    // Rewrites the file, never whole, until the program below has ended.
    size_t length = 0;
    Rewriter editor([&] {
        // The length cycles 1, 2, …, 40, then 1 again, so the file holds only a prefix of the text
        // or nothing at all.
        length = length % 40 + 1;
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return false;
        const bool written = ::write(fd, whole.data(), length) == static_cast<ssize_t>(length);
        ::close(fd);
        return written;
    });
    ASSERT_TRUE(editor.started());
    // Exit 3 with nothing on standard output shows that the defaults, such as a retention of 90,
    // were never printed as if they were the user's settings.
    const ProgramRun got = run({"--settings", file.string(), "get", "jv.trainingRetentionDays"});
    EXPECT_TRUE(editor.finish());
    EXPECT_EQ(got.exitCode, 3) << got.out;
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find(": try again; nothing was read from it\n"), std::string::npos) << got.err;
}

TEST(SettingsProgram, AFileTheUserMayNotReadIsNamed) {
    // The program runs as another user, who may enter this folder wherever TMPDIR is.
    const ScratchFolder folder("jorvalen-shared", testing::folderAnotherUserMayReach());
    if (!folder.made()) GTEST_SKIP() << "no folder the user the program runs as may enter";
    // The scratch folder is opened to everyone, so the other user may enter it and reach the file.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path file = folder / "settings.json";
    const std::string text = R"({"jv.enabled": false})";
    writeFile(file, text);
    // The file is closed to everyone, its owner included, so the case also holds when the program
    // runs as the file's owner.
    fs::permissions(file, fs::perms::none);
    const std::string denied = file.string() + ": cannot read it: Permission denied";
    struct Case {
        std::vector<std::string> command;
        std::string out;
        std::string err;
    };
    // A file that cannot be read is not taken for an empty one. get refuses in two lines, set
    // refuses in one line that quotes the reason, and check names the reason on standard output.
    // All three exit 3.
    const Case cases[] = {
        {{"get", "jv.enabled"},
         "",
         "jorvalen-settings: " + denied + "\njorvalen-settings: " + file.string() +
             " cannot be read as settings; nothing was read from it (check shows every fault)\n"},
        {{"set", "jv.enabled", "true"},
         "",
         "jorvalen-settings: cannot save " + file.string() + ": it cannot be read as settings (" + denied +
             "); nothing was changed. Mend it (check shows every fault), or remove it to start anew\n"},
        {{"check"}, file.string() + ": error: cannot read it: Permission denied\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        std::vector<std::string> arguments{"--settings", file.string()};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const std::optional<ProgramRun> result = runAsAUser(arguments);
        if (!result) GTEST_SKIP() << "run as root, and no setpriv to run the program as another user";
        EXPECT_EQ(result->exitCode, 3);
        EXPECT_EQ(result->out, c.out);
        EXPECT_EQ(result->err, c.err);
    }
    // The owner's access is given back only to confirm that the text is untouched.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(file), text);
}

// A save that fails says why on standard error; a bare relative name is saved where it is run.
TEST(SettingsProgram, AFailedSaveSaysWhy) {
    // The program runs as another user, who may enter this folder wherever TMPDIR is.
    const ScratchFolder folder("jorvalen-shared", testing::folderAnotherUserMayReach());
    if (!folder.made()) GTEST_SKIP() << "no folder the user the program runs as may enter";
    fs::permissions(folder.path(), fs::perms::all);
    {
        SCOPED_TRACE("over the size limit");
        const fs::path file = folder / "large.json";
        // The limit on a file's size is taken from FileSettingsStore, so the test follows its
        // value.
        const size_t limit = static_cast<size_t>(FileSettingsStore::kMaxFileBytes);
        const std::string head = "{\"jv.notes\":\"";
        // The file is made exactly limit bytes long: 13 bytes of head, then limit − 16 letters,
        // then 3 closing bytes, a quote, a brace and a line feed.
        writeFile(file, head + std::string(limit - head.size() - 3, 'e') + "\"}\n");
        const ProgramRun result =
            run({"--settings", file.string(), "set", "jv.userPrompt", "Shkruaj shkurt 🙂"});
        EXPECT_EQ(result.exitCode, 4);
        // The warning for the unknown key comes first, then the refusal. Refused, the file keeps
        // its size of exactly limit bytes.
        EXPECT_EQ(result.err,
                  "jorvalen-settings: " + file.string() +
                      ":1:2: warning: \"jv.notes\": unknown key; it "
                      "is kept, but nothing reads it\njorvalen-settings: cannot save " +
                      file.string() + ": the change of jv.userPrompt is refused: the file would grow past " +
                      std::to_string(limit) + " bytes, the most a read accepts; nothing was changed\n");
        EXPECT_EQ(fs::file_size(file), limit);
    }
    {
        SCOPED_TRACE("a bare relative name");
        // sh gets the folder as $0 and the program as $1, changes into the folder, then runs the
        // program with a bare relative name. This run is as the test's own user.
        testing::HelperProcess program(
            "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" --settings 'rel ë.json' set jv.enabled false",
                        folder.path().string(), programPath});
        const std::string out = program.receiveAll();
        EXPECT_EQ(program.wait(), 0) << program.errorText();
        EXPECT_EQ(out, "jv.enabled = false (default: true)\n");
        // The new file is written with two-space indentation and a final line feed.
        EXPECT_EQ(readFile(folder / "rel ë.json"), "{\n  \"jv.enabled\": false\n}\n");
    }
    {
        SCOPED_TRACE("a folder the user may not write");
        fs::create_directories(folder / "read-only");
        // Not writable by its owner either, so the case holds for a user who is not root as well.
        fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
        const fs::path file = folder / "read-only" / "settings.json";
        const std::optional<ProgramRun> result =
            runAsAUser({"--settings", file.string(), "set", "jv.enabled", "false"});
        if (!result) GTEST_SKIP() << "run as root, and no setpriv to run the program as another user";
        EXPECT_EQ(result->exitCode, 4);
        // The save fails at the lock, before the settings file is touched, so the file is never
        // created.
        EXPECT_EQ(result->err, "jorvalen-settings: cannot save " + file.string() + ": cannot lock " +
                                   file.string() + ".lock: Permission denied; nothing was changed\n");
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(SettingsProgram, ListShowsEveryKeyOnceAndWhatDiffers) {
    ScratchFolder folder;
    const std::string file = (folder / "settings.json").string();
    // A stored 9 lies above the 3 to 5 range and is listed as 5.
    writeFile(file, "{\"jv.completionMaxWords\": 9, \"jv.emoji.skinTone\": \"dark\"}");
    const ProgramRun result = run({"--settings", file, "list"});
    EXPECT_EQ(result.exitCode, 0);
    size_t lines = 0;
    for (char c : result.out) lines += c == '\n';
    // Every line ends with a line feed, so counting line feeds counts the lines list prints.
    EXPECT_EQ(lines, 54u);
    EXPECT_NE(result.out.find("jv.completionMaxWords = 5 (default: 4)\n"), std::string::npos);
    EXPECT_NE(result.out.find("jv.emoji.skinTone = \"dark\" (default: \"neutral\")\n"), std::string::npos);
    EXPECT_NE(result.out.find("jv.enabled = true (default)\n"), std::string::npos);
}

TEST(SettingsProgram, HelpAndBadCommandLines) {
    // Both spellings of help exit 0 and print the same parts: every command, both options, an
    // example time and the exit codes.
    for (const std::string help : {"--help", "-h"}) {
        const ProgramRun result = run({help});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* part : {"path", "list", "get KEY", "set KEY VALUE", "unset KEY", "check",
                                 "--settings FILE", "--stdin", "2026-12-16T08:00:00Z", "Exit codes:\n"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        // A terminal's 80 columns, counted in characters.
        for (size_t start = 0, end = 0; start < result.out.size(); start = end + 1) {
            end = result.out.find('\n', start);
            if (end == std::string::npos) end = result.out.size();
            const std::string line = result.out.substr(start, end - start);
            EXPECT_LE(text::graphemeCount(text::fromUtf8(line)), 80) << line;
        }
    }
    // A command line with nothing to do is refused with 2, and the usage follows the reason.
    const ProgramRun none = run({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err.rfind("jorvalen-settings: no command given\nusage: ", 0), 0u) << none.err;
    // --settings with no file after it is refused, and so is an empty file name.
    EXPECT_EQ(run({"--settings"}).exitCode, 2);
    EXPECT_EQ(run({"--settings", "", "path"}).exitCode, 2);
}

}  // namespace
}  // namespace jorvalen
