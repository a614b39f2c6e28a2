#include "ranking/EchoChecks.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/FakeDictionary.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace CompletionCandidateRanker;
using testing::repeatedText;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;

TEST(RepeatsCurrentPrefix, Cases) {
    const Text report = u"I will send the report today"_t;
    const Text script = u"\U0001D49C"_t;  // one character, two code units
    const struct {
        Text candidate;
        Text prefix;
        bool repeats;
    } cases[] = {
        {u"the report today"_t, report, true},
        {u"and report today"_t, report, true},
        {u"The Report, today!"_t, report, true},
        {u"send the report"_t, report, false},
        {u"so today"_t, report, false},
        {u"to do"_t, u"I have to do"_t, false},
        {u"have to do"_t, u"I have to do"_t, true},
        {u"Ça va très bien"_t, u"Oui, ca va tres bien"_t, true},
        {u"I will send the report today again"_t, report, false},
        {u"and so then"_t, report, false},
        // Long candidates and prefixes; characters counted, not code units.
        {u"and so the report today"_t, report, true},
        {repeatedText(u"word "_t, 3000), repeatedText(u"word "_t, 5000), true},
        {repeatedText(u"a "_t, 3000), repeatedText(u":a"_t, 4000), true},
        {repeatedText(u"a "_t, 3000), repeatedText(u":a"_t, 2000), false},
        {repeatedText(u"a "_t, 3000) + u"b"_t, repeatedText(u":a"_t, 4000), false},
        {script + script + u" "_t + script, u"x "_t + script + script + u" "_t + script, false},
        {repeatedText(script, 3) + u" "_t + repeatedText(script, 3),
         u"x "_t + repeatedText(script, 3) + u" "_t + repeatedText(script, 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repeatsCurrentPrefix(c.candidate, c.prefix), c.repeats) << text::toUtf8(c.candidate);
    }
}

TEST(HasContentBeyondConnectors, Cases) {
    const struct {
        Text text;
        bool content;
    } cases[] = {
        {u"and so"_t, false},
        {u""_t, false},
        {u" , ."_t, false},
        {u"e dhe, por"_t, false},
        {u"And then we"_t, true},
        {u"or 2"_t, true},
        {u"soon"_t, true},
        {repeatedText(u"And so, "_t, 3000), false},
        {repeatedText(u"and so "_t, 3000) + u"X"_t, true},
        {u"x"_t + repeatedText(u" and"_t, 3000), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasContentBeyondConnectors(c.text), c.content) << text::toUtf8(c.text);
}

TEST(LeadsWithInstructionTopic, Cases) {
    const TextSet sentences{u"sentences"_t};
    const TextSet budget{u"budget"_t};
    const struct {
        Text candidate;
        TextSet topics;
        bool leads;
    } cases[] = {
        {u"Here is my sentence"_t, sentences, true},
        {u"Here is a sentence"_t, sentences, false},
        {u"one two three four five six seven my sentence"_t, sentences, false},
        {u"sentences are short"_t, sentences, true},
        {u"The Budget is ready"_t, budget, true},
        {u"a new budget"_t, budget, false},
        {u"the budget"_t, TextSet{}, false},
        {u"the and of"_t, budget, false},
        // The pair's last place in the window, and long candidates.
        {u"one two three four five six my sentence"_t, sentences, true},
        {u"current sentence"_t, sentences, true},
        {u"the and of THIS SENTENCES"_t, sentences, true},
        {repeatedText(u"the "_t, 5000) + u"Budget"_t, budget, true},
        {repeatedText(u":a"_t, 5000), budget, false},
        {u"budget"_t + repeatedText(u" my sentence"_t, 2000), budget, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leadsWithInstructionTopic(c.candidate, c.topics), c.leads) << text::toUtf8(c.candidate);
    }
}

TEST(RefersToUnanchoredWritingUnit, Cases) {
    const Text instruction = u"Keep each paragraph short"_t;
    EXPECT_TRUE(refersToUnanchoredWritingUnit(u"in this paragraph"_t, instruction, u"Hi"_t, u""_t));
    EXPECT_TRUE(refersToUnanchoredWritingUnit(u"two Sentences"_t, instruction, u"Hi"_t, u""_t));
    EXPECT_FALSE(
        refersToUnanchoredWritingUnit(u"in this paragraph"_t, instruction, u"My first sentence"_t, u""_t));
    EXPECT_FALSE(
        refersToUnanchoredWritingUnit(u"in this paragraph"_t, instruction, u"Hi"_t, u"Them: a paragraph?"_t));
    EXPECT_FALSE(refersToUnanchoredWritingUnit(u"in this paragraph"_t, u"Be brief"_t, u"Hi"_t, u""_t));
    EXPECT_FALSE(refersToUnanchoredWritingUnit(u"paragraphing"_t, instruction, u"Hi"_t, u""_t));
}

TEST(NamesUnwrittenLanguage, Cases) {
    const struct {
        Text candidate;
        Text prefix;
        Text context;
        bool names;
    } cases[] = {
        {u"in English"_t, u"Reply"_t, u""_t, true},
        {u"like an Englishman"_t, u"Reply"_t, u""_t, false},
        {u"in English"_t, u"I speak english"_t, u""_t, false},
        {u"in English"_t, u"Englishman here"_t, u""_t, false},
        {u"in English"_t, u"Reply"_t, u"Them: English please"_t, false},
        {u"en français"_t, u"Bonjour"_t, u""_t, true},
        {u"en franc\u0327ais"_t, u"Bonjour"_t, u""_t, true},
        {u"in shqip"_t, u"Te shkruaj"_t, u""_t, true},
        {u"en ESPAN\u0303OL"_t, u"Hola"_t, u""_t, true},
        {repeatedText(u":a"_t, 5000) + u" in English"_t, u"Reply"_t, u""_t, true},
        {repeatedText(u"englishman "_t, 2000), u"Reply"_t, u""_t, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesUnwrittenLanguage(c.candidate, c.prefix, c.context), c.names)
            << text::toUtf8(c.candidate);
    }
}

TEST(NamesUnwrittenApp, InnerCapitalsAndNonWords) {
    ScopedFakeDictionary dictionary({{u"en-US"_t, {u"notes"_t, u"mail"_t}}});
    const struct {
        Text candidate;
        std::optional<Text> app;
        Text prefix;
        bool names;
    } cases[] = {
        {u"send it on WhatsApp"_t, u"WhatsApp"_t, u"I will"_t, true},
        {u"send it on whatsapp"_t, u"WhatsApp"_t, u"Open WhatsApp and"_t, false},
        {u"see my notes"_t, u"Notes"_t, u"I will"_t, false},
        {u"write in Zorbly"_t, u"Zorbly"_t, u"I will"_t, true},
        {u"message on LinkedIn"_t, u"Mail - LinkedIn"_t, u"I will"_t, true},
        {u"check the mail"_t, u"Mail - LinkedIn"_t, u"I will"_t, false},
        {u"on X"_t, u"X"_t, u"I will"_t, false},
        {u"send it on WhatsApp"_t, std::nullopt, u"I will"_t, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesUnwrittenApp(c.candidate, c.app, c.prefix, u""_t), c.names)
            << text::toUtf8(c.candidate);
    }
}

TEST(NamesUnwrittenApp, WithoutDictionaryEveryLongSegmentCounts) {
    ScopedNoDictionary noDictionary;
    EXPECT_TRUE(namesUnwrittenApp(u"see my notes"_t, u"Notes"_t, u"I will"_t, u""_t));
}

}  // namespace
}  // namespace jorvalen
