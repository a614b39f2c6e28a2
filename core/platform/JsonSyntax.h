// A JSON text read by the JSON library in one pass, with the places of what it read: where and why
// a text is no JSON, in words for the person who wrote it, and where the members of its top-level
// object stand; or, for a protocol's line, its value with anything nested too deep left out.
// (Line and column: platform/TextPlaces.h.)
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
/// byte-order mark is allowed), whose arrays and objects nest at most `maxNesting` levels and whose
/// numbers a double holds (1e400 is a fault). A NUL byte outside a text is a fault where it stands:
/// the library takes it for the end of the text, a file has no such end, and a crash can leave a
/// file of NULs. One pass of the library; a fault is then worded for a person from where the
/// library stopped: the one token after the last thing it took. Never throws. Given `value`, the
/// same pass puts the value read there (undefined after a fault).
JsonOutline outlineJson(std::string_view json, int maxNesting, nlohmann::json* value = nullptr);

/// The value of `json` as the JSON library reads it, in one pass, except that an array or object
/// that opens deeper than `maxNesting` levels is left out as it is read (a member holding one is
/// left out with its key), so a hostile line costs linear time and stack. None when the library
/// refuses the text. Never throws.
std::optional<nlohmann::json> readJson(std::string_view json, int maxNesting);

/// The end of the number that starts at `at` (a minus or a digit) as the JSON library takes one: a
/// minus, an integer part (a leading zero is all of it: "012" ends after the 0), a fraction, an
/// exponent, each taken when present. Every reader that needs a number's end asks here.
std::size_t jsonNumberEnd(std::string_view json, std::size_t at);

/// The length of the escape "\uXXXX".
inline constexpr std::size_t kJsonUnitEscapeLength = 6;

/// The UTF-16 code unit the escape "\uXXXX" at `at` stands for, or -1 when there is none.
int jsonUnitEscapeAt(std::string_view json, std::size_t at);

/// The words of a fault the JSON library found where the wording finds none; never seen unless the
/// two disagree.
inline constexpr std::string_view kUnwordedFault = "the JSON reader refuses this";

}  // namespace jorvalen::platform
