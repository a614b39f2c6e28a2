/*
 * Checks how the engine builds the writing instructions for a completion request: the default
 * prompt, its adaptation to a language tag, the trailing line that names the app in use, and how
 * text after the caret and an on-screen conversation are folded into prompt context. Tests that
 * read environment switches pin them with PinnedEnvironment for their own scope, so results do not
 * depend on the shell that runs them. Free functions on CompletionEngine, CandidateWritingPolicy
 * and CandidatePromptContext are called directly, and each test is independent of the others.
 */
#include "engine/WritingInstructions.h"

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Kind = CompletionEngine::ModelKind;
using platform::PinnedEnvironment;

// The default built with a blank name: the language sentence comes first, and everything from the
// first line feed on is shared by every adapted variant.
const Text kEnglishDefault =
    u"I usually write in English.\nMy texts are everyday replies to colleagues, friends and family. Write in a "
    u"friendly, professional and empathetic voice. Keep your sentences short, concise and readable."_t;
// Extra paragraph that the expected values add only for Albanian tags; its leading line feed joins
// it directly onto the default's last sentence.
const Text kKosovo =
    u"\nI write conversational Kosovo Albanian (Gheg), often without diacritics. Prefer natural Kosovo forms such "
    u"as qysh, qka, kom, jom, osht, muj, munesh, boj and qoj."_t;

// A name of spaces alone adds no name sentence, and a padded name is trimmed before it goes into
// "My name is ...".
TEST(DefaultPrompt, NameSentenceOnlyForANonBlankName) {
    EXPECT_EQ(CandidateWritingPolicy::defaultPrompt(u"   "_t, u"English"_t), kEnglishDefault);
    EXPECT_EQ(CandidateWritingPolicy::defaultPrompt(u" Ana Berisha "_t, u"Albanian"_t),
              u"My name is Ana Berisha. I usually write in Albanian.\nMy texts are everyday replies to colleagues, "
              u"friends and family. Write in a friendly, professional and empathetic voice. Keep your sentences "
              u"short, concise and readable."_t);
}

TEST(AdaptedWritingInstructions, OnlyUntouchedDefaultsFollowTheLanguage) {
    // Everything from the first line feed to the end, i.e. the default minus its language
    // sentence; expected values glue a new first sentence onto it.
    const Text secondLine = Text(kEnglishDefault, kEnglishDefault.indexOf(u'\n'));
    struct Case {
        const char* name;
        Text raw;
        std::optional<Text> language;
        Text expected;
    };
    // Per the cases, only the untouched default is rewritten (surrounding white space is kept, and
    // the user's own text is not). The language comes from the part of the tag before a hyphen or
    // underscore, in any case. English, an unknown tag such as "eng-US", or no tag leave the
    // default as it is.
    const Case cases[] = {
        {"sq", kEnglishDefault, u"sq"_t, u"I usually write in Albanian."_t + secondLine + kKosovo},
        {"SQ", kEnglishDefault, u"SQ"_t, u"I usually write in Albanian."_t + secondLine + kKosovo},
        {"de", kEnglishDefault, u"de"_t, u"I usually write in German."_t + secondLine},
        // A tag is its language, whatever its region.
        {"sq-XK", kEnglishDefault, u"sq-XK"_t, u"I usually write in Albanian."_t + secondLine + kKosovo},
        {"sq_AL", kEnglishDefault, u"sq_AL"_t, u"I usually write in Albanian."_t + secondLine + kKosovo},
        {"ru-RU", kEnglishDefault, u"ru-RU"_t, u"I usually write in Russian."_t + secondLine},
        {"en-US", kEnglishDefault, u"en-US"_t, kEnglishDefault},
        {"an unknown language", kEnglishDefault, u"eng-US"_t, kEnglishDefault},
        {"en", kEnglishDefault, u"en"_t, kEnglishDefault},
        {"absent", kEnglishDefault, std::nullopt, kEnglishDefault},
        {"surrounding white space kept", u"  "_t + kEnglishDefault + u"\n"_t, u"de"_t,
         u"  I usually write in German."_t + secondLine + u"\n"_t},
        {"user's own", u"I usually write in English. Be brief."_t, u"de"_t,
         u"I usually write in English. Be brief."_t},
    };
    // All cases share the same default, so any difference comes from the raw text and the tag; the
    // case name labels a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(CompletionEngine::adaptedWritingInstructions(c.raw, kEnglishDefault, c.language), c.expected)
            << c.name;
    }
    // The benchmark text equals the German adaptation of the default, with no extra paragraph.
    EXPECT_EQ(CandidateWritingPolicy::benchmarkInstructions(u"de"_t), u"I usually write in German."_t + secondLine);
}

TEST(AppLine, AppendedAndReadBack) {
    // Clears JV_APP_LINE for the test so the app line is on; the pin is undone when `on` leaves
    // scope.
    PinnedEnvironment on("JV_APP_LINE", std::nullopt);
    // Empty instructions get the app sentence alone; otherwise it follows after a blank line. The
    // name is trimmed, and a blank or absent name leaves the instructions unchanged.
    EXPECT_EQ(CompletionEngine::withAppLine(Text(), u"Mail"_t), u"I am writing in Mail."_t);
    EXPECT_EQ(CompletionEngine::withAppLine(u"Be brief."_t, u" Notes "_t), u"Be brief.\n\nI am writing in Notes."_t);
    EXPECT_EQ(CompletionEngine::withAppLine(u"Be brief."_t, u"  "_t), u"Be brief."_t);
    EXPECT_EQ(CompletionEngine::withAppLine(u"Be brief."_t, std::nullopt), u"Be brief."_t);
    // appName reads back the name that withAppLine wrote, so the two formats must stay in step.
    EXPECT_EQ(CompletionEngine::appName(CompletionEngine::withAppLine(kEnglishDefault, u"Notes"_t)), u"Notes"_t);
    // writingInstructions is the language adaptation first, then the app line.
    EXPECT_EQ(CompletionEngine::writingInstructions(kEnglishDefault, kEnglishDefault, u"de"_t, u"Mail"_t),
              CompletionEngine::adaptedWritingInstructions(kEnglishDefault, kEnglishDefault, u"de"_t) +
                  u"\n\nI am writing in Mail."_t);
    {
        // The value "0" turns the app line off, only inside this block.
        PinnedEnvironment off("JV_APP_LINE", "0");
        EXPECT_EQ(CompletionEngine::withAppLine(u"Be brief."_t, u"Mail"_t), u"Be brief."_t);
    }
    struct Case {
        const char16_t* instructions;
        std::optional<Text> expected;
    };
    // With two app sentences the last one wins. An empty name reads back as empty text, a trailing
    // ".app" is dropped, and a sentence without its closing full stop is not found.
    const Case cases[] = {
        {u"I am writing in Mail.\n\nI am writing in Notes.", u"Notes"_t},
        {u"I am writing in .", u""_t},
        {u"I am writing in Mail.app.", u"Mail"_t},
        {u"I am writing in Mail", std::nullopt},
        {u"no line", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CompletionEngine::appName(Text(c.instructions)), c.expected) << text::toUtf8(Text(c.instructions));
}

TEST(PromptContext, TextAfterTheCaretByKind) {
    // A base model gets the caret text untouched after a one-line label. Instruct kinds get a
    // capitalised label on its own line and trimmed text, and existing context is joined to it
    // with a blank line.
    EXPECT_EQ(CandidatePromptContext::compose(Text(), u"  world "_t, Kind::base), u"After the cursor:   world "_t);
    EXPECT_EQ(CandidatePromptContext::compose(Text(), u"  world "_t, Kind::qwenInstruct), u"AFTER CURSOR:\nworld"_t);
    EXPECT_EQ(CandidatePromptContext::compose(u"ctx"_t, u"w"_t, Kind::gemmaInstruct), u"ctx\n\nAFTER CURSOR:\nw"_t);
    // Text after the caret that is only white space adds nothing, whatever the model kind.
    for (Kind kind : {Kind::base, Kind::gemmaInstruct, Kind::qwenInstruct, Kind::llamaInstruct}) {
        EXPECT_EQ(CandidatePromptContext::compose(u"ctx"_t, u"\n  "_t, kind), u"ctx"_t);
    }
    // Context of spaces alone still counts as context for a base model, so the blank-line join
    // stays.
    EXPECT_EQ(CandidatePromptContext::compose(u"  "_t, u"w"_t, Kind::base), u"  \n\nAfter the cursor: w"_t);
}

TEST(PromptContext, ConversationKeepsItsLabelsOrGetsThem) {
    // Clears JV_CONTEXT_LAYOUT so the default layout is in force for these calls.
    PinnedEnvironment layout("JV_CONTEXT_LAYOUT", std::nullopt);
    const Text prefix = u"Yes, the budget meeting"_t;
    const Text labelled = u"\n\nConversation on screen:\n\nAna: Can we move the budget meeting?"_t;
    // A conversation that already has its heading comes back unchanged, leading line feeds
    // included, and one without a heading gets it prepended. Both share "budget meeting" with the
    // typed prefix, while the conversation that shares no word with its prefix yields empty text.
    EXPECT_EQ(CandidatePromptContext::conversation(labelled, prefix, u"en"_t), labelled);
    EXPECT_EQ(CandidatePromptContext::conversation(u"Ana: Can we move the budget meeting?"_t, prefix, u"en"_t),
              u"Conversation on screen:\n\nAna: Can we move the budget meeting?"_t);
    EXPECT_EQ(CandidatePromptContext::conversation(u"Conversation on screen:\n\nAna: lovely weather"_t,
                                                   u"The invoice total is"_t, u"en"_t),
              Text());
}

}  // namespace
}  // namespace jorvalen
