// The two lexemes a request line may hold that the JSON library refuses outright although the
// value they stand for can be read: rewritten before the line is read again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jorvalen::ranker::JsonRepair {

/// The largest finite double, as a number that reads back as exactly that value.
inline constexpr std::string_view kLargestDoubleLexeme = "1.7976931348623157e308";

/// `json` with every escaped UTF-16 surrogate that lacks its other half ("\ud800" alone, a low
/// half first) written as "\ufffd", and every number beyond the double range ("1e400", 400 digits)
/// written as the largest finite double of its sign. None when neither occurs, which is the usual
/// case. Strings are told apart from the rest as JSON does (escapes included); the text need not be
/// valid JSON, and only those lexemes change. One pass.
std::optional<std::string> withReadableLexemes(std::string_view json);

}  // namespace jorvalen::ranker::JsonRepair
