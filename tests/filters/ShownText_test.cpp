// How a suggestion meets the typed text, through both chains: no blank after typed whitespace of
// any kind, no closing mark standing alone after one, and no control character or bidi control
// in anything shown.
#include "filters/ShownText.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "filters/StreamingVerdict.h"
#include "filters/SuggestionFilters.h"
#include "support/FakeDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen::SuggestionFilters {

// gtest finds this overload by argument-dependent lookup. It uses it to print verdicts when an
// EXPECT_EQ on them fails.
void PrintTo(const StreamingVerdict& verdict, std::ostream* os);  // with the streaming verdict's tests

namespace {

using jorvalen::testing::ScopedEnvironment;
using jorvalen::testing::ScopedFakeDictionary;
using namespace std::string_view_literals;

// One case, checked through both chains: the model's raw text, the typed text just before it, and
// what each chain must give.
struct ShownCase {
    const char* name;
    std::u16string_view raw;  // may hold U+0000
    const char16_t* prefixTail;
    const char16_t* finished;  // what `clean` gives; u"" for a rejection
    const char16_t* streamed;  // what the streaming verdict shows; null: it drops
};

// Each test runs with LC_ALL set to a UTF-8 English locale and LC_MESSAGES unset. It uses a fake
// dictionary that holds only the listed en-US and sq-AL words; the members hold this setup for the
// life of each test.
class ShownText : public ::testing::Test {
  protected:
    // Feeds identical inputs to both chains: an empty Text as the second argument and 4 as the
    // last. clean must give the finished text, where an empty Text means a rejection. The
    // streaming verdict must show the streamed text, or drop it.
    void run(const ShownCase& c) {
        SCOPED_TRACE(c.name);
        // The view carries its own length, so the Text is built from data() and size() and an
        // embedded U+0000 survives.
        const Text raw(c.raw.data(), static_cast<int32_t>(c.raw.size()));
        EXPECT_EQ(clean(raw, Text(), Text(c.prefixTail), std::nullopt, 4), Text(c.finished));
        const StreamingVerdict verdict = cleanForStreamingVerdict(raw, Text(), Text(c.prefixTail), 4);
        // A null streamed pointer selects the drop expectation.
        if (c.streamed) {
            EXPECT_EQ(verdict, StreamingVerdict::show(Text(c.streamed)));
        } else {
            EXPECT_EQ(verdict, StreamingVerdict::drop());
        }
    }

    ScopedEnvironment locale_{"LC_ALL", std::string("en_US.UTF-8")};
    ScopedEnvironment messages_{"LC_MESSAGES", std::nullopt};
    // The cases take their words from these lists.
    ScopedFakeDictionary dictionary_{{
        {u"en-US", {u"at", u"evening", u"I", u"see", u"the", u"will", u"you", u"so", u"we", u"can"}},
        {u"sq-AL", {u"do", u"t\u00EB", u"vij", u"nes\u00EBr"}},
    }};
};

// ---- A blank after typed whitespace ----

TEST_F(ShownText, NoBlankAfterAnyTypedWhitespace) {
    // In each row with typed whitespace, the model's leading blanks are dropped, including after a
    // line separator or an ideographic space. A whole run of blanks goes too. After a line feed
    // the first letter is also capitalised ("At the evening", "Do të vij"). After a blank or a tab
    // it is left as written.
    const ShownCase cases[] = {
        {"a line feed", u" I will see you", u"Dear Sam,\n", u"I will see you", u"I will see you"},
        {"a carriage return and line feed", u" I will see you", u"Dear Sam,\r\n", u"I will see you",
         u"I will see you"},
        {"two line feeds", u" I will see you", u"Dear Sam,\n\n", u"I will see you", u"I will see you"},
        {"a tab", u" I will see you", u"Dear Sam,\t", u"I will see you", u"I will see you"},
        {"a no-break space", u" I will see you", u"Dear Sam,\u00A0", u"I will see you", u"I will see you"},
        {"a blank", u" at the evening", u"I will see you ", u"at the evening", u"at the evening"},
        {"a line separator", u" I will see you", u"Dear Sam,\u2028", u"I will see you", u"I will see you"},
        {"an ideographic space", u" I will see you", u"Dear Sam,\u3000", u"I will see you",
         u"I will see you"},
        {"a run of blanks the model wrote", u"   at the evening", u"I will see you\n", u"At the evening",
         u"At the evening"},
        {"Albanian after a line feed", u" do t\u00EB vij nes\u00EBr", u"P\u00EBrsh\u00EBndetje Ana,\n",
         u"Do t\u00EB vij nes\u00EBr", u"Do t\u00EB vij nes\u00EBr"},
        {"Albanian decomposed after a line feed", u" do te\u0308 vij", u"Pe\u0308rshe\u0308ndetje Ana,\n",
         u"Do te\u0308 vij", u"Do te\u0308 vij"},
        {"Cyrillic after a tab", u" \u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F",
         u"\u041F\u0440\u0438\u0432\u0435\u0442,\t", u"\u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F",
         u"\u0443\u0432\u0438\u0434\u0438\u043C\u0441\u044F"},
        // Without typed whitespace the blank is what separates the two.
        {"after a comma the blank stays", u" I will see you", u"Dear Sam,", u" I will see you",
         u" I will see you"},
        {"after a word the blank stays", u" at the evening", u"I will see you", u" at the evening",
         u" at the evening"},
        {"a zero-width space is no whitespace", u" at the evening", u"I will see you\u200B",
         u" at the evening", u" at the evening"},
    };
    for (const ShownCase& c : cases) run(c);
}

// ---- Closing punctuation after typed whitespace ----

TEST_F(ShownText, NoClosingMarkAloneAfterTypedWhitespace) {
    // Every closing mark here rejects in both chains, even when the model wrote its own blank
    // before the comma. The typed whitespace may be a blank, a line feed, a tab or a no-break
    // space. The rows right after a word show that the shown text can be shorter than the raw
    // text: ", so we can walk" comes back as ", so we can".
    const ShownCase cases[] = {
        {"a comma after a blank", u", so we can walk", u"I will see you tomorrow ", u"", nullptr},
        {"a full stop after a blank", u". See you", u"I will see you tomorrow ", u"", nullptr},
        {"a semicolon after a blank", u"; then we go", u"I will see you tomorrow ", u"", nullptr},
        {"a colon after a blank", u": we can", u"I will see you tomorrow ", u"", nullptr},
        {"an exclamation mark after a blank", u"! Great", u"I will see you tomorrow ", u"", nullptr},
        {"a question mark after a line feed", u"? We can", u"I will see you tomorrow\n", u"", nullptr},
        {"a closing bracket after a tab", u") we can", u"I will see you (tomorrow\t", u"", nullptr},
        {"a closing quote after a blank", u"\u201D we can", u"I will see you \u201Ctomorrow ", u"", nullptr},
        {"a closing guillemet after a blank", u"\u00BB do t\u00EB vij", u"Shihemi \u00ABnes\u00EBr ", u"",
         nullptr},
        {"a comma after the model's own blank", u" , so we can", u"I will see you tomorrow ", u"", nullptr},
        {"an ideographic full stop after a blank", u"\u3002\u597D", u"\u660E\u5929\u89C1 ", u"", nullptr},
        {"an Albanian comma after a no-break space", u", do t\u00EB vij", u"Shihemi nes\u00EBr\u00A0", u"",
         nullptr},
        // Right after a word the mark closes it.
        {"a comma right after a word", u", so we can walk", u"I will see you tomorrow", u", so we can",
         u", so we can"},
        {"a semicolon right after a word", u"; then we go", u"I will see you tomorrow", u"; then we go",
         u"; then we go"},
        // Marks that open are shown after a blank.
        {"an opening bracket after a blank", u"(at the evening)", u"I will see you ", u"(at the evening)",
         u"(at the evening)"},
        {"an elision apostrophe after a blank", u"\u2019til the evening", u"I will see you ",
         u"\u2019til the evening", u"\u2019til the evening"},
    };
    for (const ShownCase& c : cases) run(c);
}

// ---- Characters that show nothing ----

// A left-to-right mark, a word joiner, a soft hyphen ... show nothing: one at the start of a
// suggestion, or after the typed whitespace, changes nothing of what the reader sees.
TEST_F(ShownText, InvisibleCharactersChangeNeitherRule) {
    // One invisible character, with its code point as the trace label.
    struct Mark {
        const char* name;
        const char16_t* mark;
    };
    // Six characters that show nothing; each one is tried in all five placements below.
    const Mark marks[] = {
        {"U+200E", u"\u200E"}, {"U+200F", u"\u200F"}, {"U+2060", u"\u2060"},
        {"U+00AD", u"\u00AD"}, {"U+061C", u"\u061C"}, {"U+034F", u"\u034F"},
    };
    for (const Mark& m : marks) {
        SCOPED_TRACE(m.name);
        // These strings are built for each mark and outlive the cases array, which keeps only
        // views of them and c_str() pointers into them.
        const std::u16string mark(m.mark);
        const std::u16string blankFirst = mark + u" I will see you";
        const std::u16string commaFirst = mark + u", so we can walk";
        const std::u16string typedLine = u"Dear Sam,\n" + mark;
        const std::u16string typedBlank = u"I will see you tomorrow " + mark;
        const std::u16string albanian = mark + u" do t\u00EB vij";
        // Each row expects what the same case gives without the mark, in both chains.
        const ShownCase cases[] = {
            {"before the blank, after a line feed", blankFirst, u"Dear Sam,\n", u"I will see you",
             u"I will see you"},
            {"before a comma, after a blank", commaFirst, u"I will see you tomorrow ", u"", nullptr},
            {"typed after the line feed", u" I will see you", typedLine.c_str(), u"I will see you",
             u"I will see you"},
            {"typed after the blank, then a comma", u", so we can walk", typedBlank.c_str(), u"", nullptr},
            {"Albanian before the blank", albanian, u"Shihemi nes\u00EBr,\n", u"Do t\u00EB vij",
             u"Do t\u00EB vij"},
        };
        for (const ShownCase& c : cases) run(c);
    }
}

// ---- Marks that close ----

// A mark that may open or close (’ ' ") and begins no word can only close: alone after a typed
// blank it stands apart from what it closes. Beginning a word it is an elision or an opening quote.
TEST_F(ShownText, AQuoteThatBeginsNoWordAfterTypedWhitespace) {
    // The straight apostrophe and the straight double quote fall under the same rule as U+2019,
    // and a typed line feed acts as a blank does. A quote right after a word is kept, with the
    // text shortened to "’ and then we".
    const ShownCase cases[] = {
        {"a lone closing quote", u"\u2019 and then we go", u"I will see you tomorrow ", u"", nullptr},
        {"a lone apostrophe", u"' and then we go", u"I will see you tomorrow ", u"", nullptr},
        {"a lone double quote", u"\" and then we go", u"I will see you tomorrow ", u"", nullptr},
        {"a lone closing quote after a line feed", u"\u2019 do t\u00EB vij", u"Shihemi nes\u00EBr\n", u"",
         nullptr},
        // An elision or an opening quote begins a word and is kept.
        {"an elision", u"\u2019til the evening", u"I will see you ", u"\u2019til the evening",
         u"\u2019til the evening"},
        {"right after a word the quote closes it", u"\u2019 and then we go", u"I will see you \u2018tomorrow",
         u"\u2019 and then we", u"\u2019 and then we"},
    };
    for (const ShownCase& c : cases) run(c);
}

// ---- A lone carriage return ----

TEST_F(ShownText, ALoneCarriageReturnIsNeverShown) {
    // A carriage return without a line feed right after it rejects anywhere inside the text. This
    // holds even when the next character starts a CR LF pair.
    const ShownCase cases[] = {
        {"inside", u"at the\revening", u"I will see you ", u"", nullptr},
        {"Albanian", u"do t\u00EB\rvij", u"Shihemi ", u"", nullptr},
        {"before a line break", u"at the\r\r\nevening", u"I will see you ", u"", nullptr},
    };
    for (const ShownCase& c : cases) run(c);
    // At the end, among the whitespace trimmed away, it never shows; in a stream it may be the
    // first half of a line break.
    const ShownCase ends[] = {
        {"at the end", u"at the evening\r", u"I will see you ", u"at the evening", u"at the evening"},
        {"before a blank at the end", u"at the evening\r ", u"I will see you ", u"at the evening",
         u"at the evening"},
        {"with a C1 control at the end", u"at the evening\r\u0085", u"I will see you ", u"", nullptr},
    };
    // At the end, a CR is trimmed along with the blanks after it. With U+0085 after it, the text
    // rejects, as any control does.
    for (const ShownCase& c : ends) run(c);
    // A CR followed by a letter cannot begin a line break, so the stream drops it at once.
    EXPECT_EQ(cleanForStreamingVerdict(u"at the evening\rso"_t, Text(), u"I will see you "_t, 4),
              StreamingVerdict::drop());
}

// ---- Control characters and bidi controls ----

TEST_F(ShownText, ACandidateHoldingAControlIsNeverShown) {
    // The rows probe each refused range at its ends: U+0000 to U+001F, DEL, U+0080 to U+009F,
    // U+202A to U+202E and U+2066 to U+2069. The sv literal keeps the embedded U+0000, which a
    // plain char16_t pointer would stop at. A tab and a line feed at the ends are trimmed rather
    // than refused.
    const ShownCase cases[] = {
        {"U+0000", u"at the\u0000 evening"sv, u"I will see you ", u"", nullptr},
        {"U+0007", u"at the\u0007 evening", u"I will see you ", u"", nullptr},
        {"an escape sequence", u"at the \u001B[31mevening", u"I will see you ", u"", nullptr},
        {"U+001F", u"at the\u001F evening", u"I will see you ", u"", nullptr},
        {"DEL", u"at the\u007F evening", u"I will see you ", u"", nullptr},
        {"U+0080", u"at the\u0080 evening", u"I will see you ", u"", nullptr},
        {"U+0085", u"at the\u0085 evening", u"I will see you ", u"", nullptr},
        {"U+009F", u"at the\u009F evening", u"I will see you ", u"", nullptr},
        {"U+202A", u"at the \u202Aevening", u"I will see you ", u"", nullptr},
        {"U+202E", u"at the \u202Eevening", u"I will see you ", u"", nullptr},
        {"U+2066", u"at the \u2066evening", u"I will see you ", u"", nullptr},
        {"U+2069", u"at the \u2069evening", u"I will see you ", u"", nullptr},
        {"after the first sentence still counts", u"At the evening. See \u001B[2Jyou", u"I will see you\n",
         u"", nullptr},
        {"Albanian with an override", u"do t\u00EB \u202Evij", u"Shihemi ", u"", nullptr},
        // Just outside each range, and the whitespace controls the chain trims itself.
        {"U+0020 and U+007E", u"at the ~evening", u"I will see you ", u"at the ~evening", u"at the ~evening"},
        {"U+00A0", u"at the\u00A0evening", u"I will see you ", u"at the\u00A0evening",
         u"at the\u00A0evening"},
        {"U+202F", u"at the\u202Fevening", u"I will see you ", u"at the\u202Fevening",
         u"at the\u202Fevening"},
        {"a tab and a line feed at the ends", u"\tat the evening\n", u"I will see you ", u"at the evening",
         u"at the evening"},
    };
    for (const ShownCase& c : cases) run(c);
}

// The answer the other roads ask for: refused, or shaped as the chains shape it.
TEST(ShownAfterTypedText, RefusesOrShapes) {
    // shown is nullopt when the text is refused, and otherwise holds the text as it should appear.
    struct Row {
        const char* name;
        const char16_t* text;
        const char16_t* prefixTail;
        std::optional<Text> shown;
    };
    // Text that is empty, only whitespace, or only marks after typed whitespace comes back as an
    // empty Text, not a refusal. A typed invisible mark after a blank still refuses a comma, but
    // one after a word does not. A lone CR refuses while CR LF stays inside the text, and with
    // nothing typed the leading blank stays.
    const Row rows[] = {
        {"a blank after a line feed goes", u" I will", u"Dear Sam,\n", Text(u"I will")},
        {"a blank after a word stays", u" I will", u"Dear Sam", Text(u" I will")},
        {"nothing typed", u" I will", u"", Text(u" I will")},
        {"the empty text", u"", u"Dear Sam,\n", Text()},
        {"only whitespace after whitespace", u" \n", u"Dear Sam,\n", Text()},
        {"a comma after a blank", u", so", u"tomorrow ", std::nullopt},
        {"a comma after a word", u", so", u"tomorrow", Text(u", so")},
        {"a control", u"so\u001B[31m", u"tomorrow", std::nullopt},
        {"an isolate", u"so \u2068we", u"tomorrow ", std::nullopt},
        {"a mark before the blank after a line feed", u"\u200E I will", u"Dear Sam,\n", Text(u"I will")},
        {"a mark before a comma after a blank", u"\u2060, so", u"tomorrow ", std::nullopt},
        {"a typed mark after the blank", u", so", u"tomorrow \u00AD", std::nullopt},
        {"a typed mark after a word", u", so", u"tomorrow\u200F", Text(u", so")},
        {"a mark before the blank after a word stays", u"\u200E so", u"tomorrow", Text(u"\u200E so")},
        {"only marks after whitespace", u"\u200E\u2060", u"Dear Sam,\n", Text()},
        {"a lone closing quote after a blank", u"\u2019 and then", u"tomorrow ", std::nullopt},
        {"a lone closing quote ends the text", u"\u2019", u"tomorrow ", std::nullopt},
        {"an elision after a blank", u"\u2019cause", u"tomorrow ", Text(u"\u2019cause")},
        {"a lone carriage return", u"so\rwe", u"tomorrow", std::nullopt},
        {"a line break", u"so\r\nwe", u"tomorrow", Text(u"so\r\nwe")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The comparison is between optionals, so an empty Text and nullopt count as different
        // answers.
        EXPECT_EQ(shownAfterTypedText(Text(r.text), Text(r.prefixTail)), r.shown);
    }
}

}  // namespace
}  // namespace jorvalen::SuggestionFilters
