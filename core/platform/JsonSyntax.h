// A JSON text read the way a person wrote it: where and why it is no JSON, in words for that
// person, and where the members of its top-level object stand. For files a person edits by hand;
// the protocols read their lines with the JSON library alone. (Line and column: text/TextPlaces.h.)
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jorvalen::platform {

/// Where and why a text is no JSON.
struct JsonFault {
    /// Byte offset of what is wrong: the stray comma, the unclosed text's opening quote, the comment.
    std::size_t offset = 0;
    /// What is wrong, for a person ("a comma before the closing brace; remove it").
    std::string message;
    /// The fault is a number too large for a double (valid JSON syntax otherwise).
    bool numberTooLarge = false;
    /// The text ends before its value does: empty, or cut short mid-value, as a file is between an
    /// editor's truncation and its write.
    bool cut = false;
};

/// One member of the top-level object, as written.
struct JsonMember {
    /// The key with its escapes undone, in UTF-8.
    std::string key;
    /// Byte offsets of the key's opening quote and of its value's first byte.
    std::size_t keyOffset = 0;
    std::size_t valueOffset = 0;
    /// One past the value's last byte.
    std::size_t valueEnd = 0;
};

struct JsonOutline {
    /// The first fault, or none for a JSON text.
    std::optional<JsonFault> fault;
    /// The text is one JSON object (members below); false for any other value or a fault.
    bool object = false;
    /// The top-level object's members in the order written, a key written twice included twice.
    std::vector<JsonMember> members;
};

/// Reads `json` as one JSON value, as the JSON library reads it (RFC 8259; a leading UTF-8
/// byte-order mark is allowed; a NUL byte between tokens ends the text), whose arrays and objects
/// nest at most `maxNesting` levels and whose numbers a double holds (1e400 is a fault). One pass
/// of the library; a fault is then worded for a person from the bytes around where it stopped.
/// Never throws. Given `value`, the same pass puts the value read there (undefined after a fault).
JsonOutline outlineJson(std::string_view json, int maxNesting, nlohmann::json* value = nullptr);

/// The largest finite double, as a number that reads back as exactly that value.
inline constexpr std::string_view kLargestDoubleLexeme = "1.7976931348623157e308";

/// `json` with every escaped UTF-16 surrogate that lacks its other half ("\ud800" alone, a low
/// half first) written as "\ufffd", and every number beyond the double range ("1e400", 400 digits)
/// written as the largest finite double of its sign: the two lexemes a strict parser refuses
/// outright although the value they stand for can be read. None when neither occurs, which is the
/// usual case. Strings are told apart from the rest as JSON does (escapes included); the text need
/// not be valid JSON, and only those lexemes change. One pass.
std::optional<std::string> withReadableLexemes(std::string_view json);

/// The words of a fault the JSON library found where the wording finds none; never seen unless the
/// two disagree.
inline constexpr std::string_view kUnwordedFault = "the JSON reader refuses this";

/// True when the number spelled `number` (as JSON spells one) is beyond what a double holds, as
/// the JSON library finds it ("1e400", 400 digits).
bool numberBeyondDouble(std::string_view number);

}  // namespace jorvalen::platform
