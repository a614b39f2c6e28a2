/*
 * Tests two privacy rules on typed text. shouldAbstainFromSensitiveFact says whether the end of a
 * line invites a private value or an amount. typingFactualToken says whether the token at a caret
 * looks like a mail address, link or domain. Each table row is turned into a Text with u() and
 * compared with its expected answer under SCOPED_TRACE, so a failing row names its input. The rows
 * pin line breaks, case and diacritic folding, very long inputs, and carets that lie outside the
 * text.
 */
#include "filters/SensitiveFacts.h"

#include <gtest/gtest.h>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

#include <string>

namespace jorvalen::SuggestionFilters {
namespace {

using testing::repeated;
using testing::u;

// One row: the text before the caret, and whether the filter must abstain for it.
struct AbstainCase {
    const char* prefix;
    bool abstains;
};

TEST(SensitiveFacts, AbstainsOnPrivateValuesAndAmounts) {
    // A private-value cue abstains only while nothing follows it ("my pin is 42" and "Password:
    // hunter" do not). An amount cue abstains only once a number follows it. Any line break after
    // the cue clears it, U+2028 included, but a cue on the last line still counts after an earlier
    // line. The two front-door rows show that one more word between "pin" and "is" puts the cue
    // out of reach.
    const AbstainCase cases[] = {
        {"", false},
        {"My PIN is", true},
        {"my pin is 42", false},
        {"Password:", true},
        {"Password: ", true},
        {"  Password:\t ", true},
        {"Password:\n", false},
        {"Password: hunter", false},
        {"The total is 120", true},
        {"The total is", false},
        {"total: 5", false},
        {"the price equals 3.50", true},
        {"The balance is 1,200", true},
        {"Numri im është", true},
        {"NUMRI IM ËSHTË", true},
        {"Çmimi është 5", true},
        {"Shuma kushton 12", true},
        {"Kodi:", true},
        {"my pin for the front door is", true},
        {"my pin for the big front door is", false},
        {"My PIN is\nHello", false},
        {"My PIN is\r\nHello", false},
        {"The total is\u2028 12", false},
        {"Notes\nMy password is", true},
        {"It is 5", false},
        {"...", false},
    };
    for (const auto& c : cases) {
        // Labels any failure with the row's prefix.
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(shouldAbstainFromSensitiveFact(u(c.prefix)), c.abstains);
    }
}

// Only the line's last words count, however long the line is before them.
TEST(SensitiveFacts, LongLines) {
    // 5000 copies of a ten-character phrase put 50,000 characters before each cue. The answers
    // must match the short table rows, with the same one-word margin.
    const std::string filler = repeated("and so on ", 5000);
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u(filler + "my pin for the front door is")));
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u(filler + "my pin for the big front door is")));
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u(filler + "The total is 120")));
    // A long word keeps the private-value word far from the end in characters, not in words.
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u("My PIN " + repeated("x", 400) + " is")));
    // Here the 5000-letter word sits between "PIN" and "is", so the cue lies far back in
    // characters but only one word away.
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u(filler + " My PIN " + repeated("x", 5000) + " is")));
    // The same long word with no cue before it abstains from nothing, so length alone triggers no
    // hit.
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u(repeated("x", 5000) + " is")));
}

// Decomposed diacritics fold like precomposed ones.
TEST(SensitiveFacts, FoldsDecomposedAlbanian) {
    // These are the precomposed table rows spelled with combining marks, and they must give the
    // same answers. The second row still needs its number.
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u("Numri im e\xCC\x88shte\xCC\x88")));
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u("C\xCC\xA7mimi e\xCC\x88shte\xCC\x88 5")));
}

// One row: a text, a caret offset in the Text's length units, and whether a factual token is being
// typed there.
struct TokenCase {
    const char* text;
    int64_t caret;
    bool factual;
};

TEST(SensitiveFacts, TypingFactualToken) {
    // A caret of 100 lies past the end of each such text, and the expected answer is the one for
    // the token that ends the text. "ab@" counts but "a@" does not, and "example.c", "3.14" and
    // "etc." do not count. Blanks after a domain keep it. In the last group, 17 is the end of
    // "example.com", 13 falls right after "example", 23 ends "today", and -5 gives false.
    const TokenCase cases[] = {
        {"write to ab@", 100, true},
        {"see ftp://", 100, true},
        {"go to www.", 100, true},
        {"a@", 100, false},
        {"a.", 100, false},
        {"visit example.com", 100, true},
        {"visit example.c", 100, false},
        {"pi is 3.14", 100, false},
        {"and so on etc.", 100, false},
        {"visit example.com ", 100, true},
        {"visit example.com   ", 100, true},
        {"EXAMPLE.COM", 100, true},
        {"", 0, false},
        {"   ", 3, false},
        {"visit example.com", -5, false},
        {"visit example.com today", 17, true},
        {"visit example.com today", 13, false},
        {"visit example.com today", 23, false},
        {"mail anna@x", 11, true},
    };
    for (const auto& c : cases) {
        // The trace carries the caret as well, since several rows share one text.
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.caret));
        EXPECT_EQ(typingFactualToken(u(c.text), c.caret), c.factual);
    }
}

// A caret between the two halves of a surrogate pair cuts the pair; the rule still answers.
TEST(SensitiveFacts, CaretInsideSurrogatePair) {
    // The final character takes two UTF-16 units. So length() - 1 lands between them, and length()
    // - 2 is the end of "ab.cd".
    const Text t = u("mail ab.cd\xF0\x9F\x98\x80");
    EXPECT_FALSE(typingFactualToken(t, t.length() - 1));
    EXPECT_TRUE(typingFactualToken(t, t.length() - 2));
}

TEST(SensitiveFacts, AdversarialTexts) {
    // Each input repeats a pattern 65536 times. Runs of blanks, dotted letters, line feeds and an
    // unclosed "<" must give no hit.
    const size_t n = 64 * 1024;
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u(repeated(" ", n))));
    EXPECT_TRUE(shouldAbstainFromSensitiveFact(u(repeated("a ", n) + "my pin is")));
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u(repeated("a.", n))));
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u(repeated("\n", n))));
    EXPECT_FALSE(shouldAbstainFromSensitiveFact(u("<" + repeated("a", n))));
    // The text is 2n + 3 units long, so a caret of n + 3 falls right after an "a" inside the
    // dotted run, well before "com".
    EXPECT_TRUE(typingFactualToken(u(repeated("a.", n) + "com"), n + 3));
    // A caret of n falls right after a dot in the middle of the run.
    EXPECT_FALSE(typingFactualToken(u(repeated("a.", n)), n));
    EXPECT_FALSE(typingFactualToken(u(repeated(" ", n)), n));
    // A caret of n + 1 is the end of this text.
    EXPECT_FALSE(typingFactualToken(u("<" + repeated("a", n)), n + 1));
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
