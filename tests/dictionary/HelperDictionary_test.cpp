// The dictionary client against a scriptable fake helper and against the real one.
#include "dictionary/HelperDictionary.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>

#include "support/DictionaryFixtures.h"
#include "support/HangGuard.h"
#include "support/ScopedEnvironment.h"

namespace jorvalen {
namespace {

using namespace std::chrono_literals;
using Error = HelperDictionary::DictionaryError;
using jorvalen::testing::fixtureFolder;
using jorvalen::testing::hangGuard;
using jorvalen::testing::lookupRequest;
using jorvalen::testing::ScopedEnvironment;

const std::string fakePath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary-fake";
const std::string realPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary";

Text u(const char* utf8) {
    return text::fromUtf8(utf8);
}
Text u(const std::string& utf8) {
    return text::fromUtf8(utf8);
}

std::vector<std::string> utf8Tags(const std::vector<Text>& tags) {
    std::vector<std::string> out;
    for (const Text& tag : tags) out.push_back(text::toUtf8(tag));
    return out;
}

// True when no child of this process is left unreaped (nor running).
bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Runs the fake helper with a script; every request byte it reads lands in a log file.
class FakeHelper {
  public:
    explicit FakeHelper(const std::string& script)
        : log_((std::filesystem::temp_directory_path() /
                ("jorvalen-fake-" + std::to_string(::getpid()) + ".log"))
                   .string()),
          script_("JORVALEN_FAKE_DICTIONARY_SCRIPT", script),
          logVariable_("JORVALEN_FAKE_DICTIONARY_LOG", log_) {
        std::filesystem::remove(log_);
    }
    ~FakeHelper() { std::filesystem::remove(log_); }

    // The fake's start-up is waited for however long it takes; `deadline` bounds every read once
    // it is ready.
    std::variant<std::unique_ptr<HelperDictionary>, Error> start(
        std::chrono::milliseconds deadline = HelperDictionary::noDeadline) {
        try {
            return HelperDictionary::start(fakePath, deadline, HelperDictionary::noDeadline);
        } catch (const HelperDictionary::StartError& error) {
            return error.kind;
        }
    }
    std::unique_ptr<HelperDictionary> started(std::chrono::milliseconds deadline = HelperDictionary::noDeadline) {
        auto result = start(deadline);
        if (auto* dictionary = std::get_if<std::unique_ptr<HelperDictionary>>(&result))
            return std::move(*dictionary);
        ADD_FAILURE() << "the fake helper did not start";
        return nullptr;
    }
    // Every request byte the fake has read so far.
    std::string requests() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string log_;
    ScopedEnvironment script_;
    ScopedEnvironment logVariable_;
};

const std::string enHeader = "magic JVDICT01 count 1 tag en-US ";

// The deadline for a fake that stalls for good; no whole number of seconds, so its cause reads
// "within N ms".
constexpr std::chrono::milliseconds stallDeadline = hangGuard(std::chrono::milliseconds(700));
const std::string fakeName = "jorvalen-dictionary-fake";

// A stall must hit the deadline soon. The deadline starts once the fake has written its first
// byte, so a slow start of the fake (sanitizers, a loaded machine) is never taken for a stall; a
// fake that answers or ends is waited for however long it takes.
std::chrono::milliseconds deadlineFor(const std::string& script) {
    return script.find("stall") != std::string::npos ? stallDeadline : HelperDictionary::noDeadline;
}

// ---- Start-up and header ----

TEST(HelperDictionaryStart, HeadersAcceptedAndRefused) {
    struct Case {
        const char* name;
        std::string script;
        std::variant<std::size_t, Error> expected;  // tag count, or the error
    };
    const Case cases[] = {
        {"two tags", "magic JVDICT01 count 2 tag en-US tag sq-AL", std::size_t{2}},
        {"no tags", "magic JVDICT01 count 0", std::size_t{0}},
        {"128 tags", "magic JVDICT01 count 128 tags 128", std::size_t{128}},
        {"a tag of 1024 bytes", "magic JVDICT01 count 1 longtag 1024", std::size_t{1}},
        {"an empty tag", "magic JVDICT01 count 1 longtag 0", std::size_t{1}},
        {"bad magic", "magic JVDICT02 count 0", Error::protocolMismatch},
        {"129 tags", "magic JVDICT01 count 129 tags 129", Error::protocolMismatch},
        {"a tag of 1025 bytes", "magic JVDICT01 count 1 longtag 1025", Error::protocolMismatch},
        {"a tag that is not UTF-8", "magic JVDICT01 count 1 badtag", Error::protocolMismatch},
        {"exit inside the magic", "magic JVDICT0 exit 0", Error::closed},
        {"exit before the second tag", "magic JVDICT01 count 2 tag en-US exit 1", Error::closed},
        {"exit at once", "exit 3", Error::closed},
        {"a stall", "magic JVDICT01 stall", Error::closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper fake(c.script);
        auto result = fake.start(deadlineFor(c.script));
        if (auto* count = std::get_if<std::size_t>(&c.expected)) {
            auto* dictionary = std::get_if<std::unique_ptr<HelperDictionary>>(&result);
            ASSERT_TRUE(dictionary);
            EXPECT_EQ((*dictionary)->languages().size(), *count);
        } else {
            ASSERT_TRUE(std::holds_alternative<Error>(result));
            EXPECT_EQ(std::get<Error>(result), std::get<Error>(c.expected));
            EXPECT_TRUE(noChildLeft());  // the refused helper was terminated and reaped
        }
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(HelperDictionaryStart, TagsKeepTheHelpersOrderAndSpelling) {
    FakeHelper fake("magic JVDICT01 count 3 tag sq-AL tag en_US tag sq-AL");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(utf8Tags(dictionary->languages()), (std::vector<std::string>{"sq-AL", "en_US", "sq-AL"}));
}

TEST(HelperDictionaryStart, AMissingProgramFailsToStart) {
    try {
        HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/no-such-helper");
        FAIL() << "started";
    } catch (const HelperDictionary::StartError& error) {
        EXPECT_EQ(error.kind, Error::startFailed);
    }
    EXPECT_THROW(HelperDictionary::start("jorvalen-dictionary"),
                 HelperDictionary::StartError);  // relative path
}

// ---- Requests ----

TEST(HelperDictionaryRequests, ExactBytesAndWhatIsNeverSent) {
    FakeHelper fake(enHeader + "replies 1");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);
    EXPECT_EQ(fake.requests(), std::string("\x01\x05\x00\x00\x00"
                                           "en-US\x05\x00\x00\x00"
                                           "hello",
                                           19));

    const std::string longest = std::string(1022, 'a') + "\xC3\xAB";  // 1024 bytes, 1023 UTF-16 units
    EXPECT_EQ(dictionary->contains(u(longest), u"en-US"), true);
    EXPECT_EQ(fake.requests().substr(19), lookupRequest("en-US", longest));

    // A word the helper would end on, or one over the limit, gets no answer and no request.
    const std::string before = fake.requests();
    const Text unsendable[] = {Text(), Text(u"a\0b", 3), u(std::string(1023, 'a') + "\xC3\xAB"),
                               u(std::string(1025, 'a'))};
    for (const Text& word : unsendable) EXPECT_EQ(dictionary->contains(word, u"en-US"), std::nullopt);
    EXPECT_EQ(dictionary->contains(u"hello", Text()), std::nullopt);
    EXPECT_EQ(fake.requests(), before);
    // The helper is still there.
    EXPECT_EQ(dictionary->contains(u"world", u"en-US"), true);
    EXPECT_EQ(utf8Tags(dictionary->languages()), std::vector<std::string>{"en-US"});
}

TEST(HelperDictionaryRequests, RepliesZeroAndOneAreCachedTwoIsAskedAgain) {
    FakeHelper fake(enHeader + "reply 0 reply 1 reply 2 reply 2 reply 1");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->contains(u"helo", u"en-US"), false);
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);
    EXPECT_EQ(dictionary->contains(u"helo", u"en-US"), false);  // cached
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);  // cached
    EXPECT_EQ(dictionary->contains(u"hallo", u"de-DE"), std::nullopt);
    EXPECT_EQ(dictionary->contains(u"hallo", u"de-DE"), std::nullopt);  // not cached: asked again
    EXPECT_EQ(dictionary->contains(u"hello", u"sq-AL"), true);  // same word, other language: new entry
    EXPECT_EQ(fake.requests(), lookupRequest("en-US", "helo") + lookupRequest("en-US", "hello") +
                                   lookupRequest("de-DE", "hallo") + lookupRequest("de-DE", "hallo") +
                                   lookupRequest("sq-AL", "hello"));
    EXPECT_EQ(dictionary->cachedAnswers(), 3u);
}

TEST(HelperDictionaryRequests, TheCacheIsEmptiedWholeAfter1024Answers) {
    FakeHelper fake(enHeader + "replies 1");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(dictionary->contains(u("w" + std::to_string(i)), u"en-US"), true);
    EXPECT_EQ(dictionary->cachedAnswers(), 1024u);
    const std::size_t sent = fake.requests().size();
    EXPECT_EQ(dictionary->contains(u"w7", u"en-US"), true);
    EXPECT_EQ(fake.requests().size(), sent);  // still cached
    EXPECT_EQ(dictionary->contains(u"w1024", u"en-US"), true);
    EXPECT_EQ(dictionary->cachedAnswers(), 1u);
    EXPECT_EQ(dictionary->contains(u"w7", u"en-US"), true);
    EXPECT_EQ(fake.requests().substr(sent), lookupRequest("en-US", "w1024") + lookupRequest("en-US", "w7"));
}

// ---- A helper that breaks ----

TEST(HelperDictionaryFailures, ABrokenExchangeEndsTheHelperForGood) {
    // A whole number of seconds, so its cause reads "within N s".
    const std::chrono::milliseconds lookupStall = hangGuard(std::chrono::seconds(1));
    const std::string watchdog = " (its watchdog: start-up or a lookup took longer than 10 s)";
    struct Case {
        const char* name;
        std::string script;
        std::string cause;  // what trouble() names afterwards
        std::chrono::milliseconds deadline = HelperDictionary::noDeadline;
    };
    const Case cases[] = {
        {"reply 3", enHeader + "reply 3 replies 1", fakeName + " broke the protocol: reply byte 3, not 0, 1 or 2"},
        {"reply 255", enHeader + "reply 255 replies 1",
         fakeName + " broke the protocol: reply byte 255, not 0, 1 or 2"},
        {"early exit", enHeader + "exit 0", fakeName + " ended with exit status 0"},
        {"a failure", enHeader + "exit 1", fakeName + " ended with exit status 1 (a failure while serving)"},
        {"its watchdog", enHeader + "exit 4", fakeName + " ended with exit status 4" + watchdog},
        {"a signal", enHeader + "signal 6", fakeName + " was ended by signal 6"},
        {"a stall", enHeader + "stall",
         fakeName + " did not answer a lookup within " + std::to_string(lookupStall.count() / 1000) + " s",
         lookupStall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper fake(c.script);
        std::shared_ptr<HelperDictionary> dictionary = fake.started(c.deadline);
        ASSERT_TRUE(dictionary);
        EXPECT_EQ(dictionary->trouble(), "");
        const pid_t helper = dictionary->helperProcessId();
        EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), std::nullopt);
        // Terminated and reaped: no such child any more.
        EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1);
        EXPECT_EQ(dictionary->languages(), std::vector<Text>{});
        EXPECT_EQ(dictionary->contains(u"world", u"en-US"), std::nullopt);
        EXPECT_TRUE(dictionary->ended());
        EXPECT_EQ(dictionary->trouble(), c.cause);

        // No tag resolves, and that is no answer: not "misspelled" for every word.
        PortableDictionary::install(dictionary);
        EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
        EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en-US")), std::nullopt);
        PortableDictionary::install(nullptr);
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(HelperDictionaryFailures, AHelperThatEndedIsNoticedAtTheNextLookupItAsks) {
    FakeHelper fake(enHeader + "reply 1 exit 0");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);
    // Cached answers do not ask whether the helper still runs; the next question for it does.
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);
    EXPECT_EQ(dictionary->contains(u"world", u"en-US"), std::nullopt);
    EXPECT_EQ(dictionary->languages(), std::vector<Text>{});
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), std::nullopt);  // given up for good
    EXPECT_EQ(dictionary->trouble(), fakeName + " ended with exit status 0");
    EXPECT_TRUE(noChildLeft());
}

TEST(HelperDictionaryFailures, DestructionEndsAndReapsTheHelper) {
    FakeHelper fake(enHeader + "replies 1");
    auto dictionary = fake.started();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->contains(u"hello", u"en-US"), true);
    dictionary.reset();
    EXPECT_TRUE(noChildLeft());
}

// ---- The real helper ----

TEST(HelperDictionaryRealHelper, LooksUpThroughTheHelper) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    auto dictionary = HelperDictionary::start(realPath, HelperDictionary::noDeadline, HelperDictionary::noDeadline);
    EXPECT_EQ(utf8Tags(dictionary->languages()),
              (std::vector<std::string>{"bg-BG", "ca-ES-valencia", "en-US", "sq-AL"}));
    struct Case {
        const char* word;
        const char* language;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"hello", "en-US", true}, {"helo", "en-US", false},         {"mir\xC3\xAB", "sq-AL", true},
        {"mire", "sq-AL", false}, {"hello", "de-DE", std::nullopt}, {"", "en-US", std::nullopt},
        {"hello", "en-US", true},  // the empty word above did not end the helper
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " / " + c.language);
        EXPECT_EQ(dictionary->contains(u(c.word), u(c.language)), c.expected);
    }
    EXPECT_EQ(dictionary->contains(Text(u"a\0b", 3), u"en-US"), std::nullopt);
    EXPECT_EQ(dictionary->contains(u"world", u"en-US"), true);
}

TEST(HelperDictionaryRealHelper, TheSystemProviderStartsTheHelperBesideThisProgram) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    auto provider = makeSystemDictionaryProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(utf8Tags(provider->languages()),
              (std::vector<std::string>{"bg-BG", "ca-ES-valencia", "en-US", "sq-AL"}));
    PortableDictionary::install(std::move(provider));
    ScopedEnvironment locale("LC_ALL", "sq_AL.UTF-8");
    EXPECT_EQ(PortableDictionary::contains(u("mir\xC3\xAB"), std::nullopt), true);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"fr")), false);
    PortableDictionary::install(nullptr);
    EXPECT_TRUE(noChildLeft());
}

// A helper its own watchdog ends (its start or its lookup took longer, as on a busy machine) gives
// no answer, and the next request starts a new one: the dictionary is not lost for the process.
TEST(HelperDictionaryRealHelper, AHelperEndedByItsWatchdogIsStartedAgain) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    // Each lookup waits for the start it begins: the helper's environment is this test's.
    ScopedEnvironment await(PortableDictionary::awaitStartVariable, "1");
    PortableDictionary::installMaker(nullptr, std::chrono::milliseconds(0));
    {
        ScopedEnvironment limit("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", "200");
        ScopedEnvironment slow("JORVALEN_DICTIONARY_TEST_CHECK_DELAY_MS", "60000");
        EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en-US")), std::nullopt);
    }
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en-US")), true);
    EXPECT_EQ(PortableDictionary::contains(u("mir\xC3\xAB"), Text(u"sq")), true);
    EXPECT_EQ(PortableDictionary::contains(u"helo", Text(u"en-US")), false);
    PortableDictionary::installMaker(nullptr);
    PortableDictionary::install(nullptr);
    EXPECT_TRUE(noChildLeft());
}

// A helper whose language list does not come (it stalls, or ends first: its watchdog on a busy
// machine) gives a provider that answers nothing and is made again later; one that is not there or
// breaks the protocol gives none, for good.
TEST(HelperDictionaryStart, AStartThatStallsIsTriedAgainLater) {
    enum class Outcome { none, tryAgain, answers };
    struct Case {
        const char* name;
        std::string script;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a stall", "magic JVDICT01 stall", Outcome::tryAgain},
        {"an end before the list", "magic JVDICT01 count 2 tag en-US exit 4", Outcome::tryAgain},
        {"bad magic", "magic JVDICT02 count 0", Outcome::none},
        {"a sound header", enHeader, Outcome::answers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper fake(c.script);
        auto provider = makeHelperDictionaryProvider(fakePath, deadlineFor(c.script), HelperDictionary::noDeadline);
        ASSERT_NE(provider, nullptr);
        if (c.outcome == Outcome::none) {
            EXPECT_TRUE(provider->ended());
            EXPECT_FALSE(provider->startsAgain());
            continue;
        }
        const bool tryAgain = c.outcome == Outcome::tryAgain;
        EXPECT_EQ(provider->ended(), tryAgain);
        EXPECT_TRUE(provider->startsAgain());
        if (tryAgain) {
            EXPECT_EQ(provider->languages(), std::vector<Text>{});
            EXPECT_EQ(provider->contains(u"hello", u"en-US"), std::nullopt);
        }
    }
    auto missing = makeHelperDictionaryProvider(std::string(JORVALEN_BIN_DIR) + "/no-such-helper");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->ended());
    EXPECT_FALSE(missing->startsAgain());
    EXPECT_TRUE(noChildLeft());
}

// Every way a start fails names its cause in words for the person using the system; only a start
// whose language list did not come is tried again.
TEST(HelperDictionaryStart, AFailedStartNamesItsCause) {
    const std::string beforeList = " before it listed its languages";
    const std::string broke = fakeName + " broke the protocol: ";
    struct Case {
        const char* name;
        std::string script;
        std::string cause;
        bool startsAgain;
    };
    const Case cases[] = {
        {"an end at once", "exit 3",
         fakeName + " ended with exit status 3 (the ranker's process cannot be watched)" + beforeList, true},
        {"its watchdog inside the list", "magic JVDICT01 count 2 tag en-US exit 4",
         fakeName + " ended with exit status 4 (its watchdog: start-up or a lookup took longer than 10 s)" +
             beforeList,
         true},
        {"a failure inside the magic", "magic JVDICT0 exit 1",
         fakeName + " ended with exit status 1 (a failure while starting)" + beforeList, true},
        {"a bad command line", "exit 2", fakeName + " ended with exit status 2 (bad command line)" + beforeList,
         true},
        {"status 0", "exit 0", fakeName + " ended with exit status 0" + beforeList, true},
        {"a status of no meaning", "exit 77", fakeName + " ended with exit status 77" + beforeList, true},
        // 128 + n is signal n: 128 itself is still a status.
        {"status 128", "exit 128", fakeName + " ended with exit status 128" + beforeList, true},
        {"a signal", "signal 9", fakeName + " was ended by signal 9" + beforeList, true},
        {"an output closed while running", "magic JVDICT01 close", fakeName + " closed its output" + beforeList,
         true},
        {"a stall", "magic JVDICT01 stall",
         fakeName + " did not list its languages within " + std::to_string(stallDeadline.count()) + " ms", true},
        {"bad magic", "magic JVDICT02 count 0", broke + "its output does not begin with JVDICT01", false},
        {"129 tags", "magic JVDICT01 count 129 tags 129", broke + "it lists 129 languages, more than 128", false},
        {"a tag of 1025 bytes", "magic JVDICT01 count 1 longtag 1025",
         broke + "a language tag of 1025 bytes, more than 1024", false},
        {"a tag that is not UTF-8", "magic JVDICT01 count 1 badtag", broke + "a language tag that is not UTF-8",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper fake(c.script);
        auto provider = makeHelperDictionaryProvider(fakePath, deadlineFor(c.script), HelperDictionary::noDeadline);
        ASSERT_NE(provider, nullptr);
        EXPECT_TRUE(provider->ended());
        EXPECT_EQ(provider->trouble(), c.cause);
        EXPECT_EQ(provider->startsAgain(), c.startsAgain);
        EXPECT_EQ(provider->contains(u"hello", u"en-US"), std::nullopt);
        EXPECT_TRUE(noChildLeft());
    }
    FakeHelper sound(enHeader);
    auto provider = makeHelperDictionaryProvider(fakePath, HelperDictionary::noDeadline, HelperDictionary::noDeadline);
    EXPECT_FALSE(provider->ended());
    EXPECT_EQ(provider->trouble(), "");
}

// A helper that runs but lists no language (its folder is missing or holds no pair) names the
// folder, once, as a helper that is missing is named; one with languages names nothing.
TEST(HelperDictionaryRealHelper, AHelperWithNoLanguageNamesItsFolder) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("jorvalen-folders-" + std::to_string(::getpid()));
    const fs::path empty = scratch / "bosh-ë";
    const fs::path halfPair = scratch / "\xD0\xBF\xD0\xBE\xD0\xBB-\xE8\xBE\x9E\xE6\x9B\xB8";  // Cyrillic, CJK
    fs::create_directories(empty);
    fs::create_directories(halfPair);
    fs::copy_file(fixtureFolder + "/sq_AL.aff", halfPair / "sq_AL.aff");
    const std::string lists = "jorvalen-dictionary lists no languages: its dictionary folder ";
    const std::string named = " (JORVALEN_DICTIONARY_DIR)";
    struct Case {
        std::string folder;
        std::string cause;
    };
    const Case cases[] = {
        {(scratch / "mungon-ë").string(), lists + (scratch / "mungon-ë").string() + named + " is missing"},
        {empty.string(), lists + empty.string() + named + " holds no .aff and .dic pair"},
        {halfPair.string(), lists + halfPair.string() + named + " holds no .aff and .dic pair"},
        {fixtureFolder, ""},
    };
    ScopedEnvironment await(PortableDictionary::awaitStartVariable, "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", c.folder);
        std::vector<std::string> told;
        PortableDictionary::setNoticeSink([&told](const std::string& line) { told.push_back(line); });
        PortableDictionary::installMaker(
            [] { return makeHelperDictionaryProvider(realPath, HelperDictionary::noDeadline, HelperDictionary::noDeadline); });
        for (const char* word : {"mir\xC3\xAB", "\xF0\x9F\x99\x82", "hello"})
            PortableDictionary::contains(u(word), Text(u"sq"));
        const std::vector<std::string> expected =
            c.cause.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{PortableDictionary::unavailableNotice + c.cause};
        EXPECT_EQ(told, expected);
        PortableDictionary::setNoticeSink(nullptr);
        PortableDictionary::installMaker(nullptr);
        PortableDictionary::install(nullptr);
    }
    fs::remove_all(scratch);
    EXPECT_TRUE(noChildLeft());
}

// A start under way holds no lookup: each gets no answer at once while the helper has not listed
// its languages, whether it hangs or closes its output and keeps running; once it is up, it answers.
TEST(HelperDictionaryStart, AStartUnderWayHoldsNoLookup) {
    namespace fs = std::filesystem;
    ScopedEnvironment noWait(PortableDictionary::awaitStartVariable, std::nullopt);
    const fs::path hold = fs::temp_directory_path() / ("jorvalen-hold-" + std::to_string(::getpid()));
    fs::remove(hold);
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    FakeHelper fake("await " + hold.string() + " " + enHeader + "replies 1");
    // Shared with the start's own thread, which may outlive a failed test.
    auto finished = std::make_shared<std::atomic<int>>(0);
    PortableDictionary::installMaker(
        [finished] {
            auto provider = makeHelperDictionaryProvider(fakePath, HelperDictionary::noDeadline,
                                                         HelperDictionary::noDeadline);
            ++*finished;
            return provider;
        },
        std::chrono::milliseconds(0));
    // On a thread of their own, so lookups that waited for the start fail the test, not hang it.
    auto lookups = std::async(std::launch::async, [] {
        std::vector<std::optional<bool>> answers;
        for (const char* word : {"hello", "mir\xC3\xAB", "\xF0\x9F\x99\x82", "\xD0\xBC\xD0\xB8\xD1\x80"}) {
            answers.push_back(PortableDictionary::contains(u(word), Text(u"en")));
            if (PortableDictionary::availableLanguages()) answers.push_back(true);
        }
        return answers;
    });
    const bool answered = lookups.wait_for(hangGuard(std::chrono::seconds(60))) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the lookups waited for the helper's start";
    // The helper still hangs: the lookups above did not wait for it.
    EXPECT_EQ(finished->load(), 0);
    {
        const int pipe = ::open(hold.c_str(), O_WRONLY);  // waits for the fake to open it
        ASSERT_GE(pipe, 0);
        EXPECT_EQ(::write(pipe, "x", 1), 1);
        ::close(pipe);
    }
    EXPECT_EQ(lookups.get(), std::vector<std::optional<bool>>(4, std::nullopt));
    // Asked until the helper is up (not by waiting for the start through the environment: the
    // start's own thread reads it); the test's time limit guards against a hang.
    std::optional<bool> answer;
    while (!(answer = PortableDictionary::contains(u"hello", Text(u"en"))))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answer, true);
    EXPECT_EQ(finished->load(), 1);
    EXPECT_EQ(fake.requests(), lookupRequest("en-US", "hello"));
    PortableDictionary::installMaker(nullptr);
    PortableDictionary::install(nullptr);
    fs::remove(hold);
    EXPECT_TRUE(noChildLeft());
}

// A helper that closes its output and keeps running is named once, from the start's own thread,
// and started again later.
TEST(HelperDictionaryStart, AHelperThatClosesItsOutputIsNamedOnce) {
    ScopedEnvironment await(PortableDictionary::awaitStartVariable, "1");
    FakeHelper fake("magic JVDICT01 close");
    std::vector<std::string> told;
    PortableDictionary::setNoticeSink([&told](const std::string& line) { told.push_back(line); });
    int made = 0;
    PortableDictionary::installMaker(
        [&made] {
            ++made;
            return makeHelperDictionaryProvider(fakePath, HelperDictionary::noDeadline, HelperDictionary::noDeadline);
        },
        std::chrono::milliseconds(0));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(PortableDictionary::contains(u"mir\xC3\xAB", Text(u"sq")), std::nullopt);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(told, (std::vector<std::string>{std::string(PortableDictionary::unavailableNotice) + fakeName +
                                              " closed its output before it listed its languages"}));
    PortableDictionary::setNoticeSink(nullptr);
    PortableDictionary::installMaker(nullptr);
    PortableDictionary::install(nullptr);
    EXPECT_TRUE(noChildLeft());
}

// A program that is not there or cannot be run is named with its path, and never started again.
TEST(HelperDictionaryStart, AProgramThatCannotRunIsNamedWithItsPath) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("jorvalen-helper-mirë-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "a folder");
    const std::string notExecutable = (folder / "jorvalen-dictionary").string();
    std::filesystem::copy_file(fakePath, notExecutable);
    std::filesystem::permissions(notExecutable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        std::string path;
        std::string cause;
    };
    const Case cases[] = {
        {(folder / "missing").string(), (folder / "missing").string() + " is missing"},
        {notExecutable, notExecutable + " is not executable (permission denied)"},
        {(folder / "a folder").string(), (folder / "a folder").string() + " is not executable (permission denied)"},
        {(folder / "jorvalen-dictionary" / "below").string(),
         (folder / "jorvalen-dictionary" / "below").string() + " cannot be started: not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto provider = makeHelperDictionaryProvider(c.path);
        ASSERT_NE(provider, nullptr);
        EXPECT_TRUE(provider->ended());
        EXPECT_FALSE(provider->startsAgain());
        EXPECT_EQ(provider->trouble(), c.cause);
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace jorvalen
