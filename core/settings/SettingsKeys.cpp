/*
 * Describes each settings key as a person meets it, and checks settings against those
 * descriptions. The table from `all` pairs each key name with its kind, an optional integer range
 * or list of allowed texts, and a function that prints the value in effect as the file spells it.
 * `find`, `expected`, `problem`, `shownDefault` and `listed` all work from that table. `parse`
 * turns command-line text into a value; numbers and texts then go through `problem`, so typed text
 * is refused for the same reasons a file value is. `check` decodes a file's text, turns member
 * offsets into lines and columns, and reports duplicate keys, unknown keys and values that
 * `problem` rejects, without changing anything.
 */
#include "settings/SettingsKeys.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <memory>

#include "platform/JsonSyntax.h"
#include "platform/TextCase.h"
#include "platform/TextPlaces.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "settings/SettingsValues.h"

namespace jorvalen {
namespace {

using Json = nlohmann::json;
using Kind = SettingsKeys::Kind;
using Finding = SettingsKeys::Finding;

// The date form a person may type: the file's own without its nine fraction digits.
constexpr size_t kShortDateLength = 20;
// The one text key whose empty text names nothing (a language).
constexpr std::string_view kLanguageKey = "jv.completionLanguage";
// The spellings of the doubles JSON has no number for, as `get` prints them and `set` takes them.
constexpr std::pair<const char*, double> kUnspelledDoubles[] = {
    {"nan", std::numeric_limits<double>::quiet_NaN()},
    {"inf", std::numeric_limits<double>::infinity()},
    {"-inf", -std::numeric_limits<double>::infinity()},
};
// What the file's date form looks like, for messages.
constexpr const char* kDateExample = "2026-12-16T08:00:00Z";

// Each `show` overload prints a value in the settings file's spelling, and an absent optional
// prints as "null"; none of them writes to a store.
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
    // A completion length prints as its raw text, so it matches the names `lengthNames` gives as
    // the key's choices.
    return show(CompletionLengths::rawValue(value));
}

// Read without the removal of an expired date that reading the property does: showing changes nothing.
std::string shownHiddenUntil(const AppSettings& settings) {
    const std::optional<SettingsDate> until = settings.store().date("jv.accessoryHiddenUntil");
    // A date at or before now prints as "null", so an expired date shows the same as no date.
    if (until && *until > std::chrono::system_clock::now()) return show(until);
    return "null";
}

// These are the allowed texts for the completion length key, in `allCases` order. Each is stored
// as UTF-8 so that `problem` can compare it with a stored text converted the same way.
std::vector<std::string> lengthNames() {
    std::vector<std::string> names;
    for (const CompletionLength length : CompletionLengths::allCases())
        names.push_back(text::toUtf8(CompletionLengths::rawValue(length)));
    return names;
}

}  // namespace

// The table is built once, on the first call, and `find` and `check` hand out pointers into it
// that stay valid for the program's life. Of these rows, only jv.completionMaxWords has bounds and
// only jv.completionLength has choices; every other key accepts any value of its kind.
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
    // std::visit needs a call for every alternative of SettingsValue, so a new value type needs a
    // line here.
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

// Why a language text pins no language the suggestions can use; none when it names one, or none.
std::optional<std::string> languageProblem(const Text& language) {
    // A text that `namesNoLanguage` accepts, or a supported language, has no problem; only other
    // texts get a message.
    if (AppSettings::namesNoLanguage(language) || AppSettings::isSupportedLanguage(language))
        return std::nullopt;
    std::string codes;
    std::optional<std::string> meant;
    // Folding lets "EN" match a code and "English" match a name below. When several languages
    // match, the last one in the list becomes the suggestion.
    const Text folded = text::lowercased(language, "en");
    for (const AppSettings::Language& each : AppSettings::supportedLanguages()) {
        const Text code(each.code);
        // "auto" is left out of the listed codes because the message offers it separately as the
        // way to pick none.
        if (code == Text(u"auto")) continue;
        codes += (codes.empty() ? "" : ", ") + text::toUtf8(code);
        // "English" or "EN" for "en".
        if (folded == text::lowercased(Text(each.name), "en") || folded == code) meant = show(code);
    }
    return show(language) + " names no supported language; expected a language tag (" + codes +
           "), or \"auto\" for none" + (meant ? "; did you mean " + *meant + "?" : "");
}

std::string quotedKey(std::string_view key) {
    // The key is dumped as a JSON string with invalid UTF-8 replaced rather than thrown on, so a
    // key with bad bytes still prints in a message.
    return Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const SettingsKeys::Key* SettingsKeys::find(std::string_view name) {
    // This is a linear scan over the table, and names must match exactly, case included.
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
            // Choices are quoted in the file's text spelling and joined with commas, in table
            // order.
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
    // This is reached only for a Kind value outside the enumerators.
    return {};
}

std::optional<std::string> SettingsKeys::problem(const Key& key, const SettingsValue& value) {
    // Each message opens with the value in the file's spelling and its type. For example, a text
    // given to a boolean key yields "... is a text; expected true or false".
    const auto wrongType = [&] {
        return SettingsFileFormat::encodeValue(value) + " is " + typeOf(value) + "; expected " +
               expected(key);
    };
    switch (key.kind) {
        case Kind::boolean:
            if (std::holds_alternative<bool>(value)) return std::nullopt;
            return wrongType();
        case Kind::integer: {
            // `wholeNumberOf` accepts an int64, or a double with no fraction inside the int64
            // range. So 4.0 passes as 4, while 4.5, 1e19 or NaN reach the message below.
            const std::optional<std::int64_t> whole = wholeNumberOf(value);
            if (!whole) {
                if (!std::holds_alternative<double>(value)) return wrongType();
                return show(std::get<double>(value)) + " is not a whole number of 64 bits; expected " +
                       expected(key);
            }
            // The range is inclusive at both ends.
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
            // The language key ignores `choices` and gets its own check, which can suggest the
            // code that was meant.
            if (key.name == kLanguageKey) return languageProblem(*stored);
            const std::string utf8 = text::toUtf8(*stored);
            // Comparison is by exact UTF-8 bytes, so a choice typed in another case names nothing.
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
            // The bytes must read as a key binding; when they don't, `fromJson` puts the reason in
            // `why`.
            if (KeyBinding::fromJson(stored->bytes, &why)) return std::nullopt;
            return SettingsFileFormat::encodeValue(value) + " is no key binding (" + why + "); expected " +
                   expected(key);
        }
    }
    return std::nullopt;
}

std::variant<SettingsValue, std::string> SettingsKeys::parse(const Key& key, std::string_view typed) {
    // Numbers and texts pass through `problem` before they are returned. Booleans, dates and key
    // bindings are returned directly, since building them already fixes their kind.
    const auto checked = [&](SettingsValue value) -> std::variant<SettingsValue, std::string> {
        if (std::optional<std::string> why = problem(key, value)) return *why;
        return value;
    };
    const std::string given(typed);
    // This message is built up front for the cases that fail before any value exists.
    const std::string notRead = "cannot read " + show(text::fromUtf8(given)) + "; expected " + expected(key);
    switch (key.kind) {
        case Kind::boolean:
            if (given == "true") return SettingsValue(true);
            if (given == "false") return SettingsValue(false);
            return notRead;
        case Kind::integer:
        case Kind::real: {
            // "nan", "inf" and "-inf" are tried first because JSON has no number for them. They
            // are tried only for a real key, so an integer key refuses them as unreadable.
            if (key.kind == Kind::real)
                for (const auto& [spelled, number] : kUnspelledDoubles)
                    if (given == spelled) return SettingsValue(number);
            // A number as JSON spells it, so what is typed reads as the file would read it.
            Json number;
            const platform::JsonOutline outline = platform::outlineJson(given, 1, &number);
            // A number too large for a double keeps the reader's own message rather than the
            // generic one.
            if (outline.fault && outline.fault->numberTooLarge)
                return outline.fault->message + "; expected " + expected(key);
            // A JSON value of another type, such as "true" typed for an integer key, is reported
            // as unreadable.
            if (outline.fault || !number.is_number()) return notRead;
            // A number written with a fraction or an exponent stays a double even for an integer
            // key. `problem` then accepts "4.0" as 4 and refuses "4.5".
            if (number.is_number_float()) return checked(number.get<double>());
            // An unsigned number past INT64_MAX becomes a double. For example, 9223372036854775808
            // turns into 2^63, which `wholeNumberOf` refuses for an integer key and which a real
            // key accepts.
            if (number.is_number_unsigned() && number.get<std::uint64_t>() > INT64_MAX)
                return checked(number.get<double>());
            return checked(number.get<std::int64_t>());
        }
        case Kind::text:
            // Text must be valid UTF-8 before it is converted; this message does not echo the text
            // back.
            if (!text::isValidUtf8(given)) return std::string("the text is not valid UTF-8");
            return checked(text::fromUtf8(given));
        case Kind::date: {
            std::string full = given;
            // Worked example: "2026-12-16T08:00:00Z" is 20 characters ending in Z, so the fraction
            // goes in before the Z, giving "2026-12-16T08:00:00.000000000Z", the file's full form.
            // Text of any other length goes to `decodeDate` unchanged.
            if (full.size() == kShortDateLength && full.back() == 'Z')
                full.insert(kShortDateLength - 1, ".000000000");
            if (const std::optional<SettingsDate> date = SettingsFileFormat::decodeDate(full))
                return SettingsValue(*date);
            return "cannot read " + show(text::fromUtf8(given)) + " as a date; expected UTC as " +
                   kDateExample;
        }
        case Kind::keyBinding: {
            std::string why;
            // The value stored is `toJson` of the parsed binding, not the typed text.
            if (const std::optional<KeyBinding> binding = KeyBinding::fromJson(given, &why))
                return SettingsValue(SettingsBytes{binding->toJson()});
            return "cannot read a key binding (" + why + "); expected {\"keyCode\":48,\"modifiers\":0}";
        }
    }
    // This is reached only for a Kind value outside the enumerators.
    return notRead;
}

std::string SettingsKeys::shown(const Key& key, const AppSettings& settings) {
    // This calls the row's function directly; it reads the value in effect and writes nothing
    // back.
    return key.shown(settings);
}

std::string SettingsKeys::plain(const Key& key, const AppSettings& settings) {
    const std::string spelled = key.shown(settings);
    // Parsing without exceptions turns unparseable text into a discarded value, which is not null,
    // so that text falls through and is returned as spelled.
    const Json json = Json::parse(spelled, nullptr, /*allow_exceptions=*/false);
    // None prints as "", which `namesNone` reads back as none for a key whose default is none.
    if (json.is_null()) return "";
    if (json.is_string()) return json.get<std::string>();
    // The file's tagged forms: a date, or a double JSON cannot spell ("nan").
    if (json.is_object() && json.size() == 1 && json.begin().value().is_string() &&
        (json.begin().key() == "date" || json.begin().key() == "double"))
        return json.begin().value().get<std::string>();
    // Numbers, true and false, and any other object, such as a key binding's, come back exactly as
    // the file spells them.
    return spelled;
}

bool SettingsKeys::namesNone(const Key& key, std::string_view typed) {
    // Only a key whose default is none can be set to none by typing; for every other key this
    // returns false, whatever the text.
    if (shownDefault(key) != "null") return false;
    // "null" is how get --json and list show none; of the texts, only the language's cannot mean it.
    if (key.name == kLanguageKey) return AppSettings::namesNoLanguage(text::fromUtf8(std::string(typed)));
    // For the other keys whose default is none, "" means none. "null" means none only for a date,
    // so a text key keeps "null" as a literal text.
    return typed.empty() || (typed == "null" && key.kind == Kind::date);
}

SettingsKeys::ChangeOutcome SettingsKeys::outcomeOf(FileSettingsStore& store, std::string_view key,
                                                    const std::optional<SettingsValue>& value) {
    // A save that failed stays pending; one refused for its size is undone and says why.
    if (store.pendingChanges() != 0 || store.saveFault()) return ChangeOutcome::notSaved;
    const std::optional<SettingsValue> now = store.value(key);
    // Equal as the file spells them: NaN is a value like any other here.
    const bool same = now && value ? SettingsFileFormat::encodeValue(*now) == SettingsFileFormat::encodeValue(*value)
                                   : now.has_value() == value.has_value();
    return same ? ChangeOutcome::inEffect : ChangeOutcome::replaced;
}

std::string SettingsKeys::shownDefault(const Key& key) {
    // This is built once, on an empty memory store, so every row's `shown` function falls back to
    // its default; later calls reuse it.
    static const AppSettings defaults(std::make_shared<MemorySettingsStore>());
    return key.shown(defaults);
}

std::string SettingsKeys::listed(const Key& key, const AppSettings& settings) {
    const std::string value = shown(key, settings);
    const std::string fallback = shownDefault(key);
    // Equality is by spelled text, so a stored value equal to the default is still listed as
    // "(default)".
    return std::string(key.name) + " = " + value + (value == fallback ? " (default)" : " (default: " + fallback + ")");
}

std::string SettingsKeys::replacedNotice(const Key& key, const std::optional<SettingsValue>& value,
                                         std::string_view file, const AppSettings& settings) {
    // With no value the change was an unset. The notice ends with the value now in effect, listed
    // against its default.
    return std::string(key.name) + (value ? " was saved to " : " was removed from ") + std::string(file) +
           ", then another program replaced the file; " + listed(key, settings) + " now";
}

std::vector<Finding> SettingsKeys::check(std::string_view file) {
    std::vector<Finding> findings;
    const SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(file);
    // An unreadable file gives one whole-file finding and nothing else, since there are no members
    // to place.
    if (!decoded.readable) {
        const SettingsFileFormat::Fault& fault = *decoded.fault;
        findings.push_back({Finding::Severity::error, fault.line, fault.column, fault.message, "", true, fault.cut});
        return findings;
    }
    const std::vector<platform::JsonMember>& members = decoded.members;
    // Every key's place and its value's, ascending as the members stand in the file.
    std::vector<std::size_t> offsets;
    // Each member gets two offsets, the key's at 2·i and the value's at 2·i+1; `at` relies on this
    // layout when it picks a place.
    offsets.reserve(members.size() * 2);
    for (const platform::JsonMember& member : members) {
        offsets.push_back(member.keyOffset);
        offsets.push_back(member.valueOffset);
    }
    // All offsets are converted to lines and columns together, in the same order as the members.
    const std::vector<text::TextPlace> places = text::placesOf(file, offsets);
    const auto at = [&](std::size_t index, bool value, Finding::Severity severity, std::string message) {
        const text::TextPlace& place = places[index * 2 + (value ? 1 : 0)];
        return Finding{severity, place.line, place.column, std::move(message), members[index].key};
    };
    // Where each key was first written, and where it was written last (the one that counts).
    std::map<std::string_view, std::size_t> first;
    std::map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // `emplace` leaves an existing entry alone, so `first` keeps the earliest index, while
        // assignment makes `last` keep the latest. The string_view keys point into `members`,
        // which outlives both maps.
        first.emplace(members[i].key, i);
        last[members[i].key] = i;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& name = members[i].key;
        // Every occurrence after the first is flagged at its own key and points back to the first.
        // With three copies, the second and third each get an error.
        if (const std::size_t earlier = first.at(name); earlier != i) {
            const text::TextPlace& was = places[earlier * 2];
            findings.push_back(at(i, false, Finding::Severity::error,
                                  quotedKey(name) + " is written twice (first at line " +
                                      std::to_string(was.line) + ", column " + std::to_string(was.column) +
                                      "); only the last one counts, and a save keeps only it"));
        }
        // Only the last occurrence is checked further, because it is the one that counts.
        if (last.at(name) != i) continue;
        const Key* key = find(name);
        if (key == nullptr) {
            findings.push_back(at(i, false, Finding::Severity::warning,
                                  quotedKey(name) + ": unknown key; it is kept, but nothing reads it"));
            continue;
        }
        const auto value = decoded.values.find(name);
        // null, as list shows it, is none for a key whose default is none.
        if (const auto kept = decoded.unknown.find(name);
            kept != decoded.unknown.end() && kept->second == "null" && shownDefault(*key) == "null")
            continue;
        // A known key with no decoded value held a form the decoder did not turn into a value; the
        // error points at the value, not the key.
        if (value == decoded.values.end()) {
            findings.push_back(at(i, true, Finding::Severity::error,
                                  quotedKey(name) +
                                      ": a value of no form the settings file knows; expected " +
                                      expected(*key)));
        } else if (std::optional<std::string> why = problem(*key, value->second)) {
            findings.push_back(at(i, true, Finding::Severity::error, quotedKey(name) + ": " + *why));
        }
    }
    return findings;
}

std::vector<Finding> SettingsKeys::keyFindings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives no findings.
    if (!in) return {};
    // One byte past the limit tells a file the store does not read.
    std::string bytes(static_cast<std::size_t>(FileSettingsStore::kMaxFileBytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // More bytes than the limit means the store does not read this file, so its keys are not
    // checked.
    if (bytes.size() > static_cast<std::size_t>(FileSettingsStore::kMaxFileBytes)) return {};
    std::vector<Finding> findings = check(bytes);
    // A whole-file finding is left to the store's own fault, so only key findings are returned.
    if (!findings.empty() && findings.front().wholeFile) return {};
    return findings;
}

std::string SettingsKeys::placeIn(const std::string& file, std::size_t line, std::size_t column) {
    // A line of 0 marks a finding with no place.
    if (line == 0) return file + ": ";
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

std::string SettingsKeys::described(const std::string& file, const Finding& finding) {
    const char* severity = finding.severity == Finding::Severity::error ? "error" : "warning";
    return placeIn(file, finding.line, finding.column) + severity + ": " + finding.message;
}

bool SettingsKeys::sound(const std::vector<Finding>& findings) {
    // Warnings alone, such as unknown keys, still count as sound, and so does an empty list.
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& finding) { return finding.severity == Finding::Severity::error; });
}

}  // namespace jorvalen
