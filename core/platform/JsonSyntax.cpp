#include "platform/JsonSyntax.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

namespace jorvalen::platform {
namespace {

using Json = nlohmann::json;

constexpr const char* kNoComments = "a comment; JSON has no comments, so remove it";

// A crash while a file is written can leave NULs where its bytes were to be.
constexpr const char* kNulByte =
    "a NUL byte (U+0000), which no JSON text holds: the file is damaged from here on, as a crash "
    "while saving can leave it";

// "\xEF\xBB\xBF": some editors open a UTF-8 file with it; the JSON library skips it too.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The JSON library's id for a number beyond a double.
constexpr int kNumberOverflow = 406;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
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

// "U+201C", for a character a person may not tell apart from another.
std::string codePointName(UChar32 c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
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

// Puts the values the library reads into one JSON value, through its public calls only. An array
// or object that opens deeper than `keptDepth` levels is skipped with all it holds.
class Builder {
  public:
    Builder(Json& root, int keptDepth) : root_(root), keptDepth_(keptDepth) {}

    void scalar(Json&& value) {
        if (skipped_ == 0) put(std::move(value));
    }

    void key(std::string&& key) {
        if (skipped_ == 0) key_ = std::move(key);
    }

    void open(Json&& container) {
        if (skipped_ > 0 || static_cast<int>(open_.size()) >= keptDepth_) {
            ++skipped_;
            return;
        }
        open_.push_back(put(std::move(container)));
    }

    void close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            open_.pop_back();
        }
    }

  private:
    Json* put(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // Written twice, the last one counts.
        Json& member = container[std::move(key_)];
        member = std::move(value);
        return &member;
    }

    Json& root_;
    int keptDepth_;
    std::vector<Json*> open_;
    std::string key_;
    // Levels open inside a skipped array or object, itself included.
    int skipped_ = 0;
};

// The library's events with their places: the open arrays and objects, the last thing read and
// where it ends, the top-level object's members; and, when the library stops, why, in words.
class Reader final : public Json::json_sax_t {
  public:
    // `read` is the count of bytes the library has taken, kept up by its iterator; without it,
    // nothing is placed and a text nested too deep is skipped there instead of refused.
    Reader(std::string_view json, const std::size_t* read, int maxNesting, Builder* builder)
        : json_(json), read_(read), maxNesting_(maxNesting), builder_(builder) {}

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool b) override { return scalar(Json(b)); }
    bool number_integer(number_integer_t n) override { return scalar(Json(n)); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(Json(n)); }
    bool number_float(number_float_t n, const string_t&) override { return scalar(Json(n)); }
    bool string(string_t& s) override { return scalar(Json(std::move(s))); }
    bool binary(binary_t& b) override { return scalar(Json(std::move(b))); }
    bool start_object(std::size_t) override { return open('{'); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (read_ != nullptr) {
            const std::size_t start = nextToken();
            if (open_.size() == 1 && object_) members_.push_back({key, start, 0, 0});
            end_ = *read_;
            last_ = Last::key;
        }
        if (builder_ != nullptr) builder_->key(std::move(key));
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override {
        position_ = position;
        id_ = error.id;
        return false;
    }

    // After the library took the whole text: a NUL it took for the end, or none.
    std::optional<JsonFault> rest() const {
        std::size_t at = end_;
        while (at < json_.size() && isSpace(json_[at])) ++at;
        if (at < json_.size()) return phrase();
        return std::nullopt;
    }

    // Why the library stopped, where what is wrong stands: the one token after the last thing it
    // took, read in the place the open arrays and objects give it.
    JsonFault phrase() const {
        if (nesting_) return *nesting_;
        std::size_t separator = std::string_view::npos;
        const std::size_t at = nextToken(&separator);
        if (at >= json_.size()) return ended(at);
        const char c = json_[at];
        if (c == '\0') return fault(at, kNulByte);
        if (c == '#' || (c == '/' && at + 1 < json_.size() && (json_[at + 1] == '/' || json_[at + 1] == '*')))
            return fault(at, kNoComments);
        if (id_ == kNumberOverflow && (c == '-' || isDigit(c))) return tooLarge(at);
        // The library read "012" as 0 and stopped at the 1.
        if (last_ == Last::value && number_ != std::string_view::npos && at == end_ && isDigit(c))
            return fault(number_, "a number with a leading zero; JSON writes 12, not 012");
        if (open_.empty()) {
            if (last_ == Last::value) return fault(at, "more text after the end of the JSON value");
            return valueFault(at);
        }
        const bool object = open_.back() == '{';
        if (last_ == Last::key) {
            if (separator == std::string_view::npos) return fault(at, "a colon (:) is missing after the key");
            return valueFault(at);
        }
        if (last_ == Last::open) {
            if (object) return keyFault(at);
            if (c == ']') return unworded(at);
            return valueFault(at);
        }
        if (separator != std::string_view::npos) {
            if (object && c == '}') return fault(separator, "a comma before the closing brace; remove it");
            if (!object && c == ']') return fault(separator, "a comma before the closing bracket; remove it");
            return object ? keyFault(at) : valueFault(at);
        }
        const char closer = object ? '}' : ']';
        if (c == closer) return unworded(at);
        if (c == '}' || c == ']')
            return fault(at, std::string("\"") + c + "\" where \"" + closer + "\" should close the " +
                                 (object ? "object" : "array"));
        if (c == '/') return fault(at, "unexpected \"/\"");
        if (object && c == '"') return fault(at, "a comma is missing before this key");
        if (!object) return fault(at, "a comma is missing before this value");
        return fault(at, "a comma or \"}\" should follow the value");
    }

    // The text is one object (its first event opened one), and its members as written.
    bool object_ = false;
    std::vector<JsonMember> members_;
    // Where the library stopped (its count of bytes read), for a text cut short.
    std::size_t position_ = 0;

  private:
    enum class Last { none, open, key, value };

    // Where the next token starts: after the last thing read, blanks, the one separator its place
    // allows (a colon after a key, a comma after a value in an array or object) and blanks again.
    // `separator` gets the separator's offset when there is one.
    std::size_t nextToken(std::size_t* separator = nullptr) const {
        std::size_t at = end_;
        if (last_ == Last::none && json_.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            at = kByteOrderMark.size();
        while (at < json_.size() && isSpace(json_[at])) ++at;
        const char allowed = last_ == Last::key ? ':' : last_ == Last::value && !open_.empty() ? ',' : '\0';
        if (allowed != '\0' && at < json_.size() && json_[at] == allowed) {
            if (separator != nullptr) *separator = at;
            ++at;
            while (at < json_.size() && isSpace(json_[at])) ++at;
        }
        return at;
    }

    bool scalar(Json&& value) {
        if (read_ != nullptr) {
            const std::size_t start = nextToken();
            // A number is read one byte past its end; the others end at the last byte read.
            const char c = start < json_.size() ? json_[start] : '\0';
            number_ = c == '-' || isDigit(c) ? start : std::string_view::npos;
            end_ = number_ != std::string_view::npos ? jsonNumberEnd(json_, start) : *read_;
            if (open_.size() == 1 && object_ && !members_.empty()) {
                members_.back().valueOffset = start;
                members_.back().valueEnd = end_;
            }
            last_ = Last::value;
        }
        if (builder_ != nullptr) builder_->scalar(std::move(value));
        return true;
    }

    bool open(char kind) {
        if (read_ != nullptr) {
            const std::size_t start = nextToken();
            if (last_ == Last::none) object_ = kind == '{';
            if (open_.size() == 1 && object_ && !members_.empty()) members_.back().valueOffset = start;
            if (static_cast<int>(open_.size()) >= maxNesting_) {
                nesting_ = JsonFault{start, "nested deeper than " + std::to_string(maxNesting_) + " levels"};
                return false;
            }
            end_ = *read_;
            number_ = std::string_view::npos;
            last_ = Last::open;
        }
        open_.push_back(kind);
        if (builder_ != nullptr) builder_->open(kind == '{' ? Json::object() : Json::array());
        return true;
    }

    bool close() {
        open_.pop_back();
        if (read_ != nullptr) {
            end_ = *read_;
            last_ = Last::value;
            if (open_.size() == 1 && object_ && !members_.empty()) members_.back().valueEnd = end_;
        }
        if (builder_ != nullptr) builder_->close();
        return true;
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

    JsonFault tooLarge(std::size_t start) const {
        const std::string_view spelled = json_.substr(start, jsonNumberEnd(json_, start) - start);
        return JsonFault{start,
                         "the number " + std::string(spelled.substr(0, 40)) + (spelled.size() > 40 ? "..." : "") +
                             " is too large; a number holds at most about 1.8e308",
                         true};
    }

    // Where a key must stand (or the object's closing brace).
    JsonFault keyFault(std::size_t at) const {
        const char c = json_[at];
        if (c == '"') return text(at).value_or(unworded(at));
        if (c == '}') return unworded(at);
        if (c == '\'') return fault(at, "a key is written in double quotes (\"), not single quotes");
        if (c == '/') return fault(at, "unexpected \"/\"");
        return fault(at, "a key must be a text in double quotes, such as \"jv.enabled\"");
    }

    // Where a value must stand.
    JsonFault valueFault(std::size_t at) const {
        const char c = json_[at];
        if (c == '{' || c == '[') return unworded(at);
        if (c == '"') return text(at).value_or(unworded(at));
        if (c == '-' || isDigit(c)) return number(at).value_or(unworded(at));
        if (isWordCharacter(c)) return word(at).value_or(unworded(at));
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
        // Cut off by NULs: the damage, not the word, is what is wrong.
        if (at < json_.size() && json_[at] == '\0') return fault(at, kNulByte);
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
            if (byte == '\0') return fault(at, kNulByte);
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
        const int unit = jsonUnitEscapeAt(json_, at);
        if (unit < 0) return fault(start, "\\u is followed by four hexadecimal digits, such as \\u00eb");
        at += kJsonUnitEscapeLength;
        if (U16_IS_TRAIL(unit))
            return fault(start, "\\u" + std::string(json_.substr(start + 2, 4)) +
                                    " is the second half of a surrogate pair, and its first half is missing");
        if (U16_IS_LEAD(unit)) {
            if (!U16_IS_TRAIL(jsonUnitEscapeAt(json_, at)))
                return fault(start, "\\u" + std::string(json_.substr(start + 2, 4)) +
                                        " is the first half of a surrogate pair, and its second half "
                                        "(\\udc00 to \\udfff) does not follow");
            at += kJsonUnitEscapeLength;
        }
        return std::nullopt;
    }

    std::string_view json_;
    const std::size_t* read_;
    int maxNesting_;
    Builder* builder_;
    std::vector<char> open_;
    Last last_ = Last::none;
    // Just past the last thing read, and where it starts when it is a number.
    std::size_t end_ = 0;
    std::size_t number_ = std::string_view::npos;
    std::optional<JsonFault> nesting_;
    int id_ = 0;
};

}  // namespace

std::size_t jsonNumberEnd(std::string_view json, std::size_t at) {
    const auto digits = [&] {
        while (at < json.size() && isDigit(json[at])) ++at;
    };
    if (at < json.size() && json[at] == '-') ++at;
    // A leading zero is a whole integer part: "012" is the number 0, then more.
    if (at < json.size() && json[at] == '0') {
        ++at;
    } else {
        digits();
    }
    if (at < json.size() && json[at] == '.') {
        ++at;
        digits();
    }
    if (at < json.size() && (json[at] == 'e' || json[at] == 'E')) {
        ++at;
        if (at < json.size() && (json[at] == '+' || json[at] == '-')) ++at;
        digits();
    }
    return at;
}

int jsonUnitEscapeAt(std::string_view json, std::size_t at) {
    if (at + kJsonUnitEscapeLength > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + kJsonUnitEscapeLength; ++i) {
        const int digit = hexValue(json[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

JsonOutline outlineJson(std::string_view json, int maxNesting, nlohmann::json* value) {
    std::size_t read = 0;
    Json ignored;
    Builder builder(value != nullptr ? *value : ignored, INT_MAX);
    Reader reader(json, &read, maxNesting, value != nullptr ? &builder : nullptr);
    const CountingIterator first{json.data(), json.data(), &read};
    const CountingIterator last{json.data() + json.size(), json.data(), &read};
    JsonOutline outline;
    if (!Json::sax_parse(first, last, &reader)) {
        outline.fault = reader.phrase();
        // The library counts the end of the text as one more byte read: it wanted more than there is.
        outline.fault->cut = reader.position_ > json.size();
        return outline;
    }
    outline.fault = reader.rest();
    if (outline.fault) return outline;
    outline.object = reader.object_;
    if (outline.object) outline.members = std::move(reader.members_);
    return outline;
}

std::optional<nlohmann::json> readJson(std::string_view json, int maxNesting) {
    Json value;
    Builder builder(value, maxNesting);
    Reader reader(json, nullptr, maxNesting, &builder);
    if (!Json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
    return value;
}

}  // namespace jorvalen::platform
