// Repetition loops inside a continuation, and the two chains that reject them.
#include "filters/WordLoops.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filters/StreamingVerdict.h"
#include "filters/SuggestionFilters.h"
#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {

void PrintTo(const StreamingVerdict& verdict, std::ostream* os);  // with the streaming verdict's tests

namespace {

using testing::ScopedEnvironment;
using testing::ScopedFakeDictionary;
using testing::u;

struct LoopCase {
    const char* text;  // UTF-8
    bool loop;
};

TEST(WordLoop, RunsOfOneToThreeWords) {
    const LoopCase cases[] = {
        // English: two words or three, twice in a row.
        {" is a is a", true},
        {" too close too close", true},
        {" too close too close too close", true},
        {" I will see I will see", true},
        {" is a", false},
        {" is a is", false},
        {" is a good is a", false},                         // not right after itself
        {" one two three four one two three four", false},  // four words: left to the other tests
        // One word: doubled is what people write, three times is a loop.
        {" very very", false},
        {" bye bye", false},
        {" had had", false},
        {" that that", false},
        {" very very very", true},
        {" no, no, no", true},
        {" very very good", false},
        {" very good very", false},
        // Punctuation and case between the repeats.
        {" a wolf, a wolf,", true},
        {" Too close. Too close.", true},
        {" TOO CLOSE too close", true},
        {" well - well - well", true},
        // Albanian.
        {" është një është një", true},
        {" shumë shumë", false},
        {" shumë shumë shumë", true},
        {" për t'i për t'i", true},
        {" për t'i dhënë", false},
        {" mirë se erdhe", false},
        // Decomposed and composed forms are one word.
        {" sh\xC3\xABm sh\xC3\xABm she\xCC\x88m", true},
        // Scripts without spaces, and Cyrillic.
        {"\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C"
         "\xE3\x81"
         "\xA8\xE3\x81\x86",
         false},  // ありがとうありがとう: one word doubled
        {"\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C"
         "\xE3\x81"
         "\xA8\xE3\x81\x86\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
         true},  // ありがとう three times
        {"我们走吧我们走吧", true},
        {"我们走吧", false},
        {" привет мир привет мир", true},
        {" привет мир", false},
        // Emoji and numbers alone are no words.
        {" \xF0\x9F\x91\x8D \xF0\x9F\x91\x8D \xF0\x9F\x91\x8D", false},
        {"", false},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeWordLoop(u(c.text)), c.loop);
    }
}

// A unit whose words hold punctuation is one word to a reader: the word breaker would make
// "Control+Alt+Backspace" three words and its repeat too long to count. Runs of four to eight
// words are a loop three times in a row, not twice.
TEST(WordLoop, UnitsThatHoldPunctuationAndLongerRuns) {
    const LoopCase cases[] = {
        {" combination Control+Alt+Backspace combination Control+Alt+Backspace combination "
         "Control+Alt+Backspace combination Control+Alt+Backspace combination Control+Alt+Backspace "
         "combination Control+Alt+Backspace",
         true},
        {" combination Control+Alt+Backspace combination Control+Alt+Backspace", true},
        {" combination Control+Alt+Backspace", false},
        {" press Control+Alt+Backspace, then Control+Alt+Delete", false},
        {" Control+Alt+Backspace Control+Alt+Delete", false},
        // Albanian with its hyphenated forms, and a doubled unit that people write.
        {" CD-n\xC3\xAB dhe DVD-n\xC3\xAB CD-n\xC3\xAB dhe DVD-n\xC3\xAB", true},
        {" CD-n\xC3\xAB dhe DVD-n\xC3\xAB", false},
        {" Ctrl+C dhe Ctrl+V p\xC3\xABr t\xC3\xAB kopjuar", false},
        {" mir\xC3\xAB-dita mir\xC3\xAB-dita mir\xC3\xAB-dita", true},
        // Cyrillic and decomposed letters.
        {" \xD0\xBD\xD0\xB0\xD0\xB6\xD0\xBC\xD0\xB8 Ctrl+Alt+Del \xD0\xBD\xD0\xB0\xD0\xB6\xD0\xBC"
         "\xD0\xB8 Ctrl+Alt+Del",
         true},  // нажми Ctrl+Alt+Del twice
        {" CD-ne\xCC\x88 dhe DVD-n\xC3\xAB CD-n\xC3\xAB dhe DVD-ne\xCC\x88", true},
        // Pieces without a letter or number are no words.
        {" \xF0\x9F\x91\x8D+\xF0\x9F\x91\x8D \xF0\x9F\x91\x8D+\xF0\x9F\x91\x8D \xF0\x9F\x91\x8D+"
         "\xF0\x9F\x91\x8D",
         false},
        // Four words or more: twice is what people quote, three times is a loop.
        {" I will see you I will see you", false},
        {" I will see you I will see you I will see you", true},
        {" one two three four five six seven eight one two three four five six seven eight one two three "
         "four "
         "five six seven eight",
         true},
        {" one two three four five six seven eight nine one two three four five six seven eight nine one two "
         "three four five six seven eight nine",
         false},  // nine words: left to the word cap
        {" do t\xC3\xAB vij nes\xC3\xAB do t\xC3\xAB vij nes\xC3\xAB do t\xC3\xAB vij nes\xC3\xAB", true},
        {"\xE5\xA4\x8D\xE5\x88\xB6\xE7\xB2\x98\xE8\xB4\xB4\xE4\xBF\x9D\xE5\xAD\x98\xE5\x85\xB3"
         "\xE9\x97\xAD\xE5\xA4\x8D\xE5\x88\xB6\xE7\xB2\x98\xE8\xB4\xB4\xE4\xBF\x9D\xE5\xAD\x98"
         "\xE5\x85\xB3\xE9\x97\xAD\xE5\xA4\x8D\xE5\x88\xB6\xE7\xB2\x98\xE8\xB4\xB4\xE4\xBF\x9D"
         "\xE5\xAD\x98\xE5\x85\xB3\xE9\x97\xAD",
         true},  // 复制粘贴保存关闭 three times
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeWordLoop(u(c.text)), c.loop);
    }
    // A stream's last piece may still grow: the unit's second copy is not yet whole.
    EXPECT_FALSE(
        looksLikeWordLoop(u(" combination Control+Alt+Backspace combination Control+Alt+Back"), true));
    EXPECT_TRUE(
        looksLikeWordLoop(u(" combination Control+Alt+Backspace combination Control+Alt+Backspace "), true));
}

// A stream may still add to its last word: "is a is a" may become "is a is an".
TEST(WordLoop, AStreamLeavesItsLastWordOut) {
    const LoopCase cases[] = {
        {" is a is a", false},
        {" is a is an", false},
        {" is a is a is", true},
        {" is a is a,", true},
        {" very very very", false},
        {" very very very.", true},
        {" too close too close too", true},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looksLikeWordLoop(u(c.text), /*lastWordMayGrow=*/true), c.loop);
    }
}

// A row of both chains: what the finished chain shows ("" for a rejection) under a pinned
// language, and what the stream shows once all of it has arrived (none: dropped).
struct ChainCase {
    const char* raw;
    const char* partial;
    const char* prefixTail;
    const char16_t* language;
    int64_t maxWords;
    const char* shown;  // "" for a rejection in both chains
};

void expectBothChains(const ChainCase& c) {
    SCOPED_TRACE(std::string(c.raw) + " after " + c.prefixTail);
    const Text raw = u(c.raw);
    const Text partial = u(c.partial);
    const Text prefixTail = u(c.prefixTail);
    EXPECT_EQ(clean(raw, partial, prefixTail, Text(c.language), c.maxWords), u(c.shown));
    const StreamingVerdict stream = cleanForStreamingVerdict(raw, partial, prefixTail, c.maxWords);
    if (*c.shown == '\0') {
        EXPECT_EQ(stream, StreamingVerdict::drop());
    } else {
        EXPECT_EQ(stream, StreamingVerdict::show(u(c.shown)));
    }
}

class WordLoopChains : public ::testing::Test {
  protected:
    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
    ScopedFakeDictionary dictionary_{{
        {u"en-US",
         {u"a", u"bye", u"close", u"cry", u"good", u"had", u"is", u"it", u"that", u"too", u"very", u"wolf",
          u"was"}},
        {u"sq-AL", {u"është", u"mirë", u"një", u"shumë", u"shtëpi"}},
    }};
};

// The word cap (3 here) would cut each loop down to a text that looks fine. A stream cannot know
// that its last word is finished, so each loop here goes on past its repeat.
TEST_F(WordLoopChains, LoopsAreRejectedBeforeTheWordCap) {
    const ChainCase cases[] = {
        {" too close too close too close", "", "Stay", u"en", 3, ""},
        {" is a is a is a", "", "It", u"en", 3, ""},
        {" a wolf, a wolf, a wolf", "", "They cry", u"en", 3, ""},
        {" very very very good", "", "It was", u"en", 3, ""},
        {" është një është një.", "", "Kjo", u"sq", 3, ""},
        {" shumë shumë shumë.", "", "Është", u"sq", 3, ""},
        // The repeat starts inside the typed word.
        {"o close too close too", "to", "Stay to", u"en", 3, ""},
        // Doubled words and plain text are kept.
        {" very very good", "", "It was", u"en", 3, " very very good"},
        {" bye bye", "", "Okay,", u"en", 3, " bye bye"},
        {" that that was", "", "I think", u"en", 3, " that that was"},
        {" is a good", "", "It", u"en", 3, " is a good"},
        {" shumë shumë mirë", "", "Është", u"sq", 3, " shumë shumë mirë"},
    };
    for (const ChainCase& c : cases) expectBothChains(c);
}

// A loop whose unit holds punctuation is rejected however the cap would cut it, on the rank
// line's chain and in a stream.
TEST_F(WordLoopChains, UnitsThatHoldPunctuation) {
    std::string six;
    for (int i = 0; i < 6; ++i) six += " combination Control+Alt+Backspace";
    const ChainCase cases[] = {
        {six.c_str(), "", "To restart the display, press the key", u"en", 4, ""},
        {six.c_str(), "", "To restart the display, press the key", u"en", 20, ""},
        {" CD-n\xC3\xAB dhe DVD-n\xC3\xAB CD-n\xC3\xAB dhe DVD-n\xC3\xAB CD-n\xC3\xAB", "", "Shkruaj", u"sq",
         20, ""},
    };
    for (const ChainCase& c : cases) expectBothChains(c);
}

// The finished chain reads a continuation of the typed word with that word in front; a stream
// holds a repeat whose last word may still grow.
TEST_F(WordLoopChains, TheTypedWordAndAnUnfinishedWord) {
    EXPECT_EQ(clean(u"o close too close"_t, u"to"_t, u"Stay to"_t, Text(u"en"), 3), Text());
    EXPECT_EQ(clean(u"o close"_t, u"to"_t, u"Stay to"_t, Text(u"en"), 3), u"o close"_t);
    EXPECT_NE(cleanForStreamingVerdict(u" is a is a"_t, Text(), u"It"_t, 3), StreamingVerdict::drop());
    EXPECT_EQ(cleanForStreamingVerdict(u" is a is a is"_t, Text(), u"It"_t, 3), StreamingVerdict::drop());
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
