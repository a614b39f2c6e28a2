/*
 * Tests CompletionEngine's candidate search against a scripted backend that records each decode
 * call: how many candidates the first decode asks for, when a second recovery or word-boundary
 * pass runs and what prompt and limit it sends, how candidates are trimmed to the rest of the
 * typed word, how backend failures and cancellation end the search, and the debug log format.
 * Search bundles the many arguments of completionCandidates with defaults, so each test sets only
 * what it varies. Each test holds a quiet environment and a fake or absent dictionary for its
 * whole run, since the engine consults both.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/CompletionEngine.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "support/FakeBackends.h"
#include "support/FakeDictionary.h"
#include "support/QuietEngineEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using Kind = CompletionEngine::ModelKind;
using platform::PinnedEnvironment;

// Fixed scores keep only text and finish reason varying; poolTopProbability 0.6 is checked later
// to show a kept candidate carries its other fields through.
InferenceCandidate searchCandidate(const char16_t* text, InferenceCandidate::FinishReason finish =
                                                             InferenceCandidate::FinishReason::stopSequence) {
    InferenceCandidate c;
    c.text = Text(text);
    c.totalLogProbability = -1.0;
    c.tokenCount = 3;
    c.branchProbability = 0.5;
    c.finishReason = finish;
    c.poolTopProbability = 0.6;
    return c;
}

using ScriptedBackend = testing::FakeCandidateBackend;

using QuietEnvironment = testing::QuietEngineEnvironment;

// Defaults: a base model, 32 tokens and English. The literal 4 and the two empty Texts in run are
// passed identically in every test.
struct Search {
    Text prefix;
    Text context;
    int64_t maxTokens = 32;
    Kind kind = Kind::base;
    std::optional<Text> language = u"en"_t;
    Text partial;
    std::vector<Text> suffixes;
    CandidateProgress progress;

    // A default stop_token has no source, so the search can only be cancelled when a test passes
    // one.
    std::vector<InferenceCandidate> run(ScriptedBackend& backend, std::stop_token stop = {}) const {
        return CompletionEngine::completionCandidates(backend, prefix, context, maxTokens, 4, kind, language,
                                                      partial, suffixes, Text(), Text(), progress, stop);
    }
};

// Without the variable the limit is 4 with context and a suffix, 3 with neither, and 2 with a
// suffix but no context. JV_WORD_BRANCHES overrides it only when it reads as a whole integer: "5"
// gives 5 and "-1" is taken as is, while " 5" and "five" fall back to 2.
TEST(CandidateLimits, FirstDecodeAsksByContextAndSuffixes) {
    QuietEnvironment quiet;
    testing::ScopedNoDictionary noDictionary;
    EXPECT_EQ(CompletionEngine::primaryCandidateLimit(u"x"_t, u"ctx"_t, u"en"_t, {u"ing"_t}), 4);
    EXPECT_EQ(CompletionEngine::primaryCandidateLimit(u"x"_t, Text(), u"en"_t, {}), 3);
    EXPECT_EQ(CompletionEngine::primaryCandidateLimit(u"x"_t, Text(), u"en"_t, {u"ing"_t}), 2);
    struct Case {
        const char* value;
        int64_t expected;
    };
    for (const Case& c : {Case{"5", 5}, Case{" 5", 2}, Case{"five", 2}, Case{"-1", -1}}) {
        PinnedEnvironment word("JV_WORD_BRANCHES", c.value);
        EXPECT_EQ(CompletionEngine::primaryCandidateLimit(u"x"_t, Text(), u"en"_t, {u"ing"_t}), c.expected)
            << c.value;
    }
}

// An instruct kind gets a single call. maxTokens is capped at 32 (100 gives 32, 10 stays 10), the
// decode is progressive because a progress callback is set, and its limit is 3 since there is
// neither context nor suffix.
TEST(CandidateSearch, TokenBudgetStopsAndProgressOnlyOnTheFirstDecode) {
    QuietEnvironment quiet;
    testing::ScopedNoDictionary noDictionary;
    for (int64_t asked : {100, 10}) {
        ScriptedBackend backend;
        Search search{u"Thanks for the"_t};
        search.kind = Kind::qwenInstruct;
        search.maxTokens = asked;
        search.progress = [](const std::vector<InferenceCandidate>&) {};
        search.run(backend);
        ASSERT_EQ(backend.calls().size(), 1u);  // instruct kinds never recover
        EXPECT_EQ(backend.calls()[0].maxTokens, std::min<int64_t>(asked, 32));
        EXPECT_TRUE(backend.calls()[0].progressive);
        EXPECT_EQ(backend.calls()[0].stopTokens, CompletionEngine::stopTokens(Kind::qwenInstruct));
        EXPECT_EQ(backend.calls()[0].limit, 3);
    }
}

// An empty first answer from a base model triggers a second, non-progressive call with limit 4
// whose prompt frames the prefix under "My writing:". Its list is returned as is, even a blank
// one. "eng" or no language at all gets no such pass.
TEST(CandidateSearch, RecoveryPassForBaseModelsWhenNothingSurvives) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary({{u"en"_t, std::set<Text>{u"want"_t}}});
    ScriptedBackend backend;
    backend.answer(std::vector<InferenceCandidate>{});
    backend.answer(std::vector<InferenceCandidate>{searchCandidate(u"")});
    Search search{u"I want"_t};
    search.progress = [](const std::vector<InferenceCandidate>&) {};
    const auto result = search.run(backend);
    ASSERT_EQ(backend.calls().size(), 2u);
    EXPECT_TRUE(backend.calls()[0].progressive);
    EXPECT_FALSE(backend.calls()[1].progressive);
    EXPECT_EQ(backend.calls()[1].limit, 4);
    EXPECT_GE(backend.calls()[1].prompt.indexOf(u"\n\n---\n\nMy writing:\n\nI want"_t), 0);
    ASSERT_EQ(result.size(), 1u);  // the recovery list is returned even though it ranks empty
    EXPECT_EQ(result[0].text, Text());

    for (const std::optional<Text>& language : {std::optional<Text>(u"eng"_t), std::optional<Text>()}) {
        ScriptedBackend other;
        Search again{u"I want"_t};
        again.language = language;
        again.run(other);
        EXPECT_EQ(other.calls().size(), 1u);
    }
}

// True only with a blank context and an English tag in any case or region; "eng" and Albanian are
// false. The prefix itself decides the rest, as the cases show.
TEST(CandidateSearch, DirectGroundedPrefix) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary({{u"en"_t, {u"want"_t, u"call"_t}}});
    struct Case {
        const char16_t* prefix;
        const char16_t* context;
        std::optional<Text> language;
        bool expected;
    };
    const Case cases[] = {
        {u"I want", u"", u"en"_t, true},
        {u"We shoul", u"", u"en"_t, false},
        {u"You want", u"", u"en"_t, false},
        {u"I'm want", u"", u"en"_t, true},
        {u"Hello", u"", u"en"_t, false},
        {u"I want", u"  \n", u"en"_t, true},
        {u"I want", u"ctx", u"en"_t, false},
        {u"I want", u"", u"EN"_t, true},
        {u"I want", u"", u"en-US"_t, true},
        {u"I want", u"", u"en_GB"_t, true},
        {u"I want", u"", u"eng"_t, false},
        {u"I want", u"", u"sq-XK"_t, false},
        {u"Tomorrow I will call", u"", u"en"_t, true},
        // A phrasal verb waits for its object: no retry, however long the prefix.
        {u"Tomorrow I will pick up", u"", u"en"_t, false},
        {u"Tomorrow I will pick", u"", u"en"_t, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompletionEngine::usesDirectGroundedPrefix(Text(c.prefix), Text(c.context), c.language),
                  c.expected)
            << text::toUtf8(Text(c.prefix));
    }
}

// Each answer is queued and consumed one per call: "ed him" answers the first decode, and the
// second list answers the pass that treats "call" as finished. That pass sends an empty partial
// and limit 4, with the prompt cut before the typed word. Only candidates continuing past the
// whole word survive: " call you later" becomes " you later", while " cal" is dropped.
TEST(CandidateSearch, WordBoundaryPassTakesTheTypedWordAsFinished) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary(
        {{u"en"_t,
          {u"tomorrow"_t, u"i"_t, u"will"_t, u"call"_t, u"called"_t, u"him"_t, u"you"_t, u"later"_t}}});
    // English under any region and case.
    for (const Text& language : {u"en"_t, u"en-US"_t, u"EN_gb"_t}) {
        SCOPED_TRACE(text::toUtf8(language));
        ScriptedBackend backend;
        backend.answer(std::vector<InferenceCandidate>{searchCandidate(u"ed him")});
        backend.answer(
            std::vector<InferenceCandidate>{searchCandidate(u" call you later"), searchCandidate(u" cal")});
        Search search{u"Tomorrow I will call"_t};
        search.partial = u"call"_t;
        search.language = language;
        const auto result = search.run(backend);
        const auto calls = backend.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].partial, Text());
        EXPECT_EQ(calls[1].limit, 4);
        EXPECT_GE(calls[1].prompt.indexOf(u"My writing:\n\nTomorrow I will"_t), 0);
        EXPECT_LT(calls[1].prompt.indexOf(u"will call"_t), 0);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].text, u" you later"_t);
    }

    // Not run: a context, or Albanian, or a short partial word.
    struct Case {
        const char* name;
        Text context;
        std::optional<Text> language;
        Text prefix;
        Text partial;
    };
    // Each of these must stop after the first call: a non-empty context, an Albanian or "eng" tag,
    // a two-character partial, or a three-word prefix.
    const Case cases[] = {
        {"context", u" "_t, u"en"_t, u"Tomorrow I will call"_t, u"call"_t},
        {"sq", Text(), u"sq"_t, u"Tomorrow I will call"_t, u"call"_t},
        {"sq-XK", Text(), u"sq-XK"_t, u"Tomorrow I will call"_t, u"call"_t},
        {"eng", Text(), u"eng"_t, u"Tomorrow I will call"_t, u"call"_t},
        {"two characters", Text(), u"en"_t, u"Tomorrow I will ca"_t, u"ca"_t},
        {"three words", Text(), u"en"_t, u"I will call"_t, u"call"_t},
    };
    for (const auto& c : cases) {
        ScriptedBackend other;
        other.answer(std::vector<InferenceCandidate>{searchCandidate(u"ed him")});
        Search again{c.prefix, c.context};
        again.language = c.language;
        again.partial = c.partial;
        again.run(other);
        EXPECT_EQ(other.calls().size(), 1u) << c.name;
    }
}

// Leading blanks are skipped, the partial is matched without regard to case, and what follows it
// is kept: " Call you later" gives " you later", " callback" gives "back". " cal" falls short and
// " call" leaves nothing, so both go. With an empty partial, "  x" gives "x" and a blank-only text
// is dropped.
TEST(SuffixCandidates, KeepsTheRestOfTheTypedWord) {
    const auto kept = CompletionEngine::suffixCandidates(
        {searchCandidate(u" Call you later"), searchCandidate(u" callback"), searchCandidate(u" cal"),
         searchCandidate(u" call")},
        u"call"_t);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, u" you later"_t);
    EXPECT_EQ(kept[1].text, u"back"_t);
    EXPECT_EQ(kept[0].poolTopProbability, 0.6);
    const auto all =
        CompletionEngine::suffixCandidates({searchCandidate(u"  x"), searchCandidate(u" \n")}, Text());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, u"x"_t);
}

// A backend error on the recovery call surfaces as BackendError after both calls; a stop requested
// during the first decode surfaces as BackendCancelled and prevents the second pass.
TEST(CandidateSearch, FailuresAndCancellationEndTheSearch) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary({{u"en"_t, std::set<Text>{u"want"_t}}});
    {
        ScriptedBackend backend;
        backend.answer(std::vector<InferenceCandidate>{});
        backend.answer(std::string("model gone"));
        Search search{u"I want"_t};
        EXPECT_THROW(search.run(backend), BackendError);
        EXPECT_EQ(backend.calls().size(), 2u);
    }
    std::stop_source source;
    ScriptedBackend backend;
    backend.whileDecoding = [&source] { source.request_stop(); };
    Search search{u"I want"_t};
    EXPECT_THROW(search.run(backend, source.get_token()), BackendCancelled);
    EXPECT_EQ(backend.calls().size(), 1u);
}

// Nothing is logged unless JV_DEBUG is set, even to an empty value. Each logCandidates call is one
// line: the label, then per candidate the average log probability to two places (-1.0468 over 2
// tokens gives -0.52, and zero tokens gives -inf), branch to four places, the finish reason and
// the text with newlines escaped, joined by " | ". An empty list leaves just the label and a
// space; debugLog writes its text unchanged, '%' included.
TEST(EngineLog, OnlyWithDebugAndOneLineEach) {
    QuietEnvironment quiet;
    platform::CapturedSystemLog log;
    CompletionEngine::logCandidates({}, u"x"_t);
    EXPECT_TRUE(log.lines().empty());
    PinnedEnvironment debug("JV_DEBUG", "");
    CompletionEngine::logCandidates({}, u"x"_t);
    InferenceCandidate c = searchCandidate(u"ok\nthen");
    c.totalLogProbability = -0.5234 * 2;
    c.tokenCount = 2;
    c.branchProbability = 0.431;
    InferenceCandidate empty = searchCandidate(u"", InferenceCandidate::FinishReason::tokenLimit);
    empty.tokenCount = 0;
    CompletionEngine::logCandidates({c, empty}, u"word-boundary"_t);
    CompletionEngine::debugLog(u"100% done"_t);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[JV][Candidates] x ",
                               "[JV][Candidates] word-boundary avg=-0.52 branch=0.4310 finish=stopSequence "
                               "text=ok\\nthen | avg=-inf branch=0.5000 finish=tokenLimit text=",
                               "[JV][Engine] 100% done",
                           }));
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
