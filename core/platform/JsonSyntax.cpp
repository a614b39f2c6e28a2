#include "platform/JsonSyntax.h"

#include <locale.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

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

bool isNumberCharacter(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// "U+201C", for a character a person may not tell apart from another.
std::string codePointName(UChar32 c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// A double holds at most about 1.8e308: a number with fewer characters than this and no exponent
// always fits.
constexpr std::size_t kDigitsThatAlwaysFit = 300;

// The JSON library's id for a number beyond a double.
constexpr int kNumberOverflow = 406;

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

// Hands the JSON library the bytes of a text and notes, in `read`, how many it has taken: its
// events carry no places, and this gives them theirs.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char* begin = nullptr;
    std::size_t* read = nullptr;

    reference operator*() const {
        *read = static_cast<std::size_t>(at - begin) + 1;
        return *at;
    }
    CountingIterator& operator++() {
        ++at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++at;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// The library's events, with their places: the top-level object's members and the nesting limit.
class Outliner {
  public:
    using Value = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

    Outliner(std::string_view json, const std::size_t& read, int maxNesting, Value* value)
        : json_(json), read_(read), maxNesting_(maxNesting), value_(value) {}

    bool null() { return scalar() && (!value_ || value_->null()); }
    bool boolean(bool b) { return scalar() && (!value_ || value_->boolean(b)); }
    bool number_integer(std::int64_t n) { return scalar() && (!value_ || value_->number_integer(n)); }
    bool number_unsigned(std::uint64_t n) { return scalar() && (!value_ || value_->number_unsigned(n)); }
    bool number_float(double n, const std::string& s) {
        return scalar() && (!value_ || value_->number_float(n, s));
    }
    bool string(std::string& s) { return scalar() && (!value_ || value_->string(s)); }
    bool binary(nlohmann::json::binary_t& b) { return scalar() && (!value_ || value_->binary(b)); }
    bool start_object(std::size_t n) { return open(true) && (!value_ || value_->start_object(n)); }
    bool start_array(std::size_t n) { return open(false) && (!value_ || value_->start_array(n)); }
    bool end_object() { return close() && (!value_ || value_->end_object()); }
    bool end_array() { return close() && (!value_ || value_->end_array()); }

    bool key(std::string& key) {
        if (value_ && !value_->key(key)) return false;
        if (depth_ != 1 || !object_) return true;
        // The opening quote follows the brace or the comma after the member before, and blanks.
        std::size_t at = skipSpace(mark_);
        if (at < json_.size() && json_[at] == ',') at = skipSpace(at + 1);
        members_.push_back({std::move(key), at, 0, 0});
        // Its closing quote is the last byte read.
        keyEnd_ = read_;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        position_ = position;
        id_ = error.id;
        return false;
    }

    std::string_view json_;
    const std::size_t& read_;
    int maxNesting_;
    Value* value_;
    int depth_ = 0;
    // The text is an object (its first event opened one).
    bool object_ = false;
    bool started_ = false;
    // Just past the top-level object's brace or its member's value read last.
    std::size_t mark_ = 0;
    std::size_t keyEnd_ = 0;
    std::vector<JsonMember> members_;
    std::optional<JsonFault> nesting_;
    // Where and why the library stopped: its count of bytes read, and its error's id.
    std::size_t position_ = 0;
    int id_ = 0;

  private:
    std::size_t skipSpace(std::size_t at) const {
        while (at < json_.size() && isSpace(json_[at])) ++at;
        return at;
    }

    // Where a member's value begins: after its key, blanks, the colon and blanks.
    std::size_t valueStart() const {
        std::size_t at = skipSpace(keyEnd_);
        if (at < json_.size() && json_[at] == ':') ++at;
        return skipSpace(at);
    }

    bool scalar() {
        if (!started_) started_ = true;
        if (depth_ == 1 && object_ && !members_.empty()) {
            JsonMember& member = members_.back();
            member.valueOffset = valueStart();
            // A number is read one byte past its end; the others end at the last byte read.
            std::size_t end = member.valueOffset;
            if (end < json_.size() && (json_[end] == '-' || isDigit(json_[end]))) {
                while (end < json_.size() && isNumberCharacter(json_[end])) ++end;
            } else {
                end = read_;
            }
            member.valueEnd = end;
            mark_ = end;
        }
        return true;
    }

    bool open(bool object) {
        // The brace or bracket is the last byte read.
        const std::size_t at = read_ - 1;
        if (!started_) {
            started_ = true;
            object_ = object;
        }
        if (depth_ == 1 && object_ && !members_.empty()) members_.back().valueOffset = at;
        if (++depth_ > maxNesting_) {
            nesting_ = JsonFault{at, "nested deeper than " + std::to_string(maxNesting_) + " levels"};
            return false;
        }
        if (depth_ == 1) mark_ = read_;
        return true;
    }

    bool close() {
        if (--depth_ == 1 && object_ && !members_.empty()) {
            members_.back().valueEnd = read_;
            mark_ = read_;
        }
        return true;
    }
};

// Words for a person where the JSON library stopped: the token it stopped in, read again with what
// came before it (an object's key, a value, a comma ...).
class Phraser {
  public:
    explicit Phraser(std::string_view json) : json_(json) {}

    // `stop` is the offset of the byte the library stopped at (the text's size at its end). The
    // library took every token before the first one that is wrong where it stands: that one is
    // worded, and it is at `stop` or before it.
    JsonFault phrase(std::size_t stop) {
        std::size_t at = json_.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
        for (;;) {
            while (at < json_.size() && isSpace(json_[at])) ++at;
            // A NUL byte between tokens ends the text, as it does for the library.
            if (at >= json_.size() || json_[at] == '\0') return ended(at);
            const std::size_t end = tokenEnd(at);
            if (std::optional<JsonFault> wrong = token(at)) return *wrong;
            if (stop < end) return unworded(at);
            step(at);
            at = end;
        }
    }

  private:
    enum class After { start, open, key, colon, comma, value };

    // Where the token at `at` ends: a text at its closing quote, a number as JSON spells one, a
    // word at its last letter, anything else after one byte.
    std::size_t tokenEnd(std::size_t at) const {
        const char c = json_[at];
        if (c == '"') {
            for (++at; at < json_.size(); ++at) {
                if (json_[at] == '\\') {
                    ++at;
                } else if (json_[at] == '"') {
                    return at + 1;
                }
            }
            return json_.size();
        }
        if (c == '-' || isDigit(c)) return std::max(numberEnd(json_, at), at + 1);
        if (isWordCharacter(c)) {
            while (at < json_.size() && isWordCharacter(json_[at])) ++at;
            return at;
        }
        return at + 1;
    }

    // What the token at `at` makes of the reading so far.
    void step(std::size_t at) {
        const char c = json_[at];
        if (c == '{' || c == '[') {
            open_.push_back(c);
            after_ = After::open;
        } else if (c == '}' || c == ']') {
            if (!open_.empty()) open_.pop_back();
            after_ = After::value;
        } else if (c == ',') {
            comma_ = at;
            after_ = After::comma;
        } else if (c == ':') {
            after_ = After::colon;
        } else {
            after_ = wantsKey() ? After::key : After::value;
        }
    }

    bool wantsKey() const {
        return !open_.empty() && open_.back() == '{' && (after_ == After::open || after_ == After::comma);
    }

    JsonFault fault(std::size_t at, std::string message) const { return JsonFault{at, std::move(message)}; }

    // The library refused a token the wording finds sound: a fault of the wording's, which the fuzz
    // target looks for.
    JsonFault unworded(std::size_t at) const { return fault(at, std::string(kUnwordedFault)); }

    JsonFault ended(std::size_t at) const {
        if (open_.empty()) return fault(at, "the text is empty; it holds no JSON value");
        return fault(at, open_.back() == '{' ? "the text ends before the object is closed with \"}\""
                                             : "the text ends before the array is closed with \"]\"");
    }

    // Why the token at `at` is wrong where it stands, or none.
    std::optional<JsonFault> token(std::size_t at) const {
        const char c = json_[at];
        if (c == '#' || (c == '/' && at + 1 < json_.size() && (json_[at + 1] == '/' || json_[at + 1] == '*')))
            return fault(at, kNoComments);
        if (wantsKey()) {
            if (c == '"') return text(at);
            if (c == '}') {
                if (after_ == After::open) return std::nullopt;
                return fault(comma_, "a comma before the closing brace; remove it");
            }
            if (c == '\'') return fault(at, "a key is written in double quotes (\"), not single quotes");
            if (c == '/') return fault(at, "unexpected \"/\"");
            return fault(at, "a key must be a text in double quotes, such as \"jv.enabled\"");
        }
        if (after_ == After::key) {
            if (c == ':') return std::nullopt;
            return fault(at, "a colon (:) is missing after the key");
        }
        if (after_ == After::value) {
            if (open_.empty()) return fault(at, "more text after the end of the JSON value");
            const char closer = open_.back() == '{' ? '}' : ']';
            if (c == ',' || c == closer) return std::nullopt;
            if (c == '}' || c == ']')
                return fault(at, std::string("\"") + c + "\" where \"" + closer + "\" should close the " +
                                     (open_.back() == '{' ? "object" : "array"));
            if (c == '/') return fault(at, "unexpected \"/\"");
            if (open_.back() == '{' && c == '"') return fault(at, "a comma is missing before this key");
            if (open_.back() == '[') return fault(at, "a comma is missing before this value");
            return fault(at, "a comma or \"}\" should follow the value");
        }
        if (c == ']') {
            if (after_ == After::open) return std::nullopt;
            if (after_ == After::comma) return fault(comma_, "a comma before the closing bracket; remove it");
        }
        if (c == '{' || c == '[') return std::nullopt;
        return scalar(at);
    }

    // Where a value must stand.
    std::optional<JsonFault> scalar(std::size_t at) const {
        const char c = json_[at];
        if (c == '"') return text(at);
        if (c == '-' || isDigit(c)) return number(at);
        if (isWordCharacter(c)) return word(at);
        if (c == '\'') return fault(at, "a text is written in double quotes (\"), not single quotes");
        if (c == '.') return fault(at, "a number starts with a digit (0.5, not .5)");
        if (c == '+') return fault(at, "a number has no plus sign");
        if (c == ',') return fault(at, "a value is missing before this comma");
        if (c == '}' || c == ']') return fault(at, "a value is missing before \"" + std::string(1, c) + "\"");
        return unexpected(at);
    }

    JsonFault unexpected(std::size_t at) const {
        const auto byte = static_cast<unsigned char>(json_[at]);
        if (byte >= 0x80) {
            int32_t i = static_cast<int32_t>(at);
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(json_.data()), i, static_cast<int32_t>(json_.size()), c);
            if (c < 0) return fault(at, "bytes that are not UTF-8; save the file as UTF-8");
            return fault(at, "unexpected " + std::string(json_.substr(at, static_cast<std::size_t>(i) - at)) +
                                 " (" + codePointName(c) +
                                 "); JSON punctuation is plain ASCII, texts stand in straight double quotes");
        }
        if (byte < 0x20 || byte == 0x7F)
            return fault(at, "unexpected control character " + codePointName(byte));
        return fault(at, "unexpected \"" + std::string(1, static_cast<char>(byte)) + "\"");
    }

    std::optional<JsonFault> word(std::size_t start) const {
        std::size_t at = start;
        while (at < json_.size() && isWordCharacter(json_[at])) ++at;
        const std::string_view spelled = json_.substr(start, at - start);
        if (spelled == "true" || spelled == "false" || spelled == "null") return std::nullopt;
        if (spelled == "True" || spelled == "False" || spelled == "TRUE" || spelled == "FALSE" ||
            spelled == "Null" || spelled == "NULL" || spelled == "None")
            return fault(start,
                         "\"" + std::string(spelled) + "\" is written true, false or null, in lowercase");
        return fault(start, "\"" + std::string(spelled.substr(0, 40)) +
                                "\" is no JSON value; a text is written in double quotes");
    }

    // A number as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<JsonFault> number(std::size_t start) const {
        std::size_t at = start;
        const auto digits = [&] {
            const std::size_t from = at;
            while (at < json_.size() && isDigit(json_[at])) ++at;
            return at > from;
        };
        if (json_[at] == '-') ++at;
        if (at >= json_.size() || !isDigit(json_[at]))
            return fault(start, "a minus sign with no number after it");
        if (json_[at] == '0') {
            ++at;
            if (at < json_.size() && isDigit(json_[at]))
                return fault(start, "a number with a leading zero; JSON writes 12, not 012");
        } else {
            digits();
        }
        if (at < json_.size() && json_[at] == '.') {
            ++at;
            if (!digits()) return fault(start, "a number with no digit after its decimal point");
        }
        if (at < json_.size() && (json_[at] == 'e' || json_[at] == 'E')) {
            ++at;
            if (at < json_.size() && (json_[at] == '+' || json_[at] == '-')) ++at;
            if (!digits()) return fault(start, "a number with no digit in its exponent");
        }
        return std::nullopt;
    }

    // A text in double quotes: its first fault, if any.
    std::optional<JsonFault> text(std::size_t start) const {
        std::size_t at = start + 1;
        while (at < json_.size()) {
            const auto byte = static_cast<unsigned char>(json_[at]);
            if (byte == '"') return std::nullopt;
            if (byte == '\\') {
                if (std::optional<JsonFault> wrong = escape(at)) return wrong;
                continue;
            }
            if (byte == '\n' || byte == '\r')
                return fault(start,
                             "a text not closed on its line; a line break inside a text is written \\n");
            if (byte < 0x20)
                return fault(at, "a control character (" + codePointName(byte) +
                                     ") inside a text; write it as an escape such as \\t or \\u0001");
            int32_t i = static_cast<int32_t>(at);
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(json_.data()), i, static_cast<int32_t>(json_.size()), c);
            if (c < 0) return fault(at, "bytes that are not UTF-8 inside a text; save the file as UTF-8");
            at = static_cast<std::size_t>(i);
        }
        return fault(start, "a text that is never closed with a double quote");
    }

    // The escape at `at` (a backslash): its fault, or none and `at` past it.
    std::optional<JsonFault> escape(std::size_t& at) const {
        const std::size_t start = at;
        if (at + 1 >= json_.size()) return fault(start, "a backslash at the end of the text");
        const char kind = json_[at + 1];
        if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) {
            at += 2;
            return std::nullopt;
        }
        if (kind != 'u') {
            std::string shown(1, kind);
            if (static_cast<unsigned char>(kind) < 0x20 || static_cast<unsigned char>(kind) >= 0x7F)
                shown = codePointName(static_cast<unsigned char>(kind));
            return fault(start, "\\" + shown + " is no escape; a backslash itself is written \\\\");
        }
        const int unit = unitEscapeAt(json_, at);
        if (unit < 0) return fault(start, "\\u is followed by four hexadecimal digits, such as \\u00eb");
        at += kEscapeLength;
        if (U16_IS_TRAIL(unit))
            return fault(start, "\\u" + std::string(json_.substr(start + 2, 4)) +
                                    " is the second half of a surrogate pair, and its first half is missing");
        if (U16_IS_LEAD(unit)) {
            if (!U16_IS_TRAIL(unitEscapeAt(json_, at)))
                return fault(start, "\\u" + std::string(json_.substr(start + 2, 4)) +
                                        " is the first half of a surrogate pair, and its second half "
                                        "(\\udc00 to \\udfff) does not follow");
            at += kEscapeLength;
        }
        return std::nullopt;
    }

    std::string_view json_;
    std::vector<char> open_;
    After after_ = After::start;
    std::size_t comma_ = 0;
};

}  // namespace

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

JsonOutline outlineJson(std::string_view json, int maxNesting, nlohmann::json* value) {
    std::size_t read = 0;
    nlohmann::json ignored;
    Outliner::Value builder(value != nullptr ? *value : ignored, /*allow_exceptions=*/false);
    Outliner outliner(json, read, maxNesting, value != nullptr ? &builder : nullptr);
    const CountingIterator first{json.data(), json.data(), &read};
    const CountingIterator last{json.data() + json.size(), json.data(), &read};
    JsonOutline outline;
    if (nlohmann::json::sax_parse(first, last, &outliner)) {
        outline.object = outliner.object_;
        if (outline.object) outline.members = std::move(outliner.members_);
        return outline;
    }
    if (outliner.nesting_) {
        outline.fault = std::move(outliner.nesting_);
        return outline;
    }
    const std::size_t position = outliner.position_;
    if (outliner.id_ == kNumberOverflow) {
        // The library stopped at the number's end: it starts after the last byte no number holds.
        std::size_t start = std::min(position, json.size());
        while (start > 0 && isNumberCharacter(json[start - 1])) --start;
        const std::string_view spelled = json.substr(start, position - start);
        outline.fault = JsonFault{start,
                                  "the number " + std::string(spelled.substr(0, 40)) +
                                      (spelled.size() > 40 ? "..." : "") +
                                      " is too large; a number holds at most about 1.8e308",
                                  true};
        return outline;
    }
    // The library counts the end of the text as one more byte read: it wanted more than there is.
    outline.fault = Phraser(json).phrase(position == 0 ? 0 : position - 1);
    outline.fault->cut = position > json.size();
    return outline;
}

namespace {

// The escape of U+FFFD, the same length as the surrogate escape it stands in for.
constexpr std::string_view kReplacementEscape = "\\ufffd";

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

}  // namespace jorvalen::platform
