// The process-wide dictionary seam: resolution and lookups over a stand-in provider.
#include "dictionary/PortableDictionary.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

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

}  // namespace
}  // namespace jorvalen
