// The process-wide dictionary seam: resolution and lookups over a stand-in provider.
#include "dictionary/PortableDictionary.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <deque>
#include <string>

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

TEST(PortableDictionaryLookup, AHelperThatEndedGivesNoAnswerAndIsStartedAgain) {
    MakerReset reset;
    int made = 0;
    PortableDictionary::installMaker([&made] { return std::make_unique<EndingProvider>(++made == 1); },
                                     std::chrono::milliseconds(0));
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(made, 1);
    // The ended helper lists no language: that is no answer, not "misspelled", and the next
    // request starts another.
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), true);
    EXPECT_EQ(PortableDictionary::contains(u"helo", Text(u"en")), false);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"fr")), false);
    EXPECT_EQ(PortableDictionary::availableLanguages(), tags({u"en-US"}));
    EXPECT_EQ(made, 2);
}

TEST(PortableDictionaryLookup, AnEndedProviderNeverAnswersNo) {
    MakerReset reset;
    int made = 0;
    const auto endedAtOnce = [&made] {
        ++made;
        auto provider = std::make_unique<EndingProvider>(true);
        provider->contains(u"hello", u"en-US");
        return provider;
    };
    PortableDictionary::installMaker(endedAtOnce, std::chrono::milliseconds(0));
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(PortableDictionary::contains(u"hello", text::fromUtf8(language)), std::nullopt);
    }
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(made, 3);

    // Within the pause after the last start, none is made: a helper that cannot start is not
    // started again for every word.
    PortableDictionary::installMaker(endedAtOnce, std::chrono::hours(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(made, 4);

    // One installed to stand in stays, ended or not.
    auto installed = std::make_shared<EndingProvider>(true);
    PortableDictionary::install(installed);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(made, 4);
    EXPECT_EQ(installed->lookups.size(), 0u);
}

TEST(PortableDictionaryLookup, AMakerThatGivesNothingIsNotAskedAgain) {
    MakerReset reset;
    int made = 0;
    PortableDictionary::installMaker([&made]() -> std::unique_ptr<PortableDictionaryProvider> {
        ++made;
        return nullptr;
    });
    EXPECT_EQ(PortableDictionary::contains(u"hello", Text(u"en")), std::nullopt);
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(made, 1);
}

// ---- Telling the person using the system ----

// A made provider that answers `answers` lookups and ends with `cause` at the next one (never when
// `cause` is "").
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
        {0, missing, false, {std::nullopt, std::nullopt, std::nullopt}, {down + missing}},
    };
    std::deque<Start> script(starts.begin(), starts.end());
    std::size_t made = 0;
    PortableDictionary::installMaker(
        [&]() -> std::unique_ptr<PortableDictionaryProvider> {
            ++made;
            if (script.empty()) return nullptr;
            Start start = script.front();
            script.pop_front();
            return std::make_unique<ScriptedProvider>(start.answers, start.cause, start.startsAgain);
        },
        std::chrono::milliseconds(0));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        for (const std::optional<bool>& reply : starts[i].replies)
            EXPECT_EQ(PortableDictionary::contains(u"mirë", Text(u"sq")), reply);
        expected.insert(expected.end(), starts[i].newNotices.begin(), starts[i].newNotices.end());
        EXPECT_EQ(told.lines, expected);
    }
    // The last start is final: nothing more is made, and nothing more is told.
    EXPECT_EQ(PortableDictionary::availableLanguages(), std::nullopt);
    EXPECT_EQ(made, starts.size());
    EXPECT_EQ(told.lines, expected);
}

// Without a sink the notices go to the system log; a provider installed to stand in is the
// installer's business, and nothing is told about it.
TEST(PortableDictionaryNotices, GoToTheSystemLogAndNeverForAnInstalledProvider) {
    MakerReset reset;
    platform::CapturedSystemLog log;
    PortableDictionary::installMaker([]() -> std::unique_ptr<PortableDictionaryProvider> { return nullptr; });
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
