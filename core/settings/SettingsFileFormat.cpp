#include "settings/SettingsFileFormat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <set>

#include "platform/TextPlaces.h"

namespace jorvalen {
namespace {

using Json = nlohmann::json;

// The one-key objects that tag the values JSON has no type for.
constexpr const char* kDoubleTag = "double";
constexpr const char* kBytesTag = "bytes";
constexpr const char* kHexTag = "hex";
constexpr const char* kDateTag = "date";

// "2026-12-15T01:18:16.123456789Z": 20 characters of date and time, 9 fraction digits, the zone.
constexpr size_t kDateLength = 30;

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t at = 0; at < hex.size(); at += 2) {
        const int high = digit(hex[at]);
        const int low = digit(hex[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

std::string dateText(SettingsDate date) {
    using namespace std::chrono;
    const auto nanos = duration_cast<nanoseconds>(date.time_since_epoch()).count();
    auto seconds = nanos / 1'000'000'000;
    auto fraction = nanos % 1'000'000'000;
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return buffer;
}

std::optional<SettingsDate> dateOf(const std::string& text) {
    if (text.size() != kDateLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text.back() != 'Z')
        return std::nullopt;
    const auto number = [&](size_t at, size_t length) -> std::optional<long long> {
        long long value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
               minute = number(14, 2), second = number(17, 2), fraction = number(20, 9);
    if (!year || !month || !day || !hour || !minute || !second || !fraction) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                             std::chrono::month(static_cast<unsigned>(*month)),
                             std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    // Whole seconds of years 0000-9999 fit 64 bits easily; their nanoseconds do not. A date the
    // type cannot hold is clamped to its first or last instant, so a far pause stays far.
    std::int64_t wholeSeconds = sys_days(ymd).time_since_epoch().count() * std::int64_t{86400} +
                                *hour * 3600 + *minute * 60 + *second;
    using Ticks = SettingsDate::duration;
    constexpr std::int64_t kTicksPerSecond = Ticks::period::den / Ticks::period::num;
    std::int64_t fractionTicks = *fraction / (1'000'000'000 / kTicksPerSecond);
    // Both parts on one side of zero, so the first instant itself does not overflow on the way.
    if (wholeSeconds < 0 && fractionTicks > 0) {
        ++wholeSeconds;
        fractionTicks -= kTicksPerSecond;
    }
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(wholeSeconds, kTicksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, fractionTicks, &ticks))
        return wholeSeconds < 0 ? SettingsDate::min() : SettingsDate::max();
    return SettingsDate(Ticks(ticks));
}

Json jsonOf(const SettingsValue& value) {
    struct Visitor {
        Json operator()(bool b) const { return b; }
        Json operator()(std::int64_t n) const { return n; }
        Json operator()(double d) const {
            if (std::isfinite(d)) return d;
            return Json{{kDoubleTag, std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf")}};
        }
        Json operator()(const Text& t) const { return text::toUtf8(t); }
        Json operator()(const SettingsBytes& b) const {
            if (text::isValidUtf8(b.bytes)) return Json{{kBytesTag, b.bytes}};
            return Json{{kHexTag, hexOf(b.bytes)}};
        }
        Json operator()(SettingsDate d) const { return Json{{kDateTag, dateText(d)}}; }
    };
    return std::visit(Visitor{}, value);
}

std::optional<SettingsValue> valueOf(const Json& json) {
    switch (json.type()) {
        case Json::value_t::boolean:
            return json.get<bool>();
        case Json::value_t::number_integer:
            return json.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto n = json.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(n);
        }
        case Json::value_t::number_float:
            return json.get<double>();
        case Json::value_t::string:
            return text::fromUtf8(json.get_ref<const std::string&>());
        case Json::value_t::object:
            break;
        default:
            return std::nullopt;
    }
    if (json.size() != 1 || !json.begin().value().is_string()) return std::nullopt;
    const std::string& tag = json.begin().key();
    const std::string& body = json.begin().value().get_ref<const std::string&>();
    if (tag == kBytesTag) return SettingsBytes{body};
    if (tag == kHexTag) {
        std::optional<std::string> bytes = bytesOfHex(body);
        if (!bytes) return std::nullopt;
        return SettingsBytes{std::move(*bytes)};
    }
    if (tag == kDateTag) {
        const std::optional<SettingsDate> date = dateOf(body);
        if (!date) return std::nullopt;
        return *date;
    }
    if (tag == kDoubleTag) {
        if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (body == "inf") return std::numeric_limits<double>::infinity();
        if (body == "-inf") return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// What a JSON text other than an object holds, for a person: "a JSON array".
std::string kindOf(std::string_view json) {
    const std::size_t first = json.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string_view::npos) return "nothing";
    switch (json[first]) {
        case '[':
            return "a JSON array";
        case '"':
            return "a JSON text";
        case 't':
        case 'f':
            return "a JSON boolean";
        case 'n':
            return "a JSON null";
        default:
            return "a JSON number";
    }
}

}  // namespace

SettingsFileFormat::Decoded SettingsFileFormat::decode(std::string_view file) {
    Decoded decoded;
    // One pass: the members with their places, and their values. Writing a kept entry back walks it
    // recursively, hence the nesting limit.
    Json read;
    platform::JsonOutline outline = platform::outlineJson(file, kMaxNesting, &read);
    if (outline.fault) {
        const text::TextPlace place = text::placesOf(file, {outline.fault->offset}).front();
        decoded.fault =
            Fault{std::move(outline.fault->message), place.line, place.column, outline.fault->cut};
        return decoded;
    }
    if (!outline.object) {
        decoded.fault = Fault{"the file holds " + kindOf(file) +
                                  ", not an object of settings such as "
                                  "{\"jv.enabled\": true}",
                              1, 1};
        return decoded;
    }
    // Written twice, the last one counts, whatever its shape: the object read holds it.
    for (auto& [key, json] : read.items()) {
        if (std::optional<SettingsValue> value = valueOf(json)) {
            decoded.values.emplace(key, std::move(*value));
        } else {
            decoded.unknown.emplace(key, json.dump());
        }
    }
    decoded.readable = true;
    decoded.members = std::move(outline.members);
    return decoded;
}

std::string SettingsFileFormat::encode(const Values& values, const Unknown& unknown, Layout layout) {
    Json object = Json::object();
    for (const auto& [key, raw] : unknown) {
        if (values.find(key) != values.end()) continue;
        Json kept = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
        if (!kept.is_discarded()) object[key] = std::move(kept);
    }
    for (const auto& [key, value] : values) object[key] = jsonOf(value);
    // Keys and texts are well-formed UTF-8 (texts pass through the toolkit's encoder, byte strings
    // are tagged as text only when valid), so dump cannot throw; replace keeps that true regardless.
    const int indent = layout == Layout::indented ? 2 : -1;
    return object.dump(indent, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<std::string> SettingsFileFormat::edit(std::string_view file,
                                                    const std::vector<platform::JsonMember>& members,
                                                    const Changes& changes) {
    // The object's braces: the first byte after white space and a byte-order mark, and the last
    // "}" with only white space after it.
    const std::size_t open = file.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    const std::size_t close = file.find_last_of('}');
    if (open == std::string_view::npos || file[open] != '{' || close == std::string_view::npos ||
        file.find_first_not_of(" \t\r\n", close + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view lineEnd = file.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    // Each member kept, as written or with a new value; a key written twice is kept at its last place.
    std::vector<std::string> kept;
    std::set<std::string_view> placed;
    for (std::size_t at = 0; at < members.size(); ++at) {
        const platform::JsonMember& member = members[at];
        const auto change = changes.find(member.key);
        const bool later =
            std::any_of(members.begin() + static_cast<std::ptrdiff_t>(at) + 1, members.end(),
                        [&](const platform::JsonMember& other) { return other.key == member.key; });
        if (change == changes.end()) {
            kept.emplace_back(file.substr(member.keyOffset, member.valueEnd - member.keyOffset));
        } else if (change->second && !later) {
            kept.push_back(std::string(file.substr(member.keyOffset, member.valueOffset - member.keyOffset)) +
                           encodeValue(*change->second));
            placed.insert(member.key);
        }
    }
    // New keys follow the last one, with its colon's spacing.
    std::string colon = ": ";
    if (!members.empty()) {
        const platform::JsonMember& last = members.back();
        const std::size_t at = file.rfind(':', last.valueOffset);
        colon = std::string(file.substr(at, last.valueOffset - at));
    }
    for (const auto& [key, change] : changes) {
        if (!change || placed.count(key) != 0) continue;
        kept.push_back(Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) + colon +
                       encodeValue(*change));
    }
    // Between members: the separators as written, in order, the last one again for a member added;
    // the first member's indentation after a comma when there was one member.
    std::vector<std::string_view> separators;
    for (std::size_t at = 1; at < members.size(); ++at)
        separators.push_back(
            file.substr(members[at - 1].valueEnd, members[at].keyOffset - members[at - 1].valueEnd));
    std::string text(file.substr(0, open + 1));
    if (kept.empty()) {
        text += file.substr(close);
    } else {
        std::string indentation = std::string(lineEnd) + "  ";
        std::string tail = std::string(lineEnd) + "}";
        if (!members.empty()) {
            indentation = file.substr(open + 1, members.front().keyOffset - open - 1);
            tail = file.substr(members.back().valueEnd, close + 1 - members.back().valueEnd);
        }
        // On one line, a space after the comma where the colon has one: {"a": 1, "b": 2}.
        const std::string oneLineGap = colon.size() > 1 ? " " : "";
        const std::string lastSeparator =
            !separators.empty() ? std::string(separators.back())
                                : "," + (indentation.empty() ? oneLineGap : indentation);
        text += indentation;
        for (std::size_t at = 0; at < kept.size(); ++at) {
            if (at > 0) text += at - 1 < separators.size() ? std::string(separators[at - 1]) : lastSeparator;
            text += kept[at];
        }
        text += tail;
        text += file.substr(close + 1);
    }
    if (text.back() != '\n') text += lineEnd;
    return text;
}

std::string SettingsFileFormat::encodeValue(const SettingsValue& value) {
    return jsonOf(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SettingsDate> SettingsFileFormat::decodeDate(const std::string& text) {
    return dateOf(text);
}

}  // namespace jorvalen
