#include "settings/SettingsKeys.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/JsonNesting.h"
#include "settings/SettingsFileFormat.h"
#include "settings/SettingsValues.h"

namespace jorvalen {
namespace {

using Json = nlohmann::json;
using Kind = SettingsKeys::Kind;
using Finding = SettingsKeys::Finding;

// The date form a person may type: the file's own without its nine fraction digits.
constexpr size_t kShortDateLength = 20;
// What the file's date form looks like, for messages.
constexpr const char* kDateExample = "2026-12-16T08:00:00Z";

std::string show(bool value) {
    return value ? "true" : "false";
}
std::string show(std::int64_t value) {
    return SettingsFileFormat::encodeValue(value);
}
std::string show(double value) {
    return SettingsFileFormat::encodeValue(value);
}
std::string show(const Text& value) {
    return SettingsFileFormat::encodeValue(value);
}
std::string show(const std::optional<Text>& value) {
    return value ? show(*value) : "null";
}
std::string show(const std::optional<SettingsDate>& value) {
    return value ? SettingsFileFormat::encodeValue(*value) : "null";
}
std::string show(const KeyBinding& value) {
    return value.toJson();
}
std::string show(CompletionLength value) {
    return show(CompletionLengths::rawValue(value));
}

// Read without the removal of an expired date that reading the property does: showing changes nothing.
std::string shownHiddenUntil(const AppSettings& settings) {
    const std::optional<SettingsDate> until = settings.store().date("jv.accessoryHiddenUntil");
    if (until && *until > std::chrono::system_clock::now()) return show(until);
    return "null";
}

std::vector<std::string> lengthNames() {
    std::vector<std::string> names;
    for (const CompletionLength length : CompletionLengths::allCases())
        names.push_back(text::toUtf8(CompletionLengths::rawValue(length)));
    return names;
}

}  // namespace

const std::vector<SettingsKeys::Key>& SettingsKeys::all() {
    using S = const AppSettings&;
    // One row a key; clang-format would spread each over five lines.
    // clang-format off
    static const std::vector<Key> keys = {
        {"jv.completionLanguage", Kind::text, {}, {}, [](S s) { return show(s.completionLanguage()); }},
        {"jv.onboarded", Kind::boolean, {}, {}, [](S s) { return show(s.didCompleteOnboarding()); }},
        {"jv.enabled", Kind::boolean, {}, {}, [](S s) { return show(s.enabled()); }},
        {"jv.userPrompt", Kind::text, {}, {}, [](S s) { return show(s.userPrompt()); }},
        {"jv.selectedModel", Kind::text, {}, {}, [](S s) { return show(s.selectedModelID()); }},
        {"jv.launchAtLogin", Kind::boolean, {}, {}, [](S s) { return show(s.launchAtLogin()); }},
        {"jv.showMenubarIcon", Kind::boolean, {}, {}, [](S s) { return show(s.showMenubarIcon()); }},
        {"jv.showDockIcon", Kind::boolean, {}, {}, [](S s) { return show(s.showDockIcon()); }},
        {"jv.showAccessoryButton", Kind::boolean, {}, {}, [](S s) { return show(s.showAccessoryButton()); }},
        {"jv.accessoryHiddenUntil", Kind::date, {}, {}, [](S s) { return shownHiddenUntil(s); }},
        {"jv.completionLength", Kind::text, {}, lengthNames(), [](S s) { return show(s.completionLength()); }},
        {"jv.completionMaxWords", Kind::integer, std::pair{AppSettings::kMinCompletionWords,
                                                     AppSettings::kMaxCompletionWords}, {}, [](S s) { return show(s.completionMaxWords()); }},
        {"jv.completionsOnByDefault", Kind::boolean, {}, {}, [](S s) { return show(s.completionsOnByDefault()); }},
        {"jv.hideOnSuspectedTypo", Kind::boolean, {}, {}, [](S s) { return show(s.hideOnSuspectedTypo()); }},
        {"jv.showSuggestedFixes", Kind::boolean, {}, {}, [](S s) { return show(s.showSuggestedFixes()); }},
        {"jv.shareAnonymousStats", Kind::boolean, {}, {}, [](S s) { return show(s.shareAnonymousStats()); }},
        {"jv.includeTrailingSpace", Kind::boolean, {}, {}, [](S s) { return show(s.includeTrailingSpace()); }},
        {"jv.labs.midLine", Kind::boolean, {}, {}, [](S s) { return show(s.labsMidLineCompletions()); }},
        {"jv.suggestAfterClick", Kind::boolean, {}, {}, [](S s) { return show(s.suggestAfterClick()); }},
        {"jv.context.pasteboard", Kind::boolean, {}, {}, [](S s) { return show(s.pasteboardContextEnabled()); }},
        {"jv.context.screenshot", Kind::boolean, {}, {}, [](S s) { return show(s.screenshotContextEnabled()); }},
        {"jv.emoji.enabled", Kind::boolean, {}, {}, [](S s) { return show(s.emojiCompletionEnabled()); }},
        {"jv.emoji.skinTone", Kind::text, {}, {}, [](S s) { return show(s.emojiPreferredSkinTone()); }},
        {"jv.emoji.gender", Kind::text, {}, {}, [](S s) { return show(s.emojiPreferredGender()); }},
        {"jv.showStatusItem", Kind::boolean, {}, {}, [](S s) { return show(s.showStatusItem()); }},
        {"jv.showWordCountInMenuBar", Kind::boolean, {}, {}, [](S s) { return show(s.showWordCountInMenuBar()); }},
        {"jv.analyticsDisabled", Kind::boolean, {}, {}, [](S s) { return show(s.analyticsDisabled()); }},
        {"jv.crashReportingDisabled", Kind::boolean, {}, {}, [](S s) { return show(s.crashReportingDisabled()); }},
        {"jv.collectInputs", Kind::boolean, {}, {}, [](S s) { return show(s.collectInputs()); }},
        {"jv.storeWithoutAcceptance", Kind::boolean, {}, {}, [](S s) { return show(s.storeWithoutAcceptance()); }},
        {"jv.trainingRetentionDays", Kind::integer, {}, {}, [](S s) { return show(s.trainingRetentionDays()); }},
        {"jv.personalizeStrength", Kind::real, {}, {}, [](S s) { return show(s.personalizeStrength()); }},
        {"jv.useClipboardContext", Kind::boolean, {}, {}, [](S s) { return show(s.useClipboardContext()); }},
        {"jv.userExplicitModelChoice", Kind::boolean, {}, {}, [](S s) { return show(s.userExplicitModelChoice()); }},
        {"jv.labs.ocrFallback", Kind::boolean, {}, {}, [](S s) { return show(s.labsOCRFallback()); }},
        {"jv.requestedScreenRecording", Kind::boolean, {}, {}, [](S s) { return show(s.requestedScreenRecording()); }},
        {"jv.requestedScreenRecordingIdentity", Kind::text, {}, {}, [](S s) { return show(s.requestedScreenRecordingIdentity()); }},
        {"jv.requestedAccessibility", Kind::boolean, {}, {}, [](S s) { return show(s.requestedAccessibility()); }},
        {"jv.requestedAccessibilityIdentity", Kind::text, {}, {}, [](S s) { return show(s.requestedAccessibilityIdentity()); }},
        {"jv.activateInSmallFields", Kind::boolean, {}, {}, [](S s) { return show(s.activateInSmallFields()); }},
        {"jv.pausedUntil", Kind::date, {}, {}, [](S s) { return show(s.pausedUntil()); }},
        {"jv.bind.acceptFull", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindAcceptFull()); }},
        {"jv.bind.acceptWord", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindAcceptWord()); }},
        {"jv.bind.forceActivate", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindForceActivate()); }},
        {"jv.bind.toggleApp", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindToggleApp()); }},
        {"jv.bind.toggleGlobal", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindToggleGlobal()); }},
        {"jv.bind.openPicker", Kind::keyBinding, {}, {}, [](S s) { return show(s.bindOpenPicker()); }},
        {"jv.global.smartQuotesDisabled", Kind::boolean, {}, {}, [](S s) { return show(s.smartQuotesGloballyDisabled()); }},
        {"jv.global.tabShortcutsDisabled", Kind::boolean, {}, {}, [](S s) { return show(s.tabShortcutsGloballyDisabled()); }},
        {"jv.overlay.displayFontName", Kind::text, {}, {}, [](S s) { return show(s.displayFontName()); }},
        {"jv.overlay.inlineGhostBackdrop", Kind::boolean, {}, {}, [](S s) { return show(s.inlineGhostBackdrop()); }},
        {"jv.overlay.backdropStyle", Kind::text, {}, {}, [](S s) { return show(s.backdropStyleRaw()); }},
        {"jv.overlay.textMirroring", Kind::boolean, {}, {}, [](S s) { return show(s.textMirroringEnabled()); }},
        {"jv.suppressSmartInsertWarning", Kind::boolean, {}, {}, [](S s) { return show(s.suppressSmartInsertWarning()); }},
    };
    // clang-format on
    return keys;
}

namespace {

// What a stored value is, for a person.
std::string typeOf(const SettingsValue& value) {
    struct Visitor {
        std::string operator()(bool) const { return "a boolean"; }
        std::string operator()(std::int64_t) const { return "a whole number"; }
        std::string operator()(double) const { return "a number with a fraction or an exponent"; }
        std::string operator()(const Text&) const { return "a text"; }
        std::string operator()(const SettingsBytes&) const { return "a byte string"; }
        std::string operator()(SettingsDate) const { return "a date"; }
    };
    return std::visit(Visitor{}, value);
}

// The 1-based line and column (in characters) of byte `offset` of `file`.
std::pair<std::size_t, std::size_t> placeOf(std::string_view file, std::size_t offset) {
    offset = std::min(offset, file.size());
    const std::string_view before = file.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const std::int64_t characters = text::graphemeCount(text::fromUtf8(before.substr(lineStart)));
    return {line, static_cast<std::size_t>(characters) + 1};
}

// The parser's own account of a syntax error, without its prefix and place (given separately).
std::string syntaxReason(const std::string& what) {
    const std::size_t column = what.find("column ");
    const std::size_t colon = what.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

Finding error(std::string message) {
    return {Finding::Severity::error, 0, 0, std::move(message)};
}

// The file reads as unreadable: the store keeps its values as none and, once it stays so, sets it aside.
Finding unreadable(std::string message, std::size_t line, std::size_t column) {
    return {Finding::Severity::error, line, column,
            std::move(message) + "; the whole file reads as unreadable", true};
}

std::string quotedKey(std::string_view key) {
    return Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const SettingsKeys::Key* SettingsKeys::find(std::string_view name) {
    for (const Key& key : all())
        if (key.name == name) return &key;
    return nullptr;
}

std::string SettingsKeys::expected(const Key& key) {
    switch (key.kind) {
        case Kind::boolean:
            return "true or false";
        case Kind::integer:
            if (key.bounds)
                return "a whole number from " + std::to_string(key.bounds->first) + " to " +
                       std::to_string(key.bounds->second);
            return "a whole number";
        case Kind::real:
            return "a number";
        case Kind::text: {
            if (key.choices.empty()) return "a text";
            std::string names;
            for (const std::string& choice : key.choices)
                names += (names.empty() ? "" : ", ") + show(text::fromUtf8(choice));
            return "one of " + names;
        }
        case Kind::date:
            return "a date, {\"date\": \"2026-12-16T08:00:00.000000000Z\"} in the file";
        case Kind::keyBinding:
            return "a key binding, {\"bytes\": \"{\\\"keyCode\\\":48,\\\"modifiers\\\":0}\"} in the file";
    }
    return {};
}

std::optional<std::string> SettingsKeys::problem(const Key& key, const SettingsValue& value) {
    const auto wrongType = [&] {
        return SettingsFileFormat::encodeValue(value) + " is " + typeOf(value) + "; expected " +
               expected(key);
    };
    switch (key.kind) {
        case Kind::boolean:
            if (std::holds_alternative<bool>(value)) return std::nullopt;
            return wrongType();
        case Kind::integer: {
            const std::optional<std::int64_t> whole = wholeNumberOf(value);
            if (!whole) {
                if (!std::holds_alternative<double>(value)) return wrongType();
                return show(std::get<double>(value)) + " is not a whole number of 64 bits; expected " +
                       expected(key);
            }
            if (key.bounds && (*whole < key.bounds->first || *whole > key.bounds->second))
                return std::to_string(*whole) + " is out of range; expected " + expected(key);
            return std::nullopt;
        }
        case Kind::real:
            if (realNumberOf(value)) return std::nullopt;
            return wrongType();
        case Kind::text: {
            const Text* stored = std::get_if<Text>(&value);
            if (stored == nullptr) return wrongType();
            const std::string utf8 = text::toUtf8(*stored);
            if (key.choices.empty() ||
                std::find(key.choices.begin(), key.choices.end(), utf8) != key.choices.end())
                return std::nullopt;
            return show(*stored) + " names nothing; expected " + expected(key);
        }
        case Kind::date:
            if (std::holds_alternative<SettingsDate>(value)) return std::nullopt;
            return wrongType();
        case Kind::keyBinding: {
            const auto* stored = std::get_if<SettingsBytes>(&value);
            if (stored == nullptr) return wrongType();
            std::string why;
            if (KeyBinding::fromJson(stored->bytes, &why)) return std::nullopt;
            return SettingsFileFormat::encodeValue(value) + " is no key binding (" + why + "); expected " +
                   expected(key);
        }
    }
    return std::nullopt;
}

std::variant<SettingsValue, std::string> SettingsKeys::parse(const Key& key, std::string_view typed) {
    const auto checked = [&](SettingsValue value) -> std::variant<SettingsValue, std::string> {
        if (std::optional<std::string> why = problem(key, value)) return *why;
        return value;
    };
    const std::string given(typed);
    const std::string notRead = "cannot read " + show(text::fromUtf8(given)) + "; expected " + expected(key);
    switch (key.kind) {
        case Kind::boolean:
            if (given == "true") return SettingsValue(true);
            if (given == "false") return SettingsValue(false);
            return notRead;
        case Kind::integer:
        case Kind::real: {
            // A number as JSON spells it, so what is typed reads as the file would read it.
            const Json number = Json::parse(given, nullptr, /*allow_exceptions=*/false);
            if (!number.is_number()) return notRead;
            if (number.is_number_float()) return checked(number.get<double>());
            if (number.is_number_unsigned() && number.get<std::uint64_t>() > INT64_MAX)
                return checked(number.get<double>());
            return checked(number.get<std::int64_t>());
        }
        case Kind::text:
            if (!text::isValidUtf8(given)) return std::string("the text is not valid UTF-8");
            return checked(text::fromUtf8(given));
        case Kind::date: {
            std::string full = given;
            if (full.size() == kShortDateLength && full.back() == 'Z')
                full.insert(kShortDateLength - 1, ".000000000");
            if (const std::optional<SettingsDate> date = SettingsFileFormat::decodeDate(full))
                return SettingsValue(*date);
            return "cannot read " + show(text::fromUtf8(given)) + " as a date; expected UTC as " +
                   kDateExample;
        }
        case Kind::keyBinding: {
            std::string why;
            if (const std::optional<KeyBinding> binding = KeyBinding::fromJson(given, &why))
                return SettingsValue(SettingsBytes{binding->toJson()});
            return "cannot read a key binding (" + why + "); expected {\"keyCode\":48,\"modifiers\":0}";
        }
    }
    return notRead;
}

std::string SettingsKeys::shown(const Key& key, const AppSettings& settings) {
    return key.shown(settings);
}

std::string SettingsKeys::shownDefault(const Key& key) {
    static const AppSettings defaults(std::make_shared<MemorySettingsStore>());
    return key.shown(defaults);
}

std::vector<Finding> SettingsKeys::check(std::string_view file) {
    std::vector<Finding> findings;
    if (platform::nestsDeeperThan(file, SettingsFileFormat::kMaxNesting)) {
        findings.push_back(unreadable(
            "nested deeper than " + std::to_string(SettingsFileFormat::kMaxNesting) + " levels", 0, 0));
        return findings;
    }
    Json parsed;
    try {
        parsed = Json::parse(file);
    } catch (const Json::parse_error& failure) {
        // The parser counts the byte it stopped at from 1.
        const auto [line, column] = placeOf(file, failure.byte == 0 ? 0 : failure.byte - 1);
        findings.push_back(unreadable("JSON error: " + syntaxReason(failure.what()), line, column));
        return findings;
    }
    if (!parsed.is_object()) {
        findings.push_back(unreadable(
            std::string("the file holds a JSON ") + parsed.type_name() + ", not an object of settings", 1,
            1));
        return findings;
    }
    const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(file);
    for (const auto& [name, json] : parsed.items()) {
        const Key* key = find(name);
        if (key == nullptr) {
            findings.push_back({Finding::Severity::warning, 0, 0,
                                quotedKey(name) + ": unknown key; it is kept, but nothing reads it"});
            continue;
        }
        const auto value = decoded.values.find(name);
        if (value == decoded.values.end()) {
            findings.push_back(error(quotedKey(name) +
                                     ": a value of no form the settings file knows; expected " +
                                     expected(*key)));
        } else if (std::optional<std::string> why = problem(*key, value->second)) {
            findings.push_back(error(quotedKey(name) + ": " + *why));
        }
    }
    return findings;
}

bool SettingsKeys::sound(const std::vector<Finding>& findings) {
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& finding) { return finding.severity == Finding::Severity::error; });
}

std::string SettingsKeys::keptAsideNotice(const std::string& file, const std::string& aside) {
    return "the settings file " + file + " could not be read as settings and was set aside as " + aside +
           "; every value is back to its default (jorvalen-settings --settings " + aside +
           " check shows why)";
}

}  // namespace jorvalen
