/*
 * Checks the filters that clean model output. scrubControlTokens removes invisible characters and
 * cuts at the first chat or end-of-text marker. isDanglingControlTokenPrefix spots trimmed text
 * that could be the start of a marker, and looksLikePromptLeak and continuesPromptScaffold flag
 * text that repeats or continues prompt wording. Cases are written as UTF-8 std::string, converted
 * with u(), and compared back through s(). The scrub table feeds two tests, and the last group
 * checks 64 KiB inputs built by repeated().
 */
#include "filters/ControlTokens.h"
#include "filters/SuggestionFilters.h"

#include <gtest/gtest.h>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

#include <string>

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using namespace SuggestionFilters;
using testing::u;

// Converts results to UTF-8 so they compare with the std::string expectations and print readably.
std::string s(const Text& t) {
    return text::toUtf8(t);
}

// Appends whole copies of piece until at least `bytes` UTF-8 bytes are reached, so it can
// overshoot by up to one piece less a byte, then converts once.
Text repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return u(out);
}

// UTF-8 byte forms of the characters their names give, spliced into cases by concatenation.
const std::string kZwsp = "\xE2\x80\x8B";
const std::string kZwnj = "\xE2\x80\x8C";
const std::string kZwj = "\xE2\x80\x8D";
const std::string kBom = "\xEF\xBB\xBF";
const std::string kObject = "\xEF\xBF\xBC";
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kFamily =
    "\xF0\x9F\x91\xA8" + kZwj + "\xF0\x9F\x91\xA9" + kZwj + "\xF0\x9F\x91\xA7";  // man, woman, girl

// One scrub case: input and expected output, both as UTF-8.
struct ScrubCase {
    const char* name;
    std::string raw;
    std::string expected;
};

// Per the cases, text is kept up to the first marker, whether bracketed, spaced, of any case,
// bare, or inside a word. Invisible characters are removed before matching, so they cannot hide a
// marker. A joiner goes at the start, after a line feed or after a removed character, but stays
// inside the family emoji, and a non-joiner after a letter stays. A bracket opener touching a bare
// marker is cut along with it.
const ScrubCase kScrubCases[] = {
    {"ordinary text is returned as is", "Hello there", "Hello there"},
    {"empty", "", ""},
    {"bracketed marker", "Sure<|im_end|>", "Sure"},
    {"inner spaces and slash", "Sure < / eos > more", "Sure "},
    {"any case", "Sure <EOS>", "Sure "},
    {"bare end of text without sentinels", "Sure ENDOFTEXT", "Sure "},
    {"bracketed end of text", "Sure <|endoftext|>", "Sure "},
    {"marker without brackets keeps the space", "done end_of_text more", "done "},
    {"marker inside a word", "my_end_of_turn", "my_"},
    {"underscore but no marker", "word_word", "word_word"},
    {"pipes and brackets but no marker", "a | b < c", "a | b < c"},
    {"a lone end word in brackets is not a token", "Hi < end >", "Hi < end >"},
    {"nothing before the marker", "<start_of_turn>model", ""},
    {"chat turn start", "<|im_start|>assistant", ""},
    {"pattern starts before the marker inside it", "x <|eot_id|> y <eos>", "x "},
    {"marker before a later token", "ok im_end then <eos>", "ok "},
    {"bang after the bracket", "Fine<!bos>", "Fine"},
    {"zero-width space", "a" + kZwsp + "b", "ab"},
    {"joiner at the start", kZwj + "Hello", "Hello"},
    {"joiner right after a line feed", "Line\n" + kZwj + "next", "Line\nnext"},
    {"joiner after a zero-width space", "a" + kZwsp + kZwj + "b", "ab"},
    {"non-joiner after a letter stays", "a" + kZwnj + "b", "a" + kZwnj + "b"},
    {"joiner inside a family emoji stays", "Hi " + kFamily, "Hi " + kFamily},
    {"byte-order mark and replacement characters", "x" + kBom + "y" + kObject + "z" + kReplacement, "xyz"},
    {"replacement with a combining mark is another character", kReplacement + "\xCC\x81" + "a",
     kReplacement + "\xCC\x81" + "a"},
    {"invisible characters hiding a marker", "ok end" + kZwsp + "of" + kZwsp + "text", "ok "},
    {"invisible removed and cut", "Hi" + kZwsp + " there<eos>", "Hi there"},
    // A turn marker the library does not treat as a token is cut by its name: its opener goes too.
    {"opener of a cut marker", " tomorrow<|START_OF_TURN_TOKEN|>", " tomorrow"},
    {"lone bracket before a cut marker", " tomorrow<start_of_turn_x", " tomorrow"},
    {"closing opener before a cut marker", " tomorrow</end_of_turn_x", " tomorrow"},
    {"spaced opener before a cut marker", " tomorrow < | im_start x", " tomorrow "},
    {"bracket away from the marker stays", "a < b im_end", "a < b "},
    {"pipe without a bracket stays", "a |im_end", "a |"},
    {"only the one opener goes", "a <<|START_OF_TURN_TOKEN|>", "a <"},
};

TEST(ScrubControlTokens, RemovesInvisiblesAndCutsAtTheFirstMarker) {
    for (const auto& c : kScrubCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s(scrubControlTokens(u(c.raw))), c.expected);
    }
}

// Scrubbing twice must give the same result as once and never lengthen the text; the extra inputs
// mix removed invisibles with split or stranded marks.
TEST(ScrubControlTokens, ScrubbingTwiceChangesNothing) {
    std::vector<std::string> inputs;
    for (const auto& c : kScrubCases) inputs.push_back(c.raw);
    inputs.push_back(kZwj + kZwj + "a");                  // two joiners make one character
    inputs.push_back(kZwsp + "\xCC\x81" + "a");           // a mark left alone by a removed space
    inputs.push_back("\xD8\x80" + std::string("<eos>"));  // a prepended mark cut from its token
    inputs.push_back("end_of_<|im_end|>text");
    inputs.push_back("\r\n" + kZwnj + "<" + kZwsp + "eos>");
    for (const auto& raw : inputs) {
        SCOPED_TRACE(raw);
        const Text once = scrubControlTokens(u(raw));
        EXPECT_EQ(s(scrubControlTokens(once)), s(once));
        // Length is compared in code units, so a scrub may only remove.
        EXPECT_LE(once.length(), u(raw).length());
    }
}

TEST(ScrubControlTokens, PatternCompiles) {
    const Regex& pattern = detail::controlTokenPattern();
    ASSERT_TRUE(pattern.valid());
    // The marker runs from unit 2 to unit 10, the end of the 11-unit string, and the expected
    // range is written as {2, 9}.
    EXPECT_EQ(pattern.find(u("ab</ EOS |>")), (TextRange{2, 9}));
}

// What decoding stops at, the scrubber cuts at: every literal marker, in any case.
TEST(ScrubControlTokens, EveryLiteralMarkerCutsTheText) {
    // Each listed marker is tried as given and uppercased; the text before it, trailing space
    // included, survives.
    for (const Text& marker : literalControlMarkers()) {
        SCOPED_TRACE(s(marker));
        EXPECT_EQ(scrubControlTokens(u"Sure. "_t + marker + u" more"_t), u"Sure. "_t);
        EXPECT_EQ(scrubControlTokens(u"Sure. "_t + text::uppercased(marker) + u" more"_t), u"Sure. "_t);
    }
}

struct TruthCase {
    const char* text;
    bool expected;
};

TEST(DanglingControlTokenPrefix, WholeTrimmedTextStartsAMarker) {
    // True only when the whole trimmed text could begin a marker, with or without its opener; a
    // full marker in any case counts. Lone openers, a closer, and short words such as "end", "eos"
    // and "im" are false, as is text with another word in front.
    const TruthCase cases[] = {
        {"<|im", true},        {"<st", true},          {"start_", true},      {"endoft", true},
        {"  <|im_e \n", true}, {"<|IM_END|>", true},   {"|eot", true},        {"</eo", true},
        {"<b", true},          {"<end_of_turn", true}, {"<", false},          {"<|", false},
        {"|>", false},         {"end", false},         {"eos", false},        {"im", false},
        {"Hello <|im", false}, {"<x", false},          {"start_over", false}, {"", false},
        {" \n ", false},       {"<hello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isDanglingControlTokenPrefix(u(c.text)), c.expected);
    }
}

TEST(PromptLeak, PhrasesAndTheirBeginnings) {
    // Matching ignores case and covers non-ASCII letters. A phrase counts when it appears whole or
    // when the text ends partway into one ("part of my wri"), yet "my writ" alone and "we write
    // in" with no following word are false.
    const TruthCase cases[] = {
        {"Here is my writing", true},
        {"Shkruaj n\xC3\xAB anglisht", true},
        {"SHKRUAJ N\xC3\x8B SHQIP", true},
        {"please keep your sentences", true},
        {"this is a reply", true},
        {"Writing-in English!", true},
        {"THE FOLLOWING FORMAT:", true},
        {"and then the part of my wri", true},
        {"the enemy writing", true},
        {"it was a reply", false},
        {"Thanks, see you", false},
        {"", false},
        {"my writ", false},
        {"I'm writing a letter", false},
        {"we write in a", true},
        {"we write in", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikePromptLeak(u(c.text)), c.expected);
    }
}

struct ScaffoldCase {
    const char* text;
    const char* prefixTail;
    bool expected;
};

TEST(PromptScaffold, LastTwoTypedWordsRunIntoTheHeading) {
    // Per the cases, the prefix's last two words, from its final sentence and on the same line,
    // followed by the text's words must run into the heading "this part of my writing", in any
    // case. The text must begin at "of my", and a full stop or trailing line feed after the
    // prefix's last word is ignored, while a lone line feed between them is not.
    const ScaffoldCase cases[] = {
        {"of my writing", "about this part", true},
        {"of my writing", "I am writing about this part", true},
        {"of my writing i am", "Here is the part", true},
        {"Of My Writing", "THIS PART", true},
        {"of my", "about this part", true},
        {"of my writing", "This part.", true},
        {"of my writing", "Done. Now this part\n", true},
        {"of my writing", "this\r\npart", true},  // CRLF does not end the sentence
        {"of my writing", "this\npart", false},
        {"of my writing", "About this. part", false},  // a word before the sentence end is not led with
        {"of my writing", "", false},
        {"of my writing", "...", false},
        {"my writing", "this part of", false},
        {"of", "about this part", false},
        {"of my novel", "about this part", false},
        {"", "this part of my", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefixTail) + " | " + c.text);
        EXPECT_EQ(continuesPromptScaffold(u(c.text), u(c.prefixTail)), c.expected);
    }
}

// Long hostile inputs must finish with the right answer; a quadratic rule would hang here.
constexpr size_t k64K = 64 * 1024;

TEST(ControlTokensAdversarial, BracketFollowedBySpaces) {
    // A bracket followed only by spaces never closes into a marker, so the text comes back
    // unchanged.
    const Text spaces = u("<") + repeated(" ", k64K);
    EXPECT_EQ(scrubControlTokens(spaces), spaces);
    EXPECT_FALSE(isDanglingControlTokenPrefix(spaces));
    EXPECT_FALSE(looksLikePromptLeak(spaces));

    // Bracket, spaces, EOS, more spaces and a closing bracket make one spaced marker, so only the
    // leading x remains.
    Text token = u("x") + spaces;
    token.append(u("EOS ") + repeated(" ", k64K) + u(">tail"));
    EXPECT_EQ(s(scrubControlTokens(token)), "x");
}

TEST(ControlTokensAdversarial, LongRunsOfSentinels) {
    const Text underscores = repeated("_", k64K);
    EXPECT_EQ(scrubControlTokens(underscores), underscores);
    EXPECT_FALSE(isDanglingControlTokenPrefix(underscores));
    EXPECT_FALSE(looksLikePromptLeak(underscores));

    const Text brackets = repeated("<|", k64K);
    EXPECT_EQ(scrubControlTokens(brackets), brackets);
    EXPECT_FALSE(isDanglingControlTokenPrefix(brackets));

    EXPECT_EQ(s(scrubControlTokens(repeated(kZwsp, k64K))), "");
    const Text joiners = repeated(kZwj, k64K);  // one character of many joiners
    EXPECT_EQ(scrubControlTokens(joiners), joiners);

    // A bare marker one letter short, repeated, never matches, so nothing is cut.
    const Text nearMisses = repeated("ENDOFTEX ", k64K);
    EXPECT_EQ(scrubControlTokens(nearMisses), nearMisses);
}

TEST(ControlTokensAdversarial, LongTextsOfPhraseFragments) {
    // Repeated phrase fragments never complete a phrase, yet a full phrase at the very end still
    // flags the whole text.
    const Text fragments = repeated("my writ ", k64K);
    EXPECT_FALSE(looksLikePromptLeak(fragments));
    EXPECT_TRUE(looksLikePromptLeak(fragments + u("keep your sentences")));
    EXPECT_FALSE(looksLikePromptLeak(repeated("writing in ", k64K)));

    // The heading is read from the end of the prefix and the start of the text, so repetitions
    // elsewhere neither help nor hurt. "a." repeated ends every sentence and leaves no words to
    // lead with.
    EXPECT_FALSE(continuesPromptScaffold(repeated("the part of ", k64K), u("about this part")));
    EXPECT_TRUE(continuesPromptScaffold(u("of my"), repeated("this part ", k64K)));
    EXPECT_FALSE(continuesPromptScaffold(u("of my writing"), repeated("a.", k64K)));
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
