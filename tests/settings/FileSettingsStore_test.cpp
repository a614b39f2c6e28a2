// The settings file: typed round trips, unreadable files left to their user and named, atomic saves,
// concurrent writers in threads and processes, another process's change seen at once, a symlinked
// file.
#include "settings/FileSettingsStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "platform/UserFolders.h"
#include "settings/SettingsFileFormat.h"
#include "support/HangGuard.h"
#include "support/ScratchFolder.h"
#include "support/TextPrinting.h"

// Stand-ins for the C library's renameat2 and fsetxattr, which the store calls: a test may make them
// refuse as some file systems do, or run a step right before an exchanging rename (given its count).
namespace settingsShim {
std::atomic<bool> refuseExchange{false};
std::atomic<bool> refuseAccessList{false};
std::function<void(int exchange)> beforeExchange;
int exchanges = 0;
}  // namespace settingsShim

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
    if ((flags & RENAME_EXCHANGE) != 0) {
        if (settingsShim::refuseExchange) {
            errno = EINVAL;
            return -1;
        }
        if (settingsShim::beforeExchange) settingsShim::beforeExchange(++settingsShim::exchanges);
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    if (settingsShim::refuseAccessList && std::string_view(name) == "system.posix_acl_access") {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;
using namespace std::chrono_literals;

const SettingsDate kDate =
    SettingsDate(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15).time_since_epoch()) + 1h + 18min +
    16s + 123456789ns;

// One value of every type, edge values included.
std::vector<std::pair<std::string, SettingsValue>> everyType() {
    return {
        {"jv.true", true},
        {"jv.false", false},
        {"jv.zero", std::int64_t{0}},
        {"jv.min", std::numeric_limits<std::int64_t>::min()},
        {"jv.max", std::numeric_limits<std::int64_t>::max()},
        {"jv.wholeDouble", 1.0},
        {"jv.double", -0.1},
        {"jv.hugeDouble", 1e300},
        {"jv.infinity", std::numeric_limits<double>::infinity()},
        {"jv.minusInfinity", -std::numeric_limits<double>::infinity()},
        {"jv.text", u"Përshëndetje \"world\"\n\t😀"_t},
        {"jv.emptyText", Text()},
        {"jv.numericText", u"42"_t},
        {"jv.bytes", SettingsBytes{R"({"keyCode":48,"modifiers":524288})"}},
        {"jv.binaryBytes", SettingsBytes{std::string("\x00\xff\xfe\x01", 4)}},
        {"jv.emptyBytes", SettingsBytes{}},
        {"jv.date", kDate},
        {"jv.epochDate", SettingsDate{}},
        {"jv.oldDate", SettingsDate{} - 86400s * 365 * 30 - 1ns},
    };
}

TEST(SettingsFileFormat, EveryTypeReadsBackWithItsType) {
    SettingsFileFormat::Values values;
    for (const auto& [key, value] : everyType()) values.emplace(key, value);
    const std::string file = SettingsFileFormat::encode(values, {});
    const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(file);
    ASSERT_TRUE(decoded.readable) << file;
    EXPECT_TRUE(decoded.unknown.empty());
    EXPECT_EQ(decoded.values, values) << file;
    // A not-a-number compares unequal to itself, so it is checked apart.
    const auto nan = SettingsFileFormat::decode(
        SettingsFileFormat::encode({{"jv.nan", std::numeric_limits<double>::quiet_NaN()}}, {}));
    ASSERT_EQ(nan.values.count("jv.nan"), 1u);
    EXPECT_TRUE(std::isnan(std::get<double>(nan.values.at("jv.nan"))));
}

TEST(SettingsFileFormat, IsReadableByAPerson) {
    const std::string file =
        SettingsFileFormat::encode({{"jv.enabled", true},
                                    {"jv.trainingRetentionDays", std::int64_t{90}},
                                    {"jv.emoji.skinTone", u"neutral"_t},
                                    {"jv.bind.acceptWord", SettingsBytes{R"({"keyCode":48,"modifiers":0})"}},
                                    {"jv.pausedUntil", kDate}},
                                   {});
    EXPECT_EQ(file,
              "{\n"
              "  \"jv.bind.acceptWord\": {\n"
              "    \"bytes\": \"{\\\"keyCode\\\":48,\\\"modifiers\\\":0}\"\n"
              "  },\n"
              "  \"jv.emoji.skinTone\": \"neutral\",\n"
              "  \"jv.enabled\": true,\n"
              "  \"jv.pausedUntil\": {\n"
              "    \"date\": \"2026-12-15T01:18:16.123456789Z\"\n"
              "  },\n"
              "  \"jv.trainingRetentionDays\": 90\n"
              "}\n");
}

TEST(SettingsFileFormat, TheCompactLayoutReadsBackAlike) {
    SettingsFileFormat::Values values;
    for (const auto& [key, value] : everyType()) values.emplace(key, value);
    const SettingsFileFormat::Unknown unknown{{"other.recent", "[1,[\"ë\",\"ж\"],{\"文\":\"😀\"}]"}};
    const std::string compact =
        SettingsFileFormat::encode(values, unknown, SettingsFileFormat::Layout::compact);
    const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(compact);
    ASSERT_TRUE(decoded.readable) << compact;
    EXPECT_EQ(decoded.values, values);
    EXPECT_EQ(decoded.unknown, unknown);
    EXPECT_LT(compact.size(), SettingsFileFormat::encode(values, unknown).size());
    EXPECT_EQ(
        SettingsFileFormat::encode({{"jv.emoji.skinTone", u"ë"_t}, {"jv.pausedUntil", kDate}}, {},
                                   SettingsFileFormat::Layout::compact),
        "{\"jv.emoji.skinTone\":\"ë\",\"jv.pausedUntil\":{\"date\":\"2026-12-15T01:18:16.123456789Z\"}}\n");
}

TEST(SettingsFileFormat, EntriesOfUnknownShapeAreKeptApart) {
    const std::string file = R"({
        "jv.ok": 3,
        "jv.array": [1, 2],
        "jv.null": null,
        "jv.object": {"a": 1},
        "jv.twoTags": {"date": "2026-12-15T01:18:16.123456789Z", "bytes": "x"},
        "jv.badDate": {"date": "2026-02-30T00:00:00.000000000Z"},
        "jv.shortDate": {"date": "2026-12-15"},
        "jv.badHex": {"hex": "0g"},
        "jv.oddHex": {"hex": "abc"},
        "jv.badDouble": {"double": "1.5"},
        "jv.tooBig": 9223372036854775808,
        "jv.hex": {"hex": "00FF"}
    })";
    const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(file);
    ASSERT_TRUE(decoded.readable);
    EXPECT_EQ(decoded.values,
              (SettingsFileFormat::Values{{"jv.ok", std::int64_t{3}},
                                          {"jv.hex", SettingsBytes{std::string("\x00\xff", 2)}}}));
    for (const char* key : {"jv.array", "jv.null", "jv.object", "jv.twoTags", "jv.badDate", "jv.shortDate",
                            "jv.badHex", "jv.oddHex", "jv.badDouble", "jv.tooBig"}) {
        EXPECT_EQ(decoded.unknown.count(key), 1u) << key;
    }
    // Written back, an unknown entry survives unless the key was given a value.
    const std::string again = SettingsFileFormat::encode({{"jv.null", true}}, decoded.unknown);
    const SettingsFileFormat::Decoded reread = SettingsFileFormat::decode(again);
    EXPECT_EQ(reread.unknown.size(), decoded.unknown.size() - 1);
    EXPECT_EQ(reread.values, (SettingsFileFormat::Values{{"jv.null", true}}));
}

TEST(SettingsFileFormat, DatesBeyondWhatADateHoldsAreClampedNeverWrapped) {
    const SettingsDate first = SettingsDate::min();
    const SettingsDate last = SettingsDate::max();
    struct Case {
        const char* text;
        SettingsDate expected;
    };
    const Case cases[] = {
        {"9999-12-31T23:59:59.999999999Z", last},       {"2263-01-01T00:00:00.000000000Z", last},
        {"2262-04-11T23:47:16.854775808Z", last},       {"2262-04-11T23:47:16.854775807Z", last},
        {"2262-04-11T23:47:16.854775806Z", last - 1ns}, {"1677-09-21T00:12:43.145224193Z", first + 1ns},
        {"1677-09-21T00:12:43.145224192Z", first},      {"1677-09-21T00:12:43.145224191Z", first},
        {"0001-01-01T00:00:00.000000000Z", first},      {"0000-01-01T00:00:00.000000000Z", first},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const SettingsFileFormat::Decoded decoded =
            SettingsFileFormat::decode(std::string(R"({"jv.pausedUntil": {"date": ")") + test.text + "\"}}");
        ASSERT_EQ(decoded.values.count("jv.pausedUntil"), 1u);
        EXPECT_TRUE(std::get<SettingsDate>(decoded.values.at("jv.pausedUntil")) == test.expected);
    }
    // The first and last instants are written as such and read back unchanged.
    const SettingsFileFormat::Values ends{{"jv.first", first}, {"jv.last", last}};
    const std::string file = SettingsFileFormat::encode(ends, {});
    EXPECT_NE(file.find("1677-09-21T00:12:43.145224192Z"), std::string::npos) << file;
    EXPECT_NE(file.find("2262-04-11T23:47:16.854775807Z"), std::string::npos) << file;
    EXPECT_EQ(SettingsFileFormat::decode(file).values, ends);
}

// A save changes the keys it sets and nothing else of a file a person wrote.
TEST(SettingsFileFormat, AnEditKeepsEverythingButTheKeysChanged) {
    using Changes = SettingsFileFormat::Changes;
    const std::string hand =
        "{\r\n    \"zz.other\": 2.50,\r\n    \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira 🙂\",\r\n"
        "    \"jv.trainingRetentionDays\": 1e2\r\n}";
    struct Case {
        const char* what;
        std::string file;
        Changes changes;
        std::string edited;
    };
    const Case cases[] = {
        {"a value changed in place, CRLF and a final line end",
         hand,
         {{"jv.userPrompt", u"Привет 😀"_t}},
         "{\r\n    \"zz.other\": 2.50,\r\n    \"jv.userPrompt\": \"Привет 😀\",\r\n"
         "    \"jv.trainingRetentionDays\": 1e2\r\n}\r\n"},
        {"a key added after the last, laid out as it",
         hand,
         {{"jv.enabled", false}},
         "{\r\n    \"zz.other\": 2.50,\r\n    \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira "
         "🙂\",\r\n"
         "    \"jv.trainingRetentionDays\": 1e2,\r\n    \"jv.enabled\": false\r\n}\r\n"},
        {"a key added where the first one shares the brace's line",
         "{\"jv.enabled\": true,\n \"jv.emoji.skinTone\": \"ë\"}",
         {{"jv.userPrompt", u"😀"_t}},
         "{\"jv.enabled\": true,\n \"jv.emoji.skinTone\": \"ë\",\n \"jv.userPrompt\": \"😀\"}\n"},
        {"the first removed",
         hand,
         {{"zz.other", std::nullopt}},
         "{\r\n    \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira 🙂\",\r\n"
         "    \"jv.trainingRetentionDays\": 1e2\r\n}\r\n"},
        {"the last removed",
         hand,
         {{"jv.trainingRetentionDays", std::nullopt}},
         "{\r\n    \"zz.other\": 2.50,\r\n    \"jv.userPrompt\": \"Shkruaj shkurt për ëmbëlsira "
         "🙂\"\r\n}\r\n"},
        {"every one removed",
         R"({"jv.enabled": true, "jv.emoji.skinTone": "ë"})",
         {{"jv.enabled", std::nullopt}, {"jv.emoji.skinTone", std::nullopt}},
         "{}\n"},
        {"a key into an empty object",
         "{}\n",
         {{"jv.emoji.skinTone", u"ë"_t}},
         "{\n  \"jv.emoji.skinTone\": \"ë\"\n}\n"},
        {"into a file of one key",
         "\xEF\xBB\xBF{\"jv.enabled\":true}",
         {{"jv.emoji.skinTone", u"😀"_t}},
         "\xEF\xBB\xBF{\"jv.enabled\":true,\"jv.emoji.skinTone\":\"😀\"}\n"},
        // One line, as written: a space after the comma where the colon has one, none where not.
        {"into a one-line file spaced after its colons",
         "{\"jv.emoji.skinTone\": \"ë\"}",
         {{"jv.userPrompt", u"😀"_t}},
         "{\"jv.emoji.skinTone\": \"ë\", \"jv.userPrompt\": \"😀\"}\n"},
        {"into a one-line file of two keys",
         "{\"jv.enabled\": true,  \"jv.emoji.skinTone\": \"ë\"}",
         {{"jv.userPrompt", u"😀"_t}},
         "{\"jv.enabled\": true,  \"jv.emoji.skinTone\": \"ë\",  \"jv.userPrompt\": \"😀\"}\n"},
        {"a key written twice keeps its last place",
         R"({"jv.enabled": true, "a": 1, "jv.enabled": false})",
         {{"jv.enabled", true}},
         "{\"a\": 1, \"jv.enabled\": true}\n"},
        {"nothing changed", "{\"b\": 1e2, \"a\": -0.0}  ", {}, "{\"b\": 1e2, \"a\": -0.0}  \n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const SettingsFileFormat::Decoded read = SettingsFileFormat::decode(test.file);
        ASSERT_TRUE(read.readable);
        const std::optional<std::string> edited =
            SettingsFileFormat::edit(test.file, read.members, test.changes);
        ASSERT_TRUE(edited.has_value());
        EXPECT_EQ(*edited, test.edited);
        EXPECT_TRUE(SettingsFileFormat::decode(*edited).readable);
    }
    EXPECT_EQ(SettingsFileFormat::edit("", {}, {{"jv.enabled", true}}), std::nullopt) << "no object to edit";
}

// A store file of one of the unreadable shapes.
struct UnreadableShape {
    const char* what;
    std::string bytes;
};

std::vector<UnreadableShape> unreadableShapes() {
    std::string garbage(10 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    return {
        {"a JSON array", R"(["jv.enabled", false])"},
        {"a number", "42"},
        {"a text", R"("jv.enabled")"},
        {"empty", ""},
        {"10 MB of garbage", garbage},
        {"non-UTF-8", "{\"jv.userPrompt\": \"caf\xe9\"}"},
        {"truncated", R"({"jv.enabled": false, "jv.userPrompt": "Wri)"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"a large valid object", "{\"jv.x\": \"" + std::string(5 << 20, 'a') + "\"}"},
    };
}

// A file that cannot be read is its user's to mend: it reads as empty, stays byte for byte, and no
// save replaces it; once mended, the change that waited is saved into it.
TEST(FileSettingsStore, UnreadableFilesReadAsEmptyAndAreLeftAsTheyAre) {
    for (const UnreadableShape& shape : unreadableShapes()) {
        SCOPED_TRACE(shape.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, shape.bytes);
        platform::CapturedSystemLog log;
        FileSettingsStore store(file);
        EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
        EXPECT_TRUE(store.readFault().has_value());
        EXPECT_FALSE(log.lines().empty());
        store.set("jv.enabled", false);
        EXPECT_EQ(store.pendingChanges(), 1u);
        ASSERT_TRUE(store.saveFault().has_value());
        // A file cut short is told as one another program may be writing.
        const bool cut = store.readFault() && store.readFault()->cut;
        EXPECT_NE(store.saveFault()->find(cut ? "another program may be writing it, so it is not replaced"
                                              : "cannot be read as settings, so it is not replaced"),
                  std::string::npos)
            << *store.saveFault();
        EXPECT_TRUE(readFile(file) == shape.bytes) << "left byte for byte";
        std::vector<fs::path> others;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path() != file) others.push_back(entry.path());
        EXPECT_EQ(others, std::vector<fs::path>{fs::path(file.string() + ".lock")}) << "nothing set aside";
        writeFile(file, R"({"jv.onboarded": true})");
        store.flush();
        EXPECT_EQ(store.pendingChanges(), 0u);
        EXPECT_EQ(store.saveFault(), std::nullopt);
        EXPECT_EQ(store.readFault(), std::nullopt);
        FileSettingsStore reopened(file);
        EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(false));
        EXPECT_EQ(reopened.value("jv.onboarded"), std::optional<SettingsValue>(true));
    }
}

// Why a file cannot be read, with its place; nothing for a sound file or one that is gone. Only a
// save makes the lock file: reading writes nothing in the folder.
TEST(FileSettingsStore, WhyAFileCannotBeReadIsToldWithItsPlace) {
    using Fault = SettingsFileFormat::Fault;
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, "{\n  \"jv.enabled\": false,\n}\n");
    platform::CapturedSystemLog log;
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    EXPECT_EQ(store.readFault(), (Fault{"a comma before the closing brace; remove it", 2, 22}));
    EXPECT_FALSE(fs::exists(file.string() + ".lock")) << "a read takes no lock";
    writeFile(file, R"({"jv.enabled": false})");
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    EXPECT_EQ(store.readFault(), std::nullopt) << "a sound file";
    fs::remove(file);
    EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
    EXPECT_EQ(store.readFault(), std::nullopt) << "a file gone";
    writeFile(file, "{\"jv.userPrompt\": \"Shkruaj shkurt, pa \xeb\"}");
    EXPECT_EQ(store.value("jv.userPrompt"), std::nullopt);
    EXPECT_EQ(store.readFault(),
              (Fault{"bytes that are not UTF-8 inside a text; save the file as UTF-8", 1, 39}));
    writeFile(file, R"({"jv.personalizeStrength": 1e400, "jv.enabled": false})");
    EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
    EXPECT_EQ(store.readFault(),
              (Fault{"the number 1e400 is too large; a number holds at most about 1.8e308", 1, 28}));
    EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

TEST(FileSettingsStore, AWrongShapedKeyReadsAbsentAndSurvivesASave) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.enabled": [false], "jv.completionMaxWords": 5})");
    FileSettingsStore store(file);
    EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
    EXPECT_EQ(store.integer("jv.completionMaxWords"), 5);
    store.set("jv.onboarded", true);
    EXPECT_EQ(readFile(file), R"({"jv.enabled": [false], "jv.completionMaxWords": 5, "jv.onboarded": true})"
                              "\n");
    store.set("jv.enabled", true);
    EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(true));
}

TEST(FileSettingsStore, EveryTypeSurvivesTheFile) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    {
        FileSettingsStore store(file);
        for (const auto& [key, value] : everyType()) store.set(key, value);
        store.remove("jv.zero");
    }
    FileSettingsStore reopened(file);
    for (const auto& [key, value] : everyType()) {
        SCOPED_TRACE(key);
        if (key == "jv.zero") {
            EXPECT_EQ(reopened.value(key), std::nullopt);
        } else {
            EXPECT_EQ(reopened.value(key), std::optional<SettingsValue>(value));
        }
    }
}

TEST(FileSettingsStore, FoldersAreCreatedUserOnlyAndTheFileIsPrivate) {
    ScratchFolder folder;
    const fs::path file = folder / "config" / "jorvalen" / "settings.json";
    FileSettingsStore store(file);
    EXPECT_FALSE(fs::exists(file.parent_path())) << "making the store writes nothing";
    store.set("jv.enabled", true);
    struct stat info {};
    for (const fs::path& made : {folder / "config", file.parent_path()}) {
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The only other file beside it is the lock: no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(FileSettingsStore, DefaultPathFollowsTheConfigFolder) {
    {
        platform::PinnedEnvironment config("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(FileSettingsStore::defaultPath(), fs::path("/tmp/cfg/jorvalen/settings.json"));
    }
    platform::PinnedEnvironment home("HOME", "/home/ana");
    for (const std::optional<std::string>& ignored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/cfg")}) {
        platform::PinnedEnvironment config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(FileSettingsStore::defaultPath(), fs::path("/home/ana/.config/jorvalen/settings.json"));
    }
}

TEST(FileSettingsStore, ACrashBeforeTheRenameLeavesTheOldFile) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    FileSettingsStore store(file);
    store.set("jv.enabled", true);
    const std::string before = readFile(file);
    fs::path temporary;
    store.setBeforeRenameForTesting([&](const fs::path& written) {
        temporary = written;
        return false;
    });
    store.set("jv.enabled", false);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(temporary.parent_path(), file.parent_path()) << "the temporary file is in the same folder";
    EXPECT_NE(readFile(temporary).find("\"jv.enabled\": false"), std::string::npos) << "and was complete";
    EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(true));
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false)) << "still seen in this process";
    EXPECT_EQ(store.pendingChanges(), 1u);
    // The next flush saves what the crash lost.
    store.setBeforeRenameForTesting({});
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(false));
    EXPECT_FALSE(fs::exists(temporary)) << "the crashed save's temporary file is cleared under the lock";
}

TEST(FileSettingsStore, SomethingElseInTheFilesPlaceIsNeverReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> stillThere;
        std::string why;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
         [](const fs::path& p) { return fs::is_directory(p / "inside"); },
         "it is a folder, not a settings file"},
        // A FIFO must neither hang the read nor be replaced by a save.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(p); },
         "it is no regular file (a pipe or a device), so it is neither read nor replaced"},
        // Unreadable for every user, root included.
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         [](const fs::path& p) { return fs::read_symlink(p) == p.filename(); },
         "cannot read it: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        c.make(file);
        platform::CapturedSystemLog log;
        FileSettingsStore store(file);
        EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
        store.set("jv.enabled", false);
        EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
        EXPECT_EQ(store.pendingChanges(), 1u);
        EXPECT_TRUE(c.stillThere(file));
        EXPECT_FALSE(log.lines().empty());
        EXPECT_EQ(store.readFault(), SettingsFileFormat::Fault{c.why});
        ASSERT_TRUE(store.saveFault().has_value());
        EXPECT_NE(store.saveFault()->find("(" + c.why + ")"), std::string::npos) << *store.saveFault();
    }
}

TEST(FileSettingsStore, AnotherStoresSaveIsSeenAtOnce) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // A save of this process is seen at once whatever the interval; a change from outside is seen
    // once the interval has passed, here at once.
    FileSettingsStore hourly(file, std::chrono::hours(1));
    FileSettingsStore eager(file, std::chrono::nanoseconds(0));
    FileSettingsStore writer(file);
    EXPECT_EQ(hourly.value("jv.userPrompt"), std::nullopt);
    EXPECT_EQ(eager.value("jv.userPrompt"), std::nullopt);
    for (int round = 0; round < 20; ++round) {
        writer.set("jv.trainingRetentionDays", std::int64_t{round});
        ASSERT_EQ(hourly.integer("jv.trainingRetentionDays"), round);
        ASSERT_EQ(eager.integer("jv.trainingRetentionDays"), round);
    }
    // A person's edit, written in place.
    writeFile(file, R"({"jv.trainingRetentionDays": 7, "jv.emoji.gender": "female"})");
    EXPECT_EQ(eager.integer("jv.trainingRetentionDays"), 7);
    EXPECT_EQ(eager.text("jv.emoji.gender"), u"female"_t);
    fs::remove(file);
    EXPECT_EQ(eager.value("jv.emoji.gender"), std::nullopt);
}

TEST(FileSettingsStore, AnotherProcesssSaveIsSeen) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    FileSettingsStore reader(file, std::chrono::nanoseconds(0));
    EXPECT_EQ(reader.value("jv.enabled"), std::nullopt);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileSettingsStore(file).set("jv.enabled", false);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(reader.value("jv.enabled"), std::optional<SettingsValue>(false));
}

TEST(FileSettingsStore, AReaderWhoseFolderAppearsLaterStillSeesSaves) {
    ScratchFolder folder;
    const fs::path file = folder / "later" / "settings.json";
    FileSettingsStore reader(file);
    EXPECT_EQ(reader.value("jv.enabled"), std::nullopt);
    FileSettingsStore(file).set("jv.enabled", false);
    EXPECT_EQ(reader.value("jv.enabled"), std::optional<SettingsValue>(false));
    FileSettingsStore(file).set("jv.enabled", true);
    EXPECT_EQ(reader.value("jv.enabled"), std::optional<SettingsValue>(true));
}

TEST(FileSettingsStore, TwoThreadsWritingDifferentKeysLoseNothing) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    FileSettingsStore shared(file);
    FileSettingsStore other(file);
    constexpr int kWrites = 40;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            FileSettingsStore& store = t % 2 == 0 ? shared : other;
            for (int i = 0; i < kWrites; ++i) {
                store.set("jv.thread" + std::to_string(t) + "." + std::to_string(i), std::int64_t{i});
                (void)store.value("jv.thread0.0");
            }
        });
    }
    threads.clear();
    FileSettingsStore reopened(file);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            ASSERT_EQ(reopened.integer("jv.thread" + std::to_string(t) + "." + std::to_string(i)), i)
                << t << " " << i;
        }
    }
}

TEST(FileSettingsStore, TwoProcessesWritingDifferentKeysLoseNothing) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    constexpr int kWrites = 40;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe work is promised after fork in a threaded parent; this test
            // binary runs no other thread at this point.
            FileSettingsStore store(file);
            for (int i = 0; i < kWrites; ++i)
                store.set("jv.process" + std::to_string(process) + "." + std::to_string(i), std::int64_t{i});
            ::_exit(store.pendingChanges() == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileSettingsStore reopened(file);
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(reopened.integer("jv.process" + std::to_string(process) + "." + std::to_string(i)), i);
    }
}

TEST(FileSettingsStore, ASymlinkedFileKeepsItsLink) {
    ScratchFolder folder;
    fs::create_directories(folder / "dotfiles");
    fs::create_directories(folder / "config");
    const fs::path target = folder / "dotfiles" / "jorvalen.json";
    writeFile(target, R"({"jv.enabled": false})");
    const fs::path file = folder / "config" / "settings.json";
    fs::create_symlink("../dotfiles/jorvalen.json", file);
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    store.set("jv.onboarded", true);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(fs::read_symlink(file), fs::path("../dotfiles/jorvalen.json"));
    EXPECT_NE(readFile(target).find("\"jv.onboarded\": true"), std::string::npos);
    EXPECT_NE(readFile(target).find("\"jv.enabled\": false"), std::string::npos);
    // An edit of the target through the other name is seen at once.
    writeFile(target, R"({"jv.enabled": true})");
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(true));
}

// With the settings file a link into another folder, a file named like the link in the target's
// folder, or like the target in the link's folder, is another file: while such files keep coming and
// going, a deleted target is gone after one pause, and a save after it is neither held up nor lost.
TEST(FileSettingsStore, NamesInTheOtherFolderAreOtherFiles) {
    ScratchFolder folder;
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "dotfiles");
    const fs::path file = folder / "config" / "settings.json";
    const fs::path target = folder / "dotfiles" / "jorvalen.json";
    writeFile(target, R"({"jv.enabled": false, "jv.userPrompt": "Përshëndetje 😀"})");
    fs::create_symlink(target, file);
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    int pauses = 0;
    const auto others = [&] {
        for (const fs::path& other :
             {folder / "dotfiles" / "settings.json", folder / "config" / "jorvalen.json"}) {
            writeFile(other, "{}");
            fs::remove(other);
        }
    };
    store.setSettlePauseForTesting([&] {
        ++pauses;
        others();
    });
    fs::remove(target);
    others();
    EXPECT_EQ(store.value("jv.enabled"), std::nullopt);
    EXPECT_EQ(store.text("jv.userPrompt"), std::nullopt);
    EXPECT_EQ(pauses, 1) << "gone at the second look";
    others();
    store.set("jv.onboarded", true);
    EXPECT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    EXPECT_LE(pauses, 2);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(FileSettingsStore(target).value("jv.onboarded"), std::optional<SettingsValue>(true));
}

// A folder above the settings folder moved away and replaced (a configuration restored from a
// copy): the file in its place is read at the next read, not at the next save.
TEST(FileSettingsStore, AFolderAboveReplacedIsSeenWithoutASave) {
    ScratchFolder folder;
    const fs::path file = folder / "home" / ".config" / "jorvalen" / "settings.json";
    fs::create_directories(file.parent_path());
    writeFile(file, R"({"jv.completionLength": "short"})");
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
    struct Case {
        const char* what;
        fs::path moved;
        const char16_t* reads;
    };
    const Case cases[] = {
        {"the settings folder's parent", folder / "home" / ".config", u"long"},
        {"the home folder", folder / "home", u"medium"},
        {"the settings folder's parent again", folder / "home" / ".config", u"short"},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::rename(c.moved, c.moved.string() + ".old-" + std::to_string(step++));
        fs::create_directories(file.parent_path());
        writeFile(file, "{\"jv.completionLength\": \"" + text::toUtf8(Text(c.reads)) + "\"}");
        EXPECT_EQ(store.text("jv.completionLength"), Text(c.reads));
    }
}

TEST(FileSettingsStore, ADanglingLinkIsFilledThroughTheLink) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    fs::create_symlink(folder / "real.json", file);
    FileSettingsStore store(file);
    store.set("jv.enabled", false);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(FileSettingsStore(folder / "real.json").value("jv.enabled"),
              std::optional<SettingsValue>(false));
}

// A save names its cause: a file where a folder should be; a relative name is taken from the folder
// the store was made in.
TEST(FileSettingsStore, AFailedSaveSaysWhy) {
    ScratchFolder folder;
    {
        SCOPED_TRACE("a file where the folder should be");
        const fs::path file = folder / "blocked" / "settings.json";
        writeFile(folder / "blocked", "");
        platform::CapturedSystemLog log;
        FileSettingsStore store(file);
        store.set("jv.enabled", false);
        EXPECT_EQ(store.saveFault(),
                  "cannot create the folder " + (folder / "blocked").string() + ": a file stands in its way");
    }
    {
        SCOPED_TRACE("a bare relative name");
        const fs::path before = fs::current_path();
        fs::current_path(folder.path());
        FileSettingsStore store("rel ë.json");
        store.set("jv.userPrompt", u"Shkruaj shkurt 🙂"_t);
        // Moving on to another folder does not move the file.
        fs::current_path(before);
        store.set("jv.enabled", false);
        EXPECT_EQ(store.saveFault(), std::nullopt);
        EXPECT_EQ(store.path(), fs::path("rel ë.json"));
        FileSettingsStore reopened(folder / "rel ë.json");
        EXPECT_EQ(reopened.text("jv.userPrompt"), u"Shkruaj shkurt 🙂"_t);
        EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(false));
        EXPECT_FALSE(fs::exists(before / "rel ë.json"));
    }
}

TEST(FileSettingsStore, AFolderTheUserMayNotWriteIsNamed) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any folder; the settings program's tests run this as another user";
    ScratchFolder folder;
    fs::create_directories(folder / "read-only");
    fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    platform::CapturedSystemLog log;
    FileSettingsStore store(folder / "read-only" / "settings.json");
    store.set("jv.enabled", false);
    EXPECT_EQ(store.saveFault(), "cannot lock " + (folder / "read-only" / "settings.json.lock").string() +
                                     ": Permission denied");
    fs::permissions(folder / "read-only", fs::perms::owner_all);
}

TEST(FileSettingsStore, AFailedSaveKeepsTheValueAndIsRetried) {
    ScratchFolder folder;
    const fs::path file = folder / "blocked" / "settings.json";
    writeFile(folder / "blocked", "a file where the folder should be");
    platform::CapturedSystemLog log;
    FileSettingsStore store(file);
    store.set("jv.enabled", false);
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    EXPECT_EQ(store.pendingChanges(), 1u);
    EXPECT_FALSE(log.lines().empty());
    fs::remove(folder / "blocked");
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(false));
}

// The permission bits of `path`; 0 when it cannot be looked at.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The files kept aside beside `file`.
std::vector<fs::path> keptAside(const fs::path& file) {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            aside.push_back(entry.path());
    }
    return aside;
}

// Forks an editor that saves `count` times through `save(edit)`; it exits 0, or 1 at the first save
// that fails. Returns the child's id (negative when the fork failed).
pid_t forkEditor(int count, const std::function<bool(int edit)>& save) {
    const pid_t editor = ::fork();
    if (editor == 0) {
        for (int edit = 0; edit < count; ++edit) {
            if (!save(edit)) ::_exit(1);
        }
        ::_exit(0);
    }
    return editor;
}

// Writes the whole of `text` to `fd` and closes it; false when the write fell short.
bool writeAndClose(int fd, const std::string& text) {
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// An editor takes no lock: its save between the store's read and its rename, or after the save's
// last look and before its new file goes in place, is put back, read again after a pause and kept,
// with the store's change applied to it. An editor that saves at every attempt keeps its file, and
// the save is retried after a pause each time, never back to back.
TEST(FileSettingsStore, AnEditorsSaveDuringASaveIsKept) {
    const std::string before = R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Përshëndetje"})";
    // The same size as `before`: only the bytes tell it apart within one tick of the file's times.
    const std::string sameSize = R"({"jv.emoji.skinTone": "ж", "jv.userPrompt": "Përshëndetjf"})";
    const std::string edited = R"({"jv.emoji.skinTone": "😀", "jv.userPrompt": "Привет"})";
    using Edit = std::function<void(const fs::path& file, const std::string& text)>;
    const Edit inPlace = [](const fs::path& file, const std::string& text) { writeFile(file, text); };
    const Edit byRename = [](const fs::path& file, const std::string& text) {
        writeFile(file.string() + ".new", text);
        fs::rename(file.string() + ".new", file);
    };
    // Written in place keeping the times, as a write within one tick of the clock does.
    const Edit sameTimes = [](const fs::path& file, const std::string& text) {
        struct stat old {};
        ASSERT_EQ(::stat(file.c_str(), &old), 0);
        writeFile(file, text);
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    // When the editor saves: `arm` makes `edit` run there at every attempt of the store's save.
    struct Moment {
        const char* what;
        std::function<void(FileSettingsStore& store, std::function<void()> edit)> arm;
    };
    const Moment moments[] = {
        {"before the rename",
         [](FileSettingsStore& store, std::function<void()> edit) {
             store.setBeforeRenameForTesting([edit](const fs::path&) {
                 edit();
                 return true;
             });
         }},
        {"before the swap",
         [](FileSettingsStore& store, std::function<void()> edit) { store.setBeforeSwapForTesting(edit); }},
    };
    struct Case {
        const char* what;
        Edit edit;
        std::string text;
        Text prompt;
    };
    const Case cases[] = {
        {"in place", inPlace, edited, u"Привет"_t},
        {"in place, same size", inPlace, sameSize, u"Përshëndetjf"_t},
        {"by rename", byRename, edited, u"Привет"_t},
        {"in place, same size and times", sameTimes, sameSize, u"Përshëndetjf"_t},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        for (const Case& test : cases) {
            SCOPED_TRACE(test.what);
            ScratchFolder folder;
            const fs::path file = folder / "settings.json";
            writeFile(file, before);
            FileSettingsStore store(file, std::chrono::hours(1));
            ASSERT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
            int attempts = 0;
            int pauses = 0;
            store.setSettlePauseForTesting([&] { ++pauses; });
            moment.arm(store, [&] {
                if (++attempts == 1) test.edit(file, test.text);
            });
            store.set("jv.enabled", false);
            EXPECT_EQ(store.pendingChanges(), 0u);
            EXPECT_EQ(attempts, 2) << "the save read the file again";
            EXPECT_EQ(pauses, 1) << "after a pause";
            FileSettingsStore reopened(file);
            EXPECT_EQ(reopened.text("jv.userPrompt"), test.prompt) << "the editor's save is kept";
            EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(false));
            EXPECT_EQ(store.text("jv.userPrompt"), test.prompt);
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name << " left behind";
            }
        }
        {
            SCOPED_TRACE("an editor saving at every attempt");
            ScratchFolder folder;
            const fs::path file = folder / "settings.json";
            writeFile(file, before);
            platform::CapturedSystemLog log;
            FileSettingsStore store(file, std::chrono::hours(1));
            int attempts = 0;
            int pauses = 0;
            store.setSettlePauseForTesting([&] { ++pauses; });
            moment.arm(store, [&] {
                ++attempts;
                byRename(file, attempts % 2 == 0 ? before : edited);
            });
            store.set("jv.enabled", false);
            EXPECT_EQ(attempts, FileSettingsStore::kMaxSaveAttempts);
            EXPECT_EQ(pauses, FileSettingsStore::kMaxSaveAttempts - 1);
            EXPECT_EQ(store.pendingChanges(), 1u);
            ASSERT_TRUE(store.saveFault().has_value());
            EXPECT_NE(store.saveFault()->find("kept being changed by another program"), std::string::npos);
            ASSERT_TRUE(store.fileFaultAtSave().has_value());
            EXPECT_TRUE(store.fileFaultAtSave()->changing) << "told as a file still changing";
            EXPECT_EQ(readFile(file), (FileSettingsStore::kMaxSaveAttempts % 2 == 0 ? before : edited))
                << "the editor's last save stays";
            store.setBeforeRenameForTesting(nullptr);
            store.setBeforeSwapForTesting(nullptr);
            store.flush();
            EXPECT_EQ(store.pendingChanges(), 0u);
        }
    }
}

TEST(FileSettingsStore, AFileCaughtMidWriteIsReadOnceItIsWhole) {
    const std::string before = R"({"jv.enabled": false, "jv.userPrompt": "Përshëndetje"})";
    const std::string edited = R"({"jv.enabled": true, "jv.userPrompt": "Привет 😀"})";
    // Inside the emoji's four bytes.
    const std::string midEmoji = edited.substr(0, edited.find("😀") + 2);
    enum class Left { whole, cut, broken };
    struct Case {
        const char* what;
        // What an editor has written when the store first looks, then at each of its pauses.
        std::vector<std::string> writes;
        std::optional<SettingsValue> reads;
        Left left;
    };
    const Case cases[] = {
        {"truncated, then written", {"", edited}, true, Left::whole},
        {"written in two pieces", {"", edited.substr(0, 20), edited}, true, Left::whole},
        {"half written, then finished", {edited.substr(0, 30), edited}, true, Left::whole},
        // Cut short and left so, however long: an editor stalled between truncating and writing
        // looks the same. The values read before stay, and the cut is told.
        {"truncated for good", {"", "", ""}, false, Left::cut},
        {"cut mid-value for good", {"{\"jv.enabled\": tru", "{\"jv.enabled\": tru"}, false, Left::cut},
        {"cut inside an emoji for good", {midEmoji, midEmoji}, false, Left::cut},
        {"only white space for good", {" \r\n", " \r\n"}, false, Left::cut},
        // Broken before its end: no editor writes that; it is the user's to mend.
        {"broken for good", {"{\"jv.enabled\": tru}", "{\"jv.enabled\": tru}"}, std::nullopt, Left::broken},
        {"whole, then more after it", {edited + "}", edited + "}"}, std::nullopt, Left::broken},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, before);
        platform::CapturedSystemLog log;
        FileSettingsStore store(file, std::chrono::nanoseconds(0));
        ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
        size_t step = 0;
        store.setSettlePauseForTesting([&] {
            if (++step < test.writes.size()) writeFile(file, test.writes[step]);
        });
        writeFile(file, test.writes[0]);
        EXPECT_EQ(store.value("jv.enabled"), test.reads);
        EXPECT_TRUE(keptAside(file).empty());
        const std::optional<SettingsFileFormat::Fault> fault = store.readFault();
        EXPECT_EQ(fault.has_value(), test.left != Left::whole);
        if (fault) {
            EXPECT_EQ(fault->cut, test.left == Left::cut) << fault->message;
        }
        if (test.left == Left::whole) {
            EXPECT_EQ(store.text("jv.userPrompt"), u"Привет 😀"_t);
            continue;
        }
        EXPECT_EQ(readFile(file), test.writes.back()) << "left byte for byte";
        // Not replaced by a save, whichever it is; once whole, read, and the change saved into it.
        store.set("jv.onboarded", true);
        EXPECT_EQ(store.pendingChanges(), 1u);
        EXPECT_EQ(readFile(file), test.writes.back());
        writeFile(file, edited);
        store.flush();
        EXPECT_EQ(store.pendingChanges(), 0u);
        EXPECT_EQ(store.readFault(), std::nullopt);
        EXPECT_EQ(FileSettingsStore(file).text("jv.userPrompt"), u"Привет 😀"_t);
    }
}

TEST(FileSettingsStore, AFileThatKeepsChangingIsNotReplaced) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.enabled": false, "jv.userPrompt": "Përshëndetje"})");
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    // Another program writes a little more at every look, and never a whole file.
    std::string written;
    bool writing = true;
    store.setSettlePauseForTesting([&] {
        if (!writing) return;
        written += '{';
        writeFile(file, written);
    });
    writeFile(file, written);
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false)) << "the values read before";
    EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
    store.set("jv.onboarded", true);
    EXPECT_EQ(store.value("jv.onboarded"), std::optional<SettingsValue>(true));
    EXPECT_EQ(store.pendingChanges(), 1u) << "not saved over a file being written";
    EXPECT_EQ(readFile(file), written);
    EXPECT_TRUE(keptAside(file).empty());
    // Once the writer is done, its file is read and the waiting change saved with it.
    writing = false;
    writeFile(file, R"({"jv.enabled": true, "jv.userPrompt": "Привет 😀"})");
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(true));
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 0u);
    FileSettingsStore reopened(file);
    EXPECT_EQ(reopened.text("jv.userPrompt"), u"Привет 😀"_t);
    EXPECT_EQ(reopened.value("jv.onboarded"), std::optional<SettingsValue>(true));
    EXPECT_TRUE(keptAside(file).empty());
}

TEST(FileSettingsStore, AnEditorRewritingTheFileInAnotherProcessLosesNothing) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string edits[] = {R"({"jv.trainingRetentionDays": 1, "jv.emoji.skinTone": "ë"})",
                                 R"({"jv.trainingRetentionDays": 2, "jv.emoji.skinTone": "😀"})"};
    writeFile(file, edits[0]);
    FileSettingsStore reader(file, std::chrono::nanoseconds(0));
    // No pause at all: every stall of the editor between truncating and writing outlasts it, as a
    // loaded machine's may outlast any pause.
    reader.setSettlePauseForTesting([] {});
    ASSERT_EQ(reader.integer("jv.trainingRetentionDays"), 1);
    // Truncates and writes again in place, as many editors save.
    const pid_t editor = forkEditor(2000, [&](int edit) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return false;
        ::usleep(10);
        if (!writeAndClose(fd, edits[edit % 2])) return false;
        ::usleep(100);
        return true;
    });
    ASSERT_GE(editor, 0);
    int status = 0;
    int reads = 0;
    while (::waitpid(editor, &status, WNOHANG) == 0) {
        const std::optional<std::int64_t> days = reader.integer("jv.trainingRetentionDays");
        ASSERT_TRUE(days == 1 || days == 2) << "read " << reads;
        const std::optional<SettingsFileFormat::Fault> fault = reader.readFault();
        ASSERT_TRUE(!fault || fault->cut) << "read " << reads << ": " << fault->message;
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(keptAside(file).empty());
    EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), 2);
    EXPECT_EQ(reader.text("jv.emoji.skinTone"), u"😀"_t);
    EXPECT_EQ(reader.readFault(), std::nullopt);
}

TEST(FileSettingsStore, TheFileNeverGrowsPastWhatAReadAccepts) {
    if (testing::underThreadChecker) {
        GTEST_SKIP() << "one thread over files near the size limit takes minutes under the thread checker; "
                        "the other builds run it";
    }
    using Layout = SettingsFileFormat::Layout;
    // A user prompt of Albanian text sized so the file in `layout` has exactly `fileBytes`.
    const auto promptFor = [](size_t fileBytes, Layout layout) {
        const Text words = u"Shkruaj shkurt, në shqip. "_t;
        Text prompt;
        for (size_t n = (fileBytes - 100) / text::utf8Length(words); n > 0; --n) prompt += words;
        const SettingsFileFormat::Values values{{"jv.enabled", false}, {"jv.userPrompt", prompt}};
        const size_t size = SettingsFileFormat::encode(values, {}, layout).size();
        return prompt + Text(std::u16string(fileBytes - size, u'a').c_str());
    };
    const size_t limit = static_cast<size_t>(FileSettingsStore::kMaxFileBytes);
    struct Case {
        size_t bytes;
        Layout sizedAs;
        std::optional<Layout> written;  // none: refused
    };
    const Case cases[] = {
        // Indented while the indented file fits; compact while the compact one does; else refused.
        {limit, Layout::indented, Layout::indented},
        {limit + 1, Layout::indented, Layout::compact},  // the compact one is a few bytes smaller
        {limit, Layout::compact, Layout::compact},
        {limit + 1, Layout::compact, std::nullopt},
        {limit + (1 << 20), Layout::compact, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.bytes) +
                     (test.sizedAs == Layout::compact ? " compact" : " indented"));
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        FileSettingsStore store(file);
        store.set("jv.enabled", false);
        store.set("jv.userPrompt", u"Përshëndetje"_t);
        const Text prompt = promptFor(test.bytes, test.sizedAs);
        platform::CapturedSystemLog log;
        store.set("jv.userPrompt", prompt);
        if (test.written) {
            const SettingsFileFormat::Values values{{"jv.enabled", false}, {"jv.userPrompt", prompt}};
            EXPECT_TRUE(readFile(file) == SettingsFileFormat::encode(values, {}, *test.written));
            EXPECT_LE(fs::file_size(file), limit);
            EXPECT_EQ(FileSettingsStore(file).text("jv.userPrompt"), prompt);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t) << "the old value stays";
            EXPECT_EQ(store.pendingChanges(), 0u);
            EXPECT_EQ(FileSettingsStore(file).text("jv.userPrompt"), u"Përshëndetje"_t);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find("jv.userPrompt is refused"), std::string::npos) << log.lines()[0];
            EXPECT_EQ(store.saveFault(), "the change of jv.userPrompt is refused: the file would grow past " +
                                             std::to_string(limit) + " bytes, the most a read accepts");
        }
        EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(false));
        EXPECT_TRUE(keptAside(file).empty());
    }
}

// A compact file another program wrote, whose indented form would pass the limit, stays savable:
// every change whose compact file fits is saved, and the file stays one a read accepts.
TEST(FileSettingsStore, ACompactFileWrittenByAnotherProgramStaysSavable) {
    if (testing::underThreadChecker) {
        GTEST_SKIP() << "one thread over files near the size limit takes minutes under the thread checker; "
                        "the other builds run it";
    }
    // {"jv.enabled":false,"jv.userPrompt":<prompt>,"other.recent":[1,1,...]}
    const auto compactFile = [](size_t ones, const std::string& prompt) {
        std::string recent = "[1";
        for (size_t n = 1; n < ones; ++n) recent += ",1";
        return R"({"jv.enabled":false,"jv.userPrompt":")" + prompt + R"(","other.recent":)" + recent + "]}";
    };
    std::string longPrompt;
    while (longPrompt.size() < 500'000) longPrompt += "Shkruaj shkurt. Пиши кратко. 简短地写。😀 ";
    struct Case {
        const char* what;
        std::string file;
        size_t ones;
    };
    const Case cases[] = {
        {"1.4 MB, a short prompt", compactFile(700'000, "Be brief."), 700'000},
        {"3.9 MB, a 500 KB prompt", compactFile(1'700'000, longPrompt), 1'700'000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_LE(test.file.size(), static_cast<size_t>(FileSettingsStore::kMaxFileBytes));
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, test.file);
        platform::CapturedSystemLog log;
        FileSettingsStore store(file);
        ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
        const auto expectSaved = [&](const char* change) {
            SCOPED_TRACE(change);
            EXPECT_EQ(store.pendingChanges(), 0u);
            const std::string saved = readFile(file);
            ASSERT_LE(saved.size(), static_cast<size_t>(FileSettingsStore::kMaxFileBytes));
            const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(saved);
            ASSERT_TRUE(decoded.readable);
            ASSERT_EQ(decoded.unknown.count("other.recent"), 1u) << "another program's key is kept";
            EXPECT_EQ(decoded.unknown.at("other.recent").size(), 2 * test.ones + 1);
            EXPECT_EQ(saved.find('\n'), saved.size() - 1) << "compact as written";
        };
        store.remove("jv.userPrompt");
        expectSaved("the prompt removed");
        store.set("jv.enabled", true);
        expectSaved("enabled");
        store.set("jv.emoji.skinTone", u"ë"_t);
        expectSaved("a key added");
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
        FileSettingsStore reopened(file);
        EXPECT_EQ(reopened.value("jv.userPrompt"), std::nullopt);
        EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(true));
        EXPECT_EQ(reopened.text("jv.emoji.skinTone"), u"ë"_t);
        store.remove("other.recent");
        EXPECT_EQ(readFile(file), "{\"jv.enabled\":true,\"jv.emoji.skinTone\":\"ë\"}\n");
    }
}

TEST(FileSettingsStore, AChangeThatOutgrowsTheFileWithAnotherProcesssKeysIsRefused) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    FileSettingsStore store(file, std::chrono::hours(1));
    store.set("jv.userPrompt", u"Përshëndetje"_t);
    // Another process's key, not yet seen here, takes half of the room.
    const std::string half(FileSettingsStore::kMaxFileBytes / 2, 'x');
    writeFile(file, R"({"jv.userPrompt": "Përshëndetje", "jv.other": ")" + half + "\"}");
    platform::CapturedSystemLog log;
    store.set("jv.userPrompt", Text(std::u16string(FileSettingsStore::kMaxFileBytes / 2, u'y').c_str()));
    EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(FileSettingsStore(file).text("jv.other"), text::fromUtf8(half)) << "the file is untouched";
}

TEST(FileSettingsStore, ChangesAreSeenAfterTheFolderIsRemovedAndMadeAgain) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> remove;
        bool readBetween;
    };
    const auto moveAway = [](const fs::path& f) {
        fs::remove_all(f.string() + ".old");
        fs::rename(f, f.string() + ".old");
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& f) { fs::remove_all(f); }, true},
        {"moved away", moveAway, true},
        {"deleted and made again at once", [](const fs::path& f) { fs::remove_all(f); }, false},
        {"moved away and made again at once", moveAway, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder home;
        const fs::path folder = home / "jorvalen";
        const fs::path file = folder / "settings.json";
        FileSettingsStore(file).set("jv.trainingRetentionDays", std::int64_t{1});
        FileSettingsStore reader(file, std::chrono::nanoseconds(0));
        ASSERT_EQ(reader.integer("jv.trainingRetentionDays"), 1);
        for (std::int64_t round = 2; round < 5; ++round) {
            SCOPED_TRACE(round);
            test.remove(folder);
            if (test.readBetween) {
                EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), std::nullopt);
            }
            fs::create_directories(folder);
            // Written from outside this process's stores, as another process would.
            writeFile(file, R"({"jv.trainingRetentionDays": )" + std::to_string(round) + "}");
            EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), round);
            writeFile(file, R"({"jv.trainingRetentionDays": )" + std::to_string(round * 10) + "}");
            EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), round * 10);
        }
    }
}

// Writes to other files of `folder` until a watch's queue of events overflows and drops events.
void overflowWatchQueue(const fs::path& folder) {
    const std::string limit = readFile("/proc/sys/fs/inotify/max_queued_events");
    const std::int64_t queued = platform::parseInteger(limit.substr(0, limit.find('\n'))).value_or(16384);
    // Each round queues four events: created, modified, closed after writing, deleted.
    for (std::int64_t round = 0; round <= queued / 4 + 64; ++round) {
        const fs::path other = folder / ("other-ë-" + std::to_string(round));
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        ::unlink(other.c_str());
    }
}

TEST(FileSettingsStore, ChangesAreSeenAfterTheWatchsQueueOverflows) {
    struct Case {
        const char* what;
        // What happens to the folder while its events are dropped.
        std::function<void(const fs::path& folder)> meanwhile;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"deleted and made again", [](const fs::path& f) { fs::remove_all(f); }},
        {"moved away and made again",
         [](const fs::path& f) {
             fs::remove_all(f.string() + ".old");
             fs::rename(f, f.string() + ".old");
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder home;
        const fs::path folder = home / "jorvalen";
        const fs::path file = folder / "settings.json";
        FileSettingsStore(file).set("jv.trainingRetentionDays", std::int64_t{1});
        FileSettingsStore reader(file, std::chrono::nanoseconds(0));
        ASSERT_EQ(reader.integer("jv.trainingRetentionDays"), 1);
        for (std::int64_t round = 2; round < 4; ++round) {
            SCOPED_TRACE(round);
            overflowWatchQueue(folder);
            test.meanwhile(folder);
            fs::create_directories(folder);
            // Written from outside this process's stores, as another process would.
            writeFile(file, R"({"jv.trainingRetentionDays": )" + std::to_string(round) + "}");
            EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), round);
            writeFile(file, R"({"jv.trainingRetentionDays": )" + std::to_string(round * 10) + "}");
            EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), round * 10);
        }
    }
}

// A steady clock that moves only when a test moves it, for a store's intervals; it starts at the
// real clock's time, so what the store read on the real clock is not in its future.
struct ManualSteadyClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> reader() {
        return [this] { return now; };
    }
};

TEST(FileSettingsStore, AReadWaitsForAFileThatKeepsChangingOnlyOnce) {
    constexpr int kSettle = FileSettingsStore::kMaxSettleLooks;
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.enabled": false, "jv.userPrompt": "Përshëndetje"})");
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
    ManualSteadyClock clock;
    store.setClockForTesting(clock.reader());
    // Another program writes something unreadable, a little more every time, also at every pause.
    std::string written;
    const auto write = [&] {
        written += '{';
        writeFile(file, written);
    };
    int pauses = 0;
    bool writing = true;
    store.setSettlePauseForTesting([&] {
        ++pauses;
        clock.now += FileSettingsStore::kSettlePause;
        if (writing) write();
    });
    write();
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false)) << "the values read before";
    EXPECT_EQ(pauses, kSettle) << "one whole settle";
    // Unchanged since the settle's last look, less than a pause ago: not waited for either.
    EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
    EXPECT_EQ(pauses, kSettle);
    const int settled = pauses;
    for (int read = 0; read < 8; ++read) {
        SCOPED_TRACE(read);
        write();
        clock.now += 20ms;
        EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
        EXPECT_EQ(pauses, settled) << "while it keeps changing, a read gives the values read before at once";
    }
    // A save still waits, and does not replace the file being written.
    write();
    store.set("jv.onboarded", true);
    EXPECT_EQ(pauses, settled + kSettle);
    EXPECT_EQ(store.pendingChanges(), 1u);
    EXPECT_EQ(readFile(file), written);
    write();
    EXPECT_EQ(store.value("jv.onboarded"), std::optional<SettingsValue>(true));
    EXPECT_EQ(pauses, settled + kSettle);
    // Once the writer has written a whole file, it is read at once; an unreadable edit right after
    // it is the same run of changes, and not waited for either.
    writeFile(file, R"({"jv.enabled": true, "jv.userPrompt": "Привет 😀"})");
    EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(true));
    EXPECT_EQ(pauses, settled + kSettle);
    write();
    EXPECT_EQ(store.text("jv.userPrompt"), u"Привет 😀"_t);
    EXPECT_EQ(pauses, settled + kSettle);
    // Left unreadable and unchanged just short of a pause, it is not waited for; for a whole pause,
    // it is unreadable: left as it is, and read as empty.
    writing = false;
    clock.now += FileSettingsStore::kSettlePause - 1ms;
    EXPECT_EQ(store.text("jv.userPrompt"), u"Привет 😀"_t);
    EXPECT_EQ(pauses, settled + kSettle);
    EXPECT_EQ(store.readFault(), std::nullopt);
    clock.now += 1ms;
    EXPECT_EQ(store.value("jv.userPrompt"), std::nullopt);
    EXPECT_EQ(pauses, settled + kSettle + 1);
    EXPECT_TRUE(store.readFault().has_value());
    EXPECT_EQ(readFile(file), written) << "left byte for byte";
    EXPECT_TRUE(keptAside(file).empty());
    // The change that waited is not saved over it, and is saved once the file is mended.
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 1u);
    EXPECT_EQ(readFile(file), written);
    writeFile(file, "{}");
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(FileSettingsStore(file).value("jv.onboarded"), std::optional<SettingsValue>(true));
    // An edit after the file rested is waited for again.
    clock.now += FileSettingsStore::kSettlePause;
    writing = true;
    write();
    EXPECT_EQ(store.value("jv.onboarded"), std::optional<SettingsValue>(true));
    EXPECT_EQ(pauses, settled + 2 * kSettle + 1);
}

// A file that keeps changing and is readable at some looks: a reader waits for one settle at most,
// and reads one of the whole files or the values read before.
TEST(FileSettingsStore, AFileSometimesReadableWhileItKeepsChangingStallsOneReadAtMost) {
    const std::string wholes[] = {R"({"jv.completionLength": "short", "jv.emoji.skinTone": "ë"})",
                                  R"({"jv.completionLength": "long", "jv.emoji.skinTone": "ж"})"};
    struct Case {
        const char* what;
        // The file's text at each step of the writer, 10 ms apart.
        std::function<std::string(int step)> text;
    };
    const Case cases[] = {
        {"written in two halves",
         [&](int step) {
             const std::string& whole = wholes[(step / 2) % 2];
             return step % 2 == 0 ? whole.substr(0, whole.size() / 2) : whole;
         }},
        {"unreadable, and readable every fifteenth step",
         [&](int step) {
             return step % 15 == 14 ? wholes[(step / 15) % 2]
                                    : std::string(static_cast<size_t>(step % 7 + 1), '{');
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, wholes[0]);
        FileSettingsStore store(file, std::chrono::nanoseconds(0));
        ManualSteadyClock clock;
        store.setClockForTesting(clock.reader());
        ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
        int step = 0;
        int pauses = 0;
        const auto advance = [&](std::chrono::milliseconds by) {
            for (auto moved = 0ms; moved < by; moved += 10ms) {
                clock.now += 10ms;
                writeFile(file, test.text(step++));
            }
        };
        store.setSettlePauseForTesting([&] {
            ++pauses;
            advance(FileSettingsStore::kSettlePause);
        });
        for (int read = 0; read < 120; ++read) {
            SCOPED_TRACE(read);
            advance(10ms);
            const std::optional<Text> length = store.text("jv.completionLength");
            ASSERT_TRUE(length == u"short"_t || length == u"long"_t);
            ASSERT_LE(pauses, FileSettingsStore::kMaxSettleLooks);
        }
        EXPECT_TRUE(keptAside(file).empty());
        // Whole at last: read at once.
        writeFile(file, wholes[1]);
        EXPECT_EQ(store.text("jv.emoji.skinTone"), u"ж"_t);
    }
}

TEST(FileSettingsStore, AFileAnEditorRenamedAwayKeepsItsValuesUntilItIsStillGoneAfterAPause) {
    const std::string before = R"({"jv.completionLength": "short", "jv.userPrompt": "Përshëndetje"})";
    const std::string edited = R"({"jv.completionLength": "long", "jv.userPrompt": "Привет 😀 你好"})";
    using Step = std::function<void(const fs::path& file)>;
    const Step toBackup = [](const fs::path& f) { fs::rename(f, f.string() + "~"); };
    const Step fromBackup = [](const fs::path& f) { fs::rename(f.string() + "~", f); };
    const Step remove = [](const fs::path& f) { fs::remove(f); };
    const auto write = [](std::string bytes) -> Step {
        return [=](const fs::path& f) { writeFile(f, bytes); };
    };
    const Step empty = write(""), half = write(edited.substr(0, 25)), whole = write(edited);
    // Saved once more meanwhile, and caught gone again. A folder's times move in clock ticks: the
    // sleep makes the second save fall in a later one, as it would after a real pause.
    const Step savedAgain = [&](const fs::path& f) {
        std::this_thread::sleep_for(20ms);
        whole(f);
        toBackup(f);
    };
    struct Case {
        const char* what;
        // What the editor does before the store looks, then at each of its pauses.
        std::vector<Step> steps;
        std::optional<Text> reads;
        int pauses;
        bool leftUnreadable;
    };
    const Case cases[] = {
        {"renamed to a backup, then written anew", {toBackup, whole}, u"long"_t, 1, false},
        {"renamed, made empty, then written", {toBackup, empty, whole}, u"long"_t, 2, false},
        {"renamed, half written, then finished", {toBackup, half, whole}, u"long"_t, 2, false},
        {"renamed, then back again unchanged", {toBackup, fromBackup}, u"short"_t, 1, false},
        {"renamed, saved and renamed again, then written",
         {toBackup, savedAgain, whole},
         u"long"_t,
         2,
         false},
        // No editor brings it back over a pause: it is gone.
        {"renamed away for good", {toBackup}, std::nullopt, 1, false},
        {"deleted for good", {remove}, std::nullopt, 1, false},
        // Made anew but empty: an editor's save under way, however long it stalls.
        {"deleted, then made empty for good", {remove, empty}, u"short"_t, 2, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, before);
        FileSettingsStore store(file, std::chrono::nanoseconds(0));
        ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
        int pauses = 0;
        store.setSettlePauseForTesting([&] {
            if (++pauses < static_cast<int>(test.steps.size())) test.steps[pauses](file);
        });
        test.steps[0](file);
        EXPECT_EQ(store.text("jv.completionLength"), test.reads);
        EXPECT_EQ(pauses, test.pauses);
        EXPECT_TRUE(keptAside(file).empty());
        if (test.reads == u"long"_t) {
            EXPECT_EQ(store.text("jv.userPrompt"), u"Привет 😀 你好"_t);
        }
        if (fs::exists(file.string() + "~")) {
            const std::string backup = readFile(file.string() + "~");
            EXPECT_TRUE(backup == before || backup == edited) << "the backup is the editor's: " << backup;
        }
        // Gone is gone: the next look neither waits nor brings the values back.
        if (!test.reads) {
            EXPECT_EQ(store.text("jv.userPrompt"), std::nullopt);
            EXPECT_EQ(pauses, test.pauses);
        }
        EXPECT_EQ(store.readFault().has_value(), test.leftUnreadable);
        EXPECT_EQ(pauses, test.pauses);
    }
    {
        SCOPED_TRACE("a save while the file is renamed away");
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, before);
        // Not asked again before the save, so the save itself finds the file gone.
        FileSettingsStore store(file, std::chrono::hours(1));
        ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
        store.setSettlePauseForTesting([&] { whole(file); });
        toBackup(file);
        store.set("jv.emoji.skinTone", u"ë"_t);
        // The save waited for the editor's file and kept its keys.
        FileSettingsStore reopened(file);
        EXPECT_EQ(reopened.text("jv.completionLength"), u"long"_t);
        EXPECT_EQ(reopened.text("jv.userPrompt"), u"Привет 😀 你好"_t);
        EXPECT_EQ(reopened.text("jv.emoji.skinTone"), u"ë"_t);
        EXPECT_EQ(readFile(file.string() + "~"), before);
    }
    // A file that was never there reads as absent at once.
    ScratchFolder folder;
    FileSettingsStore store(folder / "settings.json", std::chrono::nanoseconds(0));
    int pauses = 0;
    store.setSettlePauseForTesting([&] { ++pauses; });
    EXPECT_EQ(store.value("jv.completionLength"), std::nullopt);
    writeFile(folder / "other.json", "{}");
    EXPECT_EQ(store.value("jv.completionLength"), std::nullopt);
    EXPECT_EQ(pauses, 0);
}

// Other files made or removed beside it move the folder's identity, which a gone file takes: the
// watch tells they were not the settings file, so it is gone at the second look, and a save after
// it is not lost.
TEST(FileSettingsStore, AFileGoneWhileItsFolderIsBusyIsGoneAfterAPause) {
    using Step = std::function<void(const fs::path& file)>;
    struct Case {
        const char* what;
        Step gone;
        Step meanwhile;  // at every pause, in a later clock tick so the folder's times move
    };
    const Step side = [](const fs::path& f) {
        std::this_thread::sleep_for(20ms);
        writeFile(f.parent_path() / "side-ë.txt", "x");
        fs::remove(f.parent_path() / "side-ë.txt");
    };
    const Step another = [made = std::make_shared<int>(0)](const fs::path& f) {
        std::this_thread::sleep_for(20ms);
        writeFile(f.parent_path() / ("其他-" + std::to_string(++*made) + ".json"), "{}");
    };
    const Step remove = [](const fs::path& f) { fs::remove(f); };
    const Step toBackup = [](const fs::path& f) { fs::rename(f, f.string() + "~"); };
    const Case cases[] = {
        {"deleted, a file made and removed beside it", remove, side},
        {"deleted, files made beside it", remove, another},
        {"renamed away, a file made and removed beside it", toBackup, side},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, R"({"jv.completionLength": "short", "jv.emoji.skinTone": "ë"})");
        FileSettingsStore store(file, std::chrono::nanoseconds(0));
        ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
        int pauses = 0;
        store.setSettlePauseForTesting([&] {
            ++pauses;
            test.meanwhile(file);
        });
        test.gone(file);
        test.meanwhile(file);
        EXPECT_EQ(store.text("jv.completionLength"), std::nullopt);
        EXPECT_EQ(pauses, 1);
        test.meanwhile(file);
        EXPECT_EQ(store.text("jv.emoji.skinTone"), std::nullopt);
        EXPECT_EQ(pauses, 1) << "gone is gone";
        store.set("jv.enabled", true);
        EXPECT_EQ(store.pendingChanges(), 0u);
        EXPECT_EQ(FileSettingsStore(file).value("jv.enabled"), std::optional<SettingsValue>(true));
        EXPECT_EQ(FileSettingsStore(file).value("jv.completionLength"), std::nullopt);
        EXPECT_TRUE(keptAside(file).empty());
    }
}

// Another process's change is asked for once the check interval has passed, not before: a read
// does not make a system call every time.
TEST(FileSettingsStore, AnotherProcesssChangeIsSeenOnceTheCheckIntervalHasPassed) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.trainingRetentionDays": 1})");
    FileSettingsStore store(file);
    ManualSteadyClock clock;
    store.setClockForTesting(clock.reader());
    ASSERT_EQ(store.integer("jv.trainingRetentionDays"), 1);
    // Written past this process's stores, as another process would.
    writeFile(file, R"({"jv.trainingRetentionDays": 2})");
    // The interval is a millisecond.
    clock.now += 1ms - 1ns;
    EXPECT_EQ(store.integer("jv.trainingRetentionDays"), 1);
    clock.now += 1ns;
    EXPECT_EQ(store.integer("jv.trainingRetentionDays"), 2);
}

// An unreadable file that an editor replaces right after the store's last look found it unchanged:
// the store took no lock and moved nothing, so the editor's file is whole and read at the next read.
TEST(FileSettingsStore, AFileReplacedRightAfterItWasFoundUnreadableIsReadNext) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.completionLength": "short"})");
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
    const std::string edited = R"({"jv.completionLength": "long", "jv.emoji.skinTone": "文"})";
    int pauses = 0;
    std::thread editor;
    std::atomic<bool> sawTheLook{false};
    store.setSettlePauseForTesting([&] {
        if (++pauses == 1) {
            writeFile(file, "");  // made anew, empty, after it was found gone
            return;
        }
        if (pauses != 2) return;
        // The next look finds the same empty file; the editor writes once that look has closed it.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_CLOSE_NOWRITE), 0);
        editor = std::thread([&, watch] {
            pollfd ready{watch, POLLIN, 0};
            sawTheLook = ::poll(&ready, 1, static_cast<int>(testing::hangGuard(30s).count())) == 1;
            ::close(watch);
            writeFile(file, edited);
        });
    });
    fs::remove(file);
    const std::optional<Text> first = store.text("jv.completionLength");
    EXPECT_TRUE(first == u"short"_t || first == u"long"_t) << "never absent";
    ASSERT_TRUE(editor.joinable());
    editor.join();
    EXPECT_TRUE(sawTheLook.load());
    EXPECT_EQ(store.text("jv.emoji.skinTone"), u"文"_t);
    EXPECT_EQ(store.readFault(), std::nullopt);
    EXPECT_TRUE(keptAside(file).empty());
    EXPECT_EQ(readFile(file), edited);
}

TEST(FileSettingsStore, AFileThatComesAndGoesWhileChangingKeepsItsValues) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.completionLength": "short", "jv.emoji.skinTone": "ë"})");
    FileSettingsStore store(file, std::chrono::nanoseconds(0));
    // The store's clock stands still: a stalled test never outlasts the window of a file changing.
    ManualSteadyClock clock;
    store.setClockForTesting(clock.reader());
    ASSERT_EQ(store.text("jv.completionLength"), u"short"_t);
    // Made empty and removed by turns, so the settle's last look finds it gone.
    int pauses = 0;
    store.setSettlePauseForTesting([&] {
        if (++pauses % 2 == 1) {
            fs::remove(file);
        } else {
            writeFile(file, "");
        }
    });
    writeFile(file, "");
    EXPECT_EQ(store.text("jv.completionLength"), u"short"_t);
    ASSERT_EQ(pauses, FileSettingsStore::kMaxSettleLooks);
    ASSERT_FALSE(fs::exists(file));
    // Made and removed once more (in a later clock tick, so the folder's times move): still
    // changing, so neither waited for nor gone yet.
    std::this_thread::sleep_for(20ms);
    writeFile(file, "");
    fs::remove(file);
    EXPECT_EQ(store.text("jv.completionLength"), u"short"_t);
    EXPECT_EQ(store.text("jv.emoji.skinTone"), u"ë"_t);
    EXPECT_EQ(pauses, FileSettingsStore::kMaxSettleLooks);
    writeFile(file, R"({"jv.completionLength": "long", "jv.emoji.skinTone": "文"})");
    EXPECT_EQ(store.text("jv.completionLength"), u"long"_t);
    EXPECT_TRUE(keptAside(file).empty());
}

TEST(FileSettingsStore, AnEditorKeepingABackupInAnotherProcessLosesNothing) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string edits[] = {R"({"jv.completionLength": "short", "jv.emoji.skinTone": "ë"})",
                                 R"({"jv.completionLength": "long", "jv.emoji.skinTone": "ж"})"};
    writeFile(file, edits[0]);
    FileSettingsStore reader(file, std::chrono::nanoseconds(0));
    ASSERT_EQ(reader.text("jv.completionLength"), u"short"_t);
    const std::string backup = file.string() + "~";
    // The editor holds the pipe's writing end until it exits.
    int running[2];
    ASSERT_EQ(::pipe2(running, O_CLOEXEC), 0);
    // A file gone over a whole pause is gone (its user removed it), so the pause lasts until the
    // editor has made the file anew, however long the machine stalls it; a file made anew but still
    // empty keeps the values whatever the stall.
    reader.setSettlePauseForTesting([&] {
        pollfd exited{running[0], POLLIN, 0};
        while (!fs::exists(file) && ::poll(&exited, 1, 1) == 0) {
        }
    });
    // Renames the file to its backup, makes it anew and writes it, as many editors save.
    const pid_t editor = forkEditor(300, [&](int edit) {
        if (::rename(file.c_str(), backup.c_str()) != 0) return false;
        ::usleep(200);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::usleep(10);
        if (!writeAndClose(fd, edits[edit % 2])) return false;
        ::usleep(500);
        return true;
    });
    ::close(running[1]);
    ASSERT_GE(editor, 0);
    int status = 0;
    int reads = 0;
    while (::waitpid(editor, &status, WNOHANG) == 0) {
        const std::optional<Text> length = reader.text("jv.completionLength");
        ASSERT_TRUE(length == u"short"_t || length == u"long"_t) << "read " << reads;
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(keptAside(file).empty());
    EXPECT_EQ(reader.text("jv.completionLength"), u"long"_t);
    EXPECT_EQ(reader.text("jv.emoji.skinTone"), u"ж"_t);
    ::close(running[0]);
}

// The settle's pause is what an editor's gap between truncating and writing is measured against;
// the number of looks bounds how long a read waits for a file that keeps changing.
TEST(FileSettingsStore, TheSettleWaitsFiftyMillisecondsAndLooksFiveTimesAtMost) {
    EXPECT_EQ(FileSettingsStore::kSettlePause, std::chrono::milliseconds(50));
    EXPECT_EQ(FileSettingsStore::kMaxSettleLooks, 5);
    // With nothing read before, a read waits three seconds at most.
    EXPECT_EQ(FileSettingsStore::kMaxFirstReadLooks * FileSettingsStore::kSettlePause, std::chrono::seconds(3));
}

// Reads (`read`) while `writer`, a child process, runs.
void readWhileRunning(pid_t writer, const std::function<void()>& read) {
    int status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) read();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// With the store's own pause, counted rather than timed: a loaded machine may stall either side for
// any time. An editor's gap between truncating and writing never costs a value, and a read waits
// for one settle at most however the file keeps changing.
TEST(FileSettingsStoreSlow, EditorsAreWaitedForWithTheRealPause) {
    using namespace std::chrono;
    constexpr int kEdits = 300;
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string edits[] = {R"({"jv.trainingRetentionDays": 1, "jv.emoji.skinTone": "ë"})",
                                 R"({"jv.trainingRetentionDays": 2, "jv.emoji.skinTone": "文"})"};
    writeFile(file, edits[0]);
    FileSettingsStore reader(file, nanoseconds(0));
    std::atomic<int> pauses{0};
    reader.setSettlePauseForTesting([&] {
        ++pauses;
        std::this_thread::sleep_for(FileSettingsStore::kSettlePause);
    });
    ASSERT_EQ(reader.integer("jv.trainingRetentionDays"), 1);
    {
        SCOPED_TRACE("an editor truncating and writing in place");
        const pid_t editor = forkEditor(kEdits, [&](int edit) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            ::usleep(1000);
            if (!writeAndClose(fd, edits[edit % 2])) return false;
            ::usleep(2000);
            return true;
        });
        ASSERT_GE(editor, 0);
        int lost = 0;
        readWhileRunning(editor,
                         [&] { lost += reader.integer("jv.trainingRetentionDays").has_value() ? 0 : 1; });
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(keptAside(file).empty());
        EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), 2);
    }
    {
        SCOPED_TRACE("a program rewriting the file with unreadable text every few milliseconds");
        const std::string finished = R"({"jv.trainingRetentionDays": 3, "jv.emoji.skinTone": "😀"})";
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            std::string written = "{\"jv.trainingRetentionDays\": 4}";
            for (int step = 0; step < 400; ++step) {
                written += '}';
                writeFile(file, written);
                ::usleep(5000);
            }
            writeFile(file, finished);
            ::_exit(0);
        }
        int most = 0;
        readWhileRunning(writer, [&] {
            const int before = pauses.load();
            (void)reader.integer("jv.trainingRetentionDays");
            most = std::max(most, pauses.load() - before);
        });
        EXPECT_LE(most, FileSettingsStore::kMaxSettleLooks);
        EXPECT_GE(pauses.load(), 1) << "the unreadable file was waited for";
        EXPECT_EQ(reader.integer("jv.trainingRetentionDays"), 3);
    }
}

// A crashed save's temporary file is swept at the next save; a file of the user's that only looks
// like one is not: another name after the file's, the store's mark with another length, something
// other than a regular file, a file written after the save took its lock.
TEST(FileSettingsStore, OnlyTheStoresOwnTemporariesAreSwept) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string text = R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Shkruaj shkurt 😀"})";
    writeFile(file, text);
    // The name a crashed save leaves: find it by crashing one.
    fs::path crashed;
    {
        FileSettingsStore store(file);
        store.setBeforeRenameForTesting([&](const fs::path& written) {
            crashed = written;
            return false;
        });
        store.set("jv.enabled", false);
    }
    ASSERT_TRUE(fs::exists(crashed));
    const std::string name = crashed.filename().string();
    const std::string mark = name.substr(0, name.size() - 6);
    EXPECT_EQ(mark.rfind(".settings.json.", 0), 0u) << "named after the settings file";
    EXPECT_GT(mark.size(), std::string(".settings.json.").size()) << "with a mark of its own";
    struct Kept {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const auto plain = [&](const fs::path& path) { writeFile(path, text); };
    const auto ahead = [&](const fs::path& path) {
        writeFile(path, text);
        // Written after the save took its lock, as a save under another lock would.
        const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    };
    const Kept kept[] = {
        {".settings.json.backup", plain},
        {".settings.json.orig12", plain},
        {".settings.json.ëmoji😀", plain},
        {mark + "abc", plain},
        {mark + "abcdefg", plain},
        {mark + "linked", [&](const fs::path& path) { fs::create_symlink(file, path); }},
        {mark + "folder", [&](const fs::path& path) { fs::create_directory(path); }},
        {mark + "future", ahead},
    };
    for (const Kept& each : kept) each.make(folder / each.name);
    FileSettingsStore store(file);
    store.set("jv.onboarded", true);
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_FALSE(fs::exists(crashed)) << "the crashed save's own is swept";
    for (const Kept& each : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / each.name))) << each.name;
    EXPECT_EQ(readFile(folder / ".settings.json.backup"), text);
    if (::geteuid() != 0) return;
    // Root sweeps only what is the settings file's owner's or its own.
    writeFile(crashed, text);
    const timespec past[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, crashed.c_str(), past, 0), 0);
    ASSERT_EQ(::chown(crashed.c_str(), 65534, 65534), 0);
    store.set("jv.onboarded", false);
    EXPECT_TRUE(fs::exists(crashed)) << "another user's file";
}

// Root saving a user's file (sudo with --settings) leaves it, and the lock beside it, the user's.
TEST(FileSettingsStore, ARootSaveKeepsTheFilesOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    ScratchFolder folder;
    const fs::path home = folder / "ëmoji 😀";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kUser, kGroup), 0);
    const fs::path file = home / "settings.json";
    writeFile(file, R"({"jv.emoji.skinTone": "ë"})");
    ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // A lock root made earlier, before it knew better.
    writeFile(home / "settings.json.lock", "");
    ASSERT_EQ(::chmod((home / "settings.json.lock").c_str(), 0600), 0);
    const fs::path fresh = home / "new.json";
    // Root with the user's home: the folders it makes are the user's too.
    const fs::path nested = home / ".config" / "jorvalen" / "settings.json";
    {
        FileSettingsStore store(file);
        store.set("jv.enabled", false);
        ASSERT_EQ(store.pendingChanges(), 0u);
        FileSettingsStore(fresh).set("jv.enabled", false);
        FileSettingsStore(nested).set("jv.enabled", false);
    }
    for (const fs::path& each : {file, home / "settings.json.lock", fresh, home / "new.json.lock", home / ".config",
                                 nested.parent_path(), nested, fs::path(nested.string() + ".lock")}) {
        SCOPED_TRACE(each.filename().string());
        struct stat info {};
        ASSERT_EQ(::stat(each.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_gid, kGroup);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(modeOf(nested.parent_path()), 0700u);
    EXPECT_EQ(modeOf(nested), 0600u);
    EXPECT_EQ(FileSettingsStore(file).text("jv.emoji.skinTone"), u"ë"_t);
}

// A first read has no values to keep while the file is being written: it waits for the file to be
// whole, longer than a later read does, and once the wait is over it says the file is still
// changing rather than reading the defaults as the user's settings.
TEST(FileSettingsStore, AFirstReadNeverTakesAFileBeingWrittenForDefaults) {
    const std::string whole = R"({"jv.trainingRetentionDays": 7, "jv.emoji.skinTone": "ë😀"})";
    struct Case {
        const char* what;
        // How many pauses the writer keeps writing cut texts, each longer than the last.
        int changingPauses;
        // Whole after that; else stays as the last cut text.
        bool thenWhole;
        std::optional<std::int64_t> days;
        bool changing;
        bool cut;
    };
    constexpr int kBound = FileSettingsStore::kMaxFirstReadLooks;
    const Case cases[] = {
        {"whole after a few pauses", 3, true, 7, false, false},
        {"whole after more pauses than a later read waits", FileSettingsStore::kMaxSettleLooks + 2, true, 7,
         false, false},
        {"whole at the last look", kBound - 1, true, 7, false, false},
        {"still changing when the wait is over", 1 << 20, true, std::nullopt, true, false},
        {"cut and left so", 0, false, std::nullopt, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        std::string cut = "{";
        writeFile(file, cut);
        int pauses = 0;
        bool writing = true;
        platform::CapturedSystemLog log;
        FileSettingsStore store(file, std::chrono::nanoseconds(0), [&] {
            ++pauses;
            if (!writing) return;
            if (pauses <= test.changingPauses) {
                cut += ' ';
                writeFile(file, cut);
            } else if (test.thenWhole) {
                writeFile(file, whole);
            }
        });
        EXPECT_EQ(pauses, std::min(test.changingPauses + 1, kBound))
            << "waited for the file to settle, within the bound";
        EXPECT_EQ(store.integer("jv.trainingRetentionDays"), test.days);
        const std::optional<SettingsFileFormat::Fault> fault = store.readFault();
        ASSERT_EQ(fault.has_value(), test.changing || test.cut);
        if (fault) {
            EXPECT_EQ(fault->changing, test.changing) << fault->message;
            EXPECT_EQ(fault->cut, test.cut) << fault->message;
        }
        if (test.changing) {
            // No save replaces it, and once it is whole it is read and saved into.
            store.set("jv.onboarded", true);
            EXPECT_EQ(store.pendingChanges(), 1u);
            writing = false;
            writeFile(file, whole);
            EXPECT_EQ(store.integer("jv.trainingRetentionDays"), 7);
            EXPECT_EQ(store.readFault(), std::nullopt);
            store.flush();
            EXPECT_EQ(store.pendingChanges(), 0u);
            EXPECT_EQ(FileSettingsStore(file).text("jv.emoji.skinTone"), u"ë😀"_t);
        }
    }
}

// An editor that saves again, by rename, while a save puts its first save back in place: the later
// save is the one that stays, and the change is applied to it.
TEST(FileSettingsStore, AnEditorsSaveWhileItsFileGoesBackIsKept) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Përshëndetje"})");
    FileSettingsStore store(file, std::chrono::hours(1));
    store.setSettlePauseForTesting([] {});
    const auto byRename = [&](const std::string& text) {
        writeFile(file.string() + ".new", text);
        fs::rename(file.string() + ".new", file);
    };
    int swaps = 0;
    store.setBeforeSwapForTesting([&] {
        if (++swaps == 1) byRename(R"({"jv.emoji.skinTone": "ж", "jv.userPrompt": "Привет"})");
    });
    settingsShim::exchanges = 0;
    // The second exchange puts the editor's first save back.
    settingsShim::beforeExchange = [&](int exchange) {
        if (exchange == 2) byRename(R"({"jv.emoji.skinTone": "😀", "jv.userPrompt": "文"})");
    };
    store.set("jv.enabled", false);
    settingsShim::beforeExchange = nullptr;
    EXPECT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    FileSettingsStore reopened(file);
    EXPECT_EQ(reopened.text("jv.emoji.skinTone"), u"😀"_t) << readFile(file);
    EXPECT_EQ(reopened.text("jv.userPrompt"), u"文"_t);
    EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(false));
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name << " left behind";
    }
}

// A file system without an exchanging rename: the save is a plain rename, and the log says once that
// an editor's save right before it may be replaced unseen.
TEST(FileSettingsStore, WithoutAnExchangingRenameTheLogSaysSoOnce) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Shkruaj 😀"})");
    platform::CapturedSystemLog log;
    settingsShim::refuseExchange = true;
    {
        FileSettingsStore store(file);
        store.set("jv.enabled", false);
        store.set("jv.onboarded", true);
        EXPECT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
        FileSettingsStore(file).set("jv.completionMaxWords", std::int64_t{3});
    }
    settingsShim::refuseExchange = false;
    FileSettingsStore reopened(file);
    EXPECT_EQ(reopened.value("jv.enabled"), std::optional<SettingsValue>(false));
    EXPECT_EQ(reopened.value("jv.onboarded"), std::optional<SettingsValue>(true));
    EXPECT_EQ(reopened.integer("jv.completionMaxWords"), 3);
    EXPECT_EQ(reopened.text("jv.userPrompt"), u"Shkruaj 😀"_t);
    const std::vector<std::string> lines = log.lines();
    const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("refuses an exchanging rename") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "once for the process, however many saves";
}

// A read-only settings file is its user's choice for the file, not for its lock: the lock stays
// writable by its owner, and one an earlier save left read-only still serves.
TEST(FileSettingsStore, AReadOnlyFileKeepsItsLockWritable) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const fs::path lock = folder / "settings.json.lock";
    writeFile(file, R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Shkruaj 😀"})");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    FileSettingsStore store(file);
    store.set("jv.completionMaxWords", std::int64_t{3});
    EXPECT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    EXPECT_EQ(modeOf(file), 0444u);
    EXPECT_EQ(modeOf(lock), 0644u);
    ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
    store.set("jv.completionMaxWords", std::int64_t{4});
    EXPECT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    EXPECT_EQ(FileSettingsStore(file).integer("jv.completionMaxWords"), 4);
}

// An access list, as the kernel keeps it: the owner and user 1001 may read and write, the group and
// others nothing.
std::string accessList() {
    const auto entry = [](std::uint16_t tag, std::uint16_t rights, std::uint32_t id) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &tag, 2);
        std::memcpy(bytes.data() + 2, &rights, 2);
        std::memcpy(bytes.data() + 4, &id, 4);
        return bytes;
    };
    const std::uint32_t version = 2;
    std::string list(4, '\0');
    std::memcpy(list.data(), &version, 4);
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    return list + entry(0x01, 6, kNone) + entry(0x02, 6, 1001) + entry(0x04, 0, kNone) + entry(0x10, 6, kNone) +
           entry(0x20, 0, kNone);
}

std::optional<std::string> accessListOf(const fs::path& path) {
    std::string list(256, '\0');
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    if (size < 0) return std::nullopt;
    list.resize(static_cast<size_t>(size));
    return list;
}

// A file's access list stays on the saved file: user 1001 keeps their rights and the group, whose
// mode bits show the list's mask, gains none. Where the new file cannot hold the list, its group
// keeps only its own rights.
TEST(FileSettingsStore, ASaveKeepsTheFilesAccessList) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.emoji.skinTone": "ë", "jv.userPrompt": "Shkruaj 😀"})");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string list = accessList();
    if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "the scratch folder's file system keeps no access lists: " << std::strerror(errno);
    ASSERT_EQ(modeOf(file), 0660u) << "the group bits show the mask";
    FileSettingsStore store(file);
    store.set("jv.enabled", false);
    ASSERT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    EXPECT_EQ(accessListOf(file), list);
    EXPECT_EQ(modeOf(file), 0660u);
    platform::CapturedSystemLog log;
    settingsShim::refuseAccessList = true;
    store.set("jv.enabled", true);
    settingsShim::refuseAccessList = false;
    ASSERT_EQ(store.pendingChanges(), 0u) << store.saveFault().value_or("");
    EXPECT_EQ(accessListOf(file), std::nullopt);
    EXPECT_EQ(modeOf(file), 0600u) << "the group had no rights of its own";
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(FileSettingsStore(file).text("jv.userPrompt"), u"Shkruaj 😀"_t);
}

// A file cut short after the store read it, found so by the save's own read under its lock: the save
// says another program may be writing it, and the fault is told as cut, as at a first read.
TEST(FileSettingsStore, AFileCutBeforeASaveIsToldAsCut) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    writeFile(file, R"({"jv.emoji.skinTone": "ë😀", "jv.enabled": true})");
    FileSettingsStore store(file, std::chrono::hours(1));
    ASSERT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(true));
    store.setSettlePauseForTesting([] {});
    const std::string cut = R"({"jv.emoji.skinTone": "ë😀", "jv.enabled": t)";
    writeFile(file, cut);
    store.set("jv.onboarded", true);
    EXPECT_EQ(store.pendingChanges(), 1u);
    ASSERT_TRUE(store.saveFault().has_value());
    EXPECT_NE(store.saveFault()->find("another program may be writing it"), std::string::npos) << *store.saveFault();
    ASSERT_TRUE(store.fileFaultAtSave().has_value());
    EXPECT_TRUE(store.fileFaultAtSave()->cut);
    ASSERT_TRUE(store.readFault().has_value());
    EXPECT_TRUE(store.readFault()->cut);
    EXPECT_EQ(readFile(file), cut);
    writeFile(file, R"({"jv.emoji.skinTone": "ë😀", "jv.enabled": true})");
    store.flush();
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(store.fileFaultAtSave(), std::nullopt);
}

// A link and its target are one file: saves through either take the one lock beside the target and
// sweep the target's folder, so neither fails nor loses the other's keys.
TEST(FileSettingsStore, ALinkAndItsTargetTakeOneLock) {
    ScratchFolder folder;
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "dotfiles ë");
    const fs::path target = folder / "dotfiles ë" / "real.json";
    const fs::path link = folder / "config" / "settings.json";
    writeFile(target, R"({"jv.emoji.skinTone": "😀"})");
    fs::create_symlink("../dotfiles ë/real.json", link);
    FileSettingsStore(link).set("jv.enabled", false);
    EXPECT_TRUE(fs::exists(folder / "dotfiles ë" / "real.json.lock"));
    EXPECT_FALSE(fs::exists(folder / "config" / "settings.json.lock"));
    constexpr int kSets = 60;
    std::atomic<int> failed{0};
    const auto writer = [&](const fs::path& path, const std::string& prefix) {
        FileSettingsStore store(path, std::chrono::nanoseconds(0));
        for (int i = 0; i < kSets; ++i) {
            store.set(prefix + std::to_string(i), std::int64_t{i});
            if (store.pendingChanges() != 0) ++failed;
        }
    };
    std::thread throughLink(writer, link, "jv.link.");
    std::thread throughTarget(writer, target, "jv.target.");
    throughLink.join();
    throughTarget.join();
    EXPECT_EQ(failed.load(), 0);
    FileSettingsStore reopened(link);
    for (int i = 0; i < kSets; ++i) {
        ASSERT_EQ(reopened.integer("jv.link." + std::to_string(i)), i);
        ASSERT_EQ(reopened.integer("jv.target." + std::to_string(i)), i);
    }
    EXPECT_EQ(reopened.text("jv.emoji.skinTone"), u"😀"_t);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
}

// A value set that the file already holds is left as the file spells it; the value changed beside
// it is the only one rewritten.
TEST(FileSettingsStore, ASetOfTheValueThereLeavesItsSpelling) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string text =
        "{\"jv.personalizeStrength\": 0.50, \"jv.emoji.skinTone\": \"\\u00eb\", \"jv.userPrompt\": "
        "\"\\ud83d\\ude00 ë\",\n \"jv.pausedUntil\": { \"date\" : \"2200-01-01T08:00:00.500000000Z\" }, "
        "\"jv.bind.toggleApp\": {\"bytes\": \"{\\\"modifiers\\\": 0, \\\"keyCode\\\": 12}\"}}\n";
    writeFile(file, text);
    FileSettingsStore store(file);
    const std::optional<SettingsValue> date = store.value("jv.pausedUntil");
    const std::optional<SettingsValue> binding = store.value("jv.bind.toggleApp");
    ASSERT_TRUE(date && binding);
    store.set("jv.personalizeStrength", 0.5);
    store.set("jv.emoji.skinTone", u"ë"_t);
    store.set("jv.userPrompt", u"😀 ë"_t);
    store.set("jv.pausedUntil", *date);
    store.set("jv.bind.toggleApp", *binding);
    store.set("jv.notThere", std::nullopt);
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(readFile(file), text);
    store.set("jv.emoji.skinTone", u"ж"_t);
    std::string changed = text;
    changed.replace(changed.find("\"\\u00eb\""), 8, "\"ж\"");
    EXPECT_EQ(readFile(file), changed);
}

TEST(FileSettingsStore, WithoutAHomeSettingsLiveInMemory) {
    ScratchFolder working;
    const fs::path before = fs::current_path();
    fs::current_path(working.path());
    {
        platform::PinnedEnvironment home("HOME", std::nullopt);
        platform::PinnedEnvironment config("XDG_CONFIG_HOME", "relative");
        platform::PinnedAccountHome account(std::nullopt);
        ASSERT_EQ(FileSettingsStore::defaultPath(), fs::path());
        platform::CapturedSystemLog log;
        FileSettingsStore store(FileSettingsStore::defaultPath());
        store.set("jv.enabled", false);
        store.set("jv.userPrompt", u"Përshëndetje"_t);
        store.flush();
        EXPECT_EQ(store.value("jv.enabled"), std::optional<SettingsValue>(false));
        EXPECT_EQ(store.text("jv.userPrompt"), u"Përshëndetje"_t);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "jorvalen settings: there is no home folder; settings are kept in memory only"}));
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(working.path())) << "nothing is written in the working folder";
}

// A child saves a settings file over and over and is killed at a random moment. The file, looked at
// while the child saves and after it died, always reads whole: every key, and the old or the new
// counter.
TEST(FileSettingsStore, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const Text prompt = Text(std::u16string(20000, u'ë').c_str());
    {
        FileSettingsStore store(file);
        store.set("jv.userPrompt", prompt);
        store.set("jv.counter", std::int64_t{0});
    }
    std::int64_t lastSeen = 0;
    const auto expectWhole = [&](const char* when) {
        const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(readFile(file));
        ASSERT_TRUE(decoded.readable) << "a torn file " << when;
        ASSERT_EQ(decoded.values.count("jv.userPrompt"), 1u) << "a lost key " << when;
        ASSERT_TRUE(std::get<Text>(decoded.values.at("jv.userPrompt")) == prompt) << when;
        const std::int64_t counter = std::get<std::int64_t>(decoded.values.at("jv.counter"));
        ASSERT_GE(counter, lastSeen) << "an older value came back " << when;
        lastSeen = counter;
    };
    std::mt19937 random(29);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            FileSettingsStore store(file);
            for (std::int64_t n = lastSeen + 1;; ++n) store.set("jv.counter", n);
        }
        // The moment of the kill is random; the verdict does not depend on it.
        const auto killAt = std::chrono::steady_clock::now() +
                            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
        bool whole = true;
        do {
            expectWhole("while saving");
            whole = !::testing::Test::HasFatalFailure();
        } while (whole && std::chrono::steady_clock::now() < killAt);
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(whole);
        expectWhole("after the kill");
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace jorvalen
