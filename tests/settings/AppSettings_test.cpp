// The default writing prompt: the user's name and the locale's language name, read at every call.
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/WritingInstructions.h"
#include "platform/Environment.h"
#include "platform/NotificationCenter.h"
#include "platform/UserAccount.h"
#include "settings/FileSettingsStore.h"
#include "settings/ModelRegistry.h"
#include "support/ScratchFolder.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Only LC_ALL decides the locale while these are pinned.
struct PinnedLocale {
    // With nullopt all three variables are left unset, which reads as English below.
    explicit PinnedLocale(std::optional<std::string> value)
        : all("LC_ALL", std::move(value)),
          messages("LC_MESSAGES", std::nullopt),
          lang("LANG", std::nullopt) {}
    platform::PinnedEnvironment all;
    platform::PinnedEnvironment messages;
    platform::PinnedEnvironment lang;
};

// Spaces, tabs and newlines are cut from both ends; inner runs of spaces stay, and an all-blank
// name becomes empty.
TEST(AppSettings, UserNameIsTrimmedAtBothEndsOnly) {
    struct Case {
        const char16_t* fullName;
        const char16_t* expected;
    };
    for (const Case& c : {Case{u"  Ana Krasniqi\n", u"Ana Krasniqi"},
                          Case{u"Ana  Krasniqi", u"Ana  Krasniqi"}, Case{u"", u""}, Case{u" \t\n ", u""}}) {
        // The pinned full name holds only for this loop pass.
        platform::PinnedUserFullName name{Text(c.fullName)};
        EXPECT_EQ(AppSettings::defaultPromptUserName(), Text(c.expected));
    }
}

// The name is the language's own name, capitalised. The encoding suffix is ignored, and "C", an
// unset locale and an unknown code all fall back to English.
TEST(AppSettings, LanguageNameIsTheLocalesOwnNameCapitalised) {
    struct Case {
        std::optional<std::string> locale;
        const char16_t* expected;
    };
    for (const Case& c : {Case{"en_US.UTF-8", u"English"}, Case{"fr_FR.UTF-8", u"Français"},
                          Case{"sq_AL.UTF-8", u"Shqip"}, Case{"de_DE", u"Deutsch"}, Case{"C", u"English"},
                          Case{std::nullopt, u"English"}, Case{"xx_YY", u"English"}}) {
        SCOPED_TRACE(c.locale.value_or("(none)"));
        PinnedLocale locale(c.locale);
        EXPECT_EQ(AppSettings::defaultPromptLanguageName(), Text(c.expected));
    }
}

// The prompt is rebuilt from the current name and locale at each call, never cached, so both a
// rename and a locale change show up at once.
TEST(AppSettings, DefaultPromptFollowsTheNameAndLocaleAtEveryRead) {
    PinnedLocale locale(std::string("en_US.UTF-8"));
    platform::PinnedUserFullName name(u" Ana "_t);
    const Text first = AppSettings::defaultPrompt();
    EXPECT_EQ(first, CandidateWritingPolicy::defaultPrompt(u"Ana"_t, u"English"_t));
    EXPECT_EQ(AppSettings::defaultPrompt(), first);
    {
        platform::PinnedUserFullName renamed(u"Besa"_t);
        EXPECT_EQ(AppSettings::defaultPrompt(),
                  CandidateWritingPolicy::defaultPrompt(u"Besa"_t, u"English"_t));
    }
    // The inner rename has ended, so the outer pinned name, trimmed, is used again alongside the
    // new locale.
    PinnedLocale french(std::string("fr_FR"));
    EXPECT_EQ(AppSettings::defaultPrompt(), CandidateWritingPolicy::defaultPrompt(u"Ana"_t, u"Français"_t));
}

TEST(AppSettings, EverydayLineIsThePolicysAndAppearsOnce) {
    EXPECT_EQ(AppSettings::everydayLine(), CandidateWritingPolicy::everydayLine());
    const Text prompt = AppSettings::defaultPrompt();
    // indexOf gives a negative value when the line is absent. Searching again from at + 1 must
    // find nothing, so the line appears exactly once.
    const int32_t at = prompt.indexOf(AppSettings::everydayLine());
    ASSERT_GE(at, 0);
    EXPECT_LT(prompt.indexOf(AppSettings::everydayLine(), at + 1), 0);
}

// Reading falls back to the current full default when the key is absent, holds a value that is not
// text, or holds exactly the default without its everyday line. Any other text comes back as
// stored, including empty text, the shortened copy with one extra blank, or the shortened copy
// built for another name.
TEST(AppSettings, UserPromptFallsBackToTheDefaultAndRecognisesItsShortenedCopy) {
    PinnedLocale locale(std::string("en_US.UTF-8"));
    platform::PinnedUserFullName name(u"Ana"_t);
    const Text full = AppSettings::defaultPrompt();
    Text shortened = full;
    // Replacing the everyday line with empty text makes the shortened copy that reads as the full
    // default.
    shortened.findAndReplace(AppSettings::everydayLine(), Text());
    const Text otherName = CandidateWritingPolicy::defaultPrompt(u"Besa"_t, u"English"_t);
    Text otherShortened = otherName;
    otherShortened.findAndReplace(AppSettings::everydayLine(), Text());
    struct Case {
        const char* what;
        std::optional<SettingsValue> stored;
        Text expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, full},
        {"shortened default", shortened, full},
        {"full default", full, full},
        {"own text", u"Write like a pirate."_t, u"Write like a pirate."_t},
        {"empty text", Text(), Text()},
        {"shortened default with a blank", shortened + u" "_t, shortened + u" "_t},
        {"shortened default of another name", otherShortened, otherShortened},
        {"a value of another type", SettingsValue(true), full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<MemorySettingsStore>();
        // Setting nullopt leaves the key absent.
        store->set("jv.userPrompt", c.stored);
        const AppSettings settings(store);
        EXPECT_EQ(settings.userPrompt(), c.expected);
        // Reading never writes.
        EXPECT_EQ(store->value("jv.userPrompt"), c.stored);
    }
}

// Writing the default stores it verbatim; it is not replaced by an absent key. shared() hands back
// the same object on every call.
TEST(AppSettings, UserPromptIsStoredUnchangedAndTheSharedObjectIsOne) {
    auto store = std::make_shared<MemorySettingsStore>();
    AppSettings settings(store);
    settings.setUserPrompt(AppSettings::defaultPrompt());
    EXPECT_EQ(store->text("jv.userPrompt"), AppSettings::defaultPrompt());
    EXPECT_EQ(&AppSettings::shared(), &AppSettings::shared());
}

using namespace std::chrono_literals;

// A settings object over a fresh memory store, with the clock fixed at `kNow`.
const SettingsDate kNow =
    SettingsDate(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15).time_since_epoch());

struct Fixture {
    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    // Members initialise in declaration order, so the store exists before the settings take it.
    // The clock always returns kNow, which fixes every expiry check.
    AppSettings settings{store, [] { return kNow; }};
};

// Counts posts of one notification name while it lives.
struct PostCounter {
    // The observer captures this, so the counter must stay in place while registered.
    explicit PostCounter(const std::string& name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              name, [this](std::string_view) { ++posts; })) {}
    // Removing the observer on destruction drops the lambda that holds this before the counter
    // goes away.
    ~PostCounter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    int posts = 0;
    // Kept from addObserver because removal needs it.
    platform::NotificationCenter::Token token;
};

// Member pointers let one loop drive every boolean property through its getter and setter.
struct BoolRow {
    const char* key;
    bool (AppSettings::*get)() const;
    void (AppSettings::*set)(bool);
    // The value read from an empty store.
    bool fallback;
    bool typed;  // a value of another type reads as the default (else: as the store's false)
};

// Each row gives key, getter, setter, default and whether a value of the wrong type reads as the
// default.
const BoolRow kBools[] = {
    {"jv.onboarded", &AppSettings::didCompleteOnboarding, &AppSettings::setDidCompleteOnboarding, false,
     false},
    {"jv.enabled", &AppSettings::enabled, &AppSettings::setEnabled, true, true},
    {"jv.launchAtLogin", &AppSettings::launchAtLogin, &AppSettings::setLaunchAtLogin, true, true},
    {"jv.showMenubarIcon", &AppSettings::showMenubarIcon, &AppSettings::setShowMenubarIcon, true, true},
    {"jv.showDockIcon", &AppSettings::showDockIcon, &AppSettings::setShowDockIcon, false, true},
    {"jv.showAccessoryButton", &AppSettings::showAccessoryButton, &AppSettings::setShowAccessoryButton, true,
     true},
    {"jv.completionsOnByDefault", &AppSettings::completionsOnByDefault,
     &AppSettings::setCompletionsOnByDefault, true, true},
    {"jv.hideOnSuspectedTypo", &AppSettings::hideOnSuspectedTypo, &AppSettings::setHideOnSuspectedTypo, true,
     true},
    {"jv.showSuggestedFixes", &AppSettings::showSuggestedFixes, &AppSettings::setShowSuggestedFixes, true,
     true},
    {"jv.shareAnonymousStats", &AppSettings::shareAnonymousStats, &AppSettings::setShareAnonymousStats, true,
     true},
    {"jv.includeTrailingSpace", &AppSettings::includeTrailingSpace, &AppSettings::setIncludeTrailingSpace,
     true, true},
    {"jv.labs.midLine", &AppSettings::labsMidLineCompletions, &AppSettings::setLabsMidLineCompletions, true,
     true},
    {"jv.suggestAfterClick", &AppSettings::suggestAfterClick, &AppSettings::setSuggestAfterClick, false,
     true},
    {"jv.context.pasteboard", &AppSettings::pasteboardContextEnabled,
     &AppSettings::setPasteboardContextEnabled, true, true},
    {"jv.context.screenshot", &AppSettings::screenshotContextEnabled,
     &AppSettings::setScreenshotContextEnabled, true, true},
    {"jv.emoji.enabled", &AppSettings::emojiCompletionEnabled, &AppSettings::setEmojiCompletionEnabled, true,
     true},
    {"jv.showStatusItem", &AppSettings::showStatusItem, &AppSettings::setShowStatusItem, true, true},
    {"jv.showWordCountInMenuBar", &AppSettings::showWordCountInMenuBar,
     &AppSettings::setShowWordCountInMenuBar, false, true},
    {"jv.analyticsDisabled", &AppSettings::analyticsDisabled, &AppSettings::setAnalyticsDisabled, true, true},
    {"jv.crashReportingDisabled", &AppSettings::crashReportingDisabled,
     &AppSettings::setCrashReportingDisabled, true, true},
    {"jv.collectInputs", &AppSettings::collectInputs, &AppSettings::setCollectInputs, true, true},
    {"jv.storeWithoutAcceptance", &AppSettings::storeWithoutAcceptance,
     &AppSettings::setStoreWithoutAcceptance, false, true},
    {"jv.useClipboardContext", &AppSettings::useClipboardContext, &AppSettings::setUseClipboardContext, true,
     true},
    {"jv.userExplicitModelChoice", &AppSettings::userExplicitModelChoice,
     &AppSettings::setUserExplicitModelChoice, false, false},
    {"jv.labs.ocrFallback", &AppSettings::labsOCRFallback, &AppSettings::setLabsOCRFallback, false, true},
    {"jv.requestedScreenRecording", &AppSettings::requestedScreenRecording,
     &AppSettings::setRequestedScreenRecording, false, false},
    {"jv.requestedAccessibility", &AppSettings::requestedAccessibility,
     &AppSettings::setRequestedAccessibility, false, false},
    {"jv.activateInSmallFields", &AppSettings::activateInSmallFields, &AppSettings::setActivateInSmallFields,
     false, true},
    {"jv.global.smartQuotesDisabled", &AppSettings::smartQuotesGloballyDisabled,
     &AppSettings::setSmartQuotesGloballyDisabled, false, false},
    {"jv.global.tabShortcutsDisabled", &AppSettings::tabShortcutsGloballyDisabled,
     &AppSettings::setTabShortcutsGloballyDisabled, false, false},
    {"jv.overlay.inlineGhostBackdrop", &AppSettings::inlineGhostBackdrop,
     &AppSettings::setInlineGhostBackdrop, false, false},
    {"jv.overlay.textMirroring", &AppSettings::textMirroringEnabled, &AppSettings::setTextMirroringEnabled,
     true, true},
    {"jv.suppressSmartInsertWarning", &AppSettings::suppressSmartInsertWarning,
     &AppSettings::setSuppressSmartInsertWarning, false, false},
};

// For each row: an empty store reads the default, and a text value reads the default or false
// depending on typed. Writing the opposite stores a bool that reads back. Writing the default
// stores it explicitly rather than removing the key.
TEST(AppSettingsProperties, BooleansReadTheirDefaultsAndWhatIsWritten) {
    for (const BoolRow& row : kBools) {
        SCOPED_TRACE(row.key);
        Fixture f;
        EXPECT_EQ((f.settings.*row.get)(), row.fallback) << "empty store";
        f.store->set(row.key, u"yes"_t);
        // Example: jv.onboarded has typed false and reads false; jv.enabled has typed true and
        // reads its default, true.
        EXPECT_EQ((f.settings.*row.get)(), row.typed ? row.fallback : false) << "a text under the key";
        (f.settings.*row.set)(!row.fallback);
        EXPECT_EQ(f.store->value(row.key), std::optional<SettingsValue>(!row.fallback));
        EXPECT_EQ((f.settings.*row.get)(), !row.fallback);
        (f.settings.*row.set)(row.fallback);
        EXPECT_EQ(f.store->value(row.key), std::optional<SettingsValue>(row.fallback))
            << "the default is stored";
    }
}

TEST(AppSettingsProperties, EmptyStoreReadsEveryOtherDefault) {
    PinnedLocale locale(std::string("en_US.UTF-8"));
    Fixture f;
    const AppSettings& s = f.settings;
    // Medium length gives 4 words and 32 tokens, eight tokens per word.
    EXPECT_EQ(s.completionLength(), CompletionLength::medium);
    EXPECT_EQ(s.completionMaxWords(), 4);
    EXPECT_EQ(s.completionMaxTokens(), 32);
    EXPECT_EQ(s.completionLanguage(), std::nullopt);
    EXPECT_EQ(s.emojiPreferredSkinTone(), u"neutral"_t);
    EXPECT_EQ(s.emojiPreferredGender(), u"neutral"_t);
    EXPECT_EQ(s.displayFontName(), Text());
    EXPECT_EQ(s.backdropStyleRaw(), u"blurred"_t);
    EXPECT_EQ(s.requestedScreenRecordingIdentity(), std::nullopt);
    EXPECT_EQ(s.requestedAccessibilityIdentity(), std::nullopt);
    EXPECT_EQ(s.trainingRetentionDays(), 90);
    EXPECT_EQ(s.personalizeStrength(), 0.0);
    EXPECT_EQ(s.accessoryHiddenUntil(), std::nullopt);
    EXPECT_EQ(s.pausedUntil(), std::nullopt);
    EXPECT_FALSE(s.isPaused());
    EXPECT_EQ(s.bindAcceptFull(), (KeyBinding{48, 0x80000}));
    EXPECT_EQ(s.bindAcceptWord(), (KeyBinding{48, 0}));
    EXPECT_EQ(s.bindForceActivate(), (KeyBinding{49, 0x40000}));
    EXPECT_EQ(s.bindToggleApp(), KeyBinding::unbound());
    EXPECT_EQ(s.bindToggleGlobal(), KeyBinding::unbound());
    EXPECT_EQ(s.bindOpenPicker(), KeyBinding::unbound());
    EXPECT_EQ(s.userPrompt(), AppSettings::defaultPrompt());
    EXPECT_EQ(s.selectedModelID(), u"gemma-4-E4B-base-Q6_K"_t);
    // The stored default must equal the registry's own default model id.
    EXPECT_EQ(s.selectedModelID(), ModelRegistry::shared().defaultModel().id);
    EXPECT_FALSE(s.ocrSessionDisabled);
    // None of the getters above may leave anything in the store.
    EXPECT_EQ(f.store->size(), 0u) << "reading writes nothing";
}

// The shared settings and the catalogue reach the user's folders: in tests those are a scratch
// home of the test binary's own, never the real one.
TEST(AppSettingsProperties, TheSharedObjectsUseAScratchHome) {
    // The test binary's HOME must be set to its scratch folder.
    const std::optional<std::string> home = platform::environment("HOME");
    ASSERT_TRUE(home.has_value());
    const std::filesystem::path scratch(*home);
    EXPECT_EQ(scratch.parent_path(), std::filesystem::temp_directory_path());
    // rfind at position 0 returning 0 is a starts-with check.
    EXPECT_EQ(scratch.filename().string().rfind("jorvalen-test-home-", 0), 0u) << scratch;
    for (const std::filesystem::path& reached :
         {FileSettingsStore::defaultPath(), ModelRegistry::modelsDirectory()}) {
        // The trailing "/" keeps a sibling folder with a longer name from passing.
        EXPECT_EQ(reached.string().rfind(scratch.string() + "/", 0), 0u) << reached;
    }
}

// Typed getters ignore values of the wrong type and read their defaults. Setters store what they
// are given with no range check, so -5 days and strength 7.5 read back unchanged.
TEST(AppSettingsProperties, TypedValuesOfAnotherTypeReadAsDefaults) {
    Fixture f;
    f.store->set("jv.trainingRetentionDays", u"30"_t);
    f.store->set("jv.personalizeStrength", true);
    f.store->set("jv.emoji.skinTone", true);
    f.store->set("jv.selectedModel", SettingsBytes{"x"});
    EXPECT_EQ(f.settings.trainingRetentionDays(), 90);
    EXPECT_EQ(f.settings.personalizeStrength(), 0.0);
    EXPECT_EQ(f.settings.emojiPreferredSkinTone(), u"neutral"_t);
    EXPECT_EQ(f.settings.selectedModelID(), ModelRegistry::shared().defaultModel().id);
    f.settings.setTrainingRetentionDays(-5);
    f.settings.setPersonalizeStrength(7.5);
    f.settings.setSelectedModelID(u"qwen3-4b-base-Q4_K_M"_t);
    EXPECT_EQ(f.settings.trainingRetentionDays(), -5);
    EXPECT_EQ(f.settings.personalizeStrength(), 7.5);
    EXPECT_EQ(f.settings.selectedModelID(), u"qwen3-4b-base-Q4_K_M"_t);
}

// JSON does not tell 1 from 1.0: a whole number reads for a real key and a real without fraction
// for an integer key; a fraction, a value beyond 64 bits or another type still reads as the default.
TEST(AppSettingsProperties, NumbersReadWhetherWrittenWithOrWithoutFraction) {
    // 2^63 is exactly representable as a double and is the first whole value past the int64 range.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    struct Case {
        const char* what;
        SettingsValue stored;
        std::int64_t expectedDays;
        double expectedStrength;
    };
    // A real with no fraction reads as an integer. The largest double below 2^63 is 2^63 − 1024,
    // since doubles near there are 1024 apart. -2^63 is INT64_MIN and fits, and -0.0 gives 0 days.
    // A non-number reads 90 days and strength 0.0.
    const Case cases[] = {
        {"integer", std::int64_t{1}, 1, 1.0},
        {"30.0", 30.0, 30, 30.0},
        {"3e1", 3e1, 30, 30.0},
        {"-0.0", -0.0, 0, -0.0},
        {"negative whole", -7.0, -7, -7.0},
        {"fraction", 30.5, 90, 30.5},
        {"just below 2^63", std::nextafter(kTwoTo63, 0.0), 9223372036854774784,
         std::nextafter(kTwoTo63, 0.0)},
        {"2^63", kTwoTo63, 90, kTwoTo63},
        {"-2^63", -kTwoTo63, INT64_MIN, -kTwoTo63},
        {"below -2^63", std::nextafter(-kTwoTo63, -1e300), 90, std::nextafter(-kTwoTo63, -1e300)},
        {"1e300", 1e300, 90, 1e300},
        {"infinity", std::numeric_limits<double>::infinity(), 90, std::numeric_limits<double>::infinity()},
        {"a boolean", true, 90, 0.0},
        {"a text", u"30"_t, 90, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.store->set("jv.trainingRetentionDays", c.stored);
        f.store->set("jv.personalizeStrength", c.stored);
        EXPECT_EQ(f.settings.trainingRetentionDays(), c.expectedDays);
        EXPECT_EQ(f.settings.personalizeStrength(), c.expectedStrength);
    }
    Fixture f;
    // NaN passes through the real getter unchanged, but the integer getter reads it as the default
    // of 90.
    f.store->set("jv.personalizeStrength", std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(f.settings.personalizeStrength()));
    f.store->set("jv.trainingRetentionDays", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(f.settings.trainingRetentionDays(), 90);
}

// A stored limit wins when it is an integer or a whole real, clamped to 3..5. Otherwise the length
// decides: short 3, medium 4, long 5. Tokens are words × 8. Length text is case-sensitive, so
// "LONG" reads as medium, and INT64_MIN clamps to 3.
TEST(AppSettingsProperties, LengthSetsTheWordLimitAndTheLimitIsClamped) {
    struct Case {
        const char* what;
        std::optional<SettingsValue> length;
        std::optional<SettingsValue> words;
        CompletionLength expectedLength;
        std::int64_t expectedWords;
        std::int64_t expectedTokens;
    };
    // Example: short with 9 stored clamps to 5 words, giving 5 × 8 = 40 tokens.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, CompletionLength::medium, 4, 32},
        {"long, no limit", u"long"_t, std::nullopt, CompletionLength::long_, 5, 40},
        {"short, no limit", u"short"_t, std::nullopt, CompletionLength::short_, 3, 24},
        {"capitalised length", u"LONG"_t, std::nullopt, CompletionLength::medium, 4, 32},
        {"limit 0 read clamped", u"long"_t, std::int64_t{0}, CompletionLength::long_, 3, 24},
        {"limit 9 read clamped", u"short"_t, std::int64_t{9}, CompletionLength::short_, 5, 40},
        {"limit disagrees with the length", u"short"_t, std::int64_t{4}, CompletionLength::short_, 4, 32},
        {"limit of another type", u"long"_t, u"3"_t, CompletionLength::long_, 5, 40},
        {"limit written 3.0", u"long"_t, 3.0, CompletionLength::long_, 3, 24},
        {"limit written 9.0 read clamped", u"short"_t, 9.0, CompletionLength::short_, 5, 40},
        {"limit with a fraction", u"long"_t, 3.5, CompletionLength::long_, 5, 40},
        {"limit at the extreme", std::nullopt, std::int64_t{INT64_MIN}, CompletionLength::medium, 3, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.store->set("jv.completionLength", c.length);
        f.store->set("jv.completionMaxWords", c.words);
        EXPECT_EQ(f.settings.completionLength(), c.expectedLength);
        EXPECT_EQ(f.settings.completionMaxWords(), c.expectedWords);
        EXPECT_EQ(f.settings.completionMaxTokens(), c.expectedTokens);
    }
}

// Setting the length also writes its word limit. Setting the limit clamps to 3..5 before storing
// and leaves the length alone.
TEST(AppSettingsProperties, WritingLengthOrLimit) {
    Fixture f;
    f.settings.setCompletionLength(CompletionLength::short_);
    EXPECT_EQ(f.store->text("jv.completionLength"), u"short"_t);
    EXPECT_EQ(f.store->integer("jv.completionMaxWords"), 3);
    EXPECT_EQ(f.settings.completionMaxTokens(), 24);
    for (const auto& [written, stored] :
         {std::pair<std::int64_t, std::int64_t>{9, 5}, {0, 3}, {4, 4}, {-7, 3}}) {
        f.settings.setCompletionMaxWords(written);
        EXPECT_EQ(f.store->integer("jv.completionMaxWords"), stored) << written;
        EXPECT_EQ(f.settings.completionLength(), CompletionLength::short_) << "the length stays";
    }
    // modify reads through the getter, edits and writes through the setter: the stored 3 plus 10
    // is 13, clamped to 5.
    f.settings.modify(&AppSettings::completionMaxWords, &AppSettings::setCompletionMaxWords,
                      [](std::int64_t& words) { words += 10; });
    EXPECT_EQ(f.store->integer("jv.completionMaxWords"), 5);
}

// Writing nullopt, empty text, or "auto" or "null" in any case removes the key. Other text is
// stored unchanged, even unsupported codes and the Cyrillic look-alike, which does not match
// "auto".
TEST(AppSettingsProperties, LanguageAutoMeansAbsent) {
    struct Case {
        const char* what;
        std::optional<Text> written;
        std::optional<SettingsValue> stored;
        std::optional<Text> read;
    };
    const Case cases[] = {
        {"auto", u"auto"_t, std::nullopt, std::nullopt},
        {"absent", std::nullopt, std::nullopt, std::nullopt},
        {"empty names no language", u""_t, std::nullopt, std::nullopt},
        {"de", u"de"_t, u"de"_t, u"de"_t},
        // None in any case of its letters, and "null" as the settings program shows none.
        {"Auto in another case", u"Auto"_t, std::nullopt, std::nullopt},
        {"AUTO", u"AUTO"_t, std::nullopt, std::nullopt},
        {"null", u"null"_t, std::nullopt, std::nullopt},
        {"NULL", u"NULL"_t, std::nullopt, std::nullopt},
        // Look-alikes of other scripts are no "auto": Cyrillic "а" and "о".
        {"Cyrillic look-alike", u"\u0430ut\u043E"_t, u"\u0430ut\u043E"_t, u"\u0430ut\u043E"_t},
        {"sq", u"sq"_t, u"sq"_t, u"sq"_t},
        {"unsupported code kept", u"xx-Klingon"_t, u"xx-Klingon"_t, u"xx-Klingon"_t},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Storing "fr" first makes each none-writing case prove it removes an existing value.
        f.store->set("jv.completionLanguage", u"fr"_t);
        f.settings.setCompletionLanguage(c.written);
        EXPECT_EQ(f.store->value("jv.completionLanguage"), c.stored);
        EXPECT_EQ(f.settings.completionLanguage(), c.read);
    }
    Fixture f;
    // Stored by hand or by another program, each spelling of none reads as none.
    for (const char16_t* none : {u"auto", u"Auto", u"null", u"Null", u"nUlL"}) {
        f.store->set("jv.completionLanguage", Text(none));
        EXPECT_EQ(f.settings.completionLanguage(), std::nullopt) << text::toUtf8(Text(none));
    }
    // Written by hand, an empty language pins nothing either.
    f.store->set("jv.completionLanguage", u""_t);
    EXPECT_EQ(f.settings.completionLanguage(), std::nullopt);
    // The list holds 21 entries: "auto" first, "sq" at index 2, Korean last.
    EXPECT_EQ(AppSettings::supportedLanguages().size(), 21u);
    EXPECT_EQ(Text(AppSettings::supportedLanguages().front().code), u"auto"_t);
    EXPECT_EQ(Text(AppSettings::supportedLanguages().front().name), u"Auto-detect"_t);
    EXPECT_EQ(Text(AppSettings::supportedLanguages()[2].code), u"sq"_t);
    EXPECT_EQ(Text(AppSettings::supportedLanguages().back().name), u"Korean"_t);
}

// A date strictly after the clock reads back; now or earlier reads as none, so even 1ns ahead
// counts. An expired pause stays in the store, while an expired accessory hide is deleted on
// reading.
TEST(AppSettingsProperties, TimedHidesExpireWithTheClock) {
    struct Case {
        const char* what;
        std::optional<SettingsValue> stored;
        bool readsBack;
    };
    const Case cases[] = {
        {"one minute ago", kNow - 1min, false},
        {"exactly now", kNow, false},
        {"one hour ahead", kNow + 1h, true},
        {"one nanosecond ahead", kNow + 1ns, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.store->set("jv.accessoryHiddenUntil", c.stored);
        f.store->set("jv.pausedUntil", c.stored);
        const std::optional<SettingsDate> expected =
            c.readsBack ? std::optional<SettingsDate>(std::get<SettingsDate>(*c.stored)) : std::nullopt;
        EXPECT_EQ(f.settings.pausedUntil(), expected);
        EXPECT_EQ(f.settings.isPaused(), c.readsBack);
        EXPECT_EQ(f.store->value("jv.pausedUntil"), c.stored) << "a paused date is never removed";
        EXPECT_EQ(f.settings.isAccessoryTemporarilyHidden(), c.readsBack);
        EXPECT_EQ(f.settings.accessoryHiddenUntil(), expected);
        EXPECT_EQ(f.store->value("jv.accessoryHiddenUntil").has_value(), c.readsBack)
            << "an expired hide is removed on reading";
    }
    Fixture f;
    // A value that is not a date reads as not hidden.
    f.store->set("jv.accessoryHiddenUntil", u"tomorrow"_t);
    EXPECT_FALSE(f.settings.isAccessoryTemporarilyHidden());
    f.settings.setPausedUntil(kNow + 1h);
    EXPECT_EQ(f.store->date("jv.pausedUntil"), kNow + 1h);
    // Writing nullopt removes the pause key.
    f.settings.setPausedUntil(std::nullopt);
    EXPECT_FALSE(f.store->value("jv.pausedUntil"));
}

// Dates written in the file beyond what a SettingsDate holds still keep their side of the clock:
// far-future ones pause and hide, far-past ones do not. Fresh FileSettingsStore objects re-read
// the file to show that only the past hide was deleted on disk.
TEST(AppSettingsProperties, DatesBeyondWhatADateHoldsKeepTheirSideOfNow) {
    struct Case {
        const char* date;
        bool future;
    };
    const Case cases[] = {
        {"9999-12-31T00:00:00.000000000Z", true},
        {"2262-04-12T00:00:00.000000000Z", true},
        {"1677-09-20T00:00:00.000000000Z", false},
        {"0001-01-01T00:00:00.000000000Z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        testing::ScratchFolder folder;
        const std::filesystem::path file = folder / "settings.json";
        // The same raw JSON date goes under both keys.
        testing::writeFile(file, std::string(R"({"jv.pausedUntil": {"date": ")") + c.date +
                                     R"("}, "jv.accessoryHiddenUntil": {"date": ")" + c.date + R"("}})");
        auto store = std::make_shared<FileSettingsStore>(file);
        AppSettings settings(store, [] { return kNow; });
        EXPECT_EQ(settings.isPaused(), c.future);
        EXPECT_EQ(settings.isAccessoryTemporarilyHidden(), c.future);
        EXPECT_EQ(FileSettingsStore(file).date("jv.accessoryHiddenUntil").has_value(), c.future)
            << "only a hide in the past is removed";
        EXPECT_TRUE(FileSettingsStore(file).date("jv.pausedUntil").has_value());
    }
}

// A binding is stored as JSON bytes holding keyCode and modifiers. Anything else reads as the
// default. Only the acceptFull and acceptWord setters post the change notification, once per
// write, changed or not; the others post nothing.
TEST(AppSettingsProperties, BindingsAreJsonBytesAndTwoWritersAnnounce) {
    struct Row {
        const char* key;
        KeyBinding (AppSettings::*get)() const;
        void (AppSettings::*set)(const KeyBinding&);
        KeyBinding fallback;
        int posts;
    };
    const Row rows[] = {
        {"jv.bind.acceptFull",
         &AppSettings::bindAcceptFull,
         &AppSettings::setBindAcceptFull,
         {48, 0x80000},
         1},
        {"jv.bind.acceptWord", &AppSettings::bindAcceptWord, &AppSettings::setBindAcceptWord, {48, 0}, 1},
        {"jv.bind.forceActivate",
         &AppSettings::bindForceActivate,
         &AppSettings::setBindForceActivate,
         {49, 0x40000},
         0},
        {"jv.bind.toggleApp", &AppSettings::bindToggleApp, &AppSettings::setBindToggleApp,
         KeyBinding::unbound(), 0},
        {"jv.bind.toggleGlobal", &AppSettings::bindToggleGlobal, &AppSettings::setBindToggleGlobal,
         KeyBinding::unbound(), 0},
        {"jv.bind.openPicker", &AppSettings::bindOpenPicker, &AppSettings::setBindOpenPicker,
         KeyBinding::unbound(), 0},
    };
    // Values that must not parse: invalid JSON, JSON without modifiers, non-UTF-8 bytes, valid
    // JSON held as text, and a bare integer.
    const std::optional<SettingsValue> notBindings[] = {
        SettingsBytes{"not json"}, SettingsBytes{R"({"keyCode":48})"}, SettingsBytes{"\xff\x00"},
        SettingsValue(Text(u"{\"keyCode\":1,\"modifiers\":0}")), SettingsValue(std::int64_t{48})};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        Fixture f;
        for (const std::optional<SettingsValue>& stored : notBindings) {
            f.store->set(row.key, stored);
            EXPECT_EQ((f.settings.*row.get)(), row.fallback);
        }
        // The counter starts after the unparsable values are set, so it sees only writes through
        // the setters. It stays alive across the fresh fixture below, since every settings object
        // posts to the same default center.
        PostCounter counter(SettingsNotifications::jvShortcutBindingsChanged());
        (f.settings.*row.set)(KeyBinding{7, 3});
        EXPECT_EQ(f.store->value(row.key),
                  std::optional<SettingsValue>(SettingsBytes{R"({"keyCode":7,"modifiers":3})"}));
        EXPECT_EQ((f.settings.*row.get)(), (KeyBinding{7, 3}));
        EXPECT_EQ(counter.posts, row.posts);
        // One modify calls the setter once, so it posts once.
        f.settings.modify(row.get, row.set, [](KeyBinding& b) { b.modifiers = 0; });
        EXPECT_EQ(counter.posts, 2 * row.posts) << "one post per modification";
        EXPECT_EQ((f.settings.*row.get)(), (KeyBinding{7, 0}));
        // Every write is announced, also one that changes nothing.
        (f.settings.*row.set)(KeyBinding{7, 0});
        EXPECT_EQ(counter.posts, 3 * row.posts) << "the same binding written again";
        f.settings.modify(row.get, row.set, [](KeyBinding&) {});
        EXPECT_EQ(counter.posts, 4 * row.posts) << "a modification that changes nothing";
        Fixture fresh;
        (fresh.settings.*row.set)(row.fallback);
        // Writing the default into an empty store still posts.
        EXPECT_EQ(counter.posts, 5 * row.posts) << "the default written over no stored binding";
    }
}

// Of all the writers exercised, only setShowDockIcon flushes the store. The dock row is skipped in
// the loop so the count stays 0 until its own call.
TEST(AppSettingsProperties, OnlyTheDockIconWriterFlushes) {
    Fixture f;
    for (const BoolRow& row : kBools) {
        if (std::string_view(row.key) != "jv.showDockIcon") (f.settings.*row.set)(true);
    }
    f.settings.setCompletionLength(CompletionLength::long_);
    f.settings.setBindAcceptFull(KeyBinding{1});
    f.settings.setUserPrompt(u"x"_t);
    f.settings.setPausedUntil(kNow);
    EXPECT_EQ(f.store->flushCount(), 0);
    f.settings.setShowDockIcon(true);
    EXPECT_EQ(f.store->flushCount(), 1);
    EXPECT_EQ(f.store->value("jv.showDockIcon"), std::optional<SettingsValue>(true));
}

TEST(AppSettingsProperties, OcrSessionFlagLivesInTheObjectOnly) {
    auto store = std::make_shared<MemorySettingsStore>();
    AppSettings first(store);
    AppSettings second(store);
    // The flag is a plain member: a second object over the same store does not see it, and nothing
    // is written.
    first.ocrSessionDisabled = true;
    EXPECT_FALSE(second.ocrSessionDisabled);
    EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace jorvalen
