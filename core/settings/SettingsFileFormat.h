// The settings file's encoding: one JSON object of keys, each value in a form that reads back
// with its type and that a person can read and edit.
//
//   boolean      true
//   integer      90                    (a JSON number without fraction or exponent, 64-bit)
//   double       0.5, 1.0, 1e+300      (a JSON number with a fraction or an exponent)
//                {"double": "nan"}     ("nan", "inf", "-inf": values JSON cannot spell)
//   text         "neutral"
//   byte string  {"bytes": "{\"keyCode\":48}"}  (bytes that are valid UTF-8)
//                {"hex": "00ff"}       (any other bytes, two lowercase digits a byte)
//   date         {"date": "2026-12-15T01:18:16.123456789Z"}  (UTC, nanoseconds; a date outside
//                what a date value holds, about 1677-2262, reads as its first or last instant)
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/JsonSyntax.h"

#include "settings/SettingsStore.h"

namespace jorvalen {

/// Reads and writes the settings file's text.
struct SettingsFileFormat {
    using Values = std::map<std::string, SettingsValue, std::less<>>;
    /// Entries whose value has no known shape, kept as their JSON text so a save does not lose them.
    using Unknown = std::map<std::string, std::string, std::less<>>;
    /// Keys to set to a value, or to remove (none).
    using Changes = std::map<std::string, std::optional<SettingsValue>, std::less<>>;

    /// Why a file cannot be read, for a person.
    struct Fault {
        std::string message;
        /// 1-based place of the fault in the file (the column counts characters); 0 when it has none.
        std::size_t line = 0;
        std::size_t column = 0;
        /// The file ends before its settings do (empty, or cut short mid-value), as it does between
        /// an editor's truncation and its write.
        bool cut = false;
        /// Not read at all: another program kept changing the file as long as a first read waits.
        bool changing = false;
        bool operator==(const Fault&) const = default;
    };

    struct Decoded {
        /// False when the text is not a JSON object (not JSON, not UTF-8, truncated, an array, a
        /// number too large for a double ...); `fault` then says why and where.
        bool readable = false;
        std::optional<Fault> fault;
        /// A key written twice holds the value written last.
        Values values;
        Unknown unknown;
        /// The object's members as written, in order, a key written twice included twice.
        std::vector<platform::JsonMember> members;
    };

    /// How the file's text is laid out; both read back alike.
    enum class Layout {
        indented,  ///< one key a line, nested values indented by two spaces
        compact,   ///< no white space between tokens, for a file too large to be indented
    };

    /// Deeper nesting of arrays and objects is no settings file.
    static constexpr int kMaxNesting = 64;

    /// Decodes a file's text. Never throws.
    static Decoded decode(std::string_view file);
    /// The file's text for `values` and the kept `unknown` entries (a key in both is written as the
    /// value), keys sorted, laid out as `layout` says, ending with a line feed. Never throws.
    static std::string encode(const Values& values, const Unknown& unknown, Layout layout = Layout::indented);
    /// `file` (a text `decode` read, with its `members`) with `changes` made to it and nothing
    /// else: every other byte stays, the order of the keys, their spelling and line ends included;
    /// a key changed keeps its place (written twice, its last place), a new key follows the last
    /// one, laid out as the one before it. Ends with a line end. None when `file` holds no object
    /// of members to edit. Never throws.
    static std::optional<std::string> edit(std::string_view file,
                                           const std::vector<platform::JsonMember>& members,
                                           const Changes& changes);
    /// One value as the file writes it, compact ("0.5", "{\"date\":\"...\"}"). Never throws.
    static std::string encodeValue(const SettingsValue& value);
    /// A date in the file's form ("2026-12-15T01:18:16.123456789Z"), or none.
    static std::optional<SettingsDate> decodeDate(const std::string& text);
};

}  // namespace jorvalen
