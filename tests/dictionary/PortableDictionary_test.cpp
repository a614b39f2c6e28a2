// The process-wide dictionary seam: resolution and lookups over a stand-in provider.
#include "dictionary/PortableDictionary.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/SystemLog.h"
#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"

namespace jorvalen {
namespace {

std::vector<Text> tags(std::initializer_list<const char16_t*> list) {
    std::vector<Text> out;
    for (const char16_t* tag : list) out.emplace_back(tag);
    return out;
}

TEST(PortableDictionaryResolve, ExactThenPrimarySubtag) {
    struct Case {
        std::optional<Text> requested;
        std::vector<Text> available;
        std::optional<Text> expected;
    };
    const Case cases[] = {
        {Text(u"en_US"), tags({u"en-US"}), Text(u"en-US")},
        {Text(u"EN"), tags({u"en-GB", u"en-US"}), Text(u"en-GB")},
        {Text(u"en-US"), tags({u"en-GB", u"en-US"}), Text(u"en-US")},
        {Text(u"sq"), tags({u"en-US"}), std::nullopt},
        {std::nullopt, tags({u"en-US"}), std::nullopt},
        {Text(u"_de"), tags({u"de-DE"}), Text(u"de-DE")},
        {Text(u"sq_al"), tags({u"en-US", u"sq_AL"}), Text(u"sq_AL")},
        {Text(u"-"), tags({u"", u"en-US"}), Text(u"")},
        {Text(u""), tags({u"en-US", u"_"}), Text(u"_")},
        {Text(u"en"), tags({}), std::nullopt},
        // U+0130 lowercases to two units: the exact match still beats the earlier primary one.
        {Text(u"\u0130_x"), tags({u"\u0130-Y", u"\u0130-X"}), Text(u"\u0130-X")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested ? text::toUtf8(*c.requested) : std::string("(none)"));
        EXPECT_EQ(PortableDictionary::resolve(c.requested, c.available), c.expected);
    }
}

TEST(PortableDictionaryLookup, ResolvesTheLanguageOrTheCurrentLocale) {
    testing::ScopedFakeDictionary fake({{u"en-US", {u"hello"}}, {u"sq-AL", {u"mirë"}}});
    testing::ScopedEnvironment locale("LC_ALL", "sq_AL.UTF-8");
    EXPECT_EQ(PortableDictionary::availableLanguages(), tags({u"en-US", u"sq-AL"}));
    EXPECT_EQ(PortableDictionary::contains(u"mirë", std::nullopt), true);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en_gb")), true);
    EXPECT_EQ(PortableDictionary::contains(u"helo", Text(u"en")), false);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"fr")), false);  // no tag: a definite no
    using Lookup = std::pair<Text, Text>;
    EXPECT_EQ(fake.provider().lookups,
              (std::vector<Lookup>{{u"mirë", u"sq-AL"}, {u"hello", u"en-US"}, {u"helo", u"en-US"}}));
}

TEST(PortableDictionaryLookup, NoProviderGivesNoAnswer) {
    testing::ScopedNoDictionary none;
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en-US")), std::nullopt);
}

// A provider whose helper ends at its first lookup (its watchdog on a busy machine) when `ends`.
class EndingProvider : public testing::FakeDictionaryProvider {
  public:
    explicit EndingProvider(bool ends) : ends_(ends) {
        tags = {u"en-US"};
        words[u"en-US"] = {u"hello"};
    }
    std::vector<Text> languages() override { return ended_ ? std::vector<Text>() : tags; }
    std::optional<bool> contains(const Text& word, const Text& language) override {
        if (ends_) ended_ = true;
        return ended_ ? std::nullopt : FakeDictionaryProvider::contains(word, language);
    }
    bool ended() override { return ended_; }

  private:
    bool ends_;
    bool ended_ = false;
};

// Puts the system's maker back and leaves no provider.
struct MakerReset {
    ~MakerReset() {
        PortableDictionary::installMaker(nullptr);
        PortableDictionary::install(nullptr);
    }
};

// Starts held until the test runs them: what lookups see while a start is under way.
struct QueuedStarts {
    std::vector<std::function<void()>> waiting;
    PortableDictionary::StartRunner runner() {
        return [this](std::function<void()> start) { waiting.push_back(std::move(start)); };
    }
    // Runs the starts queued so far; how many there were.
    std::size_t run() {
        std::vector<std::function<void()>> now = std::move(waiting);
        waiting.clear();
        for (auto& start : now) start();
        return now.size();
    }
};

// A clock the test moves by hand.
struct HandClock {
    std::chrono::steady_clock::time_point at{};
    PortableDictionary::StartClock clock() {
        return [this] { return at; };
    }
};

TEST(PortableDictionaryLookup, AHelperThatEndedGivesNoAnswerAndIsStartedAgain) {
    MakerReset reset;
    QueuedStarts starts;
    int made = 0;
    PortableDictionary::installMaker([&made] { return std::make_unique<EndingProvider>(++made == 1); },
                                     std::chrono::milliseconds(0), starts.runner());
    // Nothing is made on the lookup's path: it gets no answer while the start is under way.
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);  // it ends here
    // The ended helper lists no language: that is no answer, not "misspelled", and the next
    // request starts another.
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
    EXPECT_EQ(PortableDictionary::contains(u"helo", Text(u"en")), false);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"fr")), false);
    EXPECT_EQ(PortableDictionary::availableLanguages(), tags({u"en-US"}));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(starts.run(), 0u);
}

// One start at a time: lookups while it is under way start no other.
TEST(PortableDictionaryLookup, LookupsDuringAStartStartNoOther) {
    MakerReset reset;
    QueuedStarts starts;
    PortableDictionary::installMaker([] { return std::make_unique<EndingProvider>(false); },
                                     std::chrono::milliseconds(0), starts.runner());
    for (const char* word : {"hello", "mir\xC3\xAB", "\xF0\x9F\x99\x82"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(PortableDictionary::contains(text::fromUtf8(word), Text(u"en")), std::nullopt);
    }
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
    // A start that finishes after another maker was put in its place is dropped.
    PortableDictionary::installMaker([] { return std::make_unique<EndingProvider>(true); },
                                     std::chrono::milliseconds(0), starts.runner());
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    PortableDictionary::install(std::make_shared<EndingProvider>(false));
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
}

TEST(PortableDictionaryLookup, AnEndedProviderNeverAnswersNo) {
    MakerReset reset;
    QueuedStarts starts;
    int made = 0;
    const auto endedAtOnce = [&made] {
        ++made;
        auto provider = std::make_unique<EndingProvider>(true);
        provider->contains(u"hello", u"en-US");
        return provider;
    };
    PortableDictionary::installMaker(endedAtOnce, std::chrono::milliseconds(0), starts.runner());
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(PortableDictionary::contains(u"hello", text::fromUtf8(language)), std::nullopt);
        EXPECT_EQ(starts.run(), 1u);
        EXPECT_EQ(PortableDictionary::contains(u"hello", text::fromUtf8(language)), std::nullopt);
    }
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(made, 3);

    // Within the pause after the last start, none is made: a helper that cannot start is not
    // started again for every word.
    PortableDictionary::installMaker(endedAtOnce, std::chrono::hours(1), starts.runner());
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(starts.run(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(starts.run(), 0u);
    EXPECT_EQ(made, 4);

    // One installed to stand in stays, ended or not.
    auto installed = std::make_shared<EndingProvider>(true);
    PortableDictionary::install(installed);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(starts.run(), 0u);
    EXPECT_EQ(made, 4);
    EXPECT_EQ(installed->lookups.size(), 0u);
}

TEST(PortableDictionaryRestart, ThePauseDoublesWithEachFailedStartInARow) {
    using std::chrono::milliseconds;
    struct Case {
        unsigned failed;
        milliseconds pause;
        milliseconds expected;
    };
    const Case cases[] = {
        {0, PortableDictionary::restartPause, milliseconds(2000)},
        {1, PortableDictionary::restartPause, milliseconds(2000)},
        {2, PortableDictionary::restartPause, milliseconds(4000)},
        {3, PortableDictionary::restartPause, milliseconds(8000)},
        {5, PortableDictionary::restartPause, milliseconds(32000)},
        {6, PortableDictionary::restartPause, milliseconds(60000)},  // 64 s, held to the longest
        {40, PortableDictionary::restartPause, milliseconds(60000)},
        {1000000, PortableDictionary::restartPause, milliseconds(60000)},
        {6, milliseconds(1875), milliseconds(60000)},  // exactly the longest
        {6, milliseconds(1874), milliseconds(59968)},
        {3, milliseconds(0), milliseconds(0)},
        {3, milliseconds(90000), milliseconds(90000)},  // never less than the pause given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failed) + " after " + std::to_string(c.pause.count()) + " ms");
        EXPECT_EQ(PortableDictionary::pauseAfter(c.failed, c.pause), c.expected);
    }
}

// A helper that fails to start is started again off the lookups' path, less often after each
// failure, and at the first pause again once one has started: both sides of each pause.
TEST(PortableDictionaryRestart, EachFailedStartWaitsLongerForTheNext) {
    using std::chrono::milliseconds;
    MakerReset reset;
    QueuedStarts starts;
    HandClock hand;
    // true: ended before it answered (a failed start); false: answers once, then ends.
    std::deque<bool> failures = {true, true, true, false, true};
    PortableDictionary::installMaker(
        [&failures]() -> std::unique_ptr<PortableDictionaryProvider> {
            const bool failed = failures.front();
            failures.pop_front();
            auto provider = std::make_unique<EndingProvider>(true);
            if (failed) provider->contains(u"hello", u"en-US");
            return provider;
        },
        PortableDictionary::restartPause, starts.runner(), hand.clock());
    // Moves the clock, looks a word up, and runs the start that lookup began, if any.
    const auto startsAfter = [&](milliseconds wait) {
        hand.at += wait;
        EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
        return starts.run();
    };
    EXPECT_EQ(startsAfter(milliseconds(0)), 1u);  // fails
    EXPECT_EQ(startsAfter(milliseconds(1999)), 0u);
    EXPECT_EQ(startsAfter(milliseconds(1)), 1u);  // 2 s after the first: fails
    EXPECT_EQ(startsAfter(milliseconds(3999)), 0u);
    EXPECT_EQ(startsAfter(milliseconds(1)), 1u);  // 4 s after the second: fails
    EXPECT_EQ(startsAfter(milliseconds(7999)), 0u);
    EXPECT_EQ(startsAfter(milliseconds(1)), 1u);  // 8 s after the third: starts, and ends at once
    EXPECT_EQ(startsAfter(milliseconds(1999)), 0u);
    EXPECT_EQ(startsAfter(milliseconds(1)), 1u);  // 2 s again: the last start did not fail
    EXPECT_TRUE(failures.empty());
}

TEST(PortableDictionaryLookup, AMakerThatGivesNothingIsNotAskedAgain) {
    MakerReset reset;
    QueuedStarts starts;
    int made = 0;
    PortableDictionary::installMaker(
        [&made]() -> std::unique_ptr<PortableDictionaryProvider> {
            ++made;
            return nullptr;
        },
        std::chrono::milliseconds(0), starts.runner());
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(starts.run(), 1u);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(starts.run(), 0u);
    EXPECT_EQ(made, 1);
}

// ---- Telling the person using the system ----

// A made provider that answers `answers` lookups and ends with `cause` at the next one (never when
// `cause` is ""); -1: ended when made.
class ScriptedProvider : public testing::FakeDictionaryProvider {
  public:
    ScriptedProvider(int answers, std::string cause, bool again)
        : answers_(answers), cause_(std::move(cause)), again_(again) {
        tags = {u"sq-AL"};
        words[u"sq-AL"] = {u"mirë"};
    }
    std::vector<Text> languages() override { return ended() ? std::vector<Text>() : tags; }
    std::optional<bool> contains(const Text& word, const Text& language) override {
        if (ended()) return std::nullopt;
        if (!cause_.empty() && answers_-- == 0) return std::nullopt;
        return FakeDictionaryProvider::contains(word, language);
    }
    bool ended() override { return !cause_.empty() && answers_ < 0; }
    std::string trouble() override { return ended() ? cause_ : std::string(); }
    bool startsAgain() override { return again_; }

  private:
    int answers_;
    std::string cause_;
    bool again_;
};

struct CollectedNotices {
    std::vector<std::string> lines;
    CollectedNotices() {
        PortableDictionary::setNoticeSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~CollectedNotices() { PortableDictionary::setNoticeSink(nullptr); }
};

// Each change is told once: a helper that fails the same way at every start is named once, again
// only after it has answered in between, and a new cause is named at once.
TEST(PortableDictionaryNotices, EachChangeIsToldOnceWithItsCause) {
    MakerReset reset;
    CollectedNotices told;
    const std::string exit3 = "jorvalen-dictionary ended with exit status 3 (the ranker's process cannot be "
                              "watched) before it listed its languages";
    const std::string stall = "jorvalen-dictionary did not answer a lookup within 11 s";
    const std::string missing = "/usr/lib/jorvalen/jorvalen-dictionary is missing";
    const std::string down = PortableDictionary::unavailableNotice;
    const std::string up = PortableDictionary::availableAgainNotice;
    struct Start {
        int answers;
        std::string cause;
        bool startsAgain;
        std::vector<std::optional<bool>> replies;  // to "mirë" in sq, one lookup each
        std::vector<std::string> newNotices;
    };
    const std::vector<Start> starts = {
        {0, exit3, true, {std::nullopt}, {down + exit3}},
        {0, exit3, true, {std::nullopt}, {}},
        {2, stall, true, {true, true, std::nullopt}, {up, down + stall}},
        {0, stall, true, {std::nullopt}, {}},
        {1, exit3, true, {true, std::nullopt}, {up, down + exit3}},
        {-1, missing, false, {std::nullopt, std::nullopt, std::nullopt}, {down + missing}},
    };
    std::deque<Start> script(starts.begin(), starts.end());
    std::size_t made = 0;
    QueuedStarts queued;
    PortableDictionary::installMaker(
        [&]() -> std::unique_ptr<PortableDictionaryProvider> {
            ++made;
            if (script.empty()) return nullptr;
            Start start = script.front();
            script.pop_front();
            return std::make_unique<ScriptedProvider>(start.answers, start.cause, start.startsAgain);
        },
        std::chrono::milliseconds(0), queued.runner());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        // The lookup that finds the last one ended begins the next start, and gets no answer.
        EXPECT_EQ(PortableDictionary::contains(u"mirë", Text(u"sq")), std::nullopt);
        EXPECT_EQ(queued.run(), 1u);
        for (const std::optional<bool>& reply : starts[i].replies)
            EXPECT_EQ(PortableDictionary::contains(u"mirë", Text(u"sq")), reply);
        expected.insert(expected.end(), starts[i].newNotices.begin(), starts[i].newNotices.end());
        EXPECT_EQ(told.lines, expected);
    }
    // The last start is final: nothing more is made, and nothing more is told.
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(queued.run(), 0u);
    EXPECT_EQ(made, starts.size());
    EXPECT_EQ(told.lines, expected);
}

// Without a sink the notices go to the system log; a provider installed to stand in is the
// installer's business, and nothing is told about it.
TEST(PortableDictionaryNotices, GoToTheSystemLogAndNeverForAnInstalledProvider) {
    MakerReset reset;
    platform::CapturedSystemLog log;
    QueuedStarts starts;
    PortableDictionary::installMaker([]() -> std::unique_ptr<PortableDictionaryProvider> { return nullptr; },
                                     PortableDictionary::restartPause, starts.runner());
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << "a start under way is no trouble";
    EXPECT_EQ(starts.run(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    const std::vector<std::string> expected = {std::string(PortableDictionary::unavailableNotice) +
                                               "no dictionary could be made"};
    EXPECT_EQ(log.lines(), expected);

    PortableDictionary::install(std::make_shared<EndingProvider>(true));
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    PortableDictionary::install(std::make_shared<EndingProvider>(false));
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace jorvalen
