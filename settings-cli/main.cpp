// jorvalen-settings: shows, changes and checks the user's settings file. Every change goes through
// the settings store, so it is saved the way every other writer saves; `check` only reads the file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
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
#include "settings/SettingsValues.h"

namespace {

namespace fs = std::filesystem;
using jorvalen::AppSettings;
using jorvalen::FileSettingsStore;
using jorvalen::SettingsKeys;

// The exit codes a script tells apart (documented in the usage and the README).
enum class Exit {
    normal = 0,
    // check: the file holds faults in its keys; any other error.
    error = 1,
    badCommandLine = 2,
    // The file cannot be read as settings (check names why); nothing was read from it, nothing
    // changed.
    unreadable = 3,
    // The save failed; nothing changed.
    notSaved = 4,
};

// Setting the length also sets the word limit.
constexpr std::string_view kLengthKey = "jv.completionLength";
constexpr std::string_view kWordLimitKey = "jv.completionMaxWords";

// A file that ends before its settings do, as one does while another program saves it.
constexpr const char* kCutShort = "the file ends before its settings do; another program may be writing it";

const char* const kUsage =
    "usage: jorvalen-settings [--settings FILE] [--json] [--stdin] [--]\n"
    "           path | list | get KEY | set KEY [VALUE] | unset KEY | check\n";

void printHelp() {
    std::printf(
        "%s\n"
        "Shows, changes and checks Jorvalen's settings file (default:\n"
        "$XDG_CONFIG_HOME/jorvalen/settings.json, else ~/.config/jorvalen/settings.json).\n\n"
        "  path             the settings file\n"
        "  list             every key, its value in effect, and its default if it differs\n"
        "  get KEY          the value of KEY in effect, as set takes it: a text without\n"
        "                   quotes, a date as 2026-12-16T08:00:00.000000000Z, nothing for\n"
        "                   none; set KEY \"$(get KEY)\" keeps it\n"
        "  set KEY VALUE    checks VALUE against the key's type and range, then saves it:\n"
        "                   true or false, a number (4, 0.5), a text as it is, a date in\n"
        "                   UTC (2026-12-16T08:00:00Z), a key binding\n"
        "                   ({\"keyCode\":48,\"modifiers\":0}); \"\" (or null for a date or\n"
        "                   the language) removes a key whose default is none. The\n"
        "                   language takes a supported tag (en, sq, ...); auto, null and\n"
        "                   \"\" name none, set or found in the file. Whatever\n"
        "                   follows KEY is the value, --help or -x too. A save edits only\n"
        "                   that key: the rest of the file stays as written\n"
        "  unset KEY        removes KEY, so it reads as its default\n"
        "  check            reads the file without changing it and reports JSON faults,\n"
        "                   keys written twice, values of the wrong type or out of range\n"
        "                   (each with its line and column), and unknown keys (a warning)\n"
        "  --settings FILE  use FILE instead of the user's settings file; its folder must\n"
        "                   exist\n"
        "  --json           get prints the value as the file spells it (texts quoted,\n"
        "                   null for none)\n"
        "  --stdin          set reads VALUE from standard input, whole (one final line\n"
        "                   feed dropped), for a long text: get KEY | ... --stdin set\n"
        "                   KEY; an option only before KEY (set KEY --stdin stores\n"
        "                   the text \"--stdin\")\n"
        "  --               what follows is no option (a KEY that begins with \"-\")\n"
        "  -h, --help       this text\n"
        "  --version        the version\n\n"
        "Exit codes:\n"
        "  0  done; check: the file is sound\n"
        "  1  check: the keys hold faults (named on standard output); set, unset: saved,\n"
        "     then another program replaced the file (named on standard error); any\n"
        "     other error\n"
        "  2  bad command line (an unknown key, a value the key does not take)\n"
        "  3  the file cannot be read as settings (a JSON fault, a folder, a pipe, no\n"
        "     permission, too large, cut short or still changing while another program\n"
        "     writes it): nothing was read from it, nothing changed; check names the\n"
        "     fault\n"
        "  4  set, unset: the save failed (a folder missing or not writable, the disk\n"
        "     full, ...): nothing changed\n"
        "What check finds in a readable file, every command names on standard error.\n",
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

std::string describedFinding(const fs::path& file, const SettingsKeys::Finding& finding) {
    return SettingsKeys::described(file.string(), finding);
}

Exit check(const fs::path& file) {
    // Read as the store reads it: a pipe or a device is named at once, never waited on.
    const FileSettingsStore::FileContents contents = FileSettingsStore::contentsOf(file);
    if (contents.absent) {
        std::printf("%s: no settings file; every key reads as its default\n", file.c_str());
        return Exit::normal;
    }
    if (contents.refusal) {
        std::printf("%s: error: %s\n", file.c_str(), contents.refusal->c_str());
        return Exit::unreadable;
    }
    const std::vector<SettingsKeys::Finding> findings = SettingsKeys::check(contents.bytes);
    bool unreadable = false;
    bool cut = false;
    for (const SettingsKeys::Finding& finding : findings) {
        std::printf("%s\n", describedFinding(file, finding).c_str());
        unreadable = unreadable || finding.wholeFile;
        cut = cut || finding.cut;
    }
    if (cut) {
        // What every other command says of it: it is how a file looks while another program saves it.
        std::printf("%s: %s: try again\n", file.c_str(), kCutShort);
        return Exit::unreadable;
    }
    if (unreadable) {
        std::printf(
            "%s: not read as settings: until it is mended, every key reads as its default and no "
            "change is saved to it\n",
            file.c_str());
        // The same fault gets the same code from every command.
        return Exit::unreadable;
    }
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

// Says why the file cannot be read as settings, found at the first read or by a save.
Exit tellUnreadable(const fs::path& file, const jorvalen::SettingsFileFormat::Fault& fault, bool changes) {
    const std::string where = SettingsKeys::placeIn(file.string(), fault.line, fault.column) + fault.message;
    const std::string lead = changes ? "jorvalen-settings: cannot save " + file.string() + ": "
                                     : "jorvalen-settings: " + file.string() + ": ";
    const char* const outcome = changes ? "; nothing was changed\n" : "; nothing was read from it\n";
    if (fault.cut || fault.changing) {
        // Caught mid-save: the writer's own save mends it. Nothing to mend, nothing to remove.
        std::cerr << lead
                  << (fault.cut ? kCutShort : "another program is still changing it")
                  << ": try again" << outcome;
    } else if (changes) {
        std::cerr << lead << "it cannot be read as settings (" << where
                  << "); nothing was changed. Mend it (check shows every fault), or remove it to start "
                     "anew\n";
    } else {
        std::cerr << "jorvalen-settings: " << where << "\n"
                  << "jorvalen-settings: " << file.string()
                  << " cannot be read as settings; nothing was read from it (check shows every fault)\n";
    }
    return Exit::unreadable;
}

// Standard input, whole, one final line feed dropped (the one get prints).
std::string standardInput() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Exit run(const fs::path& file, bool given, std::vector<std::string> words, bool json,
         bool fromStandardInput) {
    const std::string command = words[0];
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
        if (fromStandardInput) {
            arguments(1);
            words.push_back(standardInput());
        }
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
        return Exit::unreadable;
    }
    const bool changes = command == "set" || command == "unset";
    // Only the user's own settings folder is made; a folder of another file may be a slip of the
    // keyboard, whether named or reached through a link.
    if (changes && given) {
        const fs::path named = fs::absolute(file, failure);
        for (const fs::path& folder : {named.parent_path(), FileSettingsStore::linkTarget(named).parent_path()}) {
            if (fs::is_directory(folder, failure)) continue;
            std::cerr << "jorvalen-settings: cannot save " << file.string() << ": the folder " << folder.string();
            if (failure && failure != std::errc::no_such_file_or_directory &&
                failure != std::errc::not_a_directory) {
                std::cerr << " cannot be reached: " << failure.message() << "; nothing was changed\n";
            } else {
                std::cerr << " does not exist; nothing was changed (make it first: only the folders of the "
                             "user's own settings file are made)\n";
            }
            return Exit::notSaved;
        }
    }
    auto store = std::make_shared<FileSettingsStore>(file);
    AppSettings settings(store);
    if (const std::optional<jorvalen::SettingsFileFormat::Fault> fault = store->readFault())
        return tellUnreadable(file, *fault, changes);
    std::vector<std::string_view> replaced;
    if (changes) {
        replaced.push_back(key->name);
        if (key->name == kLengthKey) replaced.push_back(kWordLimitKey);
    }
    tellFindings(file, replaced);
    if (command == "list") {
        for (const SettingsKeys::Key& each : SettingsKeys::all())
            std::printf("%s\n", SettingsKeys::listed(each, settings).c_str());
        return Exit::normal;
    }
    if (command == "get") {
        const std::string shown =
            json ? SettingsKeys::shown(*key, settings) : SettingsKeys::plain(*key, settings);
        // Whole, a text holding U+0000 included.
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
        return Exit::normal;
    }
    // A binding the file already holds, spelled its own way, is left as it is spelled.
    if (const std::optional<jorvalen::SettingsValue> stored = store->value(key->name);
        key->kind == SettingsKeys::Kind::keyBinding && value && stored &&
        std::holds_alternative<jorvalen::SettingsBytes>(*stored)) {
        const auto storedBinding = jorvalen::KeyBinding::fromJson(std::get<jorvalen::SettingsBytes>(*stored).bytes);
        if (storedBinding &&
            storedBinding == jorvalen::KeyBinding::fromJson(std::get<jorvalen::SettingsBytes>(*value).bytes))
            value = stored;
    }
    std::vector<const SettingsKeys::Key*> changed{key};
    // Set to the length in effect, the word limit the user chose stays.
    if (key->name == kLengthKey && value &&
        std::get<jorvalen::Text>(*value) !=
            jorvalen::CompletionLengths::rawValue(settings.completionLength())) {
        // The length's writer sets the word limit too, as a front end's setting does.
        settings.setCompletionLength(
            *jorvalen::CompletionLengths::fromRawValue(std::get<jorvalen::Text>(*value)));
        changed.push_back(SettingsKeys::find(kWordLimitKey));
    } else {
        store->set(key->name, value);
    }
    switch (SettingsKeys::outcomeOf(*store, key->name, value)) {
        case SettingsKeys::ChangeOutcome::inEffect:
            break;
        case SettingsKeys::ChangeOutcome::notSaved:
            // Found cut short, unreadable or still changing by the save's own looks: told as at the first read.
            if (const std::optional<jorvalen::SettingsFileFormat::Fault> fault = store->fileFaultAtSave())
                return tellUnreadable(file, *fault, true);
            std::cerr << "jorvalen-settings: cannot save " << file.string() << ": "
                      << store->saveFault().value_or("the system log says why") << "; nothing was changed\n";
            return Exit::notSaved;
        case SettingsKeys::ChangeOutcome::replaced:
            std::cerr << "jorvalen-settings: " << SettingsKeys::replacedNotice(*key, value, file.string(), settings)
                      << "\n";
            return Exit::error;
    }
    for (const SettingsKeys::Key* each : changed) std::printf("%s\n", SettingsKeys::listed(*each, settings).c_str());
    return Exit::normal;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path file;
    std::vector<std::string> words;
    bool json = false;
    bool fromStandardInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // After set's key, every word is the value: set KEY "$(get KEY)" keeps whatever get printed.
        if (words.size() >= 2 && words[0] == "set") {
            // "set KEY -- VALUE" too, as "--" says elsewhere.
            if (argument == "--" && words.size() == 2 && i + 1 < argc) continue;
            words.push_back(argument);
            continue;
        }
        if (jorvalen::platform::answerProgramRequest(argument, "jorvalen-settings", printHelp)) return 0;
        if (argument == "--") {
            for (++i; i < argc; ++i) words.emplace_back(argv[i]);
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--stdin") {
            fromStandardInput = true;
        } else if (argument == "--settings") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') usage("--settings needs a file");
            file = argv[++i];
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) usage("no command given");
    const bool given = !file.empty();
    if (file.empty()) file = FileSettingsStore::defaultPath();
    if (file.empty()) {
        std::cerr
            << "jorvalen-settings: there is no home folder to hold the settings file; give --settings FILE\n";
        return static_cast<int>(Exit::error);
    }
    try {
        return static_cast<int>(run(file, given, std::move(words), json, fromStandardInput));
    } catch (const std::exception& failure) {
        std::cerr << "jorvalen-settings: " << failure.what() << "\n";
        return static_cast<int>(Exit::error);
    }
}
