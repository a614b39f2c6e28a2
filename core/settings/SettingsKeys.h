// The settings keys as a person meets them: each key's type and the values it accepts, the value in
// effect shown as the settings file spells it, command-line text read as a value, and a check of a
// settings file's text that changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"

namespace jorvalen {

class FileSettingsStore;

/// The keys of `AppSettings`, in its order.
struct SettingsKeys {
    enum class Kind { boolean, integer, real, text, date, keyBinding };

    struct Key {
        std::string_view name;
        Kind kind;
        /// Integers: the range a value must lie in to read as itself (it reads clamped otherwise).
        std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
        /// Texts: the only texts that mean something (any other reads as the default); none: any.
        std::vector<std::string> choices;
        /// The value in effect, as the settings file spells it; "null" for none. Reads never write.
        std::string (*shown)(const AppSettings& settings);
    };

    /// Every key, in the settings' own order.
    static const std::vector<Key>& all();
    /// The key named exactly `name`, or none.
    static const Key* find(std::string_view name);

    /// What `key` accepts, for a person: "true or false", "a whole number from 3 to 5", ...
    static std::string expected(const Key& key);
    /// Why `value` does not read as itself under `key` (a wrong type, a fraction, out of range, a
    /// text that names nothing); none when it does. Integers and reals read across as
    /// `wholeNumberOf` and `realNumberOf` say.
    static std::optional<std::string> problem(const Key& key, const SettingsValue& value);
    /// The value that command-line `text` names for `key`: "true", "4", "0.5" ("nan", "inf" and
    /// "-inf" for a real), a text as it is, a date "2026-12-16T08:00:00Z" (fraction optional), a key
    /// binding as its JSON object. Else why not, from `problem` or the parse.
    static std::variant<SettingsValue, std::string> parse(const Key& key, std::string_view text);
    /// The value of `key` in effect in `settings`, as the settings file spells it.
    static std::string shown(const Key& key, const AppSettings& settings);
    /// The value of `key` in effect in `settings` as `parse` takes it back: a text as it is, a date
    /// as "2026-12-16T08:00:00.000000000Z", a number, true or false, a key binding's JSON object,
    /// "nan", "inf" or "-inf" for a double JSON cannot spell; "" for none.
    static std::string plain(const Key& key, const AppSettings& settings);
    /// True when `typed` is "" and `key` may hold none (none is its default): "" then means none,
    /// so that what `plain` prints for none reads back as none. "null" names none for a date and
    /// the language, and "auto" in any case, as "NULL", for the language.
    static bool namesNone(const Key& key, std::string_view typed);
    /// How a change of `key` to `value` through `store` ended: in effect; not saved (its
    /// `saveFault` says why, or the system log); or saved, then replaced by another program's save
    /// (an editor writing its older copy), so another value is in effect.
    enum class ChangeOutcome { inEffect, notSaved, replaced };
    static ChangeOutcome outcomeOf(FileSettingsStore& store, std::string_view key,
                                   const std::optional<SettingsValue>& value);
    /// The value of `key` when nothing is stored.
    static std::string shownDefault(const Key& key);
    /// "KEY = VALUE (default)", or "(default: D)" after a value of the user's.
    static std::string listed(const Key& key, const AppSettings& settings);
    /// What a change told `replaced` says: the change (a set or, for no value, an unset) was saved
    /// to `file` and another program's save then put `settings`' value in effect.
    static std::string replacedNotice(const Key& key, const std::optional<SettingsValue>& value,
                                      std::string_view file, const AppSettings& settings);

    /// One thing `check` found.
    struct Finding {
        enum class Severity { error, warning };
        Severity severity = Severity::error;
        /// 1-based place in the file: of a syntax error, of a key written twice or unknown, of a
        /// value that does not read as itself; 0 when there is none.
        std::size_t line = 0;
        /// 1-based, in characters.
        std::size_t column = 0;
        std::string message;
        /// The key the finding is about; "" for one about the whole file.
        std::string key;
        /// The file cannot be read as settings (a syntax error, no object, nested too deep, a number
        /// too large for a double): every key reads as its default and no save replaces it.
        bool wholeFile = false;
        /// Of a whole-file finding: the file ends before its settings do (empty, or cut short
        /// mid-value), as it does while another program writes it.
        bool cut = false;
    };
    /// What is wrong with a settings file's text, each with its line and column: a JSON fault in
    /// words for a person (the file then cannot be read as settings; nothing else is looked at), a
    /// key written twice, a known key whose value does not read as itself, an unknown key (a
    /// warning: it is kept but nothing reads it). In the order they stand in the file. Sound when it
    /// holds no error.
    static std::vector<Finding> check(std::string_view file);
    /// True when `findings` hold no error.
    static bool sound(const std::vector<Finding>& findings);
    /// What `check` finds in the keys of the settings file at `file`, read once more for it: for
    /// telling a user what the store read. Nothing when the file cannot be read or reads as no
    /// settings (the store's own fault says why).
    static std::vector<Finding> keyFindings(const std::filesystem::path& file);
    /// "FILE:3:22: " for a place, "FILE: " without one.
    static std::string placeIn(const std::string& file, std::size_t line, std::size_t column);
    /// A finding as `check` prints it: "FILE:3:22: error: MESSAGE".
    static std::string described(const std::string& file, const Finding& finding);
};

}  // namespace jorvalen
