// jorvalen-settings: shows, changes and checks the user's settings file. Every change goes through
// the settings store, so it is saved the way every other writer saves; `check` only reads the file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/ProgramInfo.h"
#include "settings/AppSettings.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "settings/SettingsKeys.h"

namespace {

namespace fs = std::filesystem;
using jorvalen::AppSettings;
using jorvalen::FileSettingsStore;
using jorvalen::SettingsKeys;

enum class Exit { normal = 0, error = 1, badCommandLine = 2 };

// Setting the length also sets the word limit.
constexpr std::string_view kLengthKey = "jv.completionLength";
constexpr std::string_view kWordLimitKey = "jv.completionMaxWords";

const char* const kUsage =
    "usage: jorvalen-settings [--settings FILE] [--json] [--] path | list | get KEY | set KEY VALUE | "
    "unset KEY | check\n";

void printHelp() {
    std::printf(
        "%s\n"
        "Shows, changes and checks Jorvalen's settings file (default: "
        "$XDG_CONFIG_HOME/jorvalen/settings.json,\n"
        "else ~/.config/jorvalen/settings.json).\n\n"
        "  path             the settings file\n"
        "  list             every key, its value in effect, and its default when the value differs\n"
        "  get KEY          the value of KEY in effect, as set takes it: a text without quotes, a date as\n"
        "                   2026-12-16T08:00:00.000000000Z, nothing for none; set KEY \"$(get KEY)\" keeps "
        "it\n"
        "  set KEY VALUE    checks VALUE against the key's type and range, then saves it: true or false,\n"
        "                   a number (4, 0.5), a text as it is, a date in UTC (2026-12-16T08:00:00Z), a key\n"
        "                   binding ({\"keyCode\":48,\"modifiers\":0}); \"\" for a key whose default is "
        "none\n"
        "                   removes it\n"
        "  unset KEY        removes KEY, so it reads as its default\n"
        "  check            reads the file without changing it and reports JSON faults, keys written twice,\n"
        "                   values of the wrong type or out of range (each with its line and column), and\n"
        "                   unknown keys (a warning)\n"
        "  --settings FILE  use FILE instead of the user's settings file\n"
        "  --json           get prints the value as the file spells it (texts quoted, null for none)\n"
        "  --               what follows is no option (a VALUE that begins with \"-\")\n"
        "  -h, --help       this text\n"
        "  --version        the version\n\n"
        "Exit codes: 0 done (check: the file is sound), 1 error (check: the file is not sound), 2 bad\n"
        "command line (an unknown key, a value the key does not take).\n"
        "No command changes a file it cannot read as settings: list and get name the fault with its line\n"
        "and column and exit 1, and set and unset refuse. What check finds in a readable file, every\n"
        "command names on standard error.\n",
        kUsage);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "jorvalen-settings: " << problem << "\n" << kUsage;
    std::exit(static_cast<int>(Exit::badCommandLine));
}

const SettingsKeys::Key& keyNamed(const std::string& name) {
    if (const SettingsKeys::Key* key = SettingsKeys::find(name)) return *key;
    usage("unknown key " + name + " (list shows every key)");
}

std::string listed(const SettingsKeys::Key& key, const AppSettings& settings) {
    const std::string value = SettingsKeys::shown(key, settings);
    const std::string fallback = SettingsKeys::shownDefault(key);
    return std::string(key.name) + " = " + value +
           (value == fallback ? " (default)" : " (default: " + fallback + ")");
}

std::string describedFinding(const fs::path& file, const SettingsKeys::Finding& finding) {
    return SettingsKeys::described(file.string(), finding);
}

// The file's bytes, or why not: one byte past the limit tells a file that is too large.
std::variant<std::string, std::string> contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
    std::string bytes(static_cast<size_t>(FileSettingsStore::kMaxFileBytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

Exit check(const fs::path& file) {
    std::error_code failure;
    const fs::file_status status = fs::status(file, failure);
    if (status.type() == fs::file_type::not_found) {
        std::printf("%s: no settings file; every key reads as its default\n", file.c_str());
        return Exit::normal;
    }
    if (status.type() == fs::file_type::directory) {
        std::printf("%s: error: is a folder, not a settings file\n", file.c_str());
        return Exit::error;
    }
    const auto contents = contentsOf(file);
    if (contents.index() == 1) {
        std::printf("%s: error: cannot read it: %s\n", file.c_str(), std::get<1>(contents).c_str());
        return Exit::error;
    }
    const std::string& bytes = std::get<0>(contents);
    if (bytes.size() > static_cast<size_t>(FileSettingsStore::kMaxFileBytes)) {
        std::printf("%s: error: larger than %lld bytes, the most the settings store reads\n", file.c_str(),
                    static_cast<long long>(FileSettingsStore::kMaxFileBytes));
        return Exit::error;
    }
    const std::vector<SettingsKeys::Finding> findings = SettingsKeys::check(bytes);
    bool unreadable = false;
    for (const SettingsKeys::Finding& finding : findings) {
        std::printf("%s\n", describedFinding(file, finding).c_str());
        unreadable = unreadable || finding.wholeFile;
    }
    if (unreadable)
        std::printf(
            "%s: not read as settings: until it is mended, every key reads as its default and no "
            "change is saved to it\n",
            file.c_str());
    if (!SettingsKeys::sound(findings)) return Exit::error;
    std::printf("%s: sound\n", file.c_str());
    return Exit::normal;
}

// Names on standard error what check finds in the keys of a file the store could read, but for the
// keys a command is about to replace.
void tellFindings(const fs::path& file, const std::vector<std::string_view>& replaced) {
    for (const SettingsKeys::Finding& finding : SettingsKeys::keyFindings(file)) {
        if (std::find(replaced.begin(), replaced.end(), finding.key) != replaced.end()) continue;
        std::cerr << "jorvalen-settings: " << describedFinding(file, finding) << "\n";
    }
}

// Equal as the file spells them: NaN is a value like any other here.
bool sameValue(const std::optional<jorvalen::SettingsValue>& a,
               const std::optional<jorvalen::SettingsValue>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return jorvalen::SettingsFileFormat::encodeValue(*a) == jorvalen::SettingsFileFormat::encodeValue(*b);
}

Exit run(const fs::path& file, const std::vector<std::string>& words, bool json) {
    const std::string& command = words[0];
    const auto arguments = [&](size_t count) {
        if (words.size() != count + 1) usage(command + " takes " + std::to_string(count) + " argument(s)");
    };
    if (command == "path") {
        arguments(0);
        std::printf("%s\n", file.c_str());
        return Exit::normal;
    }
    if (command == "check") {
        arguments(0);
        return check(file);
    }
    const SettingsKeys::Key* key = nullptr;
    std::optional<jorvalen::SettingsValue> value;
    if (command == "list") {
        arguments(0);
    } else if (command == "get" || command == "unset") {
        arguments(1);
        key = &keyNamed(words[1]);
    } else if (command == "set") {
        arguments(2);
        key = &keyNamed(words[1]);
        if (!SettingsKeys::namesNone(*key, words[2])) {
            auto parsed = SettingsKeys::parse(*key, words[2]);
            if (const std::string* why = std::get_if<std::string>(&parsed)) usage(words[1] + ": " + *why);
            value = std::get<jorvalen::SettingsValue>(std::move(parsed));
        }
    } else {
        usage("unknown command " + command);
    }

    std::error_code failure;
    if (fs::is_directory(file, failure)) {
        std::cerr << "jorvalen-settings: " << file.string() << " is a folder, not a settings file\n";
        return Exit::error;
    }
    const bool changes = command == "set" || command == "unset";
    auto store = std::make_shared<FileSettingsStore>(file);
    AppSettings settings(store);
    if (const std::optional<jorvalen::SettingsFileFormat::Fault> fault = store->readFault()) {
        const std::string where =
            SettingsKeys::placeIn(file.string(), fault->line, fault->column) + fault->message;
        if (changes) {
            std::cerr << "jorvalen-settings: cannot save " << file.string()
                      << ": it cannot be read as settings (" << where
                      << "); nothing was changed. Mend it (check shows every fault), or remove it to start "
                         "anew\n";
        } else {
            std::cerr << "jorvalen-settings: " << where << "\n"
                      << "jorvalen-settings: " << file.string()
                      << " cannot be read as settings; nothing was read from it (check shows every fault)\n";
        }
        return Exit::error;
    }
    std::vector<std::string_view> replaced;
    if (changes) {
        replaced.push_back(key->name);
        if (key->name == kLengthKey) replaced.push_back(kWordLimitKey);
    }
    tellFindings(file, replaced);
    if (command == "list") {
        for (const SettingsKeys::Key& each : SettingsKeys::all())
            std::printf("%s\n", listed(each, settings).c_str());
        return Exit::normal;
    }
    if (command == "get") {
        const std::string shown =
            json ? SettingsKeys::shown(*key, settings) : SettingsKeys::plain(*key, settings);
        std::printf("%s\n", shown.c_str());
        return Exit::normal;
    }
    std::vector<const SettingsKeys::Key*> changed{key};
    if (key->name == kLengthKey && value) {
        // The length's writer sets the word limit too, as a front end's setting does.
        settings.setCompletionLength(
            *jorvalen::CompletionLengths::fromRawValue(std::get<jorvalen::Text>(*value)));
        changed.push_back(SettingsKeys::find(kWordLimitKey));
    } else {
        store->set(key->name, value);
    }
    // A save that failed stays pending; one refused for its size is undone.
    if (store->pendingChanges() != 0 || !sameValue(store->value(key->name), value)) {
        const std::optional<std::string> why = store->saveFault();
        std::cerr << "jorvalen-settings: cannot save " << file.string() << ": "
                  << why.value_or("the system log says why") << "; nothing was changed\n";
        return Exit::error;
    }
    for (const SettingsKeys::Key* each : changed) std::printf("%s\n", listed(*each, settings).c_str());
    return Exit::normal;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path file;
    std::vector<std::string> words;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (jorvalen::platform::answerProgramRequest(argument, "jorvalen-settings", printHelp)) return 0;
        if (argument == "--") {
            for (++i; i < argc; ++i) words.emplace_back(argv[i]);
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--settings") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') usage("--settings needs a file");
            file = argv[++i];
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) usage("no command given");
    if (file.empty()) file = FileSettingsStore::defaultPath();
    if (file.empty()) {
        std::cerr
            << "jorvalen-settings: there is no home folder to hold the settings file; give --settings FILE\n";
        return static_cast<int>(Exit::error);
    }
    try {
        return static_cast<int>(run(file, words, json));
    } catch (const std::exception& failure) {
        std::cerr << "jorvalen-settings: " << failure.what() << "\n";
        return static_cast<int>(Exit::error);
    }
}
