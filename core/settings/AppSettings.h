// The user's settings: typed properties over the per-user settings store, read and written directly
// under their "jv." keys, each with a fixed default.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"

namespace jorvalen {

/// The settings object. It keeps no cache: every read asks the store, every write goes straight to
/// it, and a key that holds no value (or one of another type) reads as the property's default.
/// Nothing is written while reading, except that an expired `accessoryHiddenUntil` is removed.
/// Safe from any thread as far as the store is; `ocrSessionDisabled` is a plain field.
class AppSettings {
  public:
    using Clock = std::function<SettingsDate()>;

    /// A settings object over `store`, telling the time with `now` (the system clock when none).
    /// Makes no write.
    explicit AppSettings(std::shared_ptr<SettingsStore> store, Clock now = {});

    /// The process-wide object over the user's settings file, made at the first call.
    static AppSettings& shared();

    /// The store this object reads and writes.
    SettingsStore& store() const { return *store_; }

    /// Reads a property through `get`, lets `change` modify the value, and writes it back once
    /// through `set`, so the writer's side effects happen once.
    template <class T, class Change>
    void modify(T (AppSettings::*get)() const, void (AppSettings::*set)(const T&), Change change) {
        T value = (this->*get)();
        change(value);
        (this->*set)(value);
    }
    template <class T, class Change>
    void modify(T (AppSettings::*get)() const, void (AppSettings::*set)(T), Change change) {
        T value = (this->*get)();
        change(value);
        (this->*set)(std::move(value));
    }

    /// The modifier bit of the option key, in the default of `bindAcceptFull`.
    static constexpr std::uint64_t kOptionMask = 0x80000;
    /// The modifier bit of the control key, in the default of `bindForceActivate`.
    static constexpr std::uint64_t kControlMask = 0x40000;
    /// The default of `storeWithoutAcceptance`.
    static constexpr bool defaultStoreWithoutAcceptance = false;
    /// The default of `personalizeStrength`.
    static constexpr double defaultPersonalizeStrength = 0.0;
    /// The word limit's bounds: a suggestion of fewer words is no help, of more rarely right.
    static constexpr std::int64_t kMinCompletionWords = 3;
    static constexpr std::int64_t kMaxCompletionWords = 5;

    /// A language a user may pin: its code and English name.
    struct Language {
        const char16_t* code;
        const char16_t* name;
    };
    /// The 21 languages a user may pin, "auto" ("Auto-detect") first.
    static const std::vector<Language>& supportedLanguages();

    /// The user's writing instructions ("jv.userPrompt"). The default prompt when the key is absent,
    /// or when the stored text equals the default prompt with its everyday line removed; otherwise
    /// the stored text. Reading never writes.
    Text userPrompt() const;
    /// `userPrompt`, or none while the store could not read its file (cut short, still being
    /// written, unreadable): what it keeps meanwhile never passes for the user's prompt.
    std::optional<Text> userPromptAsRead() const;
    /// Stores `prompt` unchanged, also when it equals the default prompt.
    void setUserPrompt(const Text& prompt);

    /// True for a language text that pins none: "", and "auto" or "null" in any case of their
    /// letters ("null" is how the settings program shows none).
    static bool namesNoLanguage(const Text& language);
    /// True when `language` is the code of one of `supportedLanguages` ("auto" included), exactly.
    static bool isSupportedLanguage(const Text& language);

    /// "jv.completionLanguage": none when absent or `namesNoLanguage`; otherwise the text as stored
    /// (an unsupported one too: the settings program's check names it).
    std::optional<Text> completionLanguage() const;
    /// Stores a text that names a language; none, or a text that `namesNoLanguage`, removes the key.
    void setCompletionLanguage(const std::optional<Text>& language);

    /// "jv.selectedModel"; the catalogue's default model's id when it holds no text.
    Text selectedModelID() const;
    void setSelectedModelID(const Text& id);

    /// "jv.completionLength": the case named by the stored text; `medium` for any other text.
    CompletionLength completionLength() const;
    /// Stores the raw value, then writes `completionMaxWords` with the case's word limit.
    void setCompletionLength(CompletionLength length);
    /// "jv.completionMaxWords" clamped to 3...5; without a stored integer, the length's word limit.
    std::int64_t completionMaxWords() const;
    /// Stores `words` clamped to 3...5; the length is left as it is.
    void setCompletionMaxWords(std::int64_t words);
    /// completionMaxWords × 8, clamped to 12...72.
    std::int64_t completionMaxTokens() const;

    /// "jv.accessoryHiddenUntil": the stored date when it is later than now; an expired date is
    /// removed from the store and reads as none.
    std::optional<SettingsDate> accessoryHiddenUntil() const;
    /// Stores the date; none removes the key.
    void setAccessoryHiddenUntil(const std::optional<SettingsDate>& until);
    /// "jv.pausedUntil": the stored date when it is later than now, else none; never removed.
    std::optional<SettingsDate> pausedUntil() const;
    /// Stores the date; none removes the key.
    void setPausedUntil(const std::optional<SettingsDate>& until);
    /// True when `accessoryHiddenUntil` gives a date (which may remove an expired one).
    bool isAccessoryTemporarilyHidden() const;
    /// True when `pausedUntil` gives a date.
    bool isPaused() const;

    /// "jv.trainingRetentionDays", default 90, unbounded.
    std::int64_t trainingRetentionDays() const;
    void setTrainingRetentionDays(std::int64_t days);
    /// "jv.personalizeStrength", default 0.0, unbounded.
    double personalizeStrength() const;
    void setPersonalizeStrength(double strength);

    // Booleans. A stored value of another type reads as the default.
    /// "jv.onboarded", default false.
    bool didCompleteOnboarding() const;
    void setDidCompleteOnboarding(bool value);
    /// "jv.enabled", default true.
    bool enabled() const;
    void setEnabled(bool value);
    /// "jv.launchAtLogin", default true.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);
    /// "jv.showMenubarIcon", default true.
    bool showMenubarIcon() const;
    void setShowMenubarIcon(bool value);
    /// "jv.showDockIcon", default false. Writing it flushes the store.
    bool showDockIcon() const;
    void setShowDockIcon(bool value);
    /// "jv.showAccessoryButton", default true.
    bool showAccessoryButton() const;
    void setShowAccessoryButton(bool value);
    /// "jv.completionsOnByDefault", default true.
    bool completionsOnByDefault() const;
    void setCompletionsOnByDefault(bool value);
    /// "jv.hideOnSuspectedTypo", default true.
    bool hideOnSuspectedTypo() const;
    void setHideOnSuspectedTypo(bool value);
    /// "jv.showSuggestedFixes", default true.
    bool showSuggestedFixes() const;
    void setShowSuggestedFixes(bool value);
    /// "jv.shareAnonymousStats", default true.
    bool shareAnonymousStats() const;
    void setShareAnonymousStats(bool value);
    /// "jv.includeTrailingSpace", default true.
    bool includeTrailingSpace() const;
    void setIncludeTrailingSpace(bool value);
    /// "jv.labs.midLine", default true.
    bool labsMidLineCompletions() const;
    void setLabsMidLineCompletions(bool value);
    /// "jv.suggestAfterClick", default false.
    bool suggestAfterClick() const;
    void setSuggestAfterClick(bool value);
    /// "jv.context.pasteboard", default true.
    bool pasteboardContextEnabled() const;
    void setPasteboardContextEnabled(bool value);
    /// "jv.context.screenshot", default true.
    bool screenshotContextEnabled() const;
    void setScreenshotContextEnabled(bool value);
    /// "jv.emoji.enabled", default true.
    bool emojiCompletionEnabled() const;
    void setEmojiCompletionEnabled(bool value);
    /// "jv.showStatusItem", default true.
    bool showStatusItem() const;
    void setShowStatusItem(bool value);
    /// "jv.showWordCountInMenuBar", default false.
    bool showWordCountInMenuBar() const;
    void setShowWordCountInMenuBar(bool value);
    /// "jv.analyticsDisabled", default true.
    bool analyticsDisabled() const;
    void setAnalyticsDisabled(bool value);
    /// "jv.crashReportingDisabled", default true.
    bool crashReportingDisabled() const;
    void setCrashReportingDisabled(bool value);
    /// "jv.collectInputs", default true.
    bool collectInputs() const;
    void setCollectInputs(bool value);
    /// "jv.storeWithoutAcceptance", default false.
    bool storeWithoutAcceptance() const;
    void setStoreWithoutAcceptance(bool value);
    /// "jv.useClipboardContext", default true.
    bool useClipboardContext() const;
    void setUseClipboardContext(bool value);
    /// "jv.userExplicitModelChoice", default false.
    bool userExplicitModelChoice() const;
    void setUserExplicitModelChoice(bool value);
    /// "jv.labs.ocrFallback", default false.
    bool labsOCRFallback() const;
    void setLabsOCRFallback(bool value);
    /// "jv.requestedScreenRecording", default false.
    bool requestedScreenRecording() const;
    void setRequestedScreenRecording(bool value);
    /// "jv.requestedAccessibility", default false.
    bool requestedAccessibility() const;
    void setRequestedAccessibility(bool value);
    /// "jv.activateInSmallFields", default false.
    bool activateInSmallFields() const;
    void setActivateInSmallFields(bool value);
    /// "jv.global.smartQuotesDisabled", default false.
    bool smartQuotesGloballyDisabled() const;
    void setSmartQuotesGloballyDisabled(bool value);
    /// "jv.global.tabShortcutsDisabled", default false.
    bool tabShortcutsGloballyDisabled() const;
    void setTabShortcutsGloballyDisabled(bool value);
    /// "jv.overlay.inlineGhostBackdrop", default false.
    bool inlineGhostBackdrop() const;
    void setInlineGhostBackdrop(bool value);
    /// "jv.overlay.textMirroring", default true.
    bool textMirroringEnabled() const;
    void setTextMirroringEnabled(bool value);
    /// "jv.suppressSmartInsertWarning", default false.
    bool suppressSmartInsertWarning() const;
    void setSuppressSmartInsertWarning(bool value);

    // Texts.
    /// "jv.emoji.skinTone", default "neutral".
    Text emojiPreferredSkinTone() const;
    void setEmojiPreferredSkinTone(const Text& value);
    /// "jv.emoji.gender", default "neutral".
    Text emojiPreferredGender() const;
    void setEmojiPreferredGender(const Text& value);
    /// "jv.overlay.displayFontName", default "".
    Text displayFontName() const;
    void setDisplayFontName(const Text& value);
    /// "jv.overlay.backdropStyle", default "blurred".
    Text backdropStyleRaw() const;
    void setBackdropStyleRaw(const Text& value);
    /// "jv.requestedScreenRecordingIdentity", absent by default; writing none removes the key.
    std::optional<Text> requestedScreenRecordingIdentity() const;
    void setRequestedScreenRecordingIdentity(const std::optional<Text>& value);
    /// "jv.requestedAccessibilityIdentity", absent by default; writing none removes the key.
    std::optional<Text> requestedAccessibilityIdentity() const;
    void setRequestedAccessibilityIdentity(const std::optional<Text>& value);

    // Key bindings, stored as their JSON bytes; bytes that do not read as a binding give the default.
    /// "jv.bind.acceptFull", default {48, option}. The writer posts jvShortcutBindingsChanged.
    KeyBinding bindAcceptFull() const;
    void setBindAcceptFull(const KeyBinding& value);
    /// "jv.bind.acceptWord", default {48, 0}. The writer posts jvShortcutBindingsChanged.
    KeyBinding bindAcceptWord() const;
    void setBindAcceptWord(const KeyBinding& value);
    /// "jv.bind.forceActivate", default {49, control}.
    KeyBinding bindForceActivate() const;
    void setBindForceActivate(const KeyBinding& value);
    /// "jv.bind.toggleApp", default unbound.
    KeyBinding bindToggleApp() const;
    void setBindToggleApp(const KeyBinding& value);
    /// "jv.bind.toggleGlobal", default unbound.
    KeyBinding bindToggleGlobal() const;
    void setBindToggleGlobal(const KeyBinding& value);
    /// "jv.bind.openPicker", default unbound.
    KeyBinding bindOpenPicker() const;
    void setBindOpenPicker(const KeyBinding& value);

    /// Kept in memory only: false when the object is made, never stored.
    bool ocrSessionDisabled = false;

    /// The default writing instructions for the current user and locale, built anew at every call
    /// from `defaultPromptUserName` and `defaultPromptLanguageName`. Safe from any thread.
    static Text defaultPrompt();
    /// The everyday-replies sentence of the default prompt, copied once at the first call.
    static const Text& everydayLine();

    /// The current user's full name without whitespace and newlines at either end; "" when none.
    static Text defaultPromptUserName();
    /// The current locale's own name of its language (English when it has no language), each word
    /// capitalised; "English" when the locale has no name for it.
    static Text defaultPromptLanguageName();

  private:
    bool typedBool(std::string_view key, bool fallback) const;
    void setOptional(std::string_view key, const std::optional<Text>& value);
    std::optional<KeyBinding> decodeBinding(std::string_view key) const;
    void encodeBinding(const KeyBinding& binding, std::string_view key);
    static void postBindingsChanged();
    std::optional<SettingsDate> futureDate(std::string_view key, SettingsDate now) const;
    SettingsDate now() const;

    std::shared_ptr<SettingsStore> store_;
    Clock now_;
};

}  // namespace jorvalen
