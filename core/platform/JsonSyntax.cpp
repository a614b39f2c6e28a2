#include "platform/JsonSyntax.h"

#include <locale.h>
#include <nlohmann/json.hpp>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::platform {
namespace {

constexpr const char* kNoComments = "a comment; JSON has no comments, so remove it";

// "\xEF\xBB\xBF": some editors open a UTF-8 file with it; the JSON library skips it too.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of "\uXXXX".
constexpr std::size_t kEscapeLength = 6;

// The code unit of the escape "\uXXXX" at `at`, or -1.
int unitEscapeAt(std::string_view json, std::size_t at) {
    if (at + kEscapeLength > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + kEscapeLength; ++i) {
        const int digit = hexValue(json[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, failed);
    if (!failed) out.append(buffer, static_cast<size_t>(length));
}

// "U+201C", for a character a person may not tell apart from another.
std::string codePointName(UChar32 c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// A double holds at most about 1.8e308: a number with fewer characters than this and no exponent
// always fits.
constexpr std::size_t kDigitsThatAlwaysFit = 300;

// True when the number spelled `token` is too large for a double, as the JSON library finds it:
// strtod, whose C locale reads "." as the decimal point whatever the process's locale. (A tiny
// number reads as zero, which fits.)
bool overflowsDouble(std::string_view token) {
    if (token.size() < kDigitsThatAlwaysFit && token.find_first_of("eE") == std::string_view::npos)
        return false;
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string spelled(token);
    const double value = cLocale != nullptr ? ::strtod_l(spelled.c_str(), nullptr, cLocale)
                                            : std::strtod(spelled.c_str(), nullptr);
    return std::isinf(value);
}

class Scanner {
  public:
    enum class Want { value, firstValueOrEnd, key, firstKeyOrEnd, colon, commaOrEnd, nothing };

    Scanner(std::string_view json, int maxNesting) : json_(json), maxNesting_(maxNesting) {}

    JsonOutline run() {
        if (json_.substr(0, kByteOrderMark.size()) == kByteOrderMark) at_ = kByteOrderMark.size();
        // The open arrays ('[') and objects ('{'), innermost last.
        struct Open {
            char kind;
            std::size_t comma = std::string_view::npos;  // the comma read last, until what follows it
        };
        std::vector<Open> open;
        Want want = Want::value;
        const auto afterValue = [&] { want = open.empty() ? Want::nothing : Want::commaOrEnd; };
        for (;;) {
            if (!skipSpace()) return done();
            // A NUL byte between tokens ends the text, as it does for the JSON library (a file
            // padded with zero bytes after a crash reads as what stands before them).
            if (at_ == json_.size() || json_[at_] == '\0') {
                if (want == Want::nothing) return done();
                if (open.empty()) return fail(at_, "the text is empty; it holds no JSON value");
                return fail(at_, open.back().kind == '{'
                                     ? "the text ends before the object is closed with \"}\""
                                     : "the text ends before the array is closed with \"]\"");
            }
            const char c = json_[at_];
            switch (want) {
                case Want::nothing:
                    return fail(at_, "more text after the end of the JSON value");
                case Want::colon:
                    if (c != ':') return fail(at_, "a colon (:) is missing after the key");
                    ++at_;
                    want = Want::value;
                    break;
                case Want::firstKeyOrEnd:
                case Want::key:
                    if (c == '"') {
                        Open& object = open.back();
                        object.comma = std::string_view::npos;
                        const std::size_t keyAt = at_;
                        std::string key;
                        if (!scanText(open.size() == 1 ? &key : nullptr)) return done();
                        if (open.size() == 1) members_.push_back({std::move(key), keyAt, 0, 0});
                        want = Want::colon;
                    } else if (c == '}' && want == Want::firstKeyOrEnd) {
                        open.pop_back();
                        ++at_;
                        afterValue();
                    } else if (c == '}') {
                        return fail(open.back().comma, "a comma before the closing brace; remove it");
                    } else if (c == '\'') {
                        return fail(at_, "a key is written in double quotes (\"), not single quotes");
                    } else if (c == '/') {
                        return comment();
                    } else {
                        return fail(at_, "a key must be a text in double quotes, such as \"jv.enabled\"");
                    }
                    break;
                case Want::firstValueOrEnd:
                    if (c == ']') {
                        open.pop_back();
                        ++at_;
                        afterValue();
                        break;
                    }
                    [[fallthrough]];
                case Want::value: {
                    if (c == ']' && !open.empty() && open.back().comma != std::string_view::npos)
                        return fail(open.back().comma, "a comma before the closing bracket; remove it");
                    if (!open.empty()) open.back().comma = std::string_view::npos;
                    const std::size_t valueAt = at_;
                    if (c == '{' || c == '[') {
                        if (static_cast<int>(open.size()) >= maxNesting_)
                            return fail(at_, "nested deeper than " + std::to_string(maxNesting_) + " levels");
                        if (open.size() == 1 && open.back().kind == '{')
                            members_.back().valueOffset = valueAt;
                        open.push_back({c});
                        ++at_;
                        want = c == '{' ? Want::firstKeyOrEnd : Want::firstValueOrEnd;
                        break;
                    }
                    if (!scanScalar()) return done();
                    if (open.size() == 1 && open.back().kind == '{') {
                        members_.back().valueOffset = valueAt;
                        members_.back().valueEnd = at_;
                    }
                    afterValue();
                    break;
                }
                case Want::commaOrEnd: {
                    Open& inner = open.back();
                    if (c == ',') {
                        inner.comma = at_++;
                        want = inner.kind == '{' ? Want::key : Want::value;
                        break;
                    }
                    const char closer = inner.kind == '{' ? '}' : ']';
                    if (c == closer) {
                        open.pop_back();
                        ++at_;
                        // The member's value ends where its object or array closes.
                        if (open.size() == 1 && open.back().kind == '{') members_.back().valueEnd = at_;
                        afterValue();
                        break;
                    }
                    if (c == '}' || c == ']')
                        return fail(at_, std::string("\"") + c + "\" where \"" + closer +
                                             "\" should close the " +
                                             (inner.kind == '{' ? "object" : "array"));
                    if (c == '/') return comment();
                    if (inner.kind == '{' && c == '"') return fail(at_, "a comma is missing before this key");
                    if (inner.kind == '[') return fail(at_, "a comma is missing before this value");
                    return fail(at_, "a comma or \"}\" should follow the value");
                }
            }
        }
    }

  private:
    JsonOutline done() {
        JsonOutline outline;
        outline.fault = std::move(fault_);
        if (!outline.fault) {
            const std::size_t first = json_.find_first_not_of(" \t\r\n", at_start());
            outline.object = first != std::string_view::npos && json_[first] == '{';
            if (outline.object) outline.members = std::move(members_);
        }
        return outline;
    }

    std::size_t at_start() const {
        return json_.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    }

    JsonOutline fail(std::size_t offset, std::string message) {
        fault_ = JsonFault{offset, std::move(message)};
        return done();
    }

    bool failed(std::size_t offset, std::string message) {
        fault_ = JsonFault{offset, std::move(message)};
        return false;
    }

    JsonOutline comment() {
        failedAtSlash();
        return done();
    }

    bool failedAtSlash() {
        const bool comment = at_ + 1 < json_.size() && (json_[at_ + 1] == '/' || json_[at_ + 1] == '*');
        return failed(at_, comment ? kNoComments : "unexpected \"/\"");
    }

    // Past JSON white space; false (with the fault) at a comment, which is where a person expects
    // white space to be allowed.
    bool skipSpace() {
        while (at_ < json_.size()) {
            const char c = json_[at_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++at_;
        }
        if (at_ + 1 < json_.size() && json_[at_] == '/' && (json_[at_ + 1] == '/' || json_[at_ + 1] == '*'))
            return failedAtSlash();
        // A shell's or an INI file's comment, as a person used to those writes one.
        if (at_ < json_.size() && json_[at_] == '#') return failed(at_, kNoComments);
        return true;
    }

    // A text, a number or a literal where a value must stand.
    bool scanScalar() {
        const char c = json_[at_];
        if (c == '"') return scanText(nullptr);
        if (c == '-' || isDigit(c)) return scanNumber();
        if (isWordCharacter(c)) {
            const std::size_t start = at_;
            while (at_ < json_.size() && isWordCharacter(json_[at_])) ++at_;
            const std::string_view word = json_.substr(start, at_ - start);
            if (word == "true" || word == "false" || word == "null") return true;
            if (word == "True" || word == "False" || word == "TRUE" || word == "FALSE" || word == "Null" ||
                word == "NULL" || word == "None")
                return failed(start,
                              "\"" + std::string(word) + "\" is written true, false or null, in lowercase");
            return failed(start, "\"" + std::string(word.substr(0, 40)) +
                                     "\" is no JSON value; a text is written in double quotes");
        }
        if (c == '\'') return failed(at_, "a text is written in double quotes (\"), not single quotes");
        if (c == '.') return failed(at_, "a number starts with a digit (0.5, not .5)");
        if (c == '+') return failed(at_, "a number has no plus sign");
        if (c == ',') {
            return failed(at_, "a value is missing before this comma");
        }
        if (c == '}' || c == ']')
            return failed(at_, "a value is missing before \"" + std::string(1, c) + "\"");
        return unexpected();
    }

    bool unexpected() {
        const auto byte = static_cast<unsigned char>(json_[at_]);
        if (byte >= 0x80) {
            int32_t i = static_cast<int32_t>(at_);
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(json_.data()), i, static_cast<int32_t>(json_.size()), c);
            if (c < 0) return failed(at_, "bytes that are not UTF-8; save the file as UTF-8");
            std::string spelled;
            appendUtf8(spelled, c);
            return failed(at_,
                          "unexpected " + spelled + " (" + codePointName(c) +
                              "); JSON punctuation is plain ASCII, texts stand in straight double quotes");
        }
        if (byte < 0x20 || byte == 0x7F)
            return failed(at_, "unexpected control character " + codePointName(byte));
        return failed(at_, "unexpected \"" + std::string(1, static_cast<char>(byte)) + "\"");
    }

    // A number as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool scanNumber() {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < json_.size() && isDigit(json_[at_])) ++at_;
            return at_ > from;
        };
        if (json_[at_] == '-') ++at_;
        if (at_ >= json_.size() || !isDigit(json_[at_]))
            return failed(start, "a minus sign with no number after it");
        if (json_[at_] == '0') {
            ++at_;
            if (at_ < json_.size() && isDigit(json_[at_]))
                return failed(start, "a number with a leading zero; JSON writes 12, not 012");
        } else {
            digits();
        }
        if (at_ < json_.size() && json_[at_] == '.') {
            ++at_;
            if (!digits()) return failed(start, "a number with no digit after its decimal point");
        }
        if (at_ < json_.size() && (json_[at_] == 'e' || json_[at_] == 'E')) {
            ++at_;
            if (at_ < json_.size() && (json_[at_] == '+' || json_[at_] == '-')) ++at_;
            if (!digits()) return failed(start, "a number with no digit in its exponent");
        }
        const std::string_view token = json_.substr(start, at_ - start);
        if (overflowsDouble(token)) {
            failed(start, "the number " + std::string(token.substr(0, 40)) +
                              (token.size() > 40 ? "..." : "") +
                              " is too large; a number holds at most about 1.8e308");
            fault_->numberTooLarge = true;
            return false;
        }
        return true;
    }

    // A text in double quotes; its content with the escapes undone goes to `into` when given.
    bool scanText(std::string* into) {
        const std::size_t start = at_++;
        while (at_ < json_.size()) {
            const auto byte = static_cast<unsigned char>(json_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte == '\\') {
                if (!scanEscape(into)) return false;
                continue;
            }
            if (byte == '\n' || byte == '\r')
                return failed(start,
                              "a text not closed on its line; a line break inside a text is written \\n");
            if (byte < 0x20)
                return failed(at_, "a control character (" + codePointName(byte) +
                                       ") inside a text; write it as an escape such as \\t or \\u0001");
            if (byte < 0x80) {
                if (into != nullptr) into->push_back(static_cast<char>(byte));
                ++at_;
                continue;
            }
            int32_t i = static_cast<int32_t>(at_);
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(json_.data()), i, static_cast<int32_t>(json_.size()), c);
            if (c < 0) return failed(at_, "bytes that are not UTF-8 inside a text; save the file as UTF-8");
            if (into != nullptr) into->append(json_.substr(at_, static_cast<std::size_t>(i) - at_));
            at_ = static_cast<std::size_t>(i);
        }
        return failed(start, "a text that is never closed with a double quote");
    }

    bool scanEscape(std::string* into) {
        const std::size_t start = at_;
        if (at_ + 1 >= json_.size()) return failed(start, "a backslash at the end of the text");
        const char kind = json_[at_ + 1];
        static constexpr std::string_view kSimple = "\"\\/bfnrt";
        static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
        if (const std::size_t simple = kSimple.find(kind); simple != std::string_view::npos) {
            if (into != nullptr) into->push_back(kMeaning[simple]);
            at_ += 2;
            return true;
        }
        if (kind != 'u') {
            std::string shown(1, kind);
            if (static_cast<unsigned char>(kind) < 0x20 || static_cast<unsigned char>(kind) >= 0x7F)
                shown = codePointName(static_cast<unsigned char>(kind));
            return failed(start, "\\" + shown + " is no escape; a backslash itself is written \\\\");
        }
        const int unit = unitEscapeAt(json_, at_);
        if (unit < 0) return failed(start, "\\u is followed by four hexadecimal digits, such as \\u00eb");
        at_ += kEscapeLength;
        if (U16_IS_TRAIL(unit))
            return failed(start,
                          "\\u" + std::string(json_.substr(start + 2, 4)) +
                              " is the second half of a surrogate pair, and its first half is missing");
        UChar32 scalar = unit;
        if (U16_IS_LEAD(unit)) {
            const int low = unitEscapeAt(json_, at_);
            if (!U16_IS_TRAIL(low))
                return failed(start, "\\u" + std::string(json_.substr(start + 2, 4)) +
                                         " is the first half of a surrogate pair, and its second half "
                                         "(\\udc00 to \\udfff) does not follow");
            at_ += kEscapeLength;
            scalar = U16_GET_SUPPLEMENTARY(unit, low);
        }
        if (into != nullptr) appendUtf8(*into, scalar);
        return true;
    }

    std::string_view json_;
    int maxNesting_;
    std::size_t at_ = 0;
    std::optional<JsonFault> fault_;
    std::vector<JsonMember> members_;
};

}  // namespace

// Whether the JSON library, reading `json`, meets the end of the text while it still wants more.
bool endsEarly(std::string_view json) {
    // Counts nothing: only where the library stops matters.
    struct Stop {
        std::size_t at = 0;
        bool null() { return true; }
        bool boolean(bool) { return true; }
        bool number_integer(std::int64_t) { return true; }
        bool number_unsigned(std::uint64_t) { return true; }
        bool number_float(double, const std::string&) { return true; }
        bool string(std::string&) { return true; }
        bool binary(std::vector<std::uint8_t>&) { return true; }
        bool start_object(std::size_t) { return true; }
        bool key(std::string&) { return true; }
        bool end_object() { return true; }
        bool start_array(std::size_t) { return true; }
        bool end_array() { return true; }
        bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
            at = position;
            return false;
        }
    } stop;
    nlohmann::json::sax_parse(json.begin(), json.end(), &stop);
    // The library counts the end of the text as one more byte read.
    return stop.at > json.size();
}

JsonOutline outlineJson(std::string_view json, int maxNesting) {
    JsonOutline outline = Scanner(json, maxNesting).run();
    if (outline.fault && !outline.fault->numberTooLarge) outline.fault->cut = endsEarly(json);
    return outline;
}

namespace {

// The escape of U+FFFD, the same length as the surrogate escape it stands in for.
constexpr std::string_view kReplacementEscape = "\\ufffd";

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
            } else if (const int unit = unitEscapeAt(json, at); unit >= 0) {
                if (U16_IS_LEAD(unit)) {
                    if (U16_IS_TRAIL(unitEscapeAt(json, at + kEscapeLength))) {
                        at += 2 * kEscapeLength;
                        continue;
                    }
                    changes.push_back({at, kEscapeLength, kReplacementEscape});
                } else if (U16_IS_TRAIL(unit)) {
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

std::vector<TextPlace> placesOf(std::string_view text, const std::vector<std::size_t>& offsets) {
    std::vector<TextPlace> places;
    places.reserve(offsets.size());
    TextPlace place;
    std::size_t cursor = 0;            // counted up to here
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
        charactersBefore += static_cast<std::size_t>(
            text::graphemeCount(text::fromUtf8(text.substr(cursor, offset - cursor))));
        cursor = offset;
        place.column = charactersBefore + 1;
        places.push_back(place);
    }
    return places;
}

}  // namespace jorvalen::platform
