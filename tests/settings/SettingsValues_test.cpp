// The suggestion length, key bindings with their JSON form, and the notification names.
#include "settings/SettingsValues.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

// Checks each completion length against one row, in the order allCases returns them; medium, for
// example, maps to "medium", up to 4 words and 32 tokens, so each row's token limit is eight times
// its word limit.
TEST(CompletionLength, TableOfCases) {
    struct Row {
        CompletionLength length;
        const char16_t* raw;
        const char16_t* label;
        std::int64_t words;
        std::int64_t tokens;
    };
    const Row rows[] = {
        {CompletionLength::short_, u"short", u"Short (up to 3 words)", 3, 24},
        {CompletionLength::medium, u"medium", u"Medium (up to 4 words)", 4, 32},
        {CompletionLength::long_, u"long", u"Long (up to 5 words)", 5, 40},
    };
    // The size is asserted first, so the loop never indexes allCases() past a shorter list.
    ASSERT_EQ(CompletionLengths::allCases().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(CompletionLengths::allCases()[i], row.length);
        EXPECT_EQ(CompletionLengths::rawValue(row.length), Text(row.raw));
        EXPECT_EQ(CompletionLengths::label(row.length), Text(row.label));
        EXPECT_EQ(CompletionLengths::maxWords(row.length), row.words);
        EXPECT_EQ(CompletionLengths::maxTokens(row.length), row.tokens);
        // Reading the raw value back must give the same case, which keeps rawValue and
        // fromRawValue inverse for every case.
        EXPECT_EQ(CompletionLengths::fromRawValue(Text(row.raw)), row.length);
    }
}

TEST(CompletionLength, RawValueMustMatchExactly) {
    // Changed letter case, leading or trailing spaces, the empty string and an unknown word all
    // give nullopt, so fromRawValue neither trims nor folds case.
    for (const char16_t* raw : {u"Long", u"LONG", u" long", u"long ", u"", u"extra"}) {
        SCOPED_TRACE(text::toUtf8(Text(raw)));
        EXPECT_EQ(CompletionLengths::fromRawValue(Text(raw)), std::nullopt);
    }
}

// Key code 0xFFFF marks a binding unbound whatever its modifiers, yet equality compares both
// fields, so {0xFFFF, 0x80000} is unbound but differs from unbound().
TEST(KeyBinding, UnboundAndEquality) {
    EXPECT_TRUE(KeyBinding::unbound().isUnbound());
    EXPECT_EQ(KeyBinding::unbound(), (KeyBinding{0xFFFF, 0}));
    const KeyBinding unboundWithModifier{0xFFFF, 0x80000};
    EXPECT_TRUE(unboundWithModifier.isUnbound());
    EXPECT_NE(unboundWithModifier, KeyBinding::unbound());
    // Built from a key code alone, a binding has zero modifiers.
    const KeyBinding noModifiers{48};
    EXPECT_EQ(noModifiers.modifiers, 0u);
    EXPECT_EQ(noModifiers, (KeyBinding{48, 0}));
    EXPECT_FALSE(noModifiers.isUnbound());
}

// Key order and extra members are accepted. A missing member, a key code above 65535, negative or
// fractional numbers, modifiers past UINT64_MAX, null, strings, non-objects, truncated text, stray
// bytes and empty input are all refused.
TEST(KeyBinding, ReadsItsJsonStrictly) {
    struct Case {
        const char* json;
        std::optional<KeyBinding> expected;
    };
    const Case cases[] = {
        {R"({"keyCode":48,"modifiers":524288})", KeyBinding{48, 0x80000}},
        {R"({"modifiers":524288,"keyCode":48})", KeyBinding{48, 0x80000}},
        {R"({"keyCode":48,"modifiers":0,"note":[1,2]})", KeyBinding{48, 0}},
        {R"({"keyCode":65535,"modifiers":18446744073709551615})", KeyBinding{0xFFFF, UINT64_MAX}},
        {R"({"keyCode":48})", std::nullopt},
        {R"({"modifiers":0})", std::nullopt},
        {R"({"keyCode":70000,"modifiers":0})", std::nullopt},
        {R"({"keyCode":65536,"modifiers":0})", std::nullopt},
        {R"({"keyCode":48,"modifiers":-1})", std::nullopt},
        {R"({"keyCode":-1,"modifiers":0})", std::nullopt},
        {R"({"keyCode":48.0,"modifiers":0})", std::nullopt},
        {R"({"keyCode":48,"modifiers":1.5})", std::nullopt},
        {R"({"keyCode":48,"modifiers":18446744073709551616})", std::nullopt},
        {R"({"keyCode":null,"modifiers":0})", std::nullopt},
        {R"({"keyCode":"48","modifiers":0})", std::nullopt},
        {R"([48,0])", std::nullopt},
        {R"(48)", std::nullopt},
        {R"({"keyCode":48,"modifiers":0)", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_EQ(KeyBinding::fromJson(c.json, &error), c.expected);
        // The error text must be filled exactly when parsing fails and stay empty when it
        // succeeds.
        EXPECT_EQ(error.empty(), c.expected.has_value()) << error;
    }
}

// toJson writes keyCode before modifiers, and each binding, including unbound and the extremes
// 0xFFFE and UINT64_MAX, must survive a round trip through fromJson.
TEST(KeyBinding, WritesKeyCodeFirstAndReadsBack) {
    EXPECT_EQ((KeyBinding{48, 0x80000}).toJson(), R"({"keyCode":48,"modifiers":524288})");
    for (const KeyBinding& binding :
         {KeyBinding::unbound(), KeyBinding{0, 0}, KeyBinding{49, 0x40000}, KeyBinding{0xFFFE, UINT64_MAX}}) {
        EXPECT_EQ(KeyBinding::fromJson(binding.toJson()), binding);
    }
}

// Pins each notification name to its exact string, all sharing the "jv." prefix.
TEST(SettingsNotifications, Names) {
    EXPECT_EQ(SettingsNotifications::jvMenubarVisibilityChanged(), "jv.menubarVisibilityChanged");
    EXPECT_EQ(SettingsNotifications::jvDockVisibilityChanged(), "jv.dockVisibilityChanged");
    EXPECT_EQ(SettingsNotifications::jvEngineStateChanged(), "jv.engineStateChanged");
    EXPECT_EQ(SettingsNotifications::jvOverlayStateChanged(), "jv.overlayStateChanged");
    EXPECT_EQ(SettingsNotifications::jvShortcutBindingsChanged(), "jv.shortcutBindingsChanged");
}

}  // namespace
}  // namespace jorvalen
