#include "platform/TextPlaces.h"

#include <algorithm>

#include "platform/Text.h"

namespace jorvalen::text {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::vector<TextPlace> placesOf(std::string_view text, const std::vector<std::size_t>& offsets) {
    std::vector<TextPlace> places;
    places.reserve(offsets.size());
    TextPlace place;
    // Counted up to here. An editor shows no byte-order mark: the first column is the character
    // after it.
    std::size_t cursor = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    std::size_t charactersBefore = 0;  // on the current line, before `cursor`
    for (std::size_t offset : offsets) {
        offset = std::min(offset, text.size());
        if (offset < cursor) offset = cursor;
        for (std::size_t newline = text.find('\n', cursor);
             newline != std::string_view::npos && newline < offset; newline = text.find('\n', cursor)) {
            ++place.line;
            cursor = newline + 1;
            charactersBefore = 0;
        }
        charactersBefore +=
            static_cast<std::size_t>(graphemeCount(fromUtf8(text.substr(cursor, offset - cursor))));
        cursor = offset;
        place.column = charactersBefore + 1;
        places.push_back(place);
    }
    return places;
}

}  // namespace jorvalen::text
