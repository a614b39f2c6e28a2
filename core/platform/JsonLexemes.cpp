#include "platform/JsonLexemes.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace jorvalen::platform {
namespace {

// The escape of U+FFFD, the same length as the surrogate escape it stands in for.
constexpr std::string_view kReplacementEscape = "\\ufffd";
// The length of "\uXXXX".
constexpr std::size_t kEscapeLength = 6;
// A double holds at most about 1.8e308: a number with fewer characters than this and no exponent
// always fits.
constexpr std::size_t kDigitsThatAlwaysFit = 300;

// The code unit of the escape "\uXXXX" at `at`, or none.
std::optional<unsigned> unitEscapeAt(std::string_view json, std::size_t at) {
    if (at + kEscapeLength > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + kEscapeLength; ++i) {
        const char c = json[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the number that starts at `at` (a minus or a digit), as JSON spells one.
std::size_t numberEnd(std::string_view json, std::size_t at) {
    if (at < json.size() && json[at] == '-') ++at;
    while (at < json.size() && isDigit(json[at])) ++at;
    if (at < json.size() && json[at] == '.') {
        ++at;
        while (at < json.size() && isDigit(json[at])) ++at;
    }
    if (at < json.size() && (json[at] == 'e' || json[at] == 'E')) {
        ++at;
        if (at < json.size() && (json[at] == '+' || json[at] == '-')) ++at;
        while (at < json.size() && isDigit(json[at])) ++at;
    }
    return at;
}

// True when the number lexeme is beyond the double range (a tiny one reads as zero, which fits).
bool overflowsDouble(std::string_view number) {
    if (number.size() < kDigitsThatAlwaysFit && number.find_first_of("eE") == std::string_view::npos)
        return false;
    // strtod follows the C locale, which the programs never change: "." is the decimal point.
    const std::string copy(number);
    return std::isinf(std::strtod(copy.c_str(), nullptr));
}

}  // namespace

std::optional<std::string> withReadableLexemes(std::string_view json) {
    // Each change: where it starts, how long the original is, and what replaces it.
    struct Change {
        std::size_t at;
        std::size_t length;
        std::string_view with;
    };
    std::vector<Change> changes;
    bool inString = false;
    for (std::size_t at = 0; at < json.size();) {
        const char c = json[at];
        if (inString) {
            if (c == '"') {
                inString = false;
                ++at;
            } else if (c != '\\') {
                ++at;
            } else if (const std::optional<unsigned> unit = unitEscapeAt(json, at)) {
                if (isHighSurrogate(*unit)) {
                    const std::optional<unsigned> next = unitEscapeAt(json, at + kEscapeLength);
                    if (next && isLowSurrogate(*next)) {
                        at += 2 * kEscapeLength;
                        continue;
                    }
                    changes.push_back({at, kEscapeLength, kReplacementEscape});
                } else if (isLowSurrogate(*unit)) {
                    changes.push_back({at, kEscapeLength, kReplacementEscape});
                }
                at += kEscapeLength;
            } else {
                at += 2;  // any other escape, or a broken one the parser will refuse
            }
        } else if (c == '"') {
            inString = true;
            ++at;
        } else if (c == '-' || isDigit(c)) {
            const std::size_t end = numberEnd(json, at);
            const std::string_view number = json.substr(at, end - at);
            if (overflowsDouble(number)) {
                changes.push_back({number.front() == '-' ? at + 1 : at,
                                   number.size() - (number.front() == '-' ? 1 : 0), kLargestDoubleLexeme});
            }
            at = std::max(end, at + 1);
        } else {
            ++at;
        }
    }
    if (changes.empty()) return std::nullopt;
    std::string mended;
    mended.reserve(json.size() + changes.size() * kLargestDoubleLexeme.size());
    std::size_t copied = 0;
    for (const Change& change : changes) {
        mended.append(json, copied, change.at - copied);
        mended.append(change.with);
        copied = change.at + change.length;
    }
    mended.append(json, copied);
    return mended;
}

}  // namespace jorvalen::platform
