// How long the host's channels wait for a helper: the limit the environment sets (60 s by
// default), or, for "0", until the helper answers or ends, as the tests wait on a loaded machine.
#include "HostChannels.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/ScopedEnvironment.h"

namespace JORVALEN_UNITY_ID {
namespace {

using jorvalen::host::Child;
using jorvalen::host::HostError;
using jorvalen::host::kReadLimitVariable;
using jorvalen::host::readLimitMilliseconds;
using jorvalen::testing::ScopedEnvironment;

// The message of the HostError that `step` throws, or "" when it throws none.
template <typename Step>
std::string failureOf(Step step) {
    try {
        step();
    } catch (const HostError& error) {
        return error.what();
    }
    return "";
}

TEST(HostChannelsReadLimit, ValuesOfTheVariable) {
    struct Case {
        std::optional<std::string> value;
        std::optional<int> limit;
    };
    const Case accepted[] = {
        {std::nullopt, 60000}, {"0", std::nullopt},     {"00", std::nullopt},
        {"1", 1},              {"60000", 60000},        {"2147483647", 2147483647},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.value.value_or("(not set)"));
        ScopedEnvironment limit(kReadLimitVariable, c.value);
        EXPECT_EQ(readLimitMilliseconds(), c.limit);
    }
    const char* const refused[] = {"2147483648", "-1", "+5", " 5", "5 ", "", "1e3", "5ms", "abc",
                                   "\xD9\xA4",  // ARABIC-INDIC DIGIT FOUR
                                   "mirë"};
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        ScopedEnvironment limit(kReadLimitVariable, std::string(value));
        EXPECT_EQ(failureOf([] { readLimitMilliseconds(); }),
                  std::string("JORVALEN_HOST_READ_LIMIT_MS must be milliseconds in digits, 0 to 2147483647 "
                              "(0: no limit), not \"") +
                      value + "\"");
        // Refused before anything starts.
        EXPECT_EQ(failureOf([] { Child child("/bin/sh", {"-c", "exit 0"}); }),
                  failureOf([] { readLimitMilliseconds(); }));
    }
}

// A helper that says nothing is given up at the limit, which the message names; the wait it was
// given is a floor, so a loaded machine only makes it later.
TEST(HostChannelsReadLimit, ASilentHelperIsGivenUpAtTheLimit) {
    struct Case {
        const char* value;
        const char* said;
    };
    const Case cases[] = {{"300", "300 ms"}, {"1000", "1 s"}, {"1500", "1500 ms"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnvironment limit(kReadLimitVariable, std::string(c.value));
        Child silent("/bin/sleep", {"600"});
        EXPECT_EQ(failureOf([&] { silent.readLine(); }),
                  std::string("sleep did not answer within ") + c.said + " (JORVALEN_HOST_READ_LIMIT_MS sets the limit)");
    }
}

// Without a limit a late answer is read, and a helper that ends is named by how it ended.
TEST(HostChannelsReadLimit, WithoutALimitTheAnswerOrTheEndIsWaitedFor) {
    ScopedEnvironment limit(kReadLimitVariable, std::string("0"));
    Child late("/bin/sh", {"-c", "sleep 1; echo 'përgjigje e vonë'"});
    EXPECT_EQ(late.readLine(), "përgjigje e vonë");
    Child ending("/bin/sh", {"-c", "sleep 1; exit 3"});
    EXPECT_EQ(failureOf([&] { ending.readLine(); }), "sh ended its output with code 3 (library unavailable)");
}

}  // namespace
}  // namespace JORVALEN_UNITY_ID
