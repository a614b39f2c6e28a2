/*
 * Tests the environment helpers: strict text parsers for integers and finite floating-point
 * values, environment reads through PinnedEnvironment scopes and ReadOnce caches, and the language
 * list drawn from the locale variables. A further test checks ReadOnce reads on other threads
 * while pins change. Pins are scoped objects, so each test's changes end with its scopes.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <string>

namespace jorvalen::platform {
namespace {

TEST(EnvironmentParsers, IntegersAreStrict) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Each row pairs a text with the parse expected, or nullopt for a refusal. A plus sign is
    // taken, while blanks on either side, an empty text, a fraction, hexadecimal and one past
    // INT64_MAX are refused.
    const Case cases[] = {
        {"5", 5}, {"-5", -5}, {"+5", 5}, {"0", 0}, {"9223372036854775807", INT64_MAX},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"", std::nullopt}, {"five", std::nullopt},
        {"5.0", std::nullopt}, {"+-5", std::nullopt}, {"9223372036854775808", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.expected) << c.text;
    // The unsigned parser refuses either sign, and 18446744073709551616 is one past the largest
    // 64-bit unsigned value.
    EXPECT_EQ(parseUnsigned("250"), 250u);
    EXPECT_EQ(parseUnsigned("-5"), std::nullopt);
    EXPECT_EQ(parseUnsigned("+5"), std::nullopt);
    EXPECT_EQ(parseUnsigned("18446744073709551616"), std::nullopt);
}

TEST(EnvironmentParsers, FloatingPointTakesOnlyFinitePlainDecimals) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"0.25", 0.25}, {"-4", -4.0}, {"+2.5", 2.5}, {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0}, {"1E-2", 0.01},
        {"", std::nullopt}, {" 0.25", std::nullopt}, {"0.25 ", std::nullopt}, {"abc", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"0x1p3", std::nullopt},
        {"1e400", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFiniteDouble(c.text), c.expected) << c.text;
    // 1e39 lies beyond the float range (about 3.4e38), so it is refused even though a double holds
    // it.
    EXPECT_EQ(parseFiniteFloat("2.5"), 2.5f);
    EXPECT_EQ(parseFiniteFloat("1e39"), std::nullopt);
    EXPECT_EQ(parseFiniteFloat("-1e39"), std::nullopt);
}

// Counts calls of readProbe, so the test can tell a cached value from a fresh read.
int computations = 0;
std::string readProbe() {
    ++computations;
    return environment("JV_ENVIRONMENT_TEST_PROBE").value_or("unset");
}

TEST(EnvironmentPins, PinsWinAndReadOnceValuesFollowThem) {
    static ReadOnce<std::string> probe(readProbe);
    // Reset after the static probe exists, so the count checked below covers only reads in this
    // test.
    computations = 0;
    {
        PinnedEnvironment unset("JV_ENVIRONMENT_TEST_PROBE", std::nullopt);
        EXPECT_EQ(probe.get(), "unset");
        EXPECT_EQ(probe.get(), "unset");
        EXPECT_EQ(computations, 1);  // read once while nothing changes
        {
            PinnedEnvironment pinned("JV_ENVIRONMENT_TEST_PROBE", "first");
            EXPECT_EQ(environment("JV_ENVIRONMENT_TEST_PROBE"), "first");
            EXPECT_EQ(probe.get(), "first");
            // An empty pin is a value, not an unset variable: the probe reads an empty string
            // rather than "unset".
            PinnedEnvironment inner("JV_ENVIRONMENT_TEST_PROBE", "");
            EXPECT_EQ(probe.get(), "");
        }
        // Leaving both inner scopes undoes them innermost first, back to the pin that unsets the
        // variable.
        EXPECT_EQ(probe.get(), "unset");
    }
}

}  // namespace
}  // namespace jorvalen::platform

namespace jorvalen::platform {
namespace {

TEST(PreferredLanguages, FromLanguageListElseTheLocale) {
    // LC_ALL and LC_MESSAGES are cleared so they play no part in the cases below.
    PinnedEnvironment all("LC_ALL", std::nullopt);
    PinnedEnvironment messages("LC_MESSAGES", std::nullopt);
    {
        PinnedEnvironment list("LANGUAGE", "sq_AL.UTF-8:en_US:sq_AL:C");
        PinnedEnvironment lang("LANG", "de_DE.UTF-8");
        // From the list, the codeset is dropped and underscores become hyphens. The repeated sq_AL
        // and the C entry are left out, and LANG's de_DE does not appear.
        EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"sq-AL", "en-US"}));
    }
    {
        PinnedEnvironment list("LANGUAGE", std::nullopt);
        PinnedEnvironment lang("LANG", "de_DE.UTF-8@euro");
        // With no list, LANG supplies the language, with its codeset and @euro modifier dropped.
        EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de-DE"}));
    }
    PinnedEnvironment list("LANGUAGE", "");
    PinnedEnvironment lang("LANG", "C.UTF-8");
    EXPECT_TRUE(preferredLanguages().empty());
}

}  // namespace
}  // namespace jorvalen::platform

namespace jorvalen::platform {
namespace {

std::string readRacingProbe() { return environment("JV_ENVIRONMENT_RACING_PROBE").value_or("unset"); }

// Readers on other threads never see a value half replaced while a test pin changes it.
TEST(EnvironmentPins, ReadOnceValuesAreSafeToReadWhilePinsChange) {
    static ReadOnce<std::string> probe(readRacingProbe);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    // Each reader counts any value other than the two a pin can give, as a half-replaced string
    // would be.
    auto reader = [&] {
        while (!done.load()) {
            const std::string value = probe.get();
            if (value != "unset" && value != "pinned") ++unexpected;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    for (int i = 0; i < 200; ++i) {
        PinnedEnvironment pinned("JV_ENVIRONMENT_RACING_PROBE", "pinned");
        EXPECT_EQ(probe.get(), "pinned");
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace jorvalen::platform
