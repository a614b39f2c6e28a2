// jorvalen-dictionary driven over real pipes, as the ranker drives it.
#include <gtest/gtest.h>

#include "support/TextPrinting.h"
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictionary/DictionaryProtocol.h"
#include "platform/Process.h"
#include "support/DictionaryFixtures.h"
#include "support/HangGuard.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

namespace jorvalen {
namespace {

using namespace std::chrono_literals;
using jorvalen::testing::fixtureFolder;
using jorvalen::testing::deadlineAfter;
using jorvalen::testing::hangGuard;
using jorvalen::testing::lookupRequest;
using jorvalen::testing::ScopedEnvironment;
using jorvalen::testing::ScratchFolder;
using jorvalen::testing::untilAnswerOrEnd;
using jorvalen::testing::wireNumber;
using platform::ChildProcess;
using platform::ReadStatus;

// JORVALEN_BIN_DIR comes from the build; the helper binary must already be built there.
const std::string helperPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary";

// The helper is handed a process to watch. Passing the test runner's own id keeps the helper alive
// for as long as the test runs.
std::string ownProcessId() {
    return std::to_string(::getpid());
}

// One helper process with its pipes.
class Helper {
  public:
    // If the start fails, the failure is recorded and the test goes on.
    explicit Helper(std::vector<std::string> arguments = {ownProcessId()})
        : process_(ChildProcess::start(helperPath, arguments)) {
        if (!process_) ADD_FAILURE() << "cannot start " << helperPath;
    }

    // The tags of the header, or none when the output ends before a whole header.
    std::optional<std::vector<std::string>> header() {
        // The header layout is an 8-byte magic, a 4-byte tag count, then for each tag a 4-byte
        // length and its bytes. Any short read yields nullopt rather than a partial list.
        std::string magic(8, '\0');
        if (!read(magic.data(), magic.size())) return std::nullopt;
        // EXPECT rather than ASSERT, so a wrong magic is reported while the rest of the header is
        // still read.
        EXPECT_EQ(magic, "JVDICT01");
        uint32_t count = 0;
        if (!readNumber(count)) return std::nullopt;
        std::vector<std::string> tags;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t length = 0;
            if (!readNumber(length)) return std::nullopt;
            std::string tag(length, '\0');
            if (!read(tag.data(), length)) return std::nullopt;
            tags.push_back(tag);
        }
        return tags;
    }

    bool send(const std::string& bytes) { return process_->writeAll(bytes.data(), bytes.size()); }

    // The reply byte, or none when the output ends first.
    std::optional<int> reply(std::chrono::milliseconds wait = untilAnswerOrEnd) {
        unsigned char byte = 0;
        if (!read(&byte, 1, wait)) return std::nullopt;
        return byte;
    }

    // As the malformed cases spell it out, lookupRequest builds command byte 1, then the 4-byte
    // language length and the language, then the 4-byte word length and the word.
    std::optional<int> lookup(const std::string& language, const std::string& word) {
        if (!send(lookupRequest(language, word))) return std::nullopt;
        return reply();
    }

    // True when the output ends with no further byte.
    bool outputEnds(std::chrono::milliseconds wait = untilAnswerOrEnd) {
        // A timeout returns false without an extra failure, while a byte that arrives is itself a
        // failure: the helper should have stayed silent.
        unsigned char byte = 0;
        auto status = process_->readExactly(&byte, 1, deadlineAfter(wait));
        EXPECT_NE(status, ReadStatus::complete) << "unexpected byte " << int(byte);
        return status == ReadStatus::closed;
    }

    // Closing stdin is how the tests signal an orderly end of requests.
    void closeInput() { process_->closeInput(); }
    // Blocks until the helper exits, then returns its exit code.
    int exitCode() { return process_->wait(); }

  private:
    // True only when every byte arrives before the deadline; a closed pipe or a timeout both give
    // false.
    bool read(void* data, std::size_t size, std::chrono::milliseconds wait = untilAnswerOrEnd) {
        return process_->readExactly(data, size, deadlineAfter(wait)) ==
               ReadStatus::complete;
    }
    bool readNumber(uint32_t& value) {
        unsigned char bytes[4];
        if (!read(bytes, 4)) return false;
        value = DictionaryProtocol::numberFrom(bytes);
        return true;
    }

    std::unique_ptr<ChildProcess> process_;
};

// ---- Command line ----

TEST(DictionaryHelperCommandLine, BadArgumentsAndUnwatchableParentsEndBeforeAnyOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    };
    // Exit code 2 is for arguments that are not one positive number. Exit code 3 is for numbers
    // that parse but name no process to watch: "-1" wraps to 4294967295, and values past 32 bits
    // saturate, so those end with 3 too.
    const Case cases[] = {
        {"no argument", {}, 2},
        {"two arguments", {ownProcessId(), ownProcessId()}, 2},
        {"empty argument", {""}, 2},
        {"zero", {"0"}, 2},
        {"minus zero", {"-0"}, 2},
        {"digits then a letter", {"12a"}, 2},
        {"a sign alone", {"+"}, 2},
        {"no running process", {"2147483647"}, 3},
        {"minus one wraps to 4294967295", {"-1"}, 3},
        {"beyond 32 bits saturates", {"99999999999"}, 3},
        {"2^32", {"4294967296"}, 3},
        {"above INT_MAX", {"2147483648"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Helper helper(c.arguments);
        EXPECT_TRUE(helper.outputEnds());
        EXPECT_EQ(helper.exitCode(), c.exitCode);
    }
}

TEST(DictionaryHelperCommandLine, AcceptsLeadingWhiteSpaceAndPlusSign) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    // Leading blanks, a tab and a plus sign before the id are accepted.
    Helper helper({" \t+" + ownProcessId()});
    EXPECT_EQ(helper.header(), (std::vector<std::string>{"bg-BG", "ca-ES-valencia", "en-US", "sq-AL"}));
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

// ---- Header ----

TEST(DictionaryHelperHeader, ListsCompletePairsOfTheFolderOnly) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    Helper helper;
    // de_DE.aff has no .dic beside it; the README is no dictionary.
    EXPECT_EQ(helper.header(), (std::vector<std::string>{"bg-BG", "ca-ES-valencia", "en-US", "sq-AL"}));
}

// 12 bytes are the 8-byte magic and a zero count; even with no tags, a lookup still gets the
// unknown-language reply.
TEST(DictionaryHelperHeader, AnEmptyFolderGivesTwelveBytes) {
    ScratchFolder empty;
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", empty.path().string());
    Helper helper;
    EXPECT_EQ(helper.header(), std::vector<std::string>{});
    EXPECT_EQ(helper.lookup("en-US", "hello"), 2);
}

TEST(DictionaryHelperHeader, StopsAt128TagsYetAnswersForTheOthers) {
    ScratchFolder many;
    // 130 stem pairs are written; the header lists only the first 128, sorted, with "_" in a file
    // name turned into "-" in the tag. A lookup of x129-XX still answers 1.
    for (int i = 0; i < 130; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "x%03d_XX", i);
        many.write(std::string(stem) + ".aff", "SET UTF-8\n");
        many.write(std::string(stem) + ".dic", "1\nword\n");
    }
    // Names with other characters never become tags.
    many.write("a b.aff", "SET UTF-8\n");
    // A stem with a space is neither listed in the header nor usable by lookup, which answers 2.
    many.write("a b.dic", "1\nword\n");
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", many.path().string());
    Helper helper;
    auto tags = helper.header();
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 128u);
    EXPECT_EQ(tags->front(), "x000-XX");
    EXPECT_EQ(tags->back(), "x127-XX");
    EXPECT_EQ(helper.lookup("x129-XX", "word"), 1);
    EXPECT_EQ(helper.lookup("a b", "word"), 2);
}

// ---- Lookups ----

struct LookupCase {
    const char* language;
    const char* word;
    int reply;
};

// Each lookup goes over the same helper, so the cases also check that it keeps serving after every
// reply.
void expectReplies(Helper& helper, const std::vector<LookupCase>& cases) {
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.word);
        EXPECT_EQ(helper.lookup(c.language, c.word), c.reply);
    }
}

TEST(DictionaryHelperLookup, FixtureDictionaries) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    Helper helper;
    ASSERT_TRUE(helper.header());
    // Multi-word text and punctuation are checked as a whole: one bad word gives 0, and "..."
    // alone passes. Path-like tags and the wrong letter case give 2. A 1024-byte word is still
    // answered, whereas the malformed cases reject 1025.
    expectReplies(helper, {
                              {"en-US", "hello", 1},
                              {"en-US", "Hello", 1},
                              {"en-US", "helo", 0},
                              {"en-US", "hello world", 1},
                              {"en-US", "hello, world!", 1},
                              {"en-US", "hello wrold", 0},
                              {"en-US", "...", 1},
                              {"en_US", "hello", 1},
                              {"en-us", "hello", 2},  // tags match exactly, letter case included
                              {"sq-AL", "mir\xC3\xAB", 1},
                              {"sq-AL", "sht\xC3\xABpi fjal\xC3\xAB", 1},
                              {"sq-AL", "mire", 0},
                              {"sq-AL", "mir\xC5\x9D", 0},       // no ISO-8859-1 form: misspelled
                              {"ca-ES-valencia", "bon dia", 1},  // the file name keeps its own "-"
                              {"ca-ES-valencia", "bona", 0},
                              {"bg-BG", "\xD0\xB4\xD0\xB0", 1},  // read as Windows-1251
                              {"bg-BG", "\xD0\xB4\xD0\xB5", 0},
                              {"de-DE", "hallo", 2},  // .aff without .dic
                              {"xx-XX", "hello", 2},
                              {"../dictionary/en_US", "hello", 2},
                              {"en-US/../en_US", "hello", 2},
                              {"en-US", std::string(1024, 'a').c_str(), 0},
                          });
    // Command byte 0 asks the helper to stop, and it exits 0 without a reply.
    helper.send(std::string(1, '\0'));
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

TEST(DictionaryHelperLookup, DebianDictionaries) {
    if (!std::filesystem::exists("/usr/share/hunspell/en_US.dic") ||
        !std::filesystem::exists("/usr/share/hunspell/sq_AL.dic")) {
        GTEST_SKIP() << "hunspell-en-us and myspell-sq are not installed";
    }
    // With the folder variable unset, the helper falls back to its default folder, which this test
    // expects to hold the hunspell files checked above.
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", std::nullopt);
    // Loading sq_AL alone can take seconds on a loaded machine: the watchdog is not under test.
    ScopedEnvironment limit("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", std::to_string(hangGuard(120s).count()));
    Helper helper;
    auto tags = helper.header();
    ASSERT_TRUE(tags);
    EXPECT_NE(std::find(tags->begin(), tags->end(), "en-US"), tags->end());
    EXPECT_NE(std::find(tags->begin(), tags->end(), "sq-AL"), tags->end());
    expectReplies(helper, {
                              {"en-US", "hello", 1},
                              {"en-US", "recieve", 0},
                              {"en-US", "The quick brown fox.", 1},
                              {"en-US", "don't", 1},
                              {"sq-AL", "Shqip\xC3\xABri", 1},
                              {"sq-AL", "p\xC3\xABrsh\xC3\xABndetje", 1},
                              {"sq-AL", "xqzt", 0},
                              {"zz-ZZ", "hello", 2},
                          });
}

// ---- Malformed input ----

TEST(DictionaryHelperInput, MalformedRequestsEndWithoutReply) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    struct Case {
        const char* name;
        std::string bytes;
        int exitCode;
    };
    // A well-formed language field, so that each case breaks only the part its name describes.
    const std::string en = wireNumber(5) + "en-US";
    // Only command 0 ends with exit 0; every other malformed request ends the helper with exit 1
    // and no reply byte.
    const Case cases[] = {
        {"command 0", std::string(1, '\0'), 0},
        {"command 2", "\x02", 1},
        {"command 255", "\xFF", 1},
        {"language of length 0", "\x01" + wireNumber(0) + wireNumber(5) + "hello", 1},
        {"word of length 0", "\x01" + en + wireNumber(0), 1},
        {"word of 1025 bytes", "\x01" + en + wireNumber(1025) + std::string(1025, 'a'), 1},
        {"length of 2^32-1", "\x01" + en + wireNumber(0xFFFFFFFF), 1},
        {"truncated length", "\x01" + en + std::string("\x05\x00", 2), 1},
        {"truncated word", "\x01" + en + wireNumber(5) + "hel", 1},
        {"truncated after command", "\x01", 1},
        {"lone continuation byte", "\x01" + en + wireNumber(3) + "a\x80z", 1},
        {"overlong slash", "\x01" + en + wireNumber(2) + "\xC0\xAF", 1},
        {"encoded surrogate", "\x01" + en + wireNumber(3) + "\xED\xA0\x80", 1},
        {"U+0000 in the word", "\x01" + en + wireNumber(3) + std::string("a\0b", 3), 1},
        {"U+0000 in the language", "\x01" + wireNumber(2) + std::string("e\0", 2) + wireNumber(1) + "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Helper helper;
        ASSERT_TRUE(helper.header());
        helper.send(c.bytes);
        // Closing stdin after the bytes makes a truncated request hit end of input rather than
        // wait for more bytes.
        helper.closeInput();
        EXPECT_TRUE(helper.outputEnds());
        EXPECT_EQ(helper.exitCode(), c.exitCode);
    }
}

TEST(DictionaryHelperInput, EndOfInputAfterTheHeaderIsAnOrderlyEnd) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    Helper helper;
    ASSERT_TRUE(helper.header());
    // Closing stdin right after the header ends the helper with exit 0 and no further output.
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

// ---- Parent watch and watchdog ----

// A stand-in for the ranker that lives until the test ends it, once the helper is ready.
class StandInParent {
  public:
    // /bin/cat lives until its stdin closes, so end() decides exactly when the watched parent
    // dies: closeInput stops it and wait reaps it.
    StandInParent() : process_(ChildProcess::start("/bin/cat", {})) {}
    explicit operator bool() const { return process_ != nullptr; }
    std::string id() const { return std::to_string(process_->id()); }
    void end() {
        process_->closeInput();
        process_->wait();
    }

  private:
    std::unique_ptr<ChildProcess> process_;
};

TEST(DictionaryHelperWatch, EndsWhenTheParentEndsWhileIdle) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    StandInParent parent;
    ASSERT_TRUE(parent);
    Helper helper({parent.id()});
    ASSERT_TRUE(helper.header());
    // The parent is ended only after the header, so the helper is already idle in its request loop
    // when it happens.
    parent.end();
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

TEST(DictionaryHelperWatch, EndsWhenTheParentEndsDuringALookup) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    // The check is held back, and the watchdog pushed out, far beyond the wait below, so only
    // the parent's end can end the helper within it.
    ScopedEnvironment slow("JORVALEN_DICTIONARY_TEST_CHECK_DELAY_MS", "3600000");
    ScopedEnvironment limit("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", "3600000");
    StandInParent parent;
    ASSERT_TRUE(parent);
    Helper helper({parent.id()});
    ASSERT_TRUE(helper.header());
    ASSERT_TRUE(helper.send(lookupRequest("en-US", "hello")));
    // The lookup is still held by the check delay when the parent ends; the helper must stop
    // without replying and exit 0.
    parent.end();
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

// The watchdog shortened to this for the tests below (checked every 250 ms): long enough for a
// real lookup on a loaded machine, short enough to wait past.
constexpr auto shortWatchdog = hangGuard(2000ms);

TEST(DictionaryHelperWatchdogSlow, EndsALookupBusyForLongerThanTheLimit) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    ScopedEnvironment limit("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", std::to_string(shortWatchdog.count()));
    // The check is delayed 60 s, well past the 2 s watchdog, so the watchdog ends the lookup: no
    // reply, exit 4, and not before the limit has passed.
    ScopedEnvironment slow("JORVALEN_DICTIONARY_TEST_CHECK_DELAY_MS", "60000");
    Helper helper;
    ASSERT_TRUE(helper.header());
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(helper.send(lookupRequest("en-US", "hello")));
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, shortWatchdog);
    EXPECT_EQ(helper.exitCode(), 4);
}

TEST(DictionaryHelperWatchdogSlow, ReturnsToIdleAfterEveryReply) {
    ScopedEnvironment folder("JORVALEN_DICTIONARY_DIR", fixtureFolder);
    ScopedEnvironment limit("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", std::to_string(shortWatchdog.count()));
    Helper helper;
    ASSERT_TRUE(helper.header());
    // Idle after the header, and after a reply: waiting well past the limit ends nothing.
    for (const char* word : {"hello", "helo"}) {
        // Sleeping twice the limit while idle must not trip the watchdog, which is expected to
        // count only while a lookup is in progress.
        std::this_thread::sleep_for(2 * shortWatchdog);
        EXPECT_EQ(helper.lookup("en-US", word), std::string_view(word) == "hello" ? 1 : 0) << word;
    }
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnds());
    EXPECT_EQ(helper.exitCode(), 0);
}

}  // namespace
}  // namespace jorvalen
