// The settings keys as a person meets them: what a hand-edited file gets told, what typed values
// read as, and what is shown.
#include "settings/SettingsKeys.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Severity = SettingsKeys::Finding::Severity;

std::string described(const std::vector<SettingsKeys::Finding>& findings) {
    std::string out;
    for (const auto& finding : findings) {
        out += finding.severity == Severity::error ? "error" : "warning";
        if (finding.line > 0)
            out += " " + std::to_string(finding.line) + ":" + std::to_string(finding.column);
        out += finding.wholeFile ? " [file] " : " ";
        out += finding.message + "\n";
    }
    return out;
}

TEST(SettingsKeys, EveryKeyOnceWithItsDefault) {
    ASSERT_EQ(SettingsKeys::all().size(), 54u);
    std::set<std::string_view> names;
    for (const auto& key : SettingsKeys::all()) {
        EXPECT_EQ(key.name.rfind("jv.", 0), 0u) << key.name;
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        EXPECT_EQ(SettingsKeys::find(key.name), &key);
    }
    EXPECT_EQ(SettingsKeys::find("jv.Enabled"), nullptr);
    EXPECT_EQ(SettingsKeys::find("enabled"), nullptr);
    const std::pair<const char*, const char*> defaults[] = {
        {"jv.enabled", "true"},
        {"jv.onboarded", "false"},
        {"jv.completionMaxWords", "4"},
        {"jv.completionLength", "\"medium\""},
        {"jv.completionLanguage", "null"},
        {"jv.trainingRetentionDays", "90"},
        {"jv.personalizeStrength", "0.0"},
        {"jv.emoji.skinTone", "\"neutral\""},
        {"jv.overlay.displayFontName", "\"\""},
        {"jv.pausedUntil", "null"},
        {"jv.bind.acceptFull", R"({"keyCode":48,"modifiers":524288})"},
        {"jv.bind.toggleApp", R"({"keyCode":65535,"modifiers":0})"},
    };
    for (const auto& [name, shown] : defaults)
        EXPECT_EQ(SettingsKeys::shownDefault(*SettingsKeys::find(name)), shown) << name;
}

// A hand-edited file: its syntax errors with line and column (characters, not bytes), values that
// do not read as themselves with their key and what is expected, unknown keys as warnings.
TEST(SettingsKeys, CheckTellsWhatAndWhere) {
    struct Case {
        const char* what;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"sound, every script",
         "{\n  \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsirat, Пиши, 简短 🙂\",\n"
         "  \"jv.enabled\": false\n}\n",
         ""},
        {"empty object", "{}", ""},
        {"a trailing comma", "{\n  \"jv.enabled\": false,\n}\n",
         "error 3:1 [file] JSON error: syntax error while parsing object key - unexpected '}'; expected "
         "string "
         "literal; the whole file reads as unreadable\n"},
        {"column counts characters", "{\"jv.userPrompt\": \"ëëë\" \"x\"}",
         "error 1:27 [file] JSON error: syntax error while parsing object - unexpected string literal; "
         "expected '}'; "
         "the whole file reads as unreadable\n"},
        {"invalid UTF-8", "{\n\"jv.userPrompt\": \"caf\xe9\"}",
         "error 2:23 [file] JSON error: syntax error while parsing value - invalid string: ill-formed UTF-8 "
         "byte; "
         "last read: '\"caf\xe9\"'; the whole file reads as unreadable\n"},
        {"empty file", "",
         "error 1:1 [file] JSON error: syntax error while parsing value - unexpected end of input; expected "
         "'[', "
         "'{', or a literal; the whole file reads as unreadable\n"},
        {"an array", "[1]",
         "error 1:1 [file] the file holds a JSON array, not an object of settings; the whole file "
         "reads as unreadable\n"},
        {"nested too deep", "{\"jv.x\": " + std::string(65, '[') + std::string(65, ']') + "}",
         "error [file] nested deeper than 64 levels; the whole file reads as unreadable\n"},
        {"a text for a boolean", R"({"jv.enabled": "false"})",
         "error \"jv.enabled\": \"false\" is a text; expected true or false\n"},
        {"an unknown key", R"({"jv.enabeld": false})",
         "warning \"jv.enabeld\": unknown key; it is kept, but nothing reads it\n"},
        {"1 for a real, 30.0 and 3e1 for integers",
         R"({"jv.personalizeStrength": 1, "jv.trainingRetentionDays": 30.0, "jv.completionMaxWords": 3e0})",
         ""},
        {"a fraction for an integer", R"({"jv.trainingRetentionDays": 30.5})",
         "error \"jv.trainingRetentionDays\": 30.5 is not a whole number of 64 bits; expected a whole "
         "number\n"},
        {"beyond 64 bits", R"({"jv.trainingRetentionDays": 1e19})",
         "error \"jv.trainingRetentionDays\": 1e+19 is not a whole number of 64 bits; expected a whole "
         "number\n"},
        {"word limit 2", R"({"jv.completionMaxWords": 2})",
         "error \"jv.completionMaxWords\": 2 is out of range; expected a whole number from 3 to 5\n"},
        {"word limit 3 and 5", R"({"jv.completionMaxWords": 5, "jv.trainingRetentionDays": -3})", ""},
        {"word limit 6.0", R"({"jv.completionMaxWords": 6.0})",
         "error \"jv.completionMaxWords\": 6 is out of range; expected a whole number from 3 to 5\n"},
        {"a length that names nothing", R"({"jv.completionLength": "Long"})",
         "error \"jv.completionLength\": \"Long\" names nothing; expected one of \"short\", \"medium\", "
         "\"long\"\n"},
        {"a date as plain text", R"({"jv.pausedUntil": "2026-12-16T08:00:00Z"})",
         "error \"jv.pausedUntil\": \"2026-12-16T08:00:00Z\" is a text; expected a date, {\"date\": "
         "\"2026-12-16T08:00:00.000000000Z\"} in the file\n"},
        {"a date", R"({"jv.pausedUntil": {"date": "2026-12-16T08:00:00.000000000Z"}})", ""},
        {"a binding that is no binding",
         R"({"jv.bind.acceptWord": {"bytes": "{\"keyCode\":-1,\"modifiers\":0}"}})",
         "error \"jv.bind.acceptWord\": {\"bytes\":\"{\\\"keyCode\\\":-1,\\\"modifiers\\\":0}\"} is no key "
         "binding (keyCode is not an integer "
         "that fits 16 unsigned bits); expected a key binding, {\"bytes\": "
         "\"{\\\"keyCode\\\":48,\\\"modifiers\\\":0}\"} in the file\n"},
        {"a value of no known form", R"({"jv.enabled": [false]})",
         "error \"jv.enabled\": a value of no form the settings file knows; expected true or false\n"},
        {"null", R"({"jv.userPrompt": null})",
         "error \"jv.userPrompt\": a value of no form the settings file knows; expected a text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto findings = SettingsKeys::check(c.file);
        EXPECT_EQ(described(findings), c.expected);
        EXPECT_EQ(SettingsKeys::sound(findings), c.expected.rfind("error", 0) != 0);
    }
}

// What `set` reads from the command line: the value the file would hold, or why not.
TEST(SettingsKeys, TypedValuesReadAsTheFileWould) {
    struct Case {
        const char* key;
        const char* typed;
        std::optional<SettingsValue> value;  // none: refused
        const char* why = "";
    };
    const Case cases[] = {
        {"jv.enabled", "false", false},
        {"jv.enabled", "true", true},
        {"jv.enabled", "False", std::nullopt, "cannot read \"False\"; expected true or false"},
        {"jv.enabled", "0", std::nullopt, "cannot read \"0\"; expected true or false"},
        {"jv.completionMaxWords", "3", std::int64_t{3}},
        {"jv.completionMaxWords", "5.0", 5.0},
        {"jv.completionMaxWords", "2", std::nullopt,
         "2 is out of range; expected a whole number from 3 to 5"},
        {"jv.completionMaxWords", "6", std::nullopt,
         "6 is out of range; expected a whole number from 3 to 5"},
        {"jv.completionMaxWords", "four", std::nullopt,
         "cannot read \"four\"; expected a whole number from 3 to 5"},
        {"jv.trainingRetentionDays", "3e1", 30.0},
        {"jv.trainingRetentionDays", "-7", std::int64_t{-7}},
        {"jv.trainingRetentionDays", "30.5", std::nullopt,
         "30.5 is not a whole number of 64 bits; expected a whole number"},
        {"jv.trainingRetentionDays", "9223372036854775808", std::nullopt,
         "9.223372036854776e+18 is not a whole number of 64 bits; expected a whole number"},
        {"jv.personalizeStrength", "1", std::int64_t{1}},
        {"jv.personalizeStrength", "0.25", 0.25},
        {"jv.personalizeStrength", "nan", std::nullopt, "cannot read \"nan\"; expected a number"},
        {"jv.userPrompt", "Shkruaj shkurt, 🙂", Text(u"Shkruaj shkurt, 🙂")},
        {"jv.userPrompt", "", Text()},
        {"jv.userPrompt", "caf\xe9", std::nullopt, "the text is not valid UTF-8"},
        {"jv.completionLength", "long", Text(u"long")},
        {"jv.completionLength", "LONG", std::nullopt,
         "\"LONG\" names nothing; expected one of \"short\", \"medium\", \"long\""},
        {"jv.pausedUntil", "2026-12-16T08:00:00Z",
         SettingsDate(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(8))},
        {"jv.pausedUntil", "2026-12-16T08:00:00.5Z", std::nullopt,
         "cannot read \"2026-12-16T08:00:00.5Z\" as a date; expected UTC as 2026-12-16T08:00:00Z"},
        {"jv.pausedUntil", "tomorrow", std::nullopt,
         "cannot read \"tomorrow\" as a date; expected UTC as 2026-12-16T08:00:00Z"},
        {"jv.bind.toggleApp", R"({"modifiers":0,"keyCode":12})",
         SettingsBytes{R"({"keyCode":12,"modifiers":0})"}},
        {"jv.bind.toggleApp", R"({"keyCode":70000,"modifiers":0})", std::nullopt,
         "cannot read a key binding (keyCode is not an integer that fits 16 unsigned bits); expected "
         "{\"keyCode\":48,\"modifiers\":0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.typed);
        const auto parsed = SettingsKeys::parse(*SettingsKeys::find(c.key), c.typed);
        if (c.value) {
            ASSERT_TRUE(std::holds_alternative<SettingsValue>(parsed)) << std::get<std::string>(parsed);
            EXPECT_TRUE(std::get<SettingsValue>(parsed) == *c.value);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.why);
        }
    }
}

// Shown values are those in effect: 1 under a real key is 1.0, a clamped word limit its clamp,
// and showing never removes an expired date.
TEST(SettingsKeys, ShownValuesAreTheOnesInEffect) {
    auto store = std::make_shared<MemorySettingsStore>();
    const AppSettings settings(store);
    store->set("jv.personalizeStrength", std::int64_t{1});
    store->set("jv.trainingRetentionDays", 30.0);
    store->set("jv.completionMaxWords", std::int64_t{9});
    store->set("jv.completionLanguage", Text(u"auto"));
    store->set("jv.userPrompt", Text(u"Пиши кратко.\n简短"));
    const SettingsDate past = std::chrono::system_clock::now() - std::chrono::minutes(1);
    store->set("jv.accessoryHiddenUntil", past);
    const std::pair<const char*, const char*> rows[] = {
        {"jv.personalizeStrength", "1.0"},
        {"jv.trainingRetentionDays", "30"},
        {"jv.completionMaxWords", "5"},
        {"jv.completionLanguage", "null"},
        {"jv.userPrompt", "\"Пиши кратко.\\n简短\""},
        {"jv.accessoryHiddenUntil", "null"},
    };
    for (const auto& [name, shown] : rows)
        EXPECT_EQ(SettingsKeys::shown(*SettingsKeys::find(name), settings), shown) << name;
    EXPECT_TRUE(store->date("jv.accessoryHiddenUntil").has_value()) << "showing writes nothing";
}

}  // namespace
}  // namespace jorvalen
