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

}  // namespace
}  // namespace jorvalen
