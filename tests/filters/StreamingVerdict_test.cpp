// The streaming verdict: a continuation judged while it is still being decoded.
#include "filters/StreamingVerdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {

void PrintTo(const StreamingVerdict& verdict, std::ostream* os) {
    switch (verdict.kind()) {
        case StreamingVerdict::Kind::show:
            *os << "show(\"" << text::toUtf8(verdict.text()) << "\")";
            return;
        case StreamingVerdict::Kind::waitForMore:
            *os << "waitForMore";
            return;
        case StreamingVerdict::Kind::drop:
            *os << "drop";
            return;
    }
}

namespace {

using jorvalen::testing::ScopedEnvironment;
using jorvalen::testing::ScopedFakeDictionary;

const StreamingVerdict kWait = StreamingVerdict::waitForMore();
const StreamingVerdict kDrop = StreamingVerdict::drop();
StreamingVerdict show(const char16_t* text) {
    return StreamingVerdict::show(Text(text));
}

struct StreamingCase {
    const char* name;
    const char16_t* raw;
    const char16_t* partial;
    const char16_t* prefixTail;
    int64_t maxWords;
    StreamingVerdict expected;
};

// Every row through the long form, through a context made for the stream, and through one made
// with a language (which must not change the answer).
template <std::size_t N>
void runStreamingCases(const StreamingCase (&cases)[N]) {
    for (const StreamingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Text raw(c.raw);
        EXPECT_EQ(cleanForStreamingVerdict(raw, Text(c.partial), Text(c.prefixTail), c.maxWords), c.expected);
        EXPECT_EQ(cleanForStreaming(raw, Text(c.partial), Text(c.prefixTail), c.maxWords), c.expected.text());
        const CaretContext caret(Text(c.partial), Text(c.prefixTail), std::nullopt, c.maxWords);
        EXPECT_EQ(cleanForStreamingVerdict(raw, caret), c.expected);
        const CaretContext albanian(Text(c.partial), Text(c.prefixTail), Text(u"sq"), c.maxWords);
        EXPECT_EQ(cleanForStreamingVerdict(raw, albanian), c.expected);
    }
}

// Lookups without a language go to the user's locale: pin it so the answers do not depend on the
// machine running the tests.
class StreamingVerdictChain : public ::testing::Test {
  protected:
    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
    ScopedFakeDictionary dictionary_{{
        {u"en-US",
         {u"and",    u"at",   u"can",  u"committee", u"eat",  u"go",       u"hello", u"here", u"home",
          u"manner", u"meet", u"more", u"nice",      u"noon", u"normally", u"see",   u"soon", u"store",
          u"the",    u"to",   u"too",  u"tomorrow",  u"very", u"we",       u"world", u"you"}},
    }};
};

// A stream cut between the two halves of a pair: "see " and the first half of U+1F600.
const char16_t kSeeAndFirstHalf[] = {u's', u'e', u'e', u' ', 0xD83D, 0};
const char16_t kFirstHalf[] = {0xD83D, 0};
const char16_t kSecondHalf[] = {0xDE00, 0};

// ---- The verdict type ----

TEST(StreamingVerdictType, EqualityByKindAndShownText) {
    struct Pair {
        const char* name;
        StreamingVerdict a;
        StreamingVerdict b;
        bool equal;
    };
    const Pair pairs[] = {
        {"same shown text", show(u"a"), show(u"a"), true},
        {"other shown text", show(u"a"), show(u"b"), false},
        {"canonically equivalent texts", show(u"caf\u00E9"), show(u"cafe\u0301"), true},
        {"case matters", show(u"a"), show(u"A"), false},
        {"wait and drop", kWait, kDrop, false},
        {"wait and wait", kWait, StreamingVerdict::waitForMore(), true},
        {"drop and drop", kDrop, StreamingVerdict::drop(), true},
        {"empty show is no wait", show(u""), kWait, false},
        {"empty show is no drop", show(u""), kDrop, false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.a == p.b, p.equal);
        EXPECT_EQ(p.b == p.a, p.equal);
    }
}

TEST(StreamingVerdictType, CompletedWordCount) {
    const struct {
        const char16_t* text;
        int64_t completed;
    } cases[] = {
        {u"", 0},
        {u"hello", 0},
        {u"hello ", 1},
        {u"hello world", 1},
        {u"hello world.", 2},
        {u"hello, world,", 2},
        {u"a b c", 2},
        {u"one two\n", 2},
        {u"one\ntwo.", 2},  // a line break ends a word like a space
        {u"one\ttwo.", 2},
        {u"one\u2028two.", 2},
        {u"one\u00A0two.", 2},  // a no-break space too
        {u"one\ntwo", 1},
        {u"one two\r\n", 2},                  // CR LF is one whitespace character
        {u"say \u00ABhi\u00BB", 2},           // a closing quote is punctuation
        {u"thumbs \U0001F44D\U0001F3FD", 1},  // an emoji with a modifier may still grow
        {u"  two  spaces  ", 2},
        {u"\u0301one", 0},  // a mark at the start belongs to the first word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(completedStreamWordCount(Text(c.text)), c.completed) << text::toUtf8(Text(c.text));
    }
}

// ---- One row per step that decides on its own ----

TEST_F(StreamingVerdictChain, ScrubbingAndFirstCuts) {
    const StreamingCase cases[] = {
        {"text before a control token", u"see you soon<|im_end|>junk", u"", u"Thanks for the help. ", 4,
         show(u"See you soon")},
        {"nothing before the control token waits", u"<|im_start|>assistant", u"", u"Thanks. ", 4, kWait},
        {"nothing yet", u"", u"", u"Thanks. ", 4, kWait},
        {"only whitespace waits", u"   ", u"", u"Thanks. ", 4, kWait},
        {"trailing whitespace removed, leading kept", u" see you \n", u"", u"Thanks.", 4, show(u" See you")},
        {"punctuation stutter cut", u"sure,, thanks", u"", u"Sounds good. ", 4, show(u"Sure")},
        {"stutter that leaves no letter drops", u", , thanks", u"", u"Sounds good. ", 4, kDrop},
        {"mark already typed", u", thanks for your help", u"", u"Dear Sam,", 4,
         show(u" thanks for your help")},
        {"only a mark already typed waits", u",", u"", u"Dear Sam,", 4, kWait},
        {"private value being typed", u"1234", u"", u"My PIN is ", 4, kDrop},
        // Nothing received yet is no value: the stream waits before the private-value test.
        {"nothing yet where a private value is typed", u"", u"", u"My PIN is ", 4, kWait},
        {"only whitespace where a private value is typed", u" \n", u"", u"My PIN is ", 4, kWait},
        {"words pointing at a link", u"Click here: https://example.com for more", u"",
         u"Details are online. ", 4, show(u"Click here")},
        {"invented link", u"Visit example.com today", u"", u"Details are online. ", 4, kDrop},
        {"text before a label", u"Sure. TEXT: something", u"", u"", 4, show(u"Sure.")},
        {"second label", u"Sounds good\nCONTINUATION: more", u"", u"", 4, show(u"Sounds good")},
        {"label after punctuation", u"Sure!TEXT: something", u"", u"", 4, show(u"Sure!")},
        {"label after an emoji", u"Sure \U0001F642TEXT: something", u"", u"", 4, show(u"Sure \U0001F642")},
        // A label begins a word: after a letter or a number it is the end of a word.
        {"a word ending in the first label", u" the subtext: more", u"", u"Read", 4,
         show(u" the subtext: more")},
        {"a word ending in the second label", u" context: we agree", u"", u"In this", 4,
         show(u" context: we agree")},
        {"a real label after a word ending in one", u" the subtext: TEXT: more", u"", u"Read", 4,
         show(u" the subtext:")},
        // A label in capitals glued to a letter that is no capital is cut all the same.
        {"a label glued to a word", u" sounds goodTEXT: more", u"", u"That", 4, show(u" sounds good")},
        {"the second label glued to a word", u" sounds goodCONTINUATION: more", u"", u"That", 4,
         show(u" sounds good")},
        {"a label glued to CJK text", u" \u597D\u7684TEXT: \u66F4\u591A", u"", u"\u6211\u4EEC", 4,
         show(u" \u597D\u7684")},
        {"a label glued to \u00EB", u" fjal\u00EBTEXT: tjet\u00EBr", u"", u"Nj\u00EB", 4,
         show(u" fjal\u00EB")},
        {"a label glued to a decomposed \u00EB", u" fjale\u0308TEXT: tjet\u00EBr", u"", u"Nj\u00EB", 4,
         show(u" fjale\u0308")},
        {"a label glued to a Cyrillic letter", u" \u0441\u043B\u043E\u0432\u043ETEXT: \u0434\u0430", u"",
         u"\u042D\u0442\u043E", 4, show(u" \u0441\u043B\u043E\u0432\u043E")},
        {"a label glued to a digit", u" 2TEXT: more", u"", u"Step", 4, show(u" 2")},
        {"a label in lowercase after a digit", u" 2text: more", u"", u"Step", 4, show(u" 2text: more")},
        // ... but after a capital it ends a word in capitals, and written otherwise it ends a word.
        {"a word in capitals ending in a label", u" CONTEXT: we agree", u"", u"In this", 4,
         show(u" CONTEXT: we agree")},
        {"a label after a capital \u00CB", u" FJAL\u00CBTEXT: tjet\u00EBr", u"", u"Nj\u00EB", 4,
         show(u" FJAL\u00CBTEXT: tjet\u00EBr")},
        {"a label after a decomposed capital \u00CB", u" FJALE\u0308TEXT: tjet\u00EBr", u"", u"Nj\u00EB", 4,
         show(u" FJALE\u0308TEXT: tjet\u00EBr")},
        {"a label not in capitals after a letter", u" goodText: more", u"", u"That", 4,
         show(u" goodText: more")},
        {"a label in lowercase after a Cyrillic letter", u" \u0441\u043B\u043E\u0432\u043Etext: \u0434\u0430",
         u"", u"\u042D\u0442\u043E", 4, show(u" \u0441\u043B\u043E\u0432\u043Etext: \u0434\u0430")},
        // The first label cuts, not the last.
        {"two labels", u" sounds good TEXT: we can TEXT: two", u"", u"That", 4, show(u" sounds good")},
        {"two second labels", u" sounds good CONTINUATION: we can CONTINUATION: two", u"", u"That", 4,
         show(u" sounds good")},
        // What the model wrote before a label keeps its leading space: it is a new word, no echo.
        {"a new word before a label", u" ok TEXT: more", u"Hello", u"Hello", 4, show(u" ok")},
        {"a new word before the second label", u" okay CONTINUATION: more", u"Hello", u"Hello", 4,
         show(u" okay")},
        {"a new line before a label", u" Oh yes\nTEXT: more", u"So", u"So", 4, show(u" Oh yes")},
        {"a sentence before a label", u" is nice. TEXT: more", u"This", u"This", 4, show(u" is nice.")},
        {"words before a label", u" we agree TEXT: more", u"", u"In this case", 4, show(u" we agree")},
        // The cut leaves nothing and does not answer: the re-typed fragment waits ...
        {"label with nothing before it, inside a word", u"text: more", u"te", u"I said te", 4, kWait},
        // ... and without a partial word the empty text drops after the cuts.
        {"label with nothing before it", u"text: more", u"", u"", 4, kDrop},
        {"a run of combining marks drops",
         u"a\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301"
         u"\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301"
         u"\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301",
         u"", u"Say ", 4, kDrop},
    };
    runStreamingCases(cases);
}

TEST_F(StreamingVerdictChain, EchoOfTheTypedText) {
    const StreamingCase cases[] = {
        {"repeated last words", u"like to go home", u"", u"I would like to ", 4, show(u"go home")},
        // Nothing but the typed words so far: the model may still go on past them.
        {"only the typed words so far", u"like to", u"", u"I would like to ", 4, kWait},
        {"only the typed word so far", u" hello ", u"", u"I said hello ", 4, kWait},
        {"overlap with the typed word", u"hello", u"hel", u"I said hel", 4, show(u"lo")},
        {"re-typed fragment waits", u"he", u"hel", u"I said hel", 4, kWait},
        {"re-typed fragment in capitals waits", u"HE", u"hel", u"I said hel", 4, kWait},
        // The overlap is cut only where it echoes the typed text: letters that finish the typed
        // word stay, as in the finished chain.
        {"overlap kept when it completes a word", u"o", u"to", u"to", 4, show(u"o")},
        {"a double letter at the caret", u"lo world", u"hel", u"I said hel", 4, show(u"lo world")},
        {"a double letter before a suffix", u"ly appear.", u"normal", u"Errors the user notices normal", 4,
         show(u"ly appear.")},
        {"a double consonant", u"mittee will meet", u"com", u"The com", 4, show(u"mittee will meet")},
        {"a double n", u"ner consistent", u"man", u"in a man", 4, show(u"ner consistent")},
        {"an overlap that starts with \u00EB", u"\u00EBsht\u00EB shum\u00EB", u"\u00EBsht", u"Ai \u00EBsht",
         4, show(u"\u00EB shum\u00EB")},
        {"an overlap with a decomposed \u00EB typed", u"\u00EBsht\u00EB shum\u00EB", u"e\u0308sht",
         u"Ai e\u0308sht", 4, show(u"\u00EB shum\u00EB")},
        {"a Cyrillic overlap", u"\u043A\u043B\u0430\u0441\u0441 \u0441\u043F\u0438\u0442",
         u"\u043A\u043B\u0430", u"\u0412\u0435\u0441\u044C \u043A\u043B\u0430", 4,
         show(u"\u0441\u0441 \u0441\u043F\u0438\u0442")},
        {"overlap of 20 characters", u"abcdefghijklmnopqrsts", u"abcdefghijklmnopqrst",
         u"Write abcdefghijklmnopqrst", 4, show(u"s")},
        {"an echo over 24 characters stays", u"abcdefghijklmnopqrstuvwxyzs", u"abcdefghijklmnopqrstuvwxyz",
         u"Write abcdefghijklmnopqrstuvwxyz", 4, show(u"abcdefghijklmnopqrstuvwxyzs")},
        {"loop on the words just written", u"we should stay", u"", u"I think we should go now. ", 4, kDrop},
        {"nothing typed skips the echo, whatever the partial word", u"store", u"sto", u"", 4, show(u"Store")},
    };
    runStreamingCases(cases);
}

TEST_F(StreamingVerdictChain, CutsToShape) {
    const StreamingCase cases[] = {
        {"list marker", u"things:\n- milk", u"", u"We still need some ", 4, show(u"things:")},
        {"list marker first drops", u"- milk", u"", u"We still need ", 4, kDrop},
        {"placeholder", u"Regards, <your name>", u"", u"Thanks again.\n", 4, show(u"Regards,")},
        {"first sentence, abbreviation kept", u"Dr. Smith is here. Bye", u"", u"The doctor is in. ", 0,
         show(u"Dr. Smith is here.")},
        {"composer help text", u"Shift + Return to add a new line", u"", u"Hi ", 0, kDrop},
        {"word cap", u"we can meet tomorrow at noon", u"", u"Sure, ", 4, show(u"we can meet tomorrow")},
        {"a cap of one word", u"we can meet tomorrow", u"", u"Sure, ", 1, show(u"we")},
        {"no cap at 0", u"we can meet tomorrow at noon", u"", u"Sure, ", 0,
         show(u"we can meet tomorrow at noon")},
        {"no cap below 0", u"we can meet tomorrow at noon", u"", u"Sure, ", -1,
         show(u"we can meet tomorrow at noon")},
        // The finished chain cuts the bare hour; the stream may still be writing it.
        {"an hour still being written", u"see you at 10:", u"", u"Great, ", 4, show(u"see you at 10:")},
        {"inline markup removed", u"<b>very</b> good", u"", u"That is ", 4, show(u"very good")},
    };
    runStreamingCases(cases);
}

TEST_F(StreamingVerdictChain, ShapeTestsHoldUntilTwoWordsAreComplete) {
    const StreamingCase cases[] = {
        {"junk, one word", u"%%%%%%", u"", u"Look at ", 4, kWait},
        // Junk is judged before markup: a backtick in a word still being written waits.
        {"junk that looks like markup, one word", u"`%%%%%%", u"", u"Look at ", 4, kWait},
        {"junk, two complete words", u"the the the", u"", u"", 4, kDrop},
        {"junk, two words complete at line breaks", u"the\nthe\nthe", u"", u"", 4, kDrop},
        {"a useful mark skips the junk test", u".", u"works", u"It works", 4, show(u".")},
        {"false start, no complete word", u"store", u"", u"I went to the stor ", 4, kWait},
        {"false start, two complete words", u"store and more", u"", u"I went to the stor ", 4, kDrop},
        {"the model began with a space", u" store and more", u"", u"I went to the stor ", 4,
         show(u"store and more")},
        {"code, one complete word", u"f(x);", u"", u"Call ", 4, kWait},
        {"code, two complete words", u"x = [1];", u"", u"Set the value ", 4, kDrop},
        {"digits, no complete word", u"12345", u"", u"I paid ", 4, kWait},
        {"digits, two complete words", u"12345 67890 1", u"", u"I paid ", 4, kDrop},
        {"markup drops at once", u"`documentation", u"", u"Read the ", 4, kDrop},
    };
    runStreamingCases(cases);
}

TEST_F(StreamingVerdictChain, Repairs) {
    const StreamingCase cases[] = {
        {"dash between clauses", u"It was great \u2014 really", u"", u"About the trip: ", 0,
         show(u"It was great, really")},
        {"space after a finished word", u"thanks", u"", u"Great,", 4, show(u" thanks")},
        {"rest of the typed word gets no space", u"ld is nice", u"wor", u"Hello wor", 4, show(u"ld is nice")},
        {"lone i", u"and i think i'm right", u"", u"Yes, ", 0, show(u"and I think I'm right")},
        {"a lone i that ends the typed word", u"i there", u"h", u"Oh h", 4, show(u"i there")},
        // No language reaches the stream: the typed text's own decides whether "i" is the pronoun.
        {"typed Albanian, so an article", u"zgjerueshëm i", u"", u"Një sistem ", 4, show(u"zgjerueshëm i")},
        {"digit read for I", u"1'm here", u"", u"Sure, ", 4, show(u"I'm here")},
        {"sentence start", u"next we eat", u"", u"Done. ", 4, show(u"Next we eat")},
    };
    runStreamingCases(cases);
}

// The overlap guard asks the dictionary of the user's language, whatever its script.
class StreamingVerdictInRussian : public ::testing::Test {
  protected:
    ScopedEnvironment locale_{"LC_ALL", std::string("ru_RU.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
    ScopedFakeDictionary dictionary_{{{u"ru-RU", {u"\u043A\u043B\u0430\u0441\u0441"}}}};
};

TEST_F(StreamingVerdictInRussian, OverlapKeptWhenItCompletesAWord) {
    const StreamingCase cases[] = {
        {"a double Cyrillic letter at the caret", u"\u0441 \u0438 \u0448\u043A\u043E\u043B\u0430",
         u"\u043A\u043B\u0430\u0441", u"\u042D\u0442\u043E \u043D\u0430\u0448 \u043A\u043B\u0430\u0441", 4,
         show(u"\u0441 \u0438 \u0448\u043A\u043E\u043B\u0430")},
        {"the typed letters re-typed", u"\u043A\u043B\u0430\u0441\u0441 \u0438", u"\u043A\u043B\u0430\u0441",
         u"\u042D\u0442\u043E \u043D\u0430\u0448 \u043A\u043B\u0430\u0441", 4, show(u"\u0441 \u0438")},
    };
    runStreamingCases(cases);
}

// ---- A stream as a model delivers it ----

// Every prefix of the continuation is asked, piece by piece, as a streaming caller does. A
// continuation the finished chain keeps is never dropped on the way and ends shown as `clean`
// shows it; one it rejects for a reason both chains share ends dropped and stays dropped.
TEST_F(StreamingVerdictChain, EveryPrefixOfAStreamAgreesWithTheFinishedChain) {
    const struct {
        const char* name;
        const char16_t* partial;
        const char16_t* prefixTail;
        int64_t maxWords;
        std::vector<const char16_t*> pieces;
        bool kept;
    } streams[] = {
        {"a new sentence",
         u"",
         u"Thanks for the help. ",
         4,
         {u" see", u" you", u" soon", u"!", u" Have", u" a", u" nice", u" day"},
         true},
        {"the rest of a word",
         u"wor",
         u"Hello wor",
         4,
         {u"ld", u" is", u" very", u" nice", u" today", u"."},
         true},
        {"the typed letters re-typed first", u"hel", u"I said hel", 4, {u"h", u"el", u"lo", u" world"}, true},
        {"a double letter at the caret", u"hel", u"I said hel", 4, {u"l", u"o", u" wor", u"ld", u"."}, true},
        {"an emoji delivered half by half",
         u"",
         u"Thanks. ",
         4,
         {u"see", u" you", u" ", kFirstHalf, kSecondHalf, u" soon"},
         true},
        {"words echoed first",
         u"",
         u"I would like to ",
         4,
         {u"like", u" to", u" go", u" home", u" soon", u"."},
         true},
        {"a control token mid-stream",
         u"",
         u"Thanks. ",
         4,
         {u"see", u" you", u"<|im_end|>", u"garbage"},
         true},
        {"a dash on the way",
         u"",
         u"About the trip: ",
         0,
         {u"It", u" was", u" great", u" \u2014", u" really", u" great"},
         true},
        {"a loop on the words just written",
         u"",
         u"I think we should go now. ",
         4,
         {u"we", u" should", u" stay"},
         false},
        {"a loop of one word", u"", u"Say ", 4, {u"the", u" the", u" the", u" the"}, false},
        {"an invented link",
         u"",
         u"Details are online. ",
         4,
         {u"Visit", u" example", u".com", u" today"},
         false},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        const Text partial(s.partial);
        const Text prefixTail(s.prefixTail);
        const CaretContext caret(partial, prefixTail, std::nullopt, s.maxWords);
        Text raw;
        bool dropped = false;
        for (const char16_t* piece : s.pieces) {
            raw.append(Text(piece));
            SCOPED_TRACE(text::toUtf8(raw));
            const StreamingVerdict verdict = cleanForStreamingVerdict(raw, caret);
            EXPECT_EQ(verdict, cleanForStreamingVerdict(raw, partial, prefixTail, s.maxWords));
            EXPECT_TRUE(text::isWellFormed(verdict.text()));
            if (s.kept) {
                EXPECT_NE(verdict, kDrop);
            }
            if (dropped) {
                EXPECT_EQ(verdict, kDrop) << "a dropped stream came back";
            }
            dropped = verdict == kDrop;
        }
        const Text cleaned = clean(raw, partial, prefixTail, std::nullopt, s.maxWords);
        if (s.kept) {
            EXPECT_FALSE(cleaned.isEmpty());
            EXPECT_EQ(cleanForStreamingVerdict(raw, caret), StreamingVerdict::show(cleaned));
        } else {
            EXPECT_EQ(cleaned, u""_t);
            EXPECT_EQ(cleanForStreamingVerdict(raw, caret), kDrop);
        }
    }
}

// Texts a host may send: long, hostile or odd at the edges. Each gets an answer, none crashes.
TEST_F(StreamingVerdictChain, HostileTexts) {
    Text longProse;
    while (longProse.length() < 64 * 1024) longProse.append(u"we can meet again "_t);
    Text invisible;
    for (int i = 0; i < 1000; ++i) invisible.append(u"\u200B\u2060\uFEFF"_t);
    const StreamingCase cases[] = {
        {"only invisible formatting", invisible.getTerminatedBuffer(), u"", u"Hi ", 4, kWait},
        {"an emoji with a modifier and joiners", u"\U0001F469\U0001F3FD\u200D\U0001F4BB", u"", u"Look: ", 4,
         show(u"\U0001F469\U0001F3FD\u200D\U0001F4BB")},
        {"CR LF ends the text", u"see you\r\n", u"", u"Thanks. ", 4, show(u"See you")},
        {"a combining mark first", u"\u0301see you", u"", u"Thanks. ", 4, show(u"\u0301see you")},
        {"an empty partial word", u"you soon", u"", u"See ", 4, show(u"you soon")},
        // The first half of a pair at the end waits for the second: the text before it is judged.
        {"a stream cut inside an emoji", kSeeAndFirstHalf, u"", u"Thanks. ", 4, show(u"See")},
        {"only the first half of an emoji", kFirstHalf, u"", u"Thanks. ", 4, kWait},
        {"the whole emoji", u"see \U0001F600", u"", u"Thanks. ", 4, show(u"See \U0001F600")},
    };
    runStreamingCases(cases);
    // 64 KB of one phrase again and again is a loop; 64 KB of prose is cut to the word limit.
    EXPECT_EQ(cleanForStreamingVerdict(longProse, u""_t, u"Sure, "_t, 4), StreamingVerdict::drop());
    Text varied = u"we can meet again "_t;
    // Words that never repeat, spelled from the counter with letters that make no link ("www").
    constexpr std::u16string_view letters = u"abdegiklmnoru";
    const int base = static_cast<int>(letters.size());
    for (int i = 0; varied.length() < 64 * 1024; ++i) {
        for (int n = i + base * base; n > 0; n /= base) varied.append(static_cast<UChar>(letters[n % base]));
        varied.append(u' ');
    }
    EXPECT_EQ(cleanForStreamingVerdict(varied, u""_t, u"Sure, "_t, 4), show(u"we can meet again"));
    EXPECT_EQ(cleanForStreamingVerdict(u"see you"_t, u""_t, longProse, 4), show(u"see you"));
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
