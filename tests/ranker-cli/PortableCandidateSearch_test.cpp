// The search driver over a recording backend: what the engine is asked, what the ranking keeps.
#include "PortableCandidateSearch.h"

#include <gtest/gtest.h>

#include "engine/CompletionEngine.h"
#include "platform/Environment.h"
#include "settings/AppSettings.h"
#include "support/FakeBackends.h"
#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using testing::FakeCandidateBackend;
using Finish = InferenceCandidate::FinishReason;

// Every candidate shares the same token count, the same 0.5 value and a stop-sequence finish, so
// only the text and the total differ between them.
InferenceCandidate scoredCandidate(const Text& text, double total = -2.0) {
    return InferenceCandidate{text, total, 4, 0.5, Finish::stopSequence};
}

PortableRankResult search(FakeCandidateBackend& backend, int64_t maxWords = 4,
                          const std::optional<Text>& appName = std::nullopt,
                          const Text& instructions = u"Be brief."_t, const Text& context = Text(),
                          const Text& textAfterCaret = Text(), bool contextIsConversation = false) {
    return PortableCandidateSearch::run(backend, u"Thanks for the update, I will"_t, context, maxWords,
                                        u"en"_t, u"m"_t, Text(), instructions, Text(), {}, appName,
                                        textAfterCaret, contextIsConversation);
}

// Six candidates scored -1.0 down to -3.5 come back as four texts: the best one plus three
// alternatives, so the last two are left out.
TEST(PortableCandidateSearch, KeepsTheBestTextAndAtMostThreeAlternatives) {
    FakeCandidateBackend backend;
    backend.answer(std::vector<InferenceCandidate>{
        scoredCandidate(u" check it tomorrow."_t, -1.0), scoredCandidate(u" send it later."_t, -1.5),
        scoredCandidate(u" look into it."_t, -2.0), scoredCandidate(u" call you back."_t, -2.5),
        scoredCandidate(u" reply soon."_t, -3.0), scoredCandidate(u" read it tonight."_t, -3.5)});
    const PortableRankResult result = search(backend);
    ASSERT_EQ(result.ranked.size(), 4u);
    EXPECT_EQ(result.ranked.front(), u" check it tomorrow."_t);
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The partial word sent to the engine is "will", the last word of the prefix.
    EXPECT_EQ(calls[0].partial, u"will"_t);
}

// Both answers only repeat the prefix itself. The second one is there for the extra decode that
// follows a first decode that ranks empty.
TEST(PortableCandidateSearch, NothingSurvivingGivesTheRankersDrops) {
    FakeCandidateBackend backend;
    backend.answer(std::vector<InferenceCandidate>{scoredCandidate(u"Thanks for the update, I will"_t)});
    backend.answer(std::vector<InferenceCandidate>{scoredCandidate(u"Thanks for the update, I will"_t)});
    const PortableRankResult result = search(backend);
    EXPECT_TRUE(result.ranked.empty());
    // With nothing ranked, the result still reports what the ranker dropped, so the caller can see
    // why there are no texts.
    EXPECT_FALSE(result.dropped.empty());
}

// The token request stays at 32 for word limits of 1, 4 and 100, while maxWords goes to the
// backend unchanged.
TEST(PortableCandidateSearch, AsksForAtMost32TokensWhateverTheWordLimit) {
    for (int64_t maxWords : {1, 4, 100}) {
        FakeCandidateBackend backend;
        backend.answer(std::vector<InferenceCandidate>{scoredCandidate(u" check it tomorrow."_t)});
        search(backend, maxWords);
        ASSERT_FALSE(backend.calls().empty());
        EXPECT_EQ(backend.calls()[0].maxTokens, 32);
        EXPECT_EQ(backend.calls()[0].maxWords, maxWords);
    }
}

TEST(PortableCandidateSearch, AppNameGoesIntoTheInstructionsOnlyWhenGiven) {
    // JV_APP_LINE is pinned to no value for this scope, so an outer setting cannot change the app
    // line checked below.
    platform::PinnedEnvironment appLine("JV_APP_LINE", std::nullopt);
    struct Case {
        const char* name;
        std::optional<Text> appName;
        bool appLine;
    };
    for (const Case& c : {Case{"named", u"Mail"_t, true}, Case{"absent", std::nullopt, false},
                          Case{"empty", Text(), false}}) {
        SCOPED_TRACE(c.name);
        FakeCandidateBackend backend;
        // No answer is queued here; only the prompt of the first recorded call is checked.
        search(backend, 4, c.appName);
        ASSERT_FALSE(backend.calls().empty());
        const Text prompt = backend.calls()[0].prompt;
        EXPECT_EQ(prompt.indexOf(u"I am writing in Mail."_t) >= 0, c.appLine) << text::toUtf8(prompt);
    }
}

TEST(PortableCandidateSearch, RankingTakesTheAppNameGivenElseTheOneTheInstructionsName) {
    testing::ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment appLine("JV_APP_LINE", std::nullopt);
    const Text named = u"Be brief.\n\nI am writing in WhatsApp."_t;
    struct Case {
        const char* name;
        std::optional<Text> appName;
        Text instructions;
        bool dropped;
    };
    for (const Case& c : {Case{"named by the instructions", std::nullopt, named, true},
                          Case{"given", u"WhatsApp"_t, u"Be brief."_t, true},
                          Case{"given empty, over the instructions' one", Text(), named, false},
                          Case{"named nowhere", std::nullopt, u"Be brief."_t, false}}) {
        SCOPED_TRACE(c.name);
        FakeCandidateBackend backend;
        // Twice: a search whose first decode ranks empty decodes once more.
        for (int i = 0; i < 2; ++i)
            backend.answer(std::vector<InferenceCandidate>{scoredCandidate(u" share it on WhatsApp"_t)});
        // The instructions are passed exactly as they stand, so in the named cases the app line
        // comes only from the test's own text.
        const PortableRankResult result = search(backend, 4, c.appName, c.instructions);
        if (c.dropped) {
            EXPECT_EQ(result.dropped,
                      (std::vector<PortableRankDrop>{{u" share it on WhatsApp"_t, u"app_name_echo"_t}}));
        } else {
            EXPECT_EQ(result.ranked, std::vector<Text>{u" share it on WhatsApp"_t});
        }
    }
}

// The test checks only that the text after the caret and the non-conversation context both reach
// the prompt; it makes no check on the ranking.
TEST(PortableCandidateSearch, TextAfterTheCaretReachesThePromptAndContextIsNotJudgedUnlessAConversation) {
    FakeCandidateBackend backend;
    search(backend, 4, std::nullopt, u"Be brief."_t, u"Alice: lunch today?"_t, u"see you"_t, false);
    ASSERT_FALSE(backend.calls().empty());
    const Text prompt = backend.calls()[0].prompt;
    EXPECT_GE(prompt.indexOf(u"After the cursor: see you"_t), 0) << text::toUtf8(prompt);
    EXPECT_GE(prompt.indexOf(u"Alice: lunch today?"_t), 0) << text::toUtf8(prompt);
}

// A queued error string makes the fake fail the decode, and the search throws BackendError instead
// of returning an empty result.
TEST(PortableCandidateSearch, BackendFailureEndsTheSearch) {
    FakeCandidateBackend backend;
    backend.answer(std::string("decode failed"));
    EXPECT_THROW(search(backend), BackendError);
}

// The default instructions for a language are the default prompt adapted with that same prompt
// given as both arguments. The "sq" result must differ from the one with no language.
TEST(PortableCandidateSearch, DefaultInstructionsAreTheDefaultPromptForTheLanguage) {
    const Text prompt = AppSettings::defaultPrompt();
    EXPECT_EQ(PortableCandidateSearch::defaultWritingInstructions(std::nullopt),
              CompletionEngine::adaptedWritingInstructions(prompt, prompt, std::nullopt));
    EXPECT_EQ(PortableCandidateSearch::defaultWritingInstructions(u"sq"_t),
              CompletionEngine::adaptedWritingInstructions(prompt, prompt, u"sq"_t));
    EXPECT_NE(PortableCandidateSearch::defaultWritingInstructions(u"sq"_t),
              PortableCandidateSearch::defaultWritingInstructions(std::nullopt));
}

// A search offers a sentence end right after a typed word in every script: the typed word is the
// partial word of the search, and a mark alone adds no letter for the language to judge.
TEST(PortableCandidateSearch, ClosingPunctuationRightAfterAWord) {
    // Each case queues a single candidate that is only the closing mark, and that mark must come
    // back as the one ranked text. The Chinese prefix is tried with and without a language.
    testing::ScopedNoDictionary noDictionary;
    const struct {
        const char16_t* prefix;
        const char16_t* mark;
        std::optional<Text> language;
    } cases[] = {
        {u"\u4F60\u597D", u"\u3002", std::nullopt},
        {u"\u4F60\u597D", u"\u3002", u"zh"_t},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"\u061F", u"ar"_t},
        {u"Faleminderit p\u00EBr ndihm\u00EBn", u".", u"sq-XK"_t},
        {u"Thanks for the update", u".", u"en"_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.prefix)));
        FakeCandidateBackend backend;
        backend.answer(std::vector<InferenceCandidate>{scoredCandidate(Text(c.mark))});
        const PortableRankResult result =
            PortableCandidateSearch::run(backend, Text(c.prefix), Text(), 4, c.language, u"m"_t, Text(),
                                         u"Be brief."_t, Text(), {}, std::nullopt);
        EXPECT_EQ(result.ranked, std::vector<Text>{Text(c.mark)});
    }
}

// A search's prompt for a regional tag is the prompt of its language, for a base model and an
// instruct one, with the default instructions made for the tag.
TEST(PortableCandidateSearch, ARegionalTagPromptsAsItsLanguage) {
    testing::ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment appLine("JV_APP_LINE", std::nullopt);
    const Text prefix = u"Faleminderit p\u00EBr ndihm\u00EBn, do t\u00EB vij nes\u00EBr"_t;
    // Each call gets a fresh backend and uses the default instructions for the given language,
    // with "Mail" as the app name.
    const auto promptFor = [&](const std::optional<Text>& language, const Text& model) {
        FakeCandidateBackend backend;
        PortableCandidateSearch::run(backend, prefix, Text(), 4, language, model, Text(),
                                     PortableCandidateSearch::defaultWritingInstructions(language), Text(),
                                     {}, u"Mail"_t);
        // An empty Text when no call was made, so the checks below fail cleanly instead of
        // indexing an empty list.
        return backend.calls().empty() ? Text() : backend.calls()[0].prompt;
    };
    struct Case {
        const char16_t* tag;
        const char16_t* language;
        const char16_t* sentence;  // what the prompt says of the language
    };
    const Case cases[] = {
        {u"sq-XK", u"sq", u"Writing language: Albanian."},
        {u"sq_AL", u"sq", u"Writing language: Albanian."},
        {u"en-US", u"en", u"Writing language: English."},
        {u"ru-RU", u"ru", u"Writing language: Russian."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.tag)));
        // The regional tag and its base language must give the same default instructions, whether
        // written with "-" or "_".
        EXPECT_EQ(PortableCandidateSearch::defaultWritingInstructions(Text(c.tag)),
                  PortableCandidateSearch::defaultWritingInstructions(Text(c.language)));
        const Text base = promptFor(Text(c.tag), u"m"_t);
        EXPECT_EQ(base, promptFor(Text(c.language), u"m"_t));
        EXPECT_GE(base.indexOf(Text(c.sentence)), 0) << text::toUtf8(base);
        // An instruct model identifier takes a different prompt path, which must also match the
        // base language and contain " Write only in ".
        const Text instruct = promptFor(Text(c.tag), u"qwen2.5-3b-instruct"_t);
        EXPECT_EQ(instruct, promptFor(Text(c.language), u"qwen2.5-3b-instruct"_t));
        EXPECT_GE(instruct.indexOf(u" Write only in "_t), 0) << text::toUtf8(instruct);
    }
}

}  // namespace
}  // namespace jorvalen
