// The ranker program tells its user once, on standard error and never on its standard output, that
// its spelling dictionary is unavailable and why, and again when that changes; the host driver
// passes the line on. Each run has a folder of programs of its own: the ranker copied in (it looks
// for the dictionary helper beside its own file) and whatever helper the test puts beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/PortableDictionary.h"
#include "host-driver/support/DriverPaths.h"
#include "native/support/HelperProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace JORVALEN_UNITY_ID {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string binFolder = JORVALEN_BIN_DIR;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramFolder {
  public:
    // An Albanian letter in the path: the cause names it as it is.
    ProgramFolder() : folder_("jorvalen-programs-ë") {
        if (!folder_.made()) {
            ADD_FAILURE() << "cannot make a folder";
            return;
        }
        fs::copy_file(binFolder + "/JorvalenRankerCLI", folder_ / "JorvalenRankerCLI");
    }

    std::string path() const { return folder_.path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }
    std::string helper() const { return folder_ / "jorvalen-dictionary"; }
    // The helper as a shell script.
    void helperScript(const std::string& body, fs::perms mode) const {
        fs::permissions(folder_.write("jorvalen-dictionary", "#!/bin/sh\n" + body), mode);
    }
    // A built program of this build, beside the ranker.
    void link(const std::string& name) const { fs::create_symlink(binFolder + "/" + name, folder_ / name); }

  private:
    jorvalen::testing::ScratchFolder folder_;
};

// The ranker of a folder over pipes, its standard error kept in a file. Every read waits for the
// ranker's answer or its end, however long that takes.
class Ranker {
  public:
    explicit Ranker(const ProgramFolder& folder) : errors_(folder / "errors.txt") {
        const std::string program = folder / "JorvalenRankerCLI";
        int toRanker[2];
        int fromRanker[2];
        if (::pipe2(toRanker, O_CLOEXEC) != 0 || ::pipe2(fromRanker, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toRanker[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromRanker[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toRanker[0]);
        ::close(fromRanker[1]);
        input_ = toRanker[1];
        output_ = fromRanker[0];
    }
    ~Ranker() {
        finish();
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }

    // One request line and its reply line ("" when the output ended first).
    std::string ask(const json& request) {
        const std::string line = request.dump() + "\n";
        if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        std::string reply;
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(output_, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == '\n') return reply;
            reply.push_back(byte);
        }
    }

    // Ends the input and waits for the ranker's end: what it wrote beyond the replies, and its
    // standard error.
    std::pair<std::string, std::string> finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        std::string rest;
        char buffer[4096];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            rest.append(buffer, static_cast<std::size_t>(got));
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return {rest, fileText(errors_)};
    }

  private:
    std::string errors_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

const json kLookup = {{"operation", "dictionary"}, {"word", "mirë"}, {"language", "sq"}};
const json kNoDictionary = {{"available", json::array()}, {"language", nullptr}, {"valid", nullptr}};
const json kAnswered = {{"available", {"bg-BG", "ca-ES-valencia", "en-US", "sq-AL"}},
                        {"language", "sq-AL"},
                        {"valid", true}};

// Missing, not executable, ending at once (and started again after the pause, to end the same way),
// coming back, and sound: the cause is told once per change, standard output carries replies only.
TEST(RankerDictionaryNotice, TheCauseIsToldOncePerChange) {
    jorvalen::testing::ScopedEnvironment dictionaries("JORVALEN_DICTIONARY_DIR",
                                                      std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary");
    const std::string unavailable = std::string("JorvalenRankerCLI: ") + jorvalen::PortableDictionary::unavailableNotice;
    const std::string beforeList = " before it listed its languages\n";
    struct Case {
        const char* name;
        void (*setUp)(const ProgramFolder&);
        std::string (*errors)(const ProgramFolder&, const std::string& unavailable, const std::string& beforeList);
        json lastReply;
        bool startedAgain;  // the helper was started more than once
    };
    const Case cases[] = {
        {"missing", [](const ProgramFolder&) {},
         [](const ProgramFolder& folder, const std::string& down, const std::string&) {
             return down + folder.helper() + " is missing\n";
         },
         kNoDictionary, false},
        {"not executable",
         [](const ProgramFolder& folder) {
             fs::copy_file(binFolder + "/jorvalen-dictionary", folder.helper());
             fs::permissions(folder.helper(), fs::perms::owner_read | fs::perms::owner_write);
         },
         [](const ProgramFolder& folder, const std::string& down, const std::string&) {
             return down + folder.helper() + " is not executable (permission denied)\n";
         },
         kNoDictionary, false},
        {"ends at once",
         [](const ProgramFolder& folder) {
             folder.helperScript("echo >> '" + folder / "starts" + "'\nexit 3\n", fs::perms::owner_all);
         },
         [](const ProgramFolder&, const std::string& down, const std::string& before) {
             return down + "jorvalen-dictionary ended with exit status 3 (the ranker's process cannot be watched)" +
                    before;
         },
         kNoDictionary, true},
        {"fails at start",
         [](const ProgramFolder& folder) {
             folder.helperScript("echo >> '" + folder / "starts" + "'\nexit 1\n", fs::perms::owner_all);
         },
         [](const ProgramFolder&, const std::string& down, const std::string& before) {
             return down + "jorvalen-dictionary ended with exit status 1 (a failure while starting)" + before;
         },
         kNoDictionary, true},
        {"closes its output and keeps running",
         [](const ProgramFolder& folder) {
             folder.link("jorvalen-dictionary-fake");
             folder.helperScript("echo >> '" + folder / "starts" + "'\n"
                                 "JORVALEN_FAKE_DICTIONARY_SCRIPT='magic JVDICT01 close' exec '" +
                                     folder / "jorvalen-dictionary-fake" + "'\n",
                                 fs::perms::owner_all);
         },
         [](const ProgramFolder&, const std::string& down, const std::string& before) {
             return down + "jorvalen-dictionary closed its output" + before;
         },
         kNoDictionary, true},
        {"comes back",
         [](const ProgramFolder& folder) {
             folder.helperScript("echo >> '" + folder / "starts" + "'\n"
                                 "if [ ! -e '" + folder / "failed" + "' ]; then : > '" + folder / "failed" +
                                     "'; exit 4; fi\n"
                                 "exec '" + binFolder + "/jorvalen-dictionary' \"$@\"\n",
                                 fs::perms::owner_all);
         },
         [](const ProgramFolder&, const std::string& down, const std::string& before) {
             return down +
                    "jorvalen-dictionary ended with exit status 4 (its watchdog: start-up or a lookup took longer "
                    "than 10 s)" +
                    before + "JorvalenRankerCLI: " + jorvalen::PortableDictionary::availableAgainNotice + "\n";
         },
         kAnswered, true},
        {"sound", [](const ProgramFolder& folder) { folder.link("jorvalen-dictionary"); },
         [](const ProgramFolder&, const std::string&, const std::string&) { return std::string(); }, kAnswered,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        c.setUp(folder);
        Ranker ranker(folder);
        ASSERT_TRUE(ranker.started());
        std::vector<json> replies;
        replies.push_back(json::parse(ranker.ask(kLookup), nullptr, false));
        // Past the pause after a failed start, the next lookup starts the helper again.
        std::this_thread::sleep_for(jorvalen::PortableDictionary::restartPause + std::chrono::milliseconds(100));
        for (int i = 0; i < 3; ++i) replies.push_back(json::parse(ranker.ask(kLookup), nullptr, false));
        const auto [rest, errors] = ranker.finish();
        EXPECT_EQ(rest, "");
        EXPECT_EQ(errors, c.errors(folder, unavailable, beforeList));
        EXPECT_EQ(replies.back(), c.lastReply);
        if (c.lastReply == kNoDictionary) {
            for (const json& reply : replies) EXPECT_EQ(reply, kNoDictionary);
        }
        const std::string starts = fileText(folder / "starts");
        EXPECT_EQ(starts.size() >= 2, c.startedAgain) << starts.size() << " starts";
    }
}

// A dictionary folder that is missing or holds no pair leaves the helper running with no language:
// that is named once, with the folder, as a missing helper is.
TEST(RankerDictionaryNotice, AFolderWithNoDictionaryIsNamedOnce) {
    ProgramFolder scratch;
    fs::create_directory(scratch / "bosh");
    fs::create_directory(scratch / "gjysm\xC3\xAB");
    fs::copy_file(std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary/sq_AL.dic", scratch / "gjysm\xC3\xAB/sq_AL.dic");
    const std::string down = std::string("JorvalenRankerCLI: ") + jorvalen::PortableDictionary::unavailableNotice +
                             "jorvalen-dictionary lists no languages: its dictionary folder ";
    struct Case {
        std::string folder;
        std::string cause;
    };
    const Case cases[] = {
        {scratch / "mungon", " (JORVALEN_DICTIONARY_DIR) is missing"},
        {scratch / "bosh", " (JORVALEN_DICTIONARY_DIR) holds no .aff and .dic pair"},
        {scratch / "gjysm\xC3\xAB", " (JORVALEN_DICTIONARY_DIR) holds no .aff and .dic pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        jorvalen::testing::ScopedEnvironment dictionaries("JORVALEN_DICTIONARY_DIR", c.folder);
        ProgramFolder folder;
        folder.link("jorvalen-dictionary");
        Ranker ranker(folder);
        ASSERT_TRUE(ranker.started());
        for (const char* word : {"mir\xC3\xAB", "\xF0\x9F\x99\x82", "mire"}) {
            json lookup = kLookup;
            lookup["word"] = word;
            EXPECT_EQ(json::parse(ranker.ask(lookup), nullptr, false), kNoDictionary);
        }
        const auto [rest, errors] = ranker.finish();
        EXPECT_EQ(rest, "");
        EXPECT_EQ(errors, down + c.folder + c.cause + "\n");
    }
}

// A helper that hangs at start holds no lookup: each is answered at once, with no dictionary, while
// the helper still hangs; once it is let go, the lookups are answered from it, and nothing is told.
TEST(RankerDictionaryNotice, AHelperThatHangsAtStartHoldsNoLookup) {
    jorvalen::testing::ScopedEnvironment dictionaries("JORVALEN_DICTIONARY_DIR",
                                                      std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary");
    jorvalen::testing::ScopedEnvironment noWait(jorvalen::PortableDictionary::awaitStartVariable, std::nullopt);
    ProgramFolder folder;
    const std::string hold = folder / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    folder.helperScript("echo >> '" + folder / "starts" + "'\nread line < '" + hold + "'\nexec '" + binFolder +
                            "/jorvalen-dictionary' \"$@\"\n",
                        fs::perms::owner_all);
    Ranker ranker(folder);
    ASSERT_TRUE(ranker.started());
    for (const char* word : {"mir\xC3\xAB", "\xF0\x9F\x99\x82", "\xD0\xBC\xD0\xB8\xD1\x80", "\xE8\xBE\x9E"}) {
        SCOPED_TRACE(word);
        json lookup = kLookup;
        lookup["word"] = word;
        EXPECT_EQ(json::parse(ranker.ask(lookup), nullptr, false), kNoDictionary);
    }
    {
        // Opening waits for the helper to open its end: it still hangs until this line.
        std::ofstream release(hold);
        release << "go\n";
    }
    // Asked until the helper is up; the test's time limit guards against a hang.
    json reply;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = json::parse(ranker.ask(kLookup), nullptr, false);
    } while (reply == kNoDictionary);
    EXPECT_EQ(reply, kAnswered);
    const auto [rest, errors] = ranker.finish();
    EXPECT_EQ(rest, "");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(fileText(folder / "starts"), "\n");
}

// The driver's user sees the ranker's line on the driver's standard error; its output is the same
// as with a dictionary.
TEST(RankerDictionaryNotice, TheDriverPassesTheLineOn) {
    ProgramFolder folder;
    folder.link("jorvalen-engine");
    folder.link("jorvalen-vocabulary");
    jorvalen::testing::HelperProcess driver(
        jorvalen::testing::driverPath,
        {"--bin", folder.path(), "--transcript", folder / "transcript.jsonl", "--summary", folder / "summary.json",
         "We can walk to the"});
    ASSERT_TRUE(driver.started());
    driver.closeInput();
    const std::string output = driver.receiveAll();
    EXPECT_EQ(driver.wait(), 0) << output << driver.errorText();
    EXPECT_EQ(driver.errorText(), std::string("JorvalenRankerCLI: ") +
                                      jorvalen::PortableDictionary::unavailableNotice + folder.helper() +
                                      " is missing\n");
    const json summary = json::parse(fileText(folder / "summary.json"), nullptr, false);
    ASSERT_TRUE(summary.is_array()) << output;
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_FALSE(summary.front().at("failed").get<bool>());
    EXPECT_FALSE(summary.front().at("ranked").empty()) << output;
}

}  // namespace
}  // namespace JORVALEN_UNITY_ID
