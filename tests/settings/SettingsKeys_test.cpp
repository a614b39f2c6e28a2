// The settings keys as a person meets them: what a hand-edited file gets told, what typed values
// read as, and what is shown.
#include "settings/SettingsKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "support/DamagedFile.h"
#include "support/ScratchFolder.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Severity = SettingsKeys::Finding::Severity;
using testing::kNulDamage;

// Renders each finding on one line: the severity word, "line:column" only when line is above 0,
// "[file]" for a finding about the whole file, then the message. For example: "error 2:22 [file] a
// comma before the closing brace; remove it".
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
    // The key count is fixed, so adding or dropping a key must update this test.
    ASSERT_EQ(SettingsKeys::all().size(), 54u);
    std::set<std::string_view> names;
    for (const auto& key : SettingsKeys::all()) {
        EXPECT_EQ(key.name.rfind("jv.", 0), 0u) << key.name;
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        // Comparing addresses shows that find returns a pointer into all() itself, not a copy.
        EXPECT_EQ(SettingsKeys::find(key.name), &key);
    }
    // Lookup is case-sensitive and needs the full "jv." name.
    EXPECT_EQ(SettingsKeys::find("jv.Enabled"), nullptr);
    EXPECT_EQ(SettingsKeys::find("enabled"), nullptr);
    // Defaults are shown as JSON: texts in quotes, none as null, a real with its decimal point,
    // and bindings as the JSON object of their code and modifiers.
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

// A hand-edited file: its JSON faults in a person's words with line and column (characters, not
// bytes) where the fault stands, keys written twice, values that do not read as themselves with
// their key, place and what is expected, unknown keys as warnings.
TEST(SettingsKeys, CheckTellsWhatAndWhere) {
    struct Case {
        const char* what;
        std::string file;
        std::string expected;
    };
    // Columns in these expectations count characters. In "  \"jv.enabled\": false," the two spaces
    // take columns 1–2, the quoted key 3–14, the colon 15, the space 16 and false 17–21, so the
    // comma is column 22.
    const Case cases[] = {
        {"sound, every script",
         "{\n  \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsirat, Пиши, 简短 🙂\",\n"
         "  \"jv.enabled\": false\n}\n",
         ""},
        {"empty object", "{}", ""},
        {"a trailing comma, placed where it is", "{\n  \"jv.enabled\": false,\n}\n",
         "error 2:22 [file] a comma before the closing brace; remove it\n"},
        {"a trailing comma in an array", "{\"jv.x\": [1,\n]}",
         "error 1:12 [file] a comma before the closing bracket; remove it\n"},
        {"a comment", "{\n  // suggestions off\n  \"jv.enabled\": false\n}\n",
         "error 2:3 [file] a comment; JSON has no comments, so remove it\n"},
        {"a block comment after the object", "{} /* done */",
         "error 1:4 [file] a comment; JSON has no comments, so remove it\n"},
        {"column counts characters", "{\"jv.userPrompt\": \"ëëë\" \"x\"}",
         "error 1:25 [file] a comma is missing before this key\n"},
        {"invalid UTF-8", "{\n\"jv.userPrompt\": \"caf\xe9\"}",
         "error 2:22 [file] bytes that are not UTF-8 inside a text; save the file as UTF-8\n"},
        {"a number too large for a double", "{\n  \"jv.personalizeStrength\": 1e400\n}",
         "error 2:29 [file] the number 1e400 is too large; a number holds at most about 1.8e308\n"},
        {"a whole number too large for a double",
         "{\"jv.trainingRetentionDays\": 1" + std::string(400, '0') + "}",
         "error 1:30 [file] the number 1" + std::string(39, '0') +
             "... is too large; a number holds at most about 1.8e308\n"},
        {"a tiny number is zero", R"({"jv.personalizeStrength": 1e-400})", ""},
        {"a number with a leading zero", R"({"jv.completionMaxWords": 04})",
         "error 1:27 [file] a number with a leading zero; JSON writes 12, not 012\n"},
        {"a text not closed on its line", "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"ë\n}\n",
         "error 3:20 [file] a text not closed on its line; a line break inside a text is written \\n\n"},
        {"a capitalised literal", R"({"jv.enabled": False})",
         "error 1:16 [file] \"False\" is written true, false or null, in lowercase\n"},
        {"single quotes", "{'jv.enabled': false}",
         "error 1:2 [file] a key is written in double quotes (\"), not single quotes\n"},
        {"a missing colon", R"({"jv.enabled" false})",
         "error 1:15 [file] a colon (:) is missing after the key\n"},
        {"typographic quotes", "{\"jv.userPrompt\": “Përshëndetje”}",
         "error 1:19 [file] unexpected “ (U+201C); JSON punctuation is plain ASCII, texts stand in straight "
         "double quotes\n"},
        {"half a surrogate pair", R"({"jv.userPrompt": "\ud83d"})",
         "error 1:20 [file] \\ud83d is the first half of a surrogate pair, and its second half (\\udc00 to "
         "\\udfff) does not follow\n"},
        {"a whole pair", R"({"jv.userPrompt": "\ud83d\ude00 \u00eb"})", ""},
        {"a byte-order mark", "\xEF\xBB\xBF{\"jv.enabled\": false}", ""},
        {"a byte-order mark takes no column", "\xEF\xBB\xBF{\"jv.enabled\": true,}",
         "error 1:20 [file] a comma before the closing brace; remove it\n"},
        {"a byte-order mark, then a comment", "\xEF\xBB\xBF// ë\n{}",
         "error 1:1 [file] a comment; JSON has no comments, so remove it\n"},
        {"a byte-order mark, then a wrong value", "\xEF\xBB\xBF{\"jv.enabled\": \"no\"}",
         "error 1:16 \"jv.enabled\": \"no\" is a text; expected true or false\n"},
        {"a file of NULs, as a crash leaves it", std::string(4096, '\0'), "error 1:1 [file] " + kNulDamage + "\n"},
        {"a NUL and more after the object", std::string("{\"jv.enabled\": true}\0garbage", 28),
         "error 1:21 [file] " + kNulDamage + "\n"},
        {"a NUL on a later line", std::string("{\n  \"jv.userPrompt\": \"ë 😀\"\n}\n\0\0", 35),
         "error 4:1 [file] " + kNulDamage + "\n"},
        {"NULs inside a text, as a save cut by a crash leaves", std::string("{\"jv.userPrompt\": \"ab\0\0\0", 24),
         "error 1:22 [file] " + kNulDamage + "\n"},
        {"NULs inside a key", std::string("{\"jv.ena\0\0\0", 11), "error 1:9 [file] " + kNulDamage + "\n"},
        {"a NUL after a cut literal", std::string("{\"jv.enabled\": t\0", 17),
         "error 1:17 [file] " + kNulDamage + "\n"},
        {"empty file", "", "error 1:1 [file] the text is empty; it holds no JSON value\n"},
        {"cut short", "{\"jv.enabled\": false",
         "error 1:21 [file] the text ends before the object is closed with \"}\"\n"},
        {"an array", "[1]",
         "error 1:1 [file] the file holds a JSON array, not an object of settings such as {\"jv.enabled\": "
         "true}\n"},
        {"nested too deep", "{\"jv.x\": " + std::string(65, '[') + std::string(65, ']') + "}",
         "error 1:73 [file] nested deeper than 64 levels\n"},
        {"nested as deep as allowed", "{\"jv.x\": " + std::string(63, '[') + std::string(63, ']') + "}",
         "warning 1:2 \"jv.x\": unknown key; it is kept, but nothing reads it\n"},
        {"a key written twice",
         "{\n  \"jv.enabled\": false,\n  \"jv.userPrompt\": \"Ë 😀\",\n  \"jv.enabled\": true\n}",
         "error 4:3 \"jv.enabled\" is written twice (first at line 2, column 3); only the last one counts, "
         "and a "
         "save keeps only it\n"},
        {"a wrong value written before its repeat", R"({"jv.enabled": "no", "jv.enabled": true})",
         "error 1:22 \"jv.enabled\" is written twice (first at line 1, column 2); only the last one counts, "
         "and a "
         "save keeps only it\n"},
        // Read as none, as "auto" and null are.
        {"an empty language", "{\n  \"jv.completionLanguage\": \"\"\n}", ""},
        {"an Albanian language", R"({"jv.completionLanguage": "sq"})", ""},
        {"a text for a boolean", R"({"jv.enabled": "false"})",
         "error 1:16 \"jv.enabled\": \"false\" is a text; expected true or false\n"},
        {"an unknown key", R"({"jv.enabeld": false})",
         "warning 1:2 \"jv.enabeld\": unknown key; it is kept, but nothing reads it\n"},
        {"1 for a real, 30.0 and 3e1 for integers",
         R"({"jv.personalizeStrength": 1, "jv.trainingRetentionDays": 30.0, "jv.completionMaxWords": 3e0})",
         ""},
        {"a fraction for an integer", R"({"jv.trainingRetentionDays": 30.5})",
         "error 1:30 \"jv.trainingRetentionDays\": 30.5 is not a whole number of 64 bits; expected a whole "
         "number\n"},
        {"beyond 64 bits", R"({"jv.trainingRetentionDays": 1e19})",
         "error 1:30 \"jv.trainingRetentionDays\": 1e+19 is not a whole number of 64 bits; expected a whole "
         "number\n"},
        {"word limit 2", R"({"jv.completionMaxWords": 2})",
         "error 1:27 \"jv.completionMaxWords\": 2 is out of range; expected a whole number from 3 to 5\n"},
        {"word limit 3 and 5", R"({"jv.completionMaxWords": 5, "jv.trainingRetentionDays": -3})", ""},
        {"word limit 6.0", R"({"jv.completionMaxWords": 6.0})",
         "error 1:27 \"jv.completionMaxWords\": 6 is out of range; expected a whole number from 3 to 5\n"},
        {"a length that names nothing", R"({"jv.completionLength": "Long"})",
         "error 1:25 \"jv.completionLength\": \"Long\" names nothing; expected one of \"short\", \"medium\", "
         "\"long\"\n"},
        {"a date as plain text", R"({"jv.pausedUntil": "2026-12-16T08:00:00Z"})",
         "error 1:20 \"jv.pausedUntil\": \"2026-12-16T08:00:00Z\" is a text; expected a date, {\"date\": "
         "\"2026-12-16T08:00:00.000000000Z\"} in the file\n"},
        {"a date", R"({"jv.pausedUntil": {"date": "2026-12-16T08:00:00.000000000Z"}})", ""},
        {"a binding that is no binding",
         R"({"jv.bind.acceptWord": {"bytes": "{\"keyCode\":-1,\"modifiers\":0}"}})",
         "error 1:24 \"jv.bind.acceptWord\": {\"bytes\":\"{\\\"keyCode\\\":-1,\\\"modifiers\\\":0}\"} is no "
         "key "
         "binding (keyCode is not an integer "
         "that fits 16 unsigned bits); expected a key binding, {\"bytes\": "
         "\"{\\\"keyCode\\\":48,\\\"modifiers\\\":0}\"} in the file\n"},
        {"a value of no known form", R"({"jv.enabled": [false]})",
         "error 1:16 \"jv.enabled\": a value of no form the settings file knows; expected true or false\n"},
        {"null", R"({"jv.userPrompt": null})",
         "error 1:19 \"jv.userPrompt\": a value of no form the settings file knows; expected a text\n"},
    };
    // Each case checks both the rendered findings and soundness. A file is sound exactly when its
    // expected text does not start with "error", so warnings alone leave it sound.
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
    // A refused case also names the exact reason. An accepted value must encode as its expected
    // value, and that encoding decides its kind: "5.0" for the word limit stays the real 5.0,
    // "3e1" becomes 30.0, and "1" for a real key stays the integer 1.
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
        {"jv.completionMaxWords", "4 5", std::nullopt,
         "cannot read \"4 5\"; expected a whole number from 3 to 5"},
        {"jv.completionMaxWords", "4,", std::nullopt, "cannot read \"4,\"; expected a whole number from 3 to 5"},
        {"jv.personalizeStrength", "[1]", std::nullopt, "cannot read \"[1]\"; expected a number"},
        {"jv.trainingRetentionDays", "3e1", 30.0},
        {"jv.trainingRetentionDays", "-7", std::int64_t{-7}},
        {"jv.trainingRetentionDays", "30.5", std::nullopt,
         "30.5 is not a whole number of 64 bits; expected a whole number"},
        {"jv.trainingRetentionDays", "9223372036854775808", std::nullopt,
         "9.223372036854776e+18 is not a whole number of 64 bits; expected a whole number"},
        {"jv.personalizeStrength", "1", std::int64_t{1}},
        {"jv.personalizeStrength", "0.25", 0.25},
        {"jv.personalizeStrength", "nan", std::numeric_limits<double>::quiet_NaN()},
        {"jv.personalizeStrength", "-inf", -std::numeric_limits<double>::infinity()},
        {"jv.personalizeStrength", "NaN", std::nullopt, "cannot read \"NaN\"; expected a number"},
        {"jv.personalizeStrength", "1e400", std::nullopt,
         "the number 1e400 is too large; a number holds at most about 1.8e308; expected a number"},
        {"jv.personalizeStrength", "1e-400", 0.0},
        {"jv.trainingRetentionDays", "-1e309", std::nullopt,
         "the number -1e309 is too large; a number holds at most about 1.8e308; expected a whole number"},
        {"jv.userPrompt", "Shkruaj shkurt, 🙂", Text(u"Shkruaj shkurt, 🙂")},
        {"jv.userPrompt", "", Text()},
        {"jv.userPrompt", "Shkruaj shkurt, e\u0308", Text(u"Shkruaj shkurt, e\u0308")},
        {"jv.userPrompt", "caf\xe9", std::nullopt, "the text is not valid UTF-8"},
        {"jv.completionLength", "long", Text(u"long")},
        {"jv.completionLanguage", "", Text()},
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
            // On failure the error text is printed, to show why parsing refused.
            ASSERT_TRUE(std::holds_alternative<SettingsValue>(parsed)) << std::get<std::string>(parsed);
            // NaN equals nothing, itself included: compared as the file spells it.
            EXPECT_EQ(SettingsFileFormat::encodeValue(std::get<SettingsValue>(parsed)),
                      SettingsFileFormat::encodeValue(*c.value));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.why);
        }
    }
}

// What `get` prints is what `set` takes: a value of every kind, printed plain, typed back, reads as
// itself and prints the same. None prints as nothing, and nothing typed means none.
TEST(SettingsKeys, PlainValuesTypedBackReadAsThemselves) {
    using std::chrono::hours;
    const SettingsDate later =
        SettingsDate(std::chrono::sys_days(std::chrono::year(2200) / 1 / 1)) + hours(8);
    struct Case {
        const char* key;
        std::optional<SettingsValue> stored;  // none: nothing stored
        std::string plain;
    };
    const Case cases[] = {
        {"jv.enabled", false, "false"},
        {"jv.completionMaxWords", std::int64_t{3}, "3"},
        {"jv.trainingRetentionDays", std::int64_t{-3}, "-3"},
        {"jv.personalizeStrength", 0.25, "0.25"},
        {"jv.personalizeStrength", std::numeric_limits<double>::infinity(), "inf"},
        {"jv.personalizeStrength", std::numeric_limits<double>::quiet_NaN(), "nan"},
        {"jv.userPrompt", Text(u"Shkruaj shkurt për ëmbëlsirat"), "Shkruaj shkurt për ëmbëlsirat"},
        {"jv.userPrompt", Text(u"😀👍🏽 🇦🇱"), "😀👍🏽 🇦🇱"},
        {"jv.userPrompt", Text(u"\"Be brief.\" Пиши кратко,\n简短"), "\"Be brief.\" Пиши кратко,\n简短"},
        {"jv.userPrompt", Text(u"Shkruaj e\u0308"), "Shkruaj e\u0308"},
        {"jv.userPrompt", Text(), ""},
        {"jv.completionLanguage", std::nullopt, ""},
        {"jv.completionLanguage", Text(u"sq"), "sq"},
        {"jv.completionLength", Text(u"long"), "long"},
        {"jv.pausedUntil", later, "2200-01-01T08:00:00.000000000Z"},
        {"jv.pausedUntil", std::nullopt, ""},
        {"jv.requestedAccessibilityIdentity", std::nullopt, ""},
        {"jv.bind.acceptFull", std::nullopt, R"({"keyCode":48,"modifiers":524288})"},
        {"jv.bind.toggleApp", SettingsBytes{R"({"keyCode":12,"modifiers":262144})"},
         R"({"keyCode":12,"modifiers":262144})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.plain);
        // A fresh store and settings per case, so no value carries over.
        auto store = std::make_shared<MemorySettingsStore>();
        const AppSettings settings(store);
        const SettingsKeys::Key& key = *SettingsKeys::find(c.key);
        // Setting none leaves the key unstored, so plain prints whatever stands in for none: an
        // empty line, or the default for the binding.
        store->set(c.key, c.stored);
        const std::string printed = SettingsKeys::plain(key, settings);
        EXPECT_EQ(printed, c.plain);
        const std::string shown = SettingsKeys::shown(key, settings);
        // Typed back.
        store->remove(c.key);
        // Either the printed text names none, which is allowed only for a case that stored
        // nothing, or it is parsed and stored as the value. Both plain and shown must then come
        // out exactly as before.
        if (SettingsKeys::namesNone(key, printed)) {
            EXPECT_FALSE(c.stored.has_value());
        } else {
            const auto parsed = SettingsKeys::parse(key, printed);
            ASSERT_TRUE(std::holds_alternative<SettingsValue>(parsed)) << std::get<std::string>(parsed);
            store->set(c.key, std::get<SettingsValue>(parsed));
        }
        EXPECT_EQ(SettingsKeys::plain(key, settings), printed);
        EXPECT_EQ(SettingsKeys::shown(key, settings), shown);
    }
    // namesNone depends on the key: an empty prompt is a value, and a lone space names no
    // language.
    EXPECT_FALSE(SettingsKeys::namesNone(*SettingsKeys::find("jv.userPrompt"), ""))
        << "an empty prompt is a prompt";
    EXPECT_FALSE(SettingsKeys::namesNone(*SettingsKeys::find("jv.completionLanguage"), " "));
}

// Shown values are those in effect: 1 under a real key is 1.0, a clamped word limit its clamp,
// and showing never removes an expired date.
TEST(SettingsKeys, ShownValuesAreTheOnesInEffect) {
    auto store = std::make_shared<MemorySettingsStore>();
    const AppSettings settings(store);
    // An integer under a real key, a whole real under an integer key, a word limit outside 3 to 5,
    // "auto" as language, a multi-line prompt, and a date a minute in the past.
    store->set("jv.personalizeStrength", std::int64_t{1});
    store->set("jv.trainingRetentionDays", 30.0);
    store->set("jv.completionMaxWords", std::int64_t{9});
    store->set("jv.completionLanguage", Text(u"auto"));
    store->set("jv.userPrompt", Text(u"Пиши кратко.\n简短"));
    const SettingsDate past = std::chrono::system_clock::now() - std::chrono::minutes(1);
    store->set("jv.accessoryHiddenUntil", past);
    // Shown as in effect: 1 as 1.0, 30.0 as 30, 9 clamped to the upper bound 5, "auto" as null,
    // the prompt as a JSON text with its line break escaped, and the expired date as null.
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
    // The expired date shows as null yet stays in the store, so showing is read-only.
    EXPECT_TRUE(store->date("jv.accessoryHiddenUntil").has_value()) << "showing writes nothing";
}

// A change saved and in effect, one not saved, and one saved and then replaced by another
// program's save (an editor writing its older copy) are three outcomes, not two; a replaced one
// says what was saved (a set or a removal) and what is in effect now.
TEST(SettingsKeys, AChangesOutcomeTellsASaveReplacedFromOneThatFailed) {
    using Outcome = SettingsKeys::ChangeOutcome;
    // The other program's copy, written before each change and, in some cases, again after it to
    // replace the save.
    const std::string older = R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "😀"})";
    struct Case {
        const char* what;
        std::optional<SettingsValue> value;  // none: an unset
        // Before the change is made; after it.
        std::function<void(FileSettingsStore&)> before;
        std::function<void(const std::filesystem::path&)> after;
        Outcome outcome;
        // What a replaced change says, FILE standing for the file's path.
        std::string notice;
    };
    const auto nothing = [](const std::filesystem::path&) {};
    const auto editorWritesItsCopy = [&](const std::filesystem::path& file) { testing::writeFile(file, older); };
    const Case cases[] = {
        {"saved", u"ж"_t, [](FileSettingsStore&) {}, nothing, Outcome::inEffect, ""},
        {"removed", std::nullopt, [](FileSettingsStore&) {}, nothing, Outcome::inEffect, ""},
        {"not saved", u"ж"_t,
         [](FileSettingsStore& store) { store.setBeforeRenameForTesting([](const auto&) { return false; }); },
         nothing, Outcome::notSaved, ""},
        {"saved, then replaced", u"ж"_t, [](FileSettingsStore&) {}, editorWritesItsCopy, Outcome::replaced,
         "jv.emoji.skinTone was saved to FILE, then another program replaced the file; jv.emoji.skinTone = \"ë\" "
         "(default: \"neutral\") now"},
        {"removed, then replaced", std::nullopt, [](FileSettingsStore&) {}, editorWritesItsCopy, Outcome::replaced,
         "jv.emoji.skinTone was removed from FILE, then another program replaced the file; jv.emoji.skinTone = \"ë\" "
         "(default: \"neutral\") now"},
        {"saved, then rewritten alike", u"ж"_t, [](FileSettingsStore&) {},
         [&](const std::filesystem::path& file) {
             testing::writeFile(file, R"({"jv.emoji.skinTone": "\u0436", "jv.userPrompt": "😀"})");
         },
         Outcome::inEffect, ""},
    };
    const SettingsKeys::Key& key = *SettingsKeys::find("jv.emoji.skinTone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder name with non-ASCII characters, so the path in the notice must come through
        // intact.
        testing::ScratchFolder folder("jorvalen-ëmoji 😀");
        const std::filesystem::path file = folder / "settings.json";
        testing::writeFile(file, older);
        // Each case builds its store over a file already holding the older copy.
        auto store = std::make_shared<FileSettingsStore>(file, std::chrono::nanoseconds(0));
        c.before(*store);
        store->set(key.name, c.value);
        c.after(file);
        EXPECT_EQ(SettingsKeys::outcomeOf(*store, key.name, c.value), c.outcome);
        // Only the replaced cases carry a notice to compare.
        if (c.notice.empty()) continue;
        std::string notice = c.notice;
        // The case text uses "FILE" in place of the scratch path, which differs on each run.
        notice.replace(notice.find("FILE"), 4, file.string());
        // The notice reports what this program saved or removed, then the value in effect from the
        // replacing copy, "ë", next to the key's default.
        EXPECT_EQ(SettingsKeys::replacedNotice(key, c.value, file.string(), AppSettings(store)), notice);
    }
}

}  // namespace
}  // namespace jorvalen
