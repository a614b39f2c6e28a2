/*
 * Tests the emoji completion policy: extractTrigger finds the shortcode being typed after a colon,
 * candidates ranks and limits the emoji whose shortcodes match it, and tone and gender choices add
 * Unicode modifiers to each offered sequence. The helpers build Text from UTF-8 literals or code
 * point lists and print sequences as hex, so a failure shows which scalar differs rather than
 * unreadable glyphs. The enum tests pin the exact case-sensitive names used to store the choices.
 * The final test reads Unicode's emoji-test list when it is installed and skips otherwise.
 */
#include "emoji/EmojiCompletionPolicy.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace jorvalen {
namespace {

using EmojiCompletionPolicy::candidates;
using EmojiCompletionPolicy::extractTrigger;

// Lets cases spell non-ASCII text as UTF-8 byte literals, which text::fromUtf8 converts.
Text u(const char* utf8) {
    return text::fromUtf8(utf8);
}

// Builds a Text with one appended scalar per entry, so a case can name an emoji sequence by its
// code points.
Text scalars(std::initializer_list<UChar32> codePoints) {
    Text out;
    for (UChar32 c : codePoints) out.append(c);
    return out;
}

// Steps by U16_LENGTH of the scalar at i, so a surrogate pair prints as one value; {0x1F44D,
// 0x1F3FD} prints "1F44D 1F3FD". Comparing these strings makes a wrong or misplaced modifier
// readable in a failure.
std::string hex(const Text& text) {
    std::ostringstream out;
    for (int32_t i = 0; i < text.length(); i += U16_LENGTH(text.char32At(i))) {
        if (i) out << ' ';
        out << std::hex << std::uppercase << text.char32At(i);
    }
    return out.str();
}

// trigger is the shortcode expected before the caret, or nullopt when the text must start no
// completion.
struct TriggerCase {
    const char* name;
    Text text;
    std::optional<Text> trigger;
};

// The cases fix the rules: the colon must open the text or follow a space, no-break space or line
// break; the body after it must be non-empty and hold only letters, digits and underscores, in any
// script and in the case typed; only the last colon counts, and a closing colon, a blank, an emoji
// or a combining mark right after the colon ends the trigger.
TEST(EmojiTrigger, FindsTheShortcodeAfterTheLastColon) {
    const TriggerCase cases[] = {
        {"colon at start", u":sm", u"sm"},
        {"keeps case", u"hello :Thu", u"Thu"},
        {"colon alone", u":", std::nullopt},
        {"colon last", u"hello :", std::nullopt},
        {"letter before colon", u"a:b", std::nullopt},
        {"clock time", u"10:30", std::nullopt},
        {"only the last colon", u"see :smile and :th", u"th"},
        {"blank in body", u"hello :sm ile", std::nullopt},
        {"closed shortcode", u":smile:", std::nullopt},
        {"line break before colon", u"line\n:wa", u"wa"},
        {"crlf before colon", u"line\r\n:wa", u"wa"},
        {"colon after colon", u"::b", std::nullopt},
        {"digits", u":100", u"100"},
        {"underscore", u":ok_", u"ok_"},
        {"non-latin letters",
         u("x :\xC3\xA7"
           "far\xC3\xAB"),
         u("\xC3\xA7"
           "far\xC3\xAB")},
        {"emoji in body", u(":ok\xF0\x9F\x98\x80"), std::nullopt},
        {"no colon", u"hello", std::nullopt},
        {"empty", Text(), std::nullopt},
        {"colon with combining mark is no colon", u(":ab :\xCC\x81x"), std::nullopt},
        {"no-break space before colon", u("a\xC2\xA0:x"), u"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractTrigger(c.text), c.trigger);
    }
}

// 65536 units each: a text of only spaces finds no trigger, and after " :" the whole run of
// letters comes back; Text(word, 2) is everything from index 2.
TEST(EmojiTrigger, LongTextWithoutTriggerStaysAbsent) {
    Text spaces;
    for (int i = 0; i < 65536; ++i) spaces.append(u' ');
    EXPECT_EQ(extractTrigger(spaces), std::nullopt);
    Text word(u" :");
    for (int i = 0; i < 65536; ++i) word.append(u'a');
    EXPECT_EQ(extractTrigger(word), Text(word, 2));
}

// emoji is the exact list expected, in order, for that shortcode and limit.
struct CandidateCase {
    const char* name;
    Text shortcode;
    int64_t limit;
    std::vector<Text> emoji;
};

// Order: shortcodes starting with the query before those merely containing it, then shorter ones,
// then byte order. The query is lowercased first (even the kelvin sign case), and a limit of zero
// or below, an empty shortcode or no match gives an empty list. The lists pin the table's
// contents, so editing the table changes these expectations.
TEST(EmojiCandidates, OrderedByMatchKindThenLengthThenBytes) {
    const Text smile = scalars({0x1F604});
    const Text smirk = scalars({0x1F60F});
    const Text cake = scalars({0x1F382});
    const CandidateCase cases[] = {
        {"prefix", u"sm", 8, {smile, smirk}},
        {"query is lowercased", u"SM", 8, {smile, smirk}},
        {"prefix then substring",
         u"heart",
         8,
         {scalars({0x2764, 0xFE0F}), scalars({0x1F60D}), scalars({0x1F63B}), scalars({0x1F495}),
          scalars({0x1F494}), scalars({0x1F496})}},
        {"equal lengths in byte order",
         u"x",
         8,
         {scalars({0x274C}), scalars({0x1F98A}), scalars({0x2757}), scalars({0x1F92F}), scalars({0x1F611})}},
        {"default limit",
         u"a",
         8,
         {scalars({0x1F620}), scalars({0x1F431}), cake, scalars({0x1F44F}), scalars({0x1F64F}),
          scalars({0x1F621}), scalars({0x2B50}), scalars({0x1F389})}},
        {"limit one", u"sm", 1, {smile}},
        {"limit zero", u"sm", 0, {}},
        {"negative limit", u"sm", -3, {}},
        {"empty shortcode", Text(), 8, {}},
        {"no match", u"zzz", 8, {}},
        {"digits", u"10", 8, {scalars({0x1F4AF})}},
        {"kelvin sign lowercases to k", u("\xE2\x84\xAAissing"), 8, {scalars({0x1F618})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidates(c.shortcode, c.limit), c.emoji);
    }
}

// Matches are per shortcode, not per emoji: with query "a", cake sits at index 2 under one
// shortcode and index 18 under another, so it appears twice, and a limit of 19 ends exactly on the
// second.
TEST(EmojiCandidates, SharedEmojiAppearsUnderBothShortcodes) {
    const std::vector<Text> all = candidates(u"a", 100);
    ASSERT_GE(all.size(), 19u);
    EXPECT_EQ(all[2], scalars({0x1F382}));   // cake
    EXPECT_EQ(all[18], scalars({0x1F382}));  // birthday, the 19th
    EXPECT_EQ(std::count(all.begin(), all.end(), scalars({0x1F382})), 2);
    EXPECT_EQ(candidates(u"a", 19).back(), scalars({0x1F382}));
}

struct VariantCase {
    const char* name;
    Text shortcode;
    EmojiSkinTone tone;
    EmojiGender gender;
    Text emoji;
};

// Limit 1 keeps only the top match, so each case checks one sequence. The tone modifier goes right
// after the base scalar and before the joiner and gender sign; faces, hearts and two-scalar bases
// take no tone, hands take no gender, and the dancer takes a tone but never a sign.
TEST(EmojiCandidates, SkinToneAndGender) {
    const VariantCase cases[] = {
        {"toned hand", u"thumbsup", EmojiSkinTone::medium, EmojiGender::neutral, scalars({0x1F44D, 0x1F3FD})},
        {"face takes no tone", u"smile", EmojiSkinTone::dark, EmojiGender::neutral, scalars({0x1F604})},
        {"two scalars take no tone", u"point_up", EmojiSkinTone::light, EmojiGender::neutral,
         scalars({0x261D, 0xFE0F})},
        {"heart takes no tone", u"heart", EmojiSkinTone::mediumDark, EmojiGender::neutral,
         scalars({0x2764, 0xFE0F})},
        {"gender only", u"shrug", EmojiSkinTone::neutral, EmojiGender::female,
         scalars({0x1F937, 0x200D, 0x2640, 0xFE0F})},
        {"tone then gender", u"shrug", EmojiSkinTone::dark, EmojiGender::female,
         scalars({0x1F937, 0x1F3FF, 0x200D, 0x2640, 0xFE0F})},
        {"male runner", u"runner", EmojiSkinTone::neutral, EmojiGender::male,
         scalars({0x1F3C3, 0x200D, 0x2642, 0xFE0F})},
        {"dancer takes a tone but no sign", u"dancer", EmojiSkinTone::medium, EmojiGender::male,
         scalars({0x1F483, 0x1F3FD})},
        {"dancer stays the woman dancing", u"dancer", EmojiSkinTone::neutral, EmojiGender::female,
         scalars({0x1F483})},
        {"hand takes no gender", u"thumbsup", EmojiSkinTone::neutral, EmojiGender::male, scalars({0x1F44D})},
        {"every modifier in order", u"wave", EmojiSkinTone::light, EmojiGender::neutral,
         scalars({0x1F44B, 0x1F3FB})},
        {"medium light", u"wave", EmojiSkinTone::mediumLight, EmojiGender::neutral,
         scalars({0x1F44B, 0x1F3FC})},
        {"medium dark", u"wave", EmojiSkinTone::mediumDark, EmojiGender::neutral,
         scalars({0x1F44B, 0x1F3FE})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Text> found = candidates(c.shortcode, 1, c.tone, c.gender);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(hex(found[0]), hex(c.emoji));
    }
}

// variants passes through empty and non-emoji text unchanged; a person already carrying a tone
// keeps it and only gains the gender sign.
TEST(EmojiVariants, EmptyAndForeignTextStayUnchanged) {
    EXPECT_EQ(EmojiCompletionPolicy::variants(Text(), EmojiSkinTone::dark, EmojiGender::male), Text());
    EXPECT_EQ(EmojiCompletionPolicy::variants(u"ab", EmojiSkinTone::dark, EmojiGender::male), u"ab");
    // A person emoji that already carries a tone takes only the gender.
    EXPECT_EQ(hex(EmojiCompletionPolicy::variants(scalars({0x1F937, 0x1F3FB}), EmojiSkinTone::dark,
                                                  EmojiGender::male)),
              hex(scalars({0x1F937, 0x1F3FB, 0x200D, 0x2642, 0xFE0F})));
}

// rawValue and the parsers round-trip the exact names; any other spelling, including a different
// case, parses to nullopt, and the OrNeutral forms turn that, or a missing value, into neutral.
// Neutral has no modifier scalar.
TEST(EmojiEnums, CaseNames) {
    const std::pair<EmojiSkinTone, const char*> tones[] = {
        {EmojiSkinTone::neutral, "neutral"},         {EmojiSkinTone::light, "light"},
        {EmojiSkinTone::mediumLight, "mediumLight"}, {EmojiSkinTone::medium, "medium"},
        {EmojiSkinTone::mediumDark, "mediumDark"},   {EmojiSkinTone::dark, "dark"}};
    for (const auto& [tone, name] : tones) {
        EXPECT_EQ(rawValue(tone), name);
        EXPECT_EQ(emojiSkinTone(name), tone);
    }
    const std::pair<EmojiGender, const char*> genders[] = {
        {EmojiGender::neutral, "neutral"}, {EmojiGender::male, "male"}, {EmojiGender::female, "female"}};
    for (const auto& [gender, name] : genders) {
        EXPECT_EQ(rawValue(gender), name);
        EXPECT_EQ(emojiGender(name), gender);
    }
    for (const char* other : {"Light", "", "medium_dark", "darker", "Neutral"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(emojiSkinTone(other), std::nullopt);
        EXPECT_EQ(emojiSkinToneOrNeutral(other), EmojiSkinTone::neutral);
    }
    EXPECT_EQ(emojiGender("Female"), std::nullopt);
    EXPECT_EQ(emojiSkinToneOrNeutral(std::nullopt), EmojiSkinTone::neutral);
    EXPECT_EQ(emojiSkinToneOrNeutral("mediumDark"), EmojiSkinTone::mediumDark);
    EXPECT_EQ(emojiGenderOrNeutral(std::nullopt), EmojiGender::neutral);
    EXPECT_EQ(emojiGenderOrNeutral("man"), EmojiGender::neutral);
    EXPECT_EQ(emojiGenderOrNeutral("male"), EmojiGender::male);
    EXPECT_EQ(unicodeModifier(EmojiSkinTone::neutral), std::nullopt);
    EXPECT_EQ(unicodeModifier(EmojiSkinTone::dark), scalars({0x1F3FF}));
}

// Every sequence the completion offers must be one Unicode lists as fully qualified, or hosts
// show it as loose pieces.
std::set<Text> fullyQualifiedEmoji(const char* path) {
    // An unreadable or missing file simply yields an empty set, which the caller guards against.
    std::set<Text> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto semicolon = line.find(';');
        // Skips blank lines, '#' comment lines and any line lacking the semicolon that separates
        // code points from status.
        if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
        // Searching from the semicolon looks only at the status field, not at the code points.
        if (line.find("fully-qualified", semicolon) == std::string::npos) continue;
        // The code points before the semicolon are split on whitespace and each is parsed as base
        // 16, so "1F44D 1F3FD" becomes two scalars.
        std::istringstream codes(line.substr(0, semicolon));
        Text sequence;
        std::string code;
        while (codes >> code) sequence.append(static_cast<UChar32>(std::stoul(code, nullptr, 16)));
        out.insert(sequence);
    }
    return out;
}

TEST(EmojiCandidates, EveryVariantIsFullyQualified) {
    const char* path = "/usr/share/unicode/emoji/emoji-test.txt";
    // Skips rather than fails where the list is not installed.
    if (!std::ifstream(path)) GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
    const std::set<Text> qualified = fullyQualifiedEmoji(path);
    // A set this small would mean the parse found almost nothing, which would make every
    // comparison meaningless.
    ASSERT_GT(qualified.size(), 1000u);

    // Every shortcode holds a letter or a digit, so these queries reach the whole table.
    const char16_t* queries = u"abcdefghijklmnopqrstuvwxyz0123456789";
    std::set<std::string> failures;
    std::size_t checked = 0;
    // Every tone and gender against every single-character query with limit 1000 covers all table
    // entries in all variants; failures go into a set, so each bad sequence is reported once.
    for (EmojiSkinTone tone : kAllEmojiSkinTones) {
        for (EmojiGender gender : kAllEmojiGenders) {
            for (const char16_t* q = queries; *q; ++q) {
                for (const Text& emoji : candidates(Text(*q), 1000, tone, gender)) {
                    ++checked;
                    if (!qualified.count(emoji)) failures.insert(hex(emoji));
                }
            }
        }
    }
    // Guards against the loops silently checking nothing.
    EXPECT_GT(checked, 0u);
    // Joins the failing sequences one per line into the failure message.
    EXPECT_TRUE(failures.empty()) << [&] {
        std::string all;
        for (const std::string& f : failures) all += f + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace jorvalen
