// Where a byte of a text stands for a person: its line and its column in characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace jorvalen::text {

/// A 1-based line and column; the column counts characters (grapheme clusters), not bytes.
struct TextPlace {
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const TextPlace&) const = default;
};

/// The place of each byte offset of `text` (an offset past the end counts as the end). A UTF-8
/// byte-order mark that opens the text takes no column, as in an editor. `offsets` must be
/// ascending. One pass over the text up to the last offset.
std::vector<TextPlace> placesOf(std::string_view text, const std::vector<std::size_t>& offsets);

}  // namespace jorvalen::text
