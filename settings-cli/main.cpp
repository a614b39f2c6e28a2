// jorvalen-settings: shows, changes and checks the user's settings file. Every change goes through
// the settings store, so it is saved the way every other writer saves; `check` only reads the file.
#include <sys/stat.h>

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
    "usage: jorvalen-settings [--settings FILE] [--] path | list | get KEY | set KEY VALUE | unset KEY | "
    "check\n";

void printHelp() {
    std::printf(
        "%s\n"
        "Shows, changes and checks Jorvalen's settings file (default: "
        "$XDG_CONFIG_HOME/jorvalen/settings.json,\n"
        "else ~/.config/jorvalen/settings.json).\n\n"
        "  path             the settings file\n"
        "  list             every key, its value in effect, and its default when the value differs\n"
        "  get KEY          the value of KEY in effect, as the file spells it\n"
        "  set KEY VALUE    checks VALUE against the key's type and range, then saves it: true or false,\n"
        "                   a number (4, 0.5), a text as it is, a date in UTC (2026-12-16T08:00:00Z), a key\n"
        "                   binding ({\"keyCode\":48,\"modifiers\":0})\n"
        "  unset KEY        removes KEY, so it reads as its default\n"
        "  check            reads the file without changing it and reports JSON errors with their line and\n"
        "                   column, values of the wrong type or out of range, and unknown keys (a warning)\n"
        "  --settings FILE  use FILE instead of the user's settings file\n"
        "  --               what follows is no option (a VALUE that begins with \"-\")\n"
        "  -h, --help       this text\n"
        "  --version        the version\n\n"
        "Exit codes: 0 done (check: the file is sound), 1 error (check: the file is not sound), 2 bad\n"
        "command line (an unknown key, a value the key does not take).\n"
        "A file that cannot be read as settings is set aside, once it stays so, as FILE.unreadable-<UTC "
        "time>,\n"
        "and every key reads as its default; the program says so on standard error.\n",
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

// Says on standard error where a file the store could not read went: the system log alone is seldom read.
void tellKeptAside(FileSettingsStore& store) {
    for (const fs::path& aside : store.takeKeptAside())
        std::cerr << "jorvalen-settings: "
                  << SettingsKeys::keptAsideNotice(store.path().string(), aside.string()) << "\n";
}

std::string listed(const SettingsKeys::Key& key, const AppSettings& settings) {
    const std::string value = SettingsKeys::shown(key, settings);
    const std::string fallback = SettingsKeys::shownDefault(key);
    return std::string(key.name) + " = " + value +
           (value == fallback ? " (default)" : " (default: " + fallback + ")");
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
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::printf("%s: error: cannot read it: %s\n", file.c_str(), std::strerror(errno));
        return Exit::error;
    }
    // One byte past the limit tells a file that is too large.
    std::string bytes(static_cast<size_t>(FileSettingsStore::kMaxFileBytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > static_cast<size_t>(FileSettingsStore::kMaxFileBytes)) {
        std::printf("%s: error: larger than %lld bytes, the most the settings store reads\n", file.c_str(),
                    static_cast<long long>(FileSettingsStore::kMaxFileBytes));
        return Exit::error;
    }
    const std::vector<SettingsKeys::Finding> findings = SettingsKeys::check(bytes);
    for (const SettingsKeys::Finding& finding : findings) {
        const char* severity =
            finding.severity == SettingsKeys::Finding::Severity::error ? "error" : "warning";
        if (finding.line > 0) {
            std::printf("%s:%zu:%zu: %s: %s\n", file.c_str(), finding.line, finding.column, severity,
                        finding.message.c_str());
        } else {
            std::printf("%s: %s: %s\n", file.c_str(), severity, finding.message.c_str());
        }
    }
    if (!SettingsKeys::sound(findings)) return Exit::error;
    std::printf("%s: sound\n", file.c_str());
    return Exit::normal;
}

Exit run(const fs::path& file, const std::vector<std::string>& words) {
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
        auto parsed = SettingsKeys::parse(*key, words[2]);
        if (const std::string* why = std::get_if<std::string>(&parsed)) usage(words[1] + ": " + *why);
        value = std::get<jorvalen::SettingsValue>(std::move(parsed));
    } else {
        usage("unknown command " + command);
    }

    std::error_code failure;
    if (fs::is_directory(file, failure)) {
        std::cerr << "jorvalen-settings: " << file.string() << " is a folder, not a settings file\n";
        return Exit::error;
    }
    auto store = std::make_shared<FileSettingsStore>(file);
    AppSettings settings(store);
    tellKeptAside(*store);
    if (command == "list") {
        for (const SettingsKeys::Key& each : SettingsKeys::all())
            std::printf("%s\n", listed(each, settings).c_str());
    } else if (command == "get") {
        std::printf("%s\n", SettingsKeys::shown(*key, settings).c_str());
    } else {
        std::vector<const SettingsKeys::Key*> changed{key};
        if (key->name == kLengthKey && value) {
            // The length's writer sets the word limit too, as a front end's setting does.
            settings.setCompletionLength(
                *jorvalen::CompletionLengths::fromRawValue(std::get<jorvalen::Text>(*value)));
            changed.push_back(SettingsKeys::find(kWordLimitKey));
        } else {
            store->set(key->name, value);
        }
        tellKeptAside(*store);
        // A save that failed stays pending; one refused for its size is undone.
        if (store->pendingChanges() != 0 || store->value(key->name) != value) {
            std::cerr << "jorvalen-settings: cannot save " << file.string()
                      << "; nothing was changed (the system log says why)\n";
            return Exit::error;
        }
        for (const SettingsKeys::Key* each : changed) std::printf("%s\n", listed(*each, settings).c_str());
    }
    tellKeptAside(*store);
    return Exit::normal;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path file;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printHelp();
            return 0;
        }
        if (argument == "--version") {
            std::fputs(jorvalen::platform::versionLine("jorvalen-settings").c_str(), stdout);
            return 0;
        }
        if (argument == "--") {
            for (++i; i < argc; ++i) words.emplace_back(argv[i]);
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
        return static_cast<int>(run(file, words));
    } catch (const std::exception& failure) {
        std::cerr << "jorvalen-settings: " << failure.what() << "\n";
        return static_cast<int>(Exit::error);
    }
}
