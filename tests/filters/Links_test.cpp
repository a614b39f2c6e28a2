/*
 * Checks the link filter against tables of texts: containsGeneratedLink says whether a text holds
 * anything read as a link, and safePrefixBeforeGeneratedLink returns the words before that link
 * when the table expects them kept, or nothing. Each row becomes Text through u(), and expected
 * prefixes are compared back in UTF-8. The rows cover schemes, www, bare domains, e-mail
 * addresses, words joined by a dot with no space, and pointer phrases in more than one language.
 * Long repetitive inputs must still give the right answer.
 */
#include "filters/Links.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

#include <string>

namespace jorvalen::SuggestionFilters {
namespace {

using testing::repeated;
using testing::u;

TEST(Links, EveryPatternCompiles) {
    EXPECT_TRUE(linkPatternsCompile());
}

// One table row: the input in UTF-8, whether a link is expected, and the exact prefix expected to
// survive.
struct LinkCase {
    const char* text;
    bool containsLink;
    const char* safePrefix;  // nullptr: absent
};

TEST(Links, DetectionAndSafePrefix) {
    // In these rows a prefix appears only when the link closes the text after a pointer phrase,
    // with trailing ": " or "!!! (" cut off. "Visit example.com today" has text after the link and
    // gets none, and so does "Read more about it here now". Two letters joined by a dot, as in
    // "Mr.Smith", count as a link, while "e.g. this" and "3.50" do not. A bare scheme word such as
    // "HTTPS" or "www" counts in either case.
    const LinkCase cases[] = {
        {"", false, nullptr},
        {"Visit example.com today", true, nullptr},
        {"Click here: https://example.com/path", true, "Click here"},
        {"Full details below www.example.org", true, "Full details below"},
        {"Shiko këtu: www.shembull.al", true, "Shiko këtu"},
        {"Shiko ketu www.shembull.al", true, "Shiko ketu"},
        {"More information ABOVE https://x.org", true, "More information ABOVE"},
        {"https://example.com is where to look", true, nullptr},
        {"www.example.com", true, nullptr},
        {"read the http", true, nullptr},
        {"HTTPS", true, nullptr},
        {"try www for it", true, nullptr},
        {"It ended.Then we left", true, nullptr},
        {"Mr.Smith said", true, nullptr},
        {"e.g. this", false, nullptr},
        {"It costs 3.50", false, nullptr},
        {"see ftp://files", true, nullptr},
        {"get it here ftp://files", true, "get it here"},
        {"x://y", false, nullptr},
        {"awww. So sweet", true, nullptr},
        {"Read more here https://example.com", true, "Read more here"},
        {"Read more about it here now https://example.com", true, nullptr},
        {"Go there!!! (www.x.com)", true, "Go there"},
        {"Just plain words, nothing else.", false, nullptr},
        {"A sentence. Another one", false, nullptr},
    };
    for (const auto& c : cases) {
        // Tags each failure with the row's text, since all rows run in one test body.
        SCOPED_TRACE(c.text);
        const Text t = u(c.text);
        EXPECT_EQ(containsGeneratedLink(t), c.containsLink);
        const std::optional<Text> safe = safePrefixBeforeGeneratedLink(t);
        if (c.safePrefix) {
            // ASSERT rather than EXPECT, so *safe is never read from an empty optional; a failure
            // here ends the whole test and skips the later rows.
            ASSERT_TRUE(safe.has_value());
            EXPECT_EQ(text::toUtf8(*safe), c.safePrefix);
        } else {
            EXPECT_FALSE(safe.has_value());
        }
    }
}

// The link starts where the address starts, not at its domain: the words before an address
// decide, and an address after a pointer word leaves exactly those words.
TEST(Links, EmailStartsAtTheAddress) {
    EXPECT_TRUE(containsGeneratedLink(u"write to anna@example.com"_t));
    EXPECT_FALSE(safePrefixBeforeGeneratedLink(u"write to anna@example.com"_t).has_value());
    EXPECT_EQ(safePrefixBeforeGeneratedLink(u"Write to me here anna.b+x@mail.example.com"_t),
              u"Write to me here"_t);
}

// A pointer word spelled with a combining diaeresis is the same word.
TEST(Links, PointerWordsCompareCanonically) {
    // The expected prefix keeps the decomposed spelling: the pointer word is matched canonically,
    // but the returned text is made of the input's own characters.
    const Text decomposed = u("Shiko ke\xCC\x88tu: www.shembull.al");
    EXPECT_EQ(safePrefixBeforeGeneratedLink(decomposed), u("Shiko ke\xCC\x88tu"));
}

// Long hostile texts: each is searched once and must come back with the right answer.
TEST(Links, AdversarialTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool containsLink;
    };
    // Cases that join two halves use n / 2 for each, so they stay close in length to those built
    // from n.
    const size_t n = 64 * 1024;
    // A long dotted run whose last piece ends in a digit is not a link in these rows, while the
    // same kind of run ending in "com" is.
    const Case cases[] = {
        {"spaces", repeated(" ", n), false},
        {"angle bracket then letters", "<" + repeated("a", n), false},
        {"a dot repeated", repeated("a.", n), false},
        {"digit dot repeated", repeated("1.", n), false},
        {"a hyphen repeated then dot", repeated("a-", n) + ".1", false},
        {"dotted run then at sign", repeated("a.", n / 2) + "@" + repeated("b.", n / 2), false},
        {"long dotted token then digit", repeated("a.", n / 2) + repeated("b", n / 2) + "1", false},
        {"address with long dotted domain", "x@" + repeated("a.", n / 2) + repeated("b", n / 2) + "1", false},
        {"long dotted name", repeated("abcdefgh.", n) + "com", true},
        {"many labels", repeated("a.", n) + "com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Text t = u(c.text);
        EXPECT_EQ(containsGeneratedLink(t), c.containsLink);
        // No case expects a prefix, the two linked ones included, because their link begins at the
        // first character and leaves no words before it.
        EXPECT_FALSE(safePrefixBeforeGeneratedLink(t).has_value());
    }
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
