// The main of every test binary: the tests run with HOME, the XDG folders and the account's home
// in a scratch folder of the binary's own, removed at the end, so no test (nor a program a test
// starts) reads or writes the user's real settings or models folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/UserFolders.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "jorvalen-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("cannot make a scratch home folder");
        return 1;
    }
    const fs::path home = pattern;
    const pid_t owner = ::getpid();
    ::setenv("HOME", home.c_str(), 1);
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", ".config"},
                                                           {"XDG_DATA_HOME", ".local/share"},
                                                           {"XDG_STATE_HOME", ".local/state"},
                                                           {"XDG_CACHE_HOME", ".cache"}};
    for (const auto& [name, below] : folders) ::setenv(name, (home / below).c_str(), 1);
    // A helper on a loaded machine may take any time to answer: the host channels (and the driver
    // the tests start) wait for its answer or its end, never a wall clock. The test's own time
    // limit guards against a hang; the tests of the limit set it themselves.
    ::setenv("JORVALEN_HOST_READ_LIMIT_MS", "0", 1);
    // The answers of a real dictionary are pinned from the first request: a lookup (here, and in
    // the ranker a test starts) waits for the helper's start. The tests of lookups during a start
    // unset it.
    ::setenv("JORVALEN_DICTIONARY_TEST_AWAIT_START", "1", 1);
    int result = 0;
    {
        // A test that takes HOME away falls back on the account's home: that is the scratch one too.
        const jorvalen::platform::PinnedAccountHome account(home.string());
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // A forked child that ends through here leaves the folder to its parent.
    if (::getpid() == owner) {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    return result;
}
