/*
 * Tests how the config and data folders are derived from HOME, the account's home folder and the
 * XDG base variables, with every input pinned for the span of one case. The home folder is HOME
 * when HOME is absolute, else the account's folder when that is absolute, else there is none. With
 * no home folder, both folders are empty paths unless an absolute XDG variable names one. A final
 * check shows that an empty path creates no folder.
 */
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include "platform/Environment.h"

namespace jorvalen::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, OnlyAnAbsoluteHomeCounts) {
    struct Case {
        const char* what;
        std::optional<std::string> home;
        std::optional<std::string> account;
        const char* expected;  // the home folder; "" when there is none
    };
    const Case cases[] = {
        {"absolute HOME", "/home/Përdorues", "/home/account", "/home/Përdorues"},
        {"HOME wins over the account", "/home/пользователь", std::nullopt, "/home/пользователь"},
        {"no HOME", std::nullopt, "/home/account", "/home/account"},
        {"empty HOME", "", "/home/account", "/home/account"},
        {"relative HOME", "home/ana", "/home/account", "/home/account"},
        {"dot HOME", ".", "/home/account", "/home/account"},
        {"no HOME, no account", std::nullopt, std::nullopt, ""},
        {"relative HOME, no account", "home/ana", std::nullopt, ""},
        {"no HOME, account without folder", std::nullopt, "", ""},
        {"no HOME, relative account folder", std::nullopt, "ana", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each pin lasts one loop pass, so no case sees another's HOME, XDG variables or account
        // folder.
        PinnedEnvironment home("HOME", test.home);
        PinnedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        PinnedEnvironment data("XDG_DATA_HOME", std::nullopt);
        PinnedAccountHome account(test.account);
        const fs::path expected(test.expected);
        // With no home folder, "" makes `expected` empty and both folders must be empty paths
        // rather than ".config" or ".local/share" alone.
        EXPECT_EQ(userConfigFolder(), expected.empty() ? fs::path() : expected / ".config");
        EXPECT_EQ(userDataFolder(), expected.empty() ? fs::path() : expected / ".local/share");
        // An absolute base folder stands without a home; a relative one is ignored.
        {
            // This holds even in cases with no home folder at all, where the default data folder
            // would be empty.
            PinnedEnvironment absolute("XDG_DATA_HOME", "/data/ë");
            EXPECT_EQ(userDataFolder(), fs::path("/data/ë"));
            // The absolute data pin is still in force here, so only the config folder falls back
            // to the home-based default.
            PinnedEnvironment relative("XDG_CONFIG_HOME", "cfg");
            EXPECT_EQ(userConfigFolder(), expected.empty() ? fs::path() : expected / ".config");
        }
    }
}

TEST(UserFolders, NoFolderIsCreatedForAnEmptyPath) {
    // An empty path is refused with false rather than taken as the current folder.
    EXPECT_FALSE(createPrivateFolders(fs::path()));
}

}  // namespace
}  // namespace jorvalen::platform
