/*
 * Reads and writes the app's settings through a shared SettingsStore, one key per property, adding
 * on each read the rules the stored value needs: a default when the key is missing or holds
 * another type, clamping of word and token limits, dropping of expired dates, and spellings of "no
 * language". Getters go straight to the store every time, so a value set through one AppSettings
 * is read back by another over the same store. The process-wide instance is backed by a
 * FileSettingsStore at its default path, and tests can inject a store and a clock. The default
 * prompt is composed on each request from the user's full name and the current locale's language
 * name. Key bindings are kept as JSON bytes, and changing either accept binding posts a
 * notification.
 */
#include "settings/AppSettings.h"

#include <unicode/locid.h>

#include <algorithm>
#include <string>

#include "platform/Environment.h"
#include "platform/IcuServices.h"
#include "platform/NotificationCenter.h"
#include "platform/UserAccount.h"
#include "settings/DefaultPromptWording.h"
#include "settings/FileSettingsStore.h"
#include "settings/ModelRegistry.h"

namespace jorvalen {
namespace {

// The language assumed for a locale that names none.
constexpr const char* kFallbackLanguageCode = "en";
// The name used when the locale cannot name the language.
constexpr char16_t kFallbackLanguageName[] = u"English";

// The language code that means "no pinned language".
constexpr char16_t kAutoLanguage[] = u"auto";
// How a person who read "null" for none may write none; no language tag is spelled so.
constexpr char16_t kNoLanguage[] = u"null";
// The word bounds come from the class's public constants, so the clamp in the getter and the
// setter agrees with the values callers are told about.
constexpr std::int64_t kMinWords = AppSettings::kMinCompletionWords;
constexpr std::int64_t kMaxWords = AppSettings::kMaxCompletionWords;
// Tokens allowed per word, and the bounds of the token limit made from it.
constexpr std::int64_t kTokensPerWord = 8;
// These bound the token limit, not the word count: the product of words and kTokensPerWord is
// clamped into this range in completionMaxTokens.
constexpr std::int64_t kMinTokens = 12;
constexpr std::int64_t kMaxTokens = 72;
// Days of collected inputs kept when the user chose nothing.
constexpr std::int64_t kDefaultRetentionDays = 90;

// The keys of the properties with rules of their own; the plain ones are spelled at their accessor.
namespace Key {
// Stored values are found only by these exact strings: renaming a key makes every value saved
// under the old name unreadable and brings back the default.
constexpr std::string_view completionLanguage = "jv.completionLanguage";
constexpr std::string_view userPrompt = "jv.userPrompt";
constexpr std::string_view selectedModel = "jv.selectedModel";
constexpr std::string_view accessoryHiddenUntil = "jv.accessoryHiddenUntil";
constexpr std::string_view completionLength = "jv.completionLength";
constexpr std::string_view completionMaxWords = "jv.completionMaxWords";
constexpr std::string_view trainingRetentionDays = "jv.trainingRetentionDays";
constexpr std::string_view personalizeStrength = "jv.personalizeStrength";
constexpr std::string_view pausedUntil = "jv.pausedUntil";
}  // namespace Key

// The user prompt rule over the text stored under its key, if any.
Text userPromptOf(const std::optional<Text>& stored) {
    // With nothing stored the default prompt is returned. A stored text that is canonically equal
    // to the default without its everyday line also reads as the full default, so that shortened
    // wording is replaced by the current one; any other stored text is returned as written.
    if (!stored) return AppSettings::defaultPrompt();
    const Text full = AppSettings::defaultPrompt();
    Text shortened = full;
    // Every occurrence of the everyday line is removed from the copy, and the comparison below
    // uses text::canonicallyEqual rather than ==.
    shortened.findAndReplace(AppSettings::everydayLine(), Text());
    return text::canonicallyEqual(*stored, shortened) ? full : *stored;
}

}  // namespace

// The store is shared with the caller. The clock may be empty, in which case now() uses the system
// clock.
AppSettings::AppSettings(std::shared_ptr<SettingsStore> store, Clock now)
    : store_(std::move(store)), now_(std::move(now)) {}

// A function-local static, built on first call; C++ makes that initialization happen once even
// when several threads call at the same moment.
AppSettings& AppSettings::shared() {
    static AppSettings settings(std::make_shared<FileSettingsStore>(FileSettingsStore::defaultPath()));
    return settings;
}

// The entry "auto" stands for no pinned language. isSupportedLanguage compares codes exactly, so
// "EN" or "en-US" is not found here although the gates in RankerWords accept regional tags.
const std::vector<AppSettings::Language>& AppSettings::supportedLanguages() {
    static const std::vector<Language> languages = {
        {u"auto", u"Auto-detect"}, {u"en", u"English"}, {u"sq", u"Albanian"}, {u"de", u"German"},
        {u"fr", u"French"},        {u"es", u"Spanish"}, {u"it", u"Italian"},  {u"pt", u"Portuguese"},
        {u"nl", u"Dutch"},         {u"pl", u"Polish"},  {u"sv", u"Swedish"},  {u"nb", u"Norwegian"},
        {u"da", u"Danish"},        {u"fi", u"Finnish"}, {u"tr", u"Turkish"},  {u"ru", u"Russian"},
        {u"uk", u"Ukrainian"},     {u"ar", u"Arabic"},  {u"zh", u"Chinese"},  {u"ja", u"Japanese"},
        {u"ko", u"Korean"},
    };
    return languages;
}

Text AppSettings::userPrompt() const {
    // Goes through store_->text, so a failed read cannot be told apart from a missing key;
    // userPromptAsRead keeps that difference.
    return userPromptOf(store_->text(Key::userPrompt));
}

std::optional<Text> AppSettings::userPromptAsRead() const {
    const SettingsLookup found = store_->lookup(Key::userPrompt);
    // An unreadable store gives nullopt here instead of the default prompt, so the caller can
    // leave the prompt it already shows alone.
    if (!found.read) return std::nullopt;
    // A value of any type other than Text counts as nothing stored and so yields the default
    // prompt.
    const Text* stored = found.value ? std::get_if<Text>(&*found.value) : nullptr;
    return userPromptOf(stored ? std::optional<Text>(*stored) : std::nullopt);
}

void AppSettings::setUserPrompt(const Text& prompt) {
    store_->set(Key::userPrompt, prompt);
}

// The empty text, "auto" and "null" name no language, in any ASCII case. For example "Null" folds
// to "null" and is none, while "en" stays "en" and is not.
bool AppSettings::namesNoLanguage(const Text& language) {
    if (language.isEmpty()) return true;
    // Letters of ASCII only: "AUTO" and "Null" are none, a look-alike of another script is not.
    Text folded = language;
    // Works per UTF-16 unit and changes only A to Z, so any letter outside ASCII is left as it is
    // and the text stays unequal to both words.
    for (int32_t at = 0; at < folded.length(); ++at) {
        const char16_t unit = folded.charAt(at);
        if (unit >= u'A' && unit <= u'Z') folded.setCharAt(at, static_cast<char16_t>(unit - u'A' + u'a'));
    }
    return folded == Text(kAutoLanguage) || folded == Text(kNoLanguage);
}

bool AppSettings::isSupportedLanguage(const Text& language) {
    const std::vector<Language>& languages = supportedLanguages();
    return std::any_of(languages.begin(), languages.end(),
                       [&](const Language& each) { return language == Text(each.code); });
}

std::optional<Text> AppSettings::completionLanguage() const {
    std::optional<Text> stored = store_->text(Key::completionLanguage);
    // Spellings of none read back as nullopt. Any other stored text is returned without being
    // checked against supportedLanguages.
    if (stored && namesNoLanguage(*stored)) return std::nullopt;
    return stored;
}

void AppSettings::setCompletionLanguage(const std::optional<Text>& language) {
    // This setter never writes a spelling of none: those and nullopt remove the key, so "auto" and
    // a missing key mean the same to the getter.
    if (language && !namesNoLanguage(*language)) {
        store_->set(Key::completionLanguage, *language);
    } else {
        store_->remove(Key::completionLanguage);
    }
}

Text AppSettings::selectedModelID() const {
    // The registry's default model is used only when the store returns no text for the key.
    if (std::optional<Text> stored = store_->text(Key::selectedModel)) return std::move(*stored);
    return ModelRegistry::shared().defaultModel().id;
}

void AppSettings::setSelectedModelID(const Text& id) {
    store_->set(Key::selectedModel, id);
}

CompletionLength AppSettings::completionLength() const {
    // An empty text is passed when nothing is stored; whenever fromRawValue yields no length the
    // answer falls back to medium.
    return CompletionLengths::fromRawValue(store_->text(Key::completionLength).value_or(Text()))
        .value_or(CompletionLength::medium);
}

void AppSettings::setCompletionLength(CompletionLength length) {
    // Writing a length also overwrites the stored word limit with that length's count, so a word
    // limit set earlier is lost; set the word limit after the length to keep a custom one.
    store_->set(Key::completionLength, CompletionLengths::rawValue(length));
    setCompletionMaxWords(CompletionLengths::maxWords(length));
}

std::int64_t AppSettings::completionMaxWords() const {
    // A stored word limit takes precedence over the length and is clamped again on read, since the
    // store may have been written by other code.
    if (const std::optional<std::int64_t> stored = store_->wholeNumber(Key::completionMaxWords))
        return std::clamp(*stored, kMinWords, kMaxWords);
    // Reached only when no whole number is stored, so the limit then follows the current length.
    return CompletionLengths::maxWords(completionLength());
}

void AppSettings::setCompletionMaxWords(std::int64_t words) {
    // Clamped before it is stored, so the store holds a value the getter would return unchanged.
    store_->set(Key::completionMaxWords, std::clamp(words, kMinWords, kMaxWords));
}

std::int64_t AppSettings::completionMaxTokens() const {
    // Worked numbers: a limit of 5 words gives 40 tokens, which is kept; 10 words would give 80,
    // cut to 72; a single word would give 8, raised to 12.
    return std::clamp(completionMaxWords() * kTokensPerWord, kMinTokens, kMaxTokens);
}

std::optional<SettingsDate> AppSettings::futureDate(std::string_view key, SettingsDate now) const {
    const std::optional<SettingsDate> stored = store_->date(key);
    // The date must lie strictly after now; a date equal to now counts as expired.
    if (stored && *stored > now) return stored;
    return std::nullopt;
}

std::optional<SettingsDate> AppSettings::accessoryHiddenUntil() const {
    // The clock is read once so the futureDate check and the expiry decision below use the same
    // instant.
    const SettingsDate current = now();
    std::optional<SettingsDate> until = futureDate(Key::accessoryHiddenUntil, current);
    // Only a stored date that expired is removed; a value of another type is left alone.
    if (!until && store_->date(Key::accessoryHiddenUntil)) store_->remove(Key::accessoryHiddenUntil);
    return until;
}

void AppSettings::setAccessoryHiddenUntil(const std::optional<SettingsDate>& until) {
    // An empty until is handed to the store as an empty optional rather than as a date.
    store_->set(Key::accessoryHiddenUntil, until ? std::optional<SettingsValue>(*until) : std::nullopt);
}

std::optional<SettingsDate> AppSettings::pausedUntil() const {
    // Unlike accessoryHiddenUntil, an expired pause date stays in the store and simply reads as
    // nullopt.
    return futureDate(Key::pausedUntil, now());
}

void AppSettings::setPausedUntil(const std::optional<SettingsDate>& until) {
    store_->set(Key::pausedUntil, until ? std::optional<SettingsValue>(*until) : std::nullopt);
}

bool AppSettings::isAccessoryTemporarilyHidden() const {
    return accessoryHiddenUntil().has_value();
}

bool AppSettings::isPaused() const {
    return pausedUntil().has_value();
}

std::int64_t AppSettings::trainingRetentionDays() const {
    // Gives 90 days when no whole number is stored.
    return store_->wholeNumber(Key::trainingRetentionDays).value_or(kDefaultRetentionDays);
}

void AppSettings::setTrainingRetentionDays(std::int64_t days) {
    store_->set(Key::trainingRetentionDays, days);
}

double AppSettings::personalizeStrength() const {
    // defaultPersonalizeStrength is declared with the class and used whenever no real number is
    // stored.
    return store_->realNumber(Key::personalizeStrength).value_or(defaultPersonalizeStrength);
}

void AppSettings::setPersonalizeStrength(double strength) {
    store_->set(Key::personalizeStrength, strength);
}

bool AppSettings::didCompleteOnboarding() const {
    // Uses the store's own boolValue and not typedBool, so what a missing or non-boolean value
    // reads as is decided by the store, not by a fallback here.
    return store_->boolValue("jv.onboarded");
}
void AppSettings::setDidCompleteOnboarding(bool value) {
    store_->set("jv.onboarded", value);
}
bool AppSettings::enabled() const {
    // Like every typedBool getter, this returns its fallback, here true, when the key is missing
    // or holds a value that is not a bool.
    return typedBool("jv.enabled", true);
}
void AppSettings::setEnabled(bool value) {
    store_->set("jv.enabled", value);
}
bool AppSettings::launchAtLogin() const {
    return typedBool("jv.launchAtLogin", true);
}
void AppSettings::setLaunchAtLogin(bool value) {
    store_->set("jv.launchAtLogin", value);
}
bool AppSettings::showMenubarIcon() const {
    return typedBool("jv.showMenubarIcon", true);
}
void AppSettings::setShowMenubarIcon(bool value) {
    store_->set("jv.showMenubarIcon", value);
}
bool AppSettings::showDockIcon() const {
    return typedBool("jv.showDockIcon", false);
}
void AppSettings::setShowDockIcon(bool value) {
    store_->set("jv.showDockIcon", value);
    // The only plain setter that asks the store to flush right after writing.
    store_->flush();
}
bool AppSettings::showAccessoryButton() const {
    return typedBool("jv.showAccessoryButton", true);
}
void AppSettings::setShowAccessoryButton(bool value) {
    store_->set("jv.showAccessoryButton", value);
}
bool AppSettings::completionsOnByDefault() const {
    return typedBool("jv.completionsOnByDefault", true);
}
void AppSettings::setCompletionsOnByDefault(bool value) {
    store_->set("jv.completionsOnByDefault", value);
}
bool AppSettings::hideOnSuspectedTypo() const {
    return typedBool("jv.hideOnSuspectedTypo", true);
}
void AppSettings::setHideOnSuspectedTypo(bool value) {
    store_->set("jv.hideOnSuspectedTypo", value);
}
bool AppSettings::showSuggestedFixes() const {
    return typedBool("jv.showSuggestedFixes", true);
}
void AppSettings::setShowSuggestedFixes(bool value) {
    store_->set("jv.showSuggestedFixes", value);
}
bool AppSettings::shareAnonymousStats() const {
    return typedBool("jv.shareAnonymousStats", true);
}
void AppSettings::setShareAnonymousStats(bool value) {
    store_->set("jv.shareAnonymousStats", value);
}
bool AppSettings::includeTrailingSpace() const {
    return typedBool("jv.includeTrailingSpace", true);
}
void AppSettings::setIncludeTrailingSpace(bool value) {
    store_->set("jv.includeTrailingSpace", value);
}
bool AppSettings::labsMidLineCompletions() const {
    return typedBool("jv.labs.midLine", true);
}
void AppSettings::setLabsMidLineCompletions(bool value) {
    store_->set("jv.labs.midLine", value);
}
bool AppSettings::suggestAfterClick() const {
    return typedBool("jv.suggestAfterClick", false);
}
void AppSettings::setSuggestAfterClick(bool value) {
    store_->set("jv.suggestAfterClick", value);
}
bool AppSettings::pasteboardContextEnabled() const {
    return typedBool("jv.context.pasteboard", true);
}
void AppSettings::setPasteboardContextEnabled(bool value) {
    store_->set("jv.context.pasteboard", value);
}
bool AppSettings::screenshotContextEnabled() const {
    return typedBool("jv.context.screenshot", true);
}
void AppSettings::setScreenshotContextEnabled(bool value) {
    store_->set("jv.context.screenshot", value);
}
bool AppSettings::emojiCompletionEnabled() const {
    return typedBool("jv.emoji.enabled", true);
}
void AppSettings::setEmojiCompletionEnabled(bool value) {
    store_->set("jv.emoji.enabled", value);
}
bool AppSettings::showStatusItem() const {
    return typedBool("jv.showStatusItem", true);
}
void AppSettings::setShowStatusItem(bool value) {
    store_->set("jv.showStatusItem", value);
}
bool AppSettings::showWordCountInMenuBar() const {
    return typedBool("jv.showWordCountInMenuBar", false);
}
void AppSettings::setShowWordCountInMenuBar(bool value) {
    store_->set("jv.showWordCountInMenuBar", value);
}
bool AppSettings::analyticsDisabled() const {
    return typedBool("jv.analyticsDisabled", true);
}
void AppSettings::setAnalyticsDisabled(bool value) {
    store_->set("jv.analyticsDisabled", value);
}
bool AppSettings::crashReportingDisabled() const {
    return typedBool("jv.crashReportingDisabled", true);
}
void AppSettings::setCrashReportingDisabled(bool value) {
    store_->set("jv.crashReportingDisabled", value);
}
bool AppSettings::collectInputs() const {
    return typedBool("jv.collectInputs", true);
}
void AppSettings::setCollectInputs(bool value) {
    store_->set("jv.collectInputs", value);
}
bool AppSettings::storeWithoutAcceptance() const {
    return typedBool("jv.storeWithoutAcceptance", false);
}
void AppSettings::setStoreWithoutAcceptance(bool value) {
    store_->set("jv.storeWithoutAcceptance", value);
}
bool AppSettings::useClipboardContext() const {
    return typedBool("jv.useClipboardContext", true);
}
void AppSettings::setUseClipboardContext(bool value) {
    store_->set("jv.useClipboardContext", value);
}
bool AppSettings::userExplicitModelChoice() const {
    return store_->boolValue("jv.userExplicitModelChoice");
}
void AppSettings::setUserExplicitModelChoice(bool value) {
    store_->set("jv.userExplicitModelChoice", value);
}
bool AppSettings::labsOCRFallback() const {
    return typedBool("jv.labs.ocrFallback", false);
}
void AppSettings::setLabsOCRFallback(bool value) {
    store_->set("jv.labs.ocrFallback", value);
}
bool AppSettings::requestedScreenRecording() const {
    return store_->boolValue("jv.requestedScreenRecording");
}
void AppSettings::setRequestedScreenRecording(bool value) {
    store_->set("jv.requestedScreenRecording", value);
}
bool AppSettings::requestedAccessibility() const {
    return store_->boolValue("jv.requestedAccessibility");
}
void AppSettings::setRequestedAccessibility(bool value) {
    store_->set("jv.requestedAccessibility", value);
}
bool AppSettings::activateInSmallFields() const {
    return typedBool("jv.activateInSmallFields", false);
}
void AppSettings::setActivateInSmallFields(bool value) {
    store_->set("jv.activateInSmallFields", value);
}
bool AppSettings::smartQuotesGloballyDisabled() const {
    return store_->boolValue("jv.global.smartQuotesDisabled");
}
void AppSettings::setSmartQuotesGloballyDisabled(bool value) {
    store_->set("jv.global.smartQuotesDisabled", value);
}
bool AppSettings::tabShortcutsGloballyDisabled() const {
    return store_->boolValue("jv.global.tabShortcutsDisabled");
}
void AppSettings::setTabShortcutsGloballyDisabled(bool value) {
    store_->set("jv.global.tabShortcutsDisabled", value);
}
bool AppSettings::inlineGhostBackdrop() const {
    return store_->boolValue("jv.overlay.inlineGhostBackdrop");
}
void AppSettings::setInlineGhostBackdrop(bool value) {
    store_->set("jv.overlay.inlineGhostBackdrop", value);
}
bool AppSettings::textMirroringEnabled() const {
    return typedBool("jv.overlay.textMirroring", true);
}
void AppSettings::setTextMirroringEnabled(bool value) {
    store_->set("jv.overlay.textMirroring", value);
}
bool AppSettings::suppressSmartInsertWarning() const {
    return store_->boolValue("jv.suppressSmartInsertWarning");
}
void AppSettings::setSuppressSmartInsertWarning(bool value) {
    store_->set("jv.suppressSmartInsertWarning", value);
}
Text AppSettings::emojiPreferredSkinTone() const {
    return store_->text("jv.emoji.skinTone").value_or(u"neutral"_t);
}
void AppSettings::setEmojiPreferredSkinTone(const Text& value) {
    store_->set("jv.emoji.skinTone", value);
}
Text AppSettings::emojiPreferredGender() const {
    return store_->text("jv.emoji.gender").value_or(u"neutral"_t);
}
void AppSettings::setEmojiPreferredGender(const Text& value) {
    store_->set("jv.emoji.gender", value);
}
Text AppSettings::displayFontName() const {
    return store_->text("jv.overlay.displayFontName").value_or(u""_t);
}
void AppSettings::setDisplayFontName(const Text& value) {
    store_->set("jv.overlay.displayFontName", value);
}
Text AppSettings::backdropStyleRaw() const {
    return store_->text("jv.overlay.backdropStyle").value_or(u"blurred"_t);
}
void AppSettings::setBackdropStyleRaw(const Text& value) {
    store_->set("jv.overlay.backdropStyle", value);
}
std::optional<Text> AppSettings::requestedScreenRecordingIdentity() const {
    return store_->text("jv.requestedScreenRecordingIdentity");
}
void AppSettings::setRequestedScreenRecordingIdentity(const std::optional<Text>& value) {
    setOptional("jv.requestedScreenRecordingIdentity", value);
}
std::optional<Text> AppSettings::requestedAccessibilityIdentity() const {
    return store_->text("jv.requestedAccessibilityIdentity");
}
void AppSettings::setRequestedAccessibilityIdentity(const std::optional<Text>& value) {
    setOptional("jv.requestedAccessibilityIdentity", value);
}
KeyBinding AppSettings::bindAcceptFull() const {
    // The default binding is used when no bytes are stored or when KeyBinding::fromJson yields no
    // binding.
    return decodeBinding("jv.bind.acceptFull").value_or(KeyBinding{48, kOptionMask});
}
void AppSettings::setBindAcceptFull(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.acceptFull");
    // Only the two accept bindings post the change notification after storing; the other binding
    // setters store without posting.
    postBindingsChanged();
}
KeyBinding AppSettings::bindAcceptWord() const {
    return decodeBinding("jv.bind.acceptWord").value_or(KeyBinding{48, 0});
}
void AppSettings::setBindAcceptWord(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.acceptWord");
    postBindingsChanged();
}
KeyBinding AppSettings::bindForceActivate() const {
    return decodeBinding("jv.bind.forceActivate").value_or(KeyBinding{49, kControlMask});
}
void AppSettings::setBindForceActivate(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.forceActivate");
}
KeyBinding AppSettings::bindToggleApp() const {
    return decodeBinding("jv.bind.toggleApp").value_or(KeyBinding::unbound());
}
void AppSettings::setBindToggleApp(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.toggleApp");
}
KeyBinding AppSettings::bindToggleGlobal() const {
    return decodeBinding("jv.bind.toggleGlobal").value_or(KeyBinding::unbound());
}
void AppSettings::setBindToggleGlobal(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.toggleGlobal");
}
KeyBinding AppSettings::bindOpenPicker() const {
    return decodeBinding("jv.bind.openPicker").value_or(KeyBinding::unbound());
}
void AppSettings::setBindOpenPicker(const KeyBinding& value) {
    encodeBinding(value, "jv.bind.openPicker");
}

bool AppSettings::typedBool(std::string_view key, bool fallback) const {
    // Values of other types are not converted: a stored number or text under a bool key yields the
    // fallback.
    const std::optional<SettingsValue> stored = store_->value(key);
    if (stored && std::holds_alternative<bool>(*stored)) return std::get<bool>(*stored);
    return fallback;
}

void AppSettings::setOptional(std::string_view key, const std::optional<Text>& value) {
    // An empty value is passed to the store as an empty optional instead of being written as a
    // text.
    store_->set(key, value ? std::optional<SettingsValue>(*value) : std::nullopt);
}

std::optional<KeyBinding> AppSettings::decodeBinding(std::string_view key) const {
    // Bindings live as raw bytes holding JSON, matching encodeBinding; missing bytes give nullopt.
    const std::optional<std::string> bytes = store_->bytes(key);
    if (!bytes) return std::nullopt;
    return KeyBinding::fromJson(*bytes);
}

void AppSettings::encodeBinding(const KeyBinding& binding, std::string_view key) {
    // Wrapped in SettingsBytes so the store keeps it as bytes, which is the type decodeBinding
    // reads back.
    store_->set(key, SettingsBytes{binding.toJson()});
}

void AppSettings::postBindingsChanged() {
    platform::NotificationCenter::defaultCenter().post(SettingsNotifications::jvShortcutBindingsChanged());
}

SettingsDate AppSettings::now() const {
    // The injected clock, when set, makes the date getters testable; otherwise the system clock is
    // read.
    return now_ ? now_() : std::chrono::system_clock::now();
}

Text AppSettings::defaultPrompt() {
    // Composed again on each call from the current user name and locale, so it follows changes to
    // either; only everydayLine is cached.
    return DefaultPromptWording::compose(defaultPromptUserName(), defaultPromptLanguageName());
}

const Text& AppSettings::everydayLine() {
    // A function-local static: the everyday line is built once and the same reference is returned
    // after that.
    static const Text line = DefaultPromptWording::everydayLine();
    return line;
}

Text AppSettings::defaultPromptUserName() {
    // Surrounding white space and newlines are trimmed from the account's full name before it goes
    // into the prompt.
    return text::trimWhitespaceAndNewlines(platform::userFullName());
}

Text AppSettings::defaultPromptLanguageName() {
    const icu::Locale current(platform::currentLocaleIdentifier().c_str());
    // A bogus locale or one naming no language leaves the code empty, and the next line then uses
    // "en"; for example a locale identifier without a language part gives "en".
    std::string code = current.isBogus() ? std::string() : std::string(current.getLanguage());
    if (code.empty()) code = kFallbackLanguageCode;
    // IcuServices is asked for the name of that language, given the current locale as the second
    // argument.
    const Text name = IcuServices::get().languageName(icu::Locale(code.c_str()), current);
    // ICU hands back the code itself when it has no name for it.
    if (name.isEmpty() || name == Text(code.c_str(), -1, US_INV)) return Text(kFallbackLanguageName);
    // Each word of the name is capitalized before it goes into the prompt.
    return text::capitalizedWords(name);
}

}  // namespace jorvalen
