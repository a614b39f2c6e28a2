/*
 * Backs the settings' small value types with tables and function-local statics. The suggestion
 * lengths are read from one table, `kLengths`, indexed by the enum's underlying value, so its rows
 * must stay in the enum's declaration order. Key bindings are written to JSON by hand and read
 * back through nlohmann's non-throwing parser, with each rejection passing its reason through
 * `failed`. Notification names are built on first call and returned by reference.
 */
#include "settings/SettingsValues.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace jorvalen {
namespace {

using Json = nlohmann::json;

// One suggestion length: its raw value, label, and word and token limits.
struct LengthRow {
    CompletionLength length;
    const char16_t* raw;
    const char16_t* label;
    std::int64_t maxWords;
    std::int64_t maxTokens;
};

// Row i must describe the case whose underlying value is i, because `rowOf` indexes by that value.
constexpr LengthRow kLengths[] = {
    {CompletionLength::short_, u"short", u"Short (up to 3 words)", 3, 24},
    {CompletionLength::medium, u"medium", u"Medium (up to 4 words)", 4, 32},
    {CompletionLength::long_, u"long", u"Long (up to 5 words)", 5, 40},
};

// Indexes by the enum's underlying value: `medium` is 1 and reads the second row. The argument
// must be one of the three declared cases.
const LengthRow& rowOf(CompletionLength length) {
    return kLengths[static_cast<size_t>(length)];
}

// The unsigned integer held by `value` when it is one that fits `limit`; a fraction, a sign or a
// value past the limit gives none.
std::optional<std::uint64_t> unsignedWithin(const Json& value, std::uint64_t limit) {
    // A non-negative integer in the JSON text parses as unsigned, so it lands here. For example,
    // 70000 against the 16-bit limit 65535 gives none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= limit) return number;
        return std::nullopt;
    }
    // A signed integer passes only when it is not negative, so -1 gives none.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && static_cast<std::uint64_t>(number) <= limit)
            return static_cast<std::uint64_t>(number);
    }
    // Floats (30.0 included), strings, booleans, null, arrays and objects all end here.
    return std::nullopt;
}

// Returns none typed as a binding, so each check in `fromJson` can end in a single return. `error`
// is left untouched when it is null.
std::optional<KeyBinding> failed(std::string* error, const char* message) {
    if (error) *error = message;
    return std::nullopt;
}

}  // namespace

// Built once on first call; callers share the same array.
const std::array<CompletionLength, 3>& CompletionLengths::allCases() {
    static const std::array<CompletionLength, 3> cases = {CompletionLength::short_, CompletionLength::medium,
                                                          CompletionLength::long_};
    return cases;
}

// Compares by exact `Text` equality in table order, so "Short" or " short" matches no row.
std::optional<CompletionLength> CompletionLengths::fromRawValue(const Text& raw) {
    for (const LengthRow& row : kLengths) {
        if (raw == Text(row.raw)) return row.length;
    }
    return std::nullopt;
}

Text CompletionLengths::rawValue(CompletionLength length) {
    return Text(rowOf(length).raw);
}
Text CompletionLengths::label(CompletionLength length) {
    return Text(rowOf(length).label);
}
std::int64_t CompletionLengths::maxWords(CompletionLength length) {
    return rowOf(length).maxWords;
}
std::int64_t CompletionLengths::maxTokens(CompletionLength length) {
    return rowOf(length).maxTokens;
}

const KeyBinding& KeyBinding::unbound() {
    static const KeyBinding binding{kUnboundKeyCode, 0};
    return binding;
}

std::string KeyBinding::toJson() const {
    // Written by hand so that "keyCode" comes first; both values are plain unsigned integers.
    return "{\"keyCode\":" + std::to_string(keyCode) + ",\"modifiers\":" + std::to_string(modifiers) + "}";
}

// With exceptions off, malformed text yields a discarded value instead of throwing, and
// `is_discarded` catches it.
std::optional<KeyBinding> KeyBinding::fromJson(std::string_view json, std::string* error) {
    const Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return failed(error, "not valid JSON");
    if (!parsed.is_object()) return failed(error, "not a JSON object");
    // `find` looks up each key by name, so key order and extra keys do not matter.
    const auto keyCode = parsed.find("keyCode");
    const auto modifiers = parsed.find("modifiers");
    if (keyCode == parsed.end()) return failed(error, "missing keyCode");
    if (modifiers == parsed.end()) return failed(error, "missing modifiers");
    // The limit 65535 includes 0xFFFF, so {"keyCode":65535,...} reads back as an unbound binding,
    // whatever its modifiers.
    const auto code = unsignedWithin(*keyCode, std::numeric_limits<std::uint16_t>::max());
    if (!code) return failed(error, "keyCode is not an integer that fits 16 unsigned bits");
    // The limit is the whole 64-bit range, so this check rejects only negative numbers, fractions
    // and non-numbers.
    const auto bits = unsignedWithin(*modifiers, std::numeric_limits<std::uint64_t>::max());
    if (!bits) return failed(error, "modifiers is not an integer that fits 64 unsigned bits");
    // The narrowing cast loses nothing, because `code` was checked to be at most 65535.
    return KeyBinding{static_cast<std::uint16_t>(*code), *bits};
}

// A function-local static, so the returned reference stays valid for the rest of the program.
const std::string& SettingsNotifications::jvMenubarVisibilityChanged() {
    static const std::string name = "jv.menubarVisibilityChanged";
    return name;
}

const std::string& SettingsNotifications::jvDockVisibilityChanged() {
    static const std::string name = "jv.dockVisibilityChanged";
    return name;
}

const std::string& SettingsNotifications::jvEngineStateChanged() {
    static const std::string name = "jv.engineStateChanged";
    return name;
}

const std::string& SettingsNotifications::jvOverlayStateChanged() {
    static const std::string name = "jv.overlayStateChanged";
    return name;
}

const std::string& SettingsNotifications::jvShortcutBindingsChanged() {
    static const std::string name = "jv.shortcutBindingsChanged";
    return name;
}

}  // namespace jorvalen
