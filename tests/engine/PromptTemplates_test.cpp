/*
 * Tests how CompletionEngine picks a model kind from an identifier and a chat template, which stop
 * strings each kind gets, and how its system instruction words the length rule and the language
 * clause. It also tests how buildPrompt lays out instruct prompts and base prompts under the
 * variant, template and context-layout environment variables. Each test that reads the environment
 * first builds a QuietEnvironment, so only the variables that test pins itself can change the
 * result. It further checks where splitAtSentenceStart splits finished sentences from the one
 * being typed, and that SuggestionFilters::looksLikePromptLeak flags any echoed prompt
 * scaffolding.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/CompletionEngine.h"
#include "engine/WritingInstructions.h"
#include "filters/SuggestionFilters.h"
#include "platform/Environment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using Kind = CompletionEngine::ModelKind;
using platform::PinnedEnvironment;

// Pins every variable the prompt builder reads, so the machine's environment cannot leak in.
struct QuietEnvironment {
    // Clearing JV_FORCE_KIND lets modelKind detect from the identifier and template alone;
    // clearing the next three leaves the default variant, no template and the default, labeled
    // context layout.
    PinnedEnvironment force{"JV_FORCE_KIND", std::nullopt};
    PinnedEnvironment variant{"JV_BASE_PROMPT_VARIANT", std::nullopt};
    PinnedEnvironment templateValue{"JV_BASE_PROMPT_TEMPLATE", std::nullopt};
    PinnedEnvironment layout{"JV_CONTEXT_LAYOUT", std::nullopt};
    // LANGUAGE is given a fixed value rather than cleared, because the expected locale lines below
    // read "sq-AL, en-US", the same list in the same order with hyphens.
    PinnedEnvironment languages{"LANGUAGE", "sq_AL:en_US"};
};

// Per the table, gemma, Qwen and Llama identifiers with "it" or "Instruct" get their instruct
// kind, while "pt" and unknown names fall back to base. For an unknown identifier, a template
// holding a kind's turn token picks that kind, matched in any case. A gemma-base identifier whose
// template wraps the token in double braces still gives base.
TEST(ModelKind, DetectedFromIdentifierAndTemplate) {
    QuietEnvironment quiet;
    struct Case {
        const char16_t* id;
        const char16_t* chatTemplate;
        Kind expected;
    };
    const Case cases[] = {
        {u"gemma-3-4b-it-Q4_K_M", u"", Kind::gemmaInstruct},
        {u"Qwen2.5-3B-Instruct", u"", Kind::qwenInstruct},
        {u"Llama-3.2-3B-Instruct", u"", Kind::llamaInstruct},
        {u"mistral-7b-instruct", u"", Kind::base},
        {u"gemma-3-1b-pt.gguf", u"", Kind::base},
        {u"gemma-base", u"{{<start_of_turn>}}", Kind::base},
        {u"unknown", u"x <|im_start|> y", Kind::qwenInstruct},
        {u"unknown", u"<|begin_of_text|>", Kind::llamaInstruct},
        {u"unknown", u"<START_OF_TURN>", Kind::gemmaInstruct},
        {u"phi.chat", u"", Kind::base},
    };
    for (const auto& c : cases) {
        // The identifier is streamed into the failure message because a Case has no name of its
        // own.
        EXPECT_EQ(CompletionEngine::modelKind(Text(c.id), Text(c.chatTemplate)), c.expected) << text::toUtf8(Text(c.id));
    }
}

// Pinning JV_FORCE_KIND inside the block and again after it shows that modelKind reads the
// variable on each call.
TEST(ModelKind, ForcedByTheEnvironmentAtEveryCall) {
    QuietEnvironment quiet;
    {
        // "QWEN" in capitals is taken as the qwen kind, and it wins over a gemma instruct
        // identifier.
        PinnedEnvironment forced("JV_FORCE_KIND", "QWEN");
        EXPECT_EQ(CompletionEngine::modelKind(u"gemma-3-4b-it-Q4"_t, Text()), Kind::qwenInstruct);
    }
    // "mistral" names no kind, so it is ignored and detection from the identifier applies again.
    PinnedEnvironment ignored("JV_FORCE_KIND", "mistral");
    EXPECT_EQ(CompletionEngine::modelKind(u"gemma-3-4b-it-Q4"_t, Text()), Kind::gemmaInstruct);
}

// EXPECT_EQ compares whole vectors, so stopTokens must return exactly these strings in this order.
// Each instruct kind lists its end token in bracketed, partly bracketed and bare spellings.
TEST(ModelKind, StopStringsOfEachKind) {
    const struct {
        Kind kind;
        std::vector<Text> stops;
    } cases[] = {
        {Kind::base, {u"\n\n"_t, u"<end>"_t}},
        {Kind::gemmaInstruct, {u"<end_of_turn>"_t, u"end_of_turn"_t, u"<eos>"_t}},
        {Kind::qwenInstruct,
         {u"<|im_end|>"_t, u"|im_end|"_t, u"im_end"_t, u"<|endoftext|>"_t, u"endoftext"_t}},
        {Kind::llamaInstruct,
         {u"<|eot_id|>"_t, u"|eot_id|"_t, u"eot_id"_t, u"<|end_of_text|>"_t, u"|end_of_text|"_t,
          u"end_of_text"_t}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompletionEngine::stopTokens(c.kind), c.stops) << static_cast<int>(c.kind);
    }
}

TEST(SystemInstruction, LengthRuleAndLanguageClause) {
    QuietEnvironment quiet;
    // With four words and an Albanian tag, the instruction ends with the 3-4 word rule and carries
    // a clause naming the language, which tells the model to output nothing when unsure.
    const Text four = CompletionEngine::systemInstruction(4, u"sq"_t);
    EXPECT_TRUE(four.endsWith(
        u"instead. Add 3-4 more words, ending at a natural phrase boundary. Never exceed 4 words."_t));
    EXPECT_GE(four.indexOf(u"same language as the user. Write only in Albanian. If you cannot continue confidently "
                           u"in Albanian, output nothing. Output only natural"_t),
              0);
    struct Case {
        int64_t maxWords;
        const char16_t* ending;
    };
    // The cases trace the length rule: 2 asks for 1-2 words and a stop at the next phrase
    // boundary, while 5 and 6 ask for 3 up to maxWords. Both 9 and 0 fall back to the same "no
    // more than 6 words" wording.
    const Case cases[] = {
        {2, u"Add 1-2 more words. Stop the moment the next phrase boundary is reached. Never exceed 2 words."},
        {5, u"Add 3-5 more words, ending at a natural phrase boundary. Never exceed 5 words."},
        {6, u"Add 3-6 more words, ending at a natural phrase boundary. Never exceed 6 words."},
        {9, u"Add a short, natural continuation of no more than 6 words."},
        {0, u"Add a short, natural continuation of no more than 6 words."},
    };
    for (const auto& c : cases) {
        const Text instruction = CompletionEngine::systemInstruction(c.maxWords, std::nullopt);
        EXPECT_TRUE(instruction.endsWith(Text(c.ending))) << text::toUtf8(instruction);
        // Without a language tag, the instruction has no language clause at all.
        EXPECT_LT(instruction.indexOf(u"Write only in"_t), 0);
    }
    // The three-letter "eng" gets no clause, while "sq-XK" and "en-US" get the clause of their
    // plain language, so the region part does not stop the lookup.
    EXPECT_LT(CompletionEngine::systemInstruction(4, u"eng"_t).indexOf(u"Write only in"_t), 0);
    EXPECT_GE(
        CompletionEngine::systemInstruction(4, u"sq-XK"_t)
            .indexOf(u"same language as the user. Write only in Albanian. If you cannot continue confidently "
                     u"in Albanian, output nothing. Output only natural"_t),
        0);
    EXPECT_GE(
        CompletionEngine::systemInstruction(4, u"en-US"_t)
            .indexOf(
                u" Write only in English. If you cannot continue confidently in English, output nothing."_t),
        0);
}

// A tag is its language: every prompt of a regional tag, of every model kind and base layout, with
// the writing instructions made for it, is the prompt of its plain language.
TEST(BuildPrompt, RegionalTagsPromptAsTheirLanguage) {
    QuietEnvironment quiet;
    struct Case {
        const char16_t* tag;
        const char16_t* language;
        const char16_t* prefix;
        const char16_t* context;
        const char16_t* name;
    };
    const Case cases[] = {
        {u"sq-XK", u"sq", u"Faleminderit p\u00EBr ndihm\u00EBn. Do t\u00EB vij nes\u00EBr",
         u"Conversation on screen:\n\nAna: a vjen n\u00EB mbledhje?", u"Albanian"},
        {u"sq_AL", u"sq", u"Pe\u0308rshe\u0308ndetje. Do te\u0308 vij", u"", u"Albanian"},
        {u"SQ-al", u"sq", u"Shihemi nes\u00EBr", u"", u"Albanian"},
        {u"en-US", u"en", u"Thanks for the update. I will send the", u"Ana: lunch?", u"English"},
        {u"EN_gb", u"en", u"See you", u"", u"English"},
        {u"ru-RU", u"ru",
         u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E. \u042F \u043F\u0440\u0438\u0434\u0443", u"",
         u"Russian"},
        {u"zh-Hant-TW", u"zh", u"\u4F60\u597D\u3002\u6211\u4EEC\u660E\u5929", u"", u"Chinese"},
        {u"ar_EG", u"ar", u"\u0645\u0631\u062D\u0628\u0627. \u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"",
         u"Arabic"},
    };
    // These are all four model kinds; each prompt built below for the regional tag must equal the
    // one built for the plain language.
    const Kind kinds[] = {Kind::base, Kind::gemmaInstruct, Kind::qwenInstruct, Kind::llamaInstruct};
    // std::nullopt stands for the default layout. "raw" is not in this list, so the raw check in
    // the condition below never excludes anything here.
    const std::optional<Text> variants[] = {std::nullopt,
                                            u"split"_t,
                                            u"single"_t,
                                            u"single-sep"_t,
                                            u"single-sep-length"_t,
                                            u"single-locale-first"_t,
                                            u"single-nolocale"_t,
                                            u"nolang"_t};
    // The same default policy text is passed as both policy arguments of writingInstructions, so
    // only the language argument differs between the two calls compared below.
    const Text defaults = CandidateWritingPolicy::defaultPrompt(u"Ana"_t, u"English"_t);
    for (const Case& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.tag)));
        const Text tag(c.tag);
        const Text plain(c.language);
        // The instructions are built from the regional tag and then reused for both buildPrompt
        // calls, so any prompt difference can only come from the language argument.
        const Text instructions = CompletionEngine::writingInstructions(defaults, defaults, tag, u"Mail"_t);
        EXPECT_EQ(instructions, CompletionEngine::writingInstructions(defaults, defaults, plain, u"Mail"_t));
        EXPECT_GE(instructions.indexOf(u"I usually write in "_t + Text(c.name) + u"."_t), 0);
        EXPECT_EQ(CompletionEngine::systemInstruction(4, tag), CompletionEngine::systemInstruction(4, plain));
        for (Kind kind : kinds) {
            for (const std::optional<Text>& variant : variants) {
                const Text prompt = CompletionEngine::buildPrompt(Text(c.prefix), Text(c.context), 4, kind,
                                                                  tag, instructions, variant);
                EXPECT_EQ(prompt, CompletionEngine::buildPrompt(Text(c.prefix), Text(c.context), 4, kind,
                                                                plain, instructions, variant))
                    << static_cast<int>(kind) << " " << (variant ? text::toUtf8(*variant) : "default");
                // Among base prompts, every listed variant except nolang must name the language on
                // a "Writing language:" line.
                if (kind == Kind::base && variant != u"nolang"_t && variant != u"raw"_t) {
                    EXPECT_GE(prompt.indexOf(u"Writing language: "_t + Text(c.name) + u"."_t), 0)
                        << (variant ? text::toUtf8(*variant) : "default");
                }
            }
        }
    }
    // The template's {lang} names the language of a regional tag too.
    PinnedEnvironment templateValue("JV_BASE_PROMPT_TEMPLATE", "{lang}|{prefill}");
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi"_t, Text(), 4, Kind::base, u"sq-XK"_t, Text(), std::nullopt),
              u"Albanian|Hi"_t);
}

TEST(BuildPrompt, InstructTemplates) {
    QuietEnvironment quiet;
    // The instruction is built through the same call, so these expected strings follow any later
    // change in its wording.
    const Text instruction = CompletionEngine::systemInstruction(4, u"en"_t);
    // For gemma, trailing blanks and the tab are trimmed from the prefix, and the context is
    // trimmed at both ends. The "ignored" instructions argument never appears. The instruction and
    // the context share the user turn, and the prefix is prefilled in the model turn.
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hello wor \t "_t, u"  ctx \n"_t, 4, Kind::gemmaInstruct, u"en"_t,
                                            u"ignored"_t, std::nullopt),
              u"<start_of_turn>user\n"_t + instruction + u"\n\nctx<end_of_turn>\n<start_of_turn>model\nHello wor"_t);
    // For qwen, the prefix's trailing line break stays in the assistant prefill. The empty context
    // adds nothing after the fixed user message.
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi\n"_t, Text(), 4, Kind::qwenInstruct, u"en"_t, Text(), std::nullopt),
              u"<|im_start|>system\n"_t + instruction +
                  u"<|im_end|>\n<|im_start|>user\nContinue typing where I left off.<|im_end|>\n<|im_start|>assistant\nHi\n"_t);
    // For llama, the context follows the fixed user message after a blank line.
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi"_t, u"c"_t, 4, Kind::llamaInstruct, u"en"_t, Text(), std::nullopt),
              u"<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n"_t + instruction +
                  u"<|eot_id|><|start_header_id|>user<|end_header_id|>\n\nContinue typing where I left off.\n\nc"
                  u"<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\nHi"_t);
}

TEST(BuildPrompt, WorkedBaseExample) {
    QuietEnvironment quiet;
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Thanks for the update. I will send the"_t, Text(), 4, Kind::base, u"en"_t,
                                            u"I usually write in English."_t, std::nullopt),
              u"I usually write in English.\n\nWriting language: English.\n\nMy writing:\n\nThanks for the update."
              u"\n\nThe part of my writing I am currently typing:\n\nI will send the"_t);
}

TEST(BuildPrompt, BaseLayouts) {
    QuietEnvironment quiet;
    // This is the typing header that introduces the unfinished sentence in base prompts; several
    // expected values share it.
    const Text typing = u"\n\nThe part of my writing I am currently typing:\n\n"_t;
    // This locale line is derived from the pinned LANGUAGE value.
    const Text locale = u"Operating system languages and locales: sq-AL, en-US"_t;
    struct Case {
        const char* name;
        const char16_t* prefix;
        const char16_t* context;
        int64_t maxWords;
        std::optional<Text> language;
        const char16_t* instructions;
        std::optional<Text> variant;
        Text expected;
    };
    // Read across the cases: without a sentence break there is no "My writing:" section, and
    // without a language the locale line takes the language line's place. "production" gives the
    // default layout. "raw" keeps only the trimmed context and prefix. "single-sep" adds a "---"
    // line. "single-sep-length" caps the upper bound at 5 but keeps the lower bound at 3 even
    // above it ("3 to 2"). "single-nolocale" with the unknown "xx" drops both lines, leaving a
    // leading blank line. "nolang" puts the prefix under "My writing:" and again under the typing
    // header.
    const Case cases[] = {
        {"no break, no context", u"No break here", u"", 4, std::nullopt, u"", std::nullopt,
         locale + typing + u"No break here"_t},
        {"labeled context", u"Sounds good. See you", u"Conversation on screen:\n\nAna: lunch?", 4, u"en"_t, u"",
         std::nullopt,
         u"Writing language: English.\n\nConversation on screen:\n\nAna: lunch?\n\nMy writing:\n\nSounds good."_t +
             typing + u"See you"_t},
        {"production is the default", u"Hi", u"", 4, u"en"_t, u"", u"production"_t,
         u"Writing language: English."_t + typing + u"Hi"_t},
        {"raw", u"Hi there ", u" ctx ", 4, u"en"_t, u"voice", u"raw"_t, u"ctx\n\nHi there"_t},
        {"single-sep", u"Hi", u"", 4, u"en"_t, u"voice", u"single-sep"_t,
         u"voice\n\nWriting language: English.\n\n---\n\nMy writing:\n\nHi"_t},
        {"single-sep-length clamps to 5", u"Hi", u"", 8, u"en"_t, u"", u"single-sep-length"_t,
         u"Writing language: English.\n\nAutocomplete continuation length: 3 to 5 words.\n\nMy writing:\n\nHi"_t},
        {"single-sep-length below 3", u"Hi", u"", 2, u"en"_t, u"", u"single-sep-length"_t,
         u"Writing language: English.\n\nAutocomplete continuation length: 3 to 2 words.\n\nMy writing:\n\nHi"_t},
        {"single-nolocale, nothing known", u"Hi", u"", 4, u"xx"_t, u"", u"single-nolocale"_t,
         u"\n\nMy writing:\n\nHi"_t},
        {"single-locale-first", u"Hi", u"", 4, u"sq"_t, u"v", u"single-locale-first"_t,
         locale + u"\n\nv\n\nWriting language: Albanian.\n\nMy writing:\n\nHi"_t},
        {"nolang writes the prefill twice", u"Hi", u"c", 4, u"en"_t, u"v", u"nolang"_t,
         u"v\n\n"_t + locale + u"\n\nMy writing:\n\nc\n\nHi"_t + typing + u"Hi"_t},
    };
    for (const auto& c : cases) {
        // The case name is printed so a failing row can be found.
        EXPECT_EQ(CompletionEngine::buildPrompt(Text(c.prefix), Text(c.context), c.maxWords, Kind::base, c.language,
                                                Text(c.instructions), c.variant),
                  c.expected)
            << c.name;
    }
}

TEST(BuildPrompt, UnlabeledLayoutPutsTheContextInTheWriting) {
    QuietEnvironment quiet;
    // With the "current" layout, the context moves inside "My writing:", ahead of the finished
    // sentences, instead of standing before that header.
    PinnedEnvironment current("JV_CONTEXT_LAYOUT", "current");
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Sounds good. See you"_t, u"Ana: lunch?"_t, 4, Kind::base, u"en"_t, Text(),
                                            std::nullopt),
              u"Writing language: English.\n\nMy writing:\n\nAna: lunch?\n\nSounds good.\n\nThe part of my writing I "
              u"am currently typing:\n\nSee you"_t);
}

TEST(BuildPrompt, EnvironmentVariantAndTemplate) {
    QuietEnvironment quiet;
    {
        // A "raw" variant from the environment beats the template: "T" is not used, and the prompt
        // is the trimmed prefix alone.
        PinnedEnvironment variant("JV_BASE_PROMPT_VARIANT", "raw");
        PinnedEnvironment templateValue("JV_BASE_PROMPT_TEMPLATE", "T");
        EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi"_t, Text(), 4, Kind::base, u"en"_t, Text(), std::nullopt), u"Hi"_t);
    }
    PinnedEnvironment variant("JV_BASE_PROMPT_VARIANT", "single-sep");
    // Under "single-sep", the template applies. Its literal backslash-n becomes a line break,
    // {writing} becomes the context then the prefix, and {locale} becomes the locale list. The
    // instructions text "{prefill}" also comes out as "Hi", so a placeholder inside the voice is
    // expanded too.
    PinnedEnvironment templateValue("JV_BASE_PROMPT_TEMPLATE", "{voice}\\n{writing}|{lang}|{locale}|{prefill}");
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi "_t, u"c"_t, 4, Kind::base, u"sq"_t, u"{prefill}"_t, std::nullopt),
              u"Hi\nc\n\nHi|Albanian|sq-AL, en-US|Hi"_t);
    // A variant from the caller, production included, never takes the template.
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi"_t, Text(), 4, Kind::base, u"en"_t, Text(), u"production"_t),
              u"Writing language: English.\n\nThe part of my writing I am currently typing:\n\nHi"_t);
    // An empty template still counts as a template, unlike an unset one, so the prompt comes out
    // empty rather than in the default layout.
    PinnedEnvironment empty("JV_BASE_PROMPT_TEMPLATE", "");
    EXPECT_EQ(CompletionEngine::buildPrompt(u"Hi"_t, Text(), 4, Kind::base, u"en"_t, Text(), std::nullopt), Text());
}

// Per the cases, a ".", "!" or "?" splits only when white space follows, and that white space is
// dropped. "3.5", "e.g.x", a break at the very end and a combining mark after the period do not
// split. "\r\n" alone does not split, but a blank line does, and neither part keeps it. Trailing
// blanks of the current part are kept.
TEST(SplitAtSentenceStart, LastBreakFollowedByWhitespaceWins) {
    struct Case {
        const char16_t* text;
        const char16_t* finished;
        const char16_t* current;
    };
    const Case cases[] = {
        {u"Hi.  How are", u"Hi.", u"How are"},
        {u"No break here", u"", u"No break here"},
        {u"Done.\nNext", u"Done.", u"Next"},
        {u"A. B! C? d", u"A. B! C?", u"d"},
        {u"Pi is 3.5 or e.g.x", u"", u"Pi is 3.5 or e.g.x"},
        {u"End.", u"", u"End."},
        {u"Line\r\nnext", u"", u"Line\r\nnext"},
        {u"Line\n\nnext ", u"Line", u"next "},
        {u"Wow.\u0301 next", u"", u"Wow.\u0301 next"},
    };
    for (const auto& c : cases) {
        const auto [finished, current] = CompletionEngine::splitAtSentenceStart(Text(c.text));
        EXPECT_EQ(finished, Text(c.finished)) << text::toUtf8(Text(c.text));
        EXPECT_EQ(current, Text(c.current)) << text::toUtf8(Text(c.text));
    }
}

// A model that echoes the prompt's own scaffolding must be caught by the prompt-leak test.
TEST(PromptScaffolding, EchoedScaffoldingIsCaughtAsALeak) {
    QuietEnvironment quiet;
    // Each entry is a fragment a prompt built above can contain: the system instruction, the fixed
    // instruct user message, the typing header, the base section header, and the language, locale
    // and length lines.
    const Text echoes[] = {
        CompletionEngine::systemInstruction(4, u"en"_t),
        u"Continue typing where I left off."_t,
        CompletionEngine::typingHeader(),
        u"My writing:"_t,
        u"Writing language: English."_t,
        u"Operating system languages and locales: en-US"_t,
        u"Autocomplete continuation length: 3 to 5 words."_t,
    };
    for (const auto& echo : echoes) EXPECT_TRUE(SuggestionFilters::looksLikePromptLeak(echo)) << text::toUtf8(echo);
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
