// The real dictionary helper over the system's Hunspell dictionaries (Debian's en_US and sq_AL),
// installed process-wide for one test; the test is skipped where they are not installed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "support/HangGuard.h"
#include "support/ScopedEnvironment.h"

namespace jorvalen::testing {

// Lookups without a language go to the user's locale: pin it so the answers do not depend on
// the machine running the tests.
class RealDictionaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* file : {"en_US.aff", "en_US.dic", "sq_AL.aff", "sq_AL.dic"}) {
            if (!std::filesystem::exists(std::filesystem::path(systemFolder) / file)) {
                GTEST_SKIP() << "no " << file << " in " << systemFolder;
            }
        }
        // Loading sq_AL can take any time on a loaded machine; neither deadline is under test here:
        // the client waits for the helper's answer or its end (its watchdog's exit among them).
        std::shared_ptr<PortableDictionaryProvider> helper =
            HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary",
                                    HelperDictionary::noDeadline, HelperDictionary::noDeadline);
        PortableDictionary::install(std::move(helper));
    }
    void TearDown() override { PortableDictionary::install(nullptr); }

    static constexpr const char* systemFolder = "/usr/share/hunspell";
    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
    ScopedEnvironment folder_{"JORVALEN_DICTIONARY_DIR", std::string(systemFolder)};
    ScopedEnvironment watchdog_{"JORVALEN_DICTIONARY_TEST_WATCHDOG_MS",
                                std::to_string(hangGuard(std::chrono::seconds(110)).count())};
};

}  // namespace jorvalen::testing
