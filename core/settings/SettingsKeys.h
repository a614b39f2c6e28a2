// The settings keys as a person meets them: each key's type and the values it accepts, the value in
// effect shown as the settings file spells it, command-line text read as a value, and a check of a
// settings file's text that changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"

namespace jorvalen {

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
    /// The value that command-line `text` names for `key`: "true", "4", "0.5", a text as it is, a
    /// date "2026-12-16T08:00:00Z" (fraction optional), a key binding as its JSON object. Else why
    /// not, from `problem` or the parse.
    static std::variant<SettingsValue, std::string> parse(const Key& key, std::string_view text);
    /// The value of `key` in effect in `settings`, as the settings file spells it.
    static std::string shown(const Key& key, const AppSettings& settings);
    /// The value of `key` when nothing is stored.
    static std::string shownDefault(const Key& key);

    /// One thing `check` found.
    struct Finding {
        enum class Severity { error, warning };
        Severity severity = Severity::error;
        /// 1-based place in the file of a syntax error; 0 when the finding is about a key.
        std::size_t line = 0;
        /// 1-based, in characters.
        std::size_t column = 0;
        std::string message;
        /// The whole file reads as unreadable (a syntax error, no object, nested too deep).
        bool wholeFile = false;
    };
    /// What is wrong with a settings file's text: a JSON error with its line and column (the whole
    /// file then reads as unreadable), a known key whose value does not read as itself, an unknown
    /// key (a warning: it is kept but nothing reads it). Sound when it holds no error.
    static std::vector<Finding> check(std::string_view file);
    /// True when `findings` hold no error.
    static bool sound(const std::vector<Finding>& findings);

    /// What a program tells its user when the store kept `file` aside as `aside`.
    static std::string keptAsideNotice(const std::string& file, const std::string& aside);
};

}  // namespace jorvalen
