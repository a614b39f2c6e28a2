/*
 * Reads the user's settings file once into a DriverSettings for the host driver, and turns that
 * struct back into the lines the driver prints. readDriverSettings gives one FileSettingsStore to
 * an AppSettings and works out why the file cannot be read (a folder, a save in progress, a syntax
 * fault) or what its keys get wrong. It then takes each value it needs from AppSettings and checks
 * the chosen model against ModelRegistry. describe reads only the filled struct, so it comes after
 * readDriverSettings; pinnedLanguage and languageProblem check a language given on the command
 * line the way a stored one is checked.
 */
#include "DriverSettings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "HostChannels.h"
#include "settings/AppSettings.h"
#include "settings/FileSettingsStore.h"
#include "settings/ModelRegistry.h"
#include "settings/SettingsFileFormat.h"
#include "settings/SettingsKeys.h"

namespace jorvalen::host {
namespace {

namespace fs = std::filesystem;

// The file's spelling of a date, without its tag: "2026-12-16T08:00:00.000000000Z".
std::string dateText(SettingsDate date) {
    // Parsed without exceptions: anything encodeValue returns that is not an object with a string
    // "date" gives "", so a bad encoding shortens the message instead of ending the read.
    const nlohmann::json tagged =
        nlohmann::json::parse(SettingsFileFormat::encodeValue(date), nullptr, false);
    return tagged.is_object() && tagged.contains("date") && tagged["date"].is_string()
               ? tagged["date"].get<std::string>()
               : std::string();
}

// Why the selected model was not found: its file `file` ("" for a name the catalogue does not
// list, which may be an import in the models folder) is not there, or a folder on the way cannot
// be looked into; a folder the user may not read hides the model without being empty.
std::string whyNotFound(const fs::path& file) {
    const fs::path models = ModelRegistry::modelsDirectory();
    if (!file.empty()) {
        struct stat info {};
        // A file that is there counts as not installed too, since the registry already said no;
        // only a stat failure other than ENOENT, such as EACCES on a folder of the path, is
        // reported with its cause.
        if (::stat(file.c_str(), &info) == 0 || errno == ENOENT)
            return "is not installed in " + models.string();
        return "cannot be looked for: " + file.string() + ": " + systemCause(errno);
    }
    // For a name outside the catalogue the models folder is tried: one that opens, or one that
    // does not exist, leaves the plain answer, and errno from opendir is read straight after.
    if (DIR* listing = ::opendir(models.c_str())) {
        ::closedir(listing);
    } else if (errno != ENOENT && !models.empty()) {
        return "cannot be looked for: the models folder " + models.string() + ": " + systemCause(errno);
    }
    return "is no model of the catalogue";
}

}  // namespace

DriverSettings readDriverSettings(const std::optional<std::string>& file) {
    DriverSettings read;
    // An empty default path means there is no home folder; it still goes to the store, and the
    // later path.empty() checks keep it out of the key findings and the existence test.
    const fs::path path = file ? fs::path(*file) : FileSettingsStore::defaultPath();
    read.file = path.empty() ? "(none: there is no home folder)" : path.string();
    std::error_code ignored;
    auto store = std::make_shared<FileSettingsStore>(path);
    const AppSettings settings(store);
    // The folder check comes first, so a directory gets its own notice and readFault is not asked
    // about it.
    if (fs::is_directory(path, ignored)) {
        read.unreadable = true;
        read.notices.push_back(path.string() +
                               " is a folder, not a settings file; every value is its default");
    } else if (const std::optional<SettingsFileFormat::Fault> fault = store->readFault()) {
        read.unreadable = true;
        // A half-written or still-changing file gives one notice that invites a retry; any other
        // fault gives two: its place as line and column, then a pointer to the check command.
        if (fault->changing || fault->cut) {
            // Caught mid-save: nothing is wrong with it that the writer will not mend.
            read.notices.push_back(path.string() +
                                   (fault->changing ? ": another program is still changing it"
                                                    : ": the file ends before its settings do; another "
                                                      "program may be writing it") +
                                   "; every value is its default this time: try again");
        } else {
            read.notices.push_back(SettingsKeys::placeIn(path.string(), fault->line, fault->column) +
                                   fault->message);
            read.notices.push_back(path.string() +
                                   " cannot be read as settings and is left as it is; every value is its "
                                   "default (jorvalen-settings --settings " +
                                   path.string() + " check shows every fault)");
        }
    } else if (!path.empty()) {
        // Key findings are gathered only for a file that read cleanly.
        for (const SettingsKeys::Finding& finding : SettingsKeys::keyFindings(path))
            read.notices.push_back(SettingsKeys::described(path.string(), finding));
    }

    // enabled is looked at first, so a disabled setting wins over a pause; off stays empty when
    // neither applies.
    if (!settings.enabled()) {
        read.off = "suggestions are off: \"jv.enabled\" is false in " + read.file;
    } else if (const std::optional<SettingsDate> until = settings.pausedUntil()) {
        read.off =
            "suggestions are paused until " + dateText(*until) + ": \"jv.pausedUntil\" in " + read.file;
    }
    // A link that leads nowhere readable is there all the same.
    read.fileExists = !path.empty() && fs::exists(fs::symlink_status(path, ignored));
    const Text prompt = settings.userPrompt();
    // The ranker's own default stands in for the default prompt.
    if (prompt != AppSettings::defaultPrompt()) read.writingInstructions = text::toUtf8(prompt);
    read.maxWords = static_cast<int>(settings.completionMaxWords());
    // A language no suggestion can be made in is not pinned: the check's notice names it.
    if (const std::optional<Text> language = settings.completionLanguage();
        language && AppSettings::isSupportedLanguage(*language))
        read.language = text::toUtf8(*language);

    const Text modelID = settings.selectedModelID();
    const ModelRegistry& registry = ModelRegistry::shared();
    const std::optional<ModelInfo> entry = registry.model(modelID);
    // An ID the registry lists but has not installed, or one it does not know, gets a notice only
    // when the file itself stores "jv.selectedModel"; a missing default model gives no notice, and
    // model stays empty.
    if (entry && registry.isInstalled(*entry)) {
        read.model = registry.localURL(*entry).string();
    } else if (store->text("jv.selectedModel")) {
        // An unknown ID passes an empty path, which whyNotFound takes as a possible import in the
        // models folder.
        read.notices.push_back("\"jv.selectedModel\" names " + text::toUtf8(modelID) + ", which " +
                               whyNotFound(entry ? registry.localURL(*entry) : fs::path()) +
                               "; the default model runs instead");
    }

    // Compared as shown strings, so a value that displays the same as its key's default is not
    // listed.
    for (const SettingsKeys::Key& key : SettingsKeys::all()) {
        const std::string value = SettingsKeys::shown(key, settings);
        if (value != SettingsKeys::shownDefault(key))
            read.changed.push_back(std::string(key.name) + " = " + value);
    }
    return read;
}

// For example "auto" gives none and "fr" gives "fr" as it stands; whether it is supported is left
// to languageProblem.
std::optional<std::string> pinnedLanguage(const std::string& given) {
    if (AppSettings::namesNoLanguage(text::fromUtf8(given))) return std::nullopt;
    return given;
}

std::optional<std::string> languageProblem(const std::string& given) {
    const SettingsKeys::Key* key = SettingsKeys::find("jv.completionLanguage");
    if (!key || !pinnedLanguage(given)) return std::nullopt;
    return SettingsKeys::problem(*key, SettingsValue(text::fromUtf8(given)));
}

std::string describe(const DriverSettings& settings) {
    std::string lines = "Settings: " + settings.file;
    // The states are tried in this order, so an unreadable file is reported as such even though it
    // exists, and the changes are listed one per line only for a file that was read.
    if (settings.unreadable) {
        lines += " (cannot be read as settings: every value is its default)\n";
    } else if (!settings.fileExists) {
        lines += " (no such file: every value is its default)\n";
    } else if (settings.changed.empty()) {
        lines += " (every value is its default)\n";
    } else {
        lines += "\n";
        for (const std::string& change : settings.changed) lines += "  " + change + "\n";
    }
    return lines;
}

}  // namespace jorvalen::host
