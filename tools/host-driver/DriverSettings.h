// The user's settings as the host driver applies them, the way a desktop front end does: whether
// suggestions are on, the writing instructions, and the defaults of the word limit, the language
// and the model.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jorvalen::host {

struct DriverSettings {
    /// The settings file read.
    std::string file;
    /// Whether the file was there.
    bool fileExists = false;
    /// The file is there but cannot be read as settings: every value is its default.
    bool unreadable = false;
    /// Why no suggestion may be shown ("jv.enabled" false, "jv.pausedUntil" ahead); none when they may.
    std::optional<std::string> off;
    /// "jv.userPrompt" when the user wrote one; "" leaves the writing instructions to the ranker.
    std::string writingInstructions;
    /// "jv.completionMaxWords" in effect.
    int maxWords = 4;
    /// "jv.completionLanguage", none when no language is pinned, or the one pinned is not supported.
    std::optional<std::string> language;
    /// The file of "jv.selectedModel" in the models folder, when that model is installed.
    std::optional<std::string> model;
    /// "key = value" for every key whose value differs from its default.
    std::vector<std::string> changed;
    /// What the user should know: why the file cannot be read (with its line and column), what is
    /// wrong with its keys (a value of the wrong type, a key written twice ...), a chosen model that
    /// is not installed.
    std::vector<std::string> notices;
};

/// Reads `file` (the user's settings file when none) through the settings store, which changes
/// nothing. A file that cannot be read as settings is left as it is, every value is its default,
/// and the notices say why and where.
DriverSettings readDriverSettings(const std::optional<std::string>& file);

/// The language `given` pins: none for "", and "auto" or "null" in any case.
std::optional<std::string> pinnedLanguage(const std::string& given);

/// Why `given` pins no language a suggestion can be made in, as a stored "jv.completionLanguage"
/// is told ("\"English\" names no supported language; ... did you mean \"en\"?"); none when it
/// pins a supported one or none.
std::optional<std::string> languageProblem(const std::string& given);

/// The lines the driver prints before it starts: the file, the values that differ from their
/// defaults, and the notices.
std::string describe(const DriverSettings& settings);

}  // namespace jorvalen::host
