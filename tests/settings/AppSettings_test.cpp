// The default writing prompt: the user's name and the locale's language name, read at every call.
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include "engine/WritingInstructions.h"
#include "platform/Environment.h"
#include "platform/UserAccount.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Only LC_ALL decides the locale while these are pinned.
struct PinnedLocale {
    explicit PinnedLocale(std::optional<std::string> value)
        : all("LC_ALL", std::move(value)),
          messages("LC_MESSAGES", std::nullopt),
          lang("LANG", std::nullopt) {}
    platform::PinnedEnvironment all;
    platform::PinnedEnvironment messages;
    platform::PinnedEnvironment lang;
};

TEST(AppSettings, UserNameIsTrimmedAtBothEndsOnly) {
    struct Case {
        const char16_t* fullName;
        const char16_t* expected;
    };
    for (const Case& c : {Case{u"  Ana Krasniqi\n", u"Ana Krasniqi"},
                          Case{u"Ana  Krasniqi", u"Ana  Krasniqi"}, Case{u"", u""}, Case{u" \t\n ", u""}}) {
        platform::PinnedUserFullName name{Text(c.fullName)};
        EXPECT_EQ(AppSettings::defaultPromptUserName(), Text(c.expected));
    }
}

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
    PinnedLocale french(std::string("fr_FR"));
    EXPECT_EQ(AppSettings::defaultPrompt(), CandidateWritingPolicy::defaultPrompt(u"Ana"_t, u"Français"_t));
}

TEST(AppSettings, EverydayLineIsThePolicysAndAppearsOnce) {
    EXPECT_EQ(AppSettings::everydayLine(), CandidateWritingPolicy::everydayLine());
    const Text prompt = AppSettings::defaultPrompt();
    const int32_t at = prompt.indexOf(AppSettings::everydayLine());
    ASSERT_GE(at, 0);
    EXPECT_LT(prompt.indexOf(AppSettings::everydayLine(), at + 1), 0);
}

TEST(AppSettings, UserPromptFallsBackToTheDefaultAndRecognisesItsShortenedCopy) {
    PinnedLocale locale(std::string("en_US.UTF-8"));
    platform::PinnedUserFullName name(u"Ana"_t);
    const Text full = AppSettings::defaultPrompt();
    Text shortened = full;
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
        store->set("jv.userPrompt", c.stored);
        const AppSettings settings(store);
        EXPECT_EQ(settings.userPrompt(), c.expected);
        // Reading never writes.
        EXPECT_EQ(store->value("jv.userPrompt"), c.stored);
    }
}

TEST(AppSettings, UserPromptIsStoredUnchangedAndTheSharedObjectIsOne) {
    auto store = std::make_shared<MemorySettingsStore>();
    AppSettings settings(store);
    settings.setUserPrompt(AppSettings::defaultPrompt());
    EXPECT_EQ(store->text("jv.userPrompt"), AppSettings::defaultPrompt());
    EXPECT_EQ(&AppSettings::shared(), &AppSettings::shared());
}

}  // namespace
}  // namespace jorvalen
