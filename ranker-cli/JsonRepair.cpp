#include "JsonRepair.h"

#include <locale.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/JsonSyntax.h"

namespace jorvalen::ranker::JsonRepair {
namespace {

// A double holds at most about 1.8e308: a number with fewer characters than this and no exponent
// always fits.
constexpr std::size_t kDigitsThatAlwaysFit = 300;

// The escape of U+FFFD, the same length as the surrogate escape it stands in for.
constexpr std::string_view kReplacementEscape = "\\ufffd";

// True when the number spelled `number` is beyond what a double holds, as the JSON library finds
// it ("1e400", 400 digits).
bool numberBeyondDouble(std::string_view number) {
    if (number.size() < kDigitsThatAlwaysFit && number.find_first_of("eE") == std::string_view::npos)
        return false;
    // strtod, as the JSON library reads a number: its C locale reads "." as the decimal point
    // whatever the process's locale. (A tiny number reads as zero, which fits.)
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string spelled(number);
    const double value = cLocale != nullptr ? ::strtod_l(spelled.c_str(), nullptr, cLocale)
                                            : std::strtod(spelled.c_str(), nullptr);
    return std::isinf(value);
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
            } else if (const int unit = platform::jsonUnitEscapeAt(json, at); unit >= 0) {
                if (U16_IS_LEAD(unit)) {
                    if (U16_IS_TRAIL(platform::jsonUnitEscapeAt(json, at + platform::kJsonUnitEscapeLength))) {
                        at += 2 * platform::kJsonUnitEscapeLength;
                        continue;
                    }
                    changes.push_back({at, platform::kJsonUnitEscapeLength, kReplacementEscape});
                } else if (U16_IS_TRAIL(unit)) {
                    changes.push_back({at, platform::kJsonUnitEscapeLength, kReplacementEscape});
                }
                at += platform::kJsonUnitEscapeLength;
            } else {
                at += 2;  // any other escape, or a broken one the parser will refuse
            }
        } else if (c == '"') {
            inString = true;
            ++at;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t end = platform::jsonNumberEnd(json, at);
            const std::string_view number = json.substr(at, end - at);
            if (numberBeyondDouble(number)) {
                const std::size_t sign = number.front() == '-' ? 1 : 0;
                changes.push_back({at + sign, number.size() - sign, kLargestDoubleLexeme});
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

}  // namespace jorvalen::ranker::JsonRepair
