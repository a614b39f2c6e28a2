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
#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Kind = CompletionEngine::ModelKind;
using platform::PinnedEnvironment;

struct Request {
    Text prompt;
    int64_t maxTokens;
    int64_t maxWords;
    Text partial;
    std::vector<Text> suffixes;
    std::vector<Text> stops;
    int64_t limit;
    bool progressive;
};

InferenceCandidate candidate(const char16_t* text, InferenceCandidate::FinishReason finish = InferenceCandidate::FinishReason::stopSequence) {
    InferenceCandidate c;
    c.text = Text(text);
    c.totalLogProbability = -1.0;
    c.tokenCount = 3;
    c.branchProbability = 0.5;
    c.finishReason = finish;
    c.poolTopProbability = 0.6;
    return c;
}

// Answers each decode with the next scripted list (or error), recording what it was asked.
class ScriptedBackend : public ProgressiveCandidateInferenceBackend {
  public:
    std::deque<std::function<std::vector<InferenceCandidate>()>> answers;
    std::vector<Request> requests;
    std::function<void()> whileDecoding;

    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }

    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               std::stop_token) override {
        return answer({prompt, maxTokens, maxWords, partial, suffixes, stops, limit, false});
    }
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& suffixes,
                                               const std::vector<Text>& stops, int64_t limit,
                                               const CandidateProgress&, std::stop_token) override {
        return answer({prompt, maxTokens, maxWords, partial, suffixes, stops, limit, true});
    }

  private:
    std::vector<InferenceCandidate> answer(Request request) {
        requests.push_back(std::move(request));
        if (whileDecoding) whileDecoding();
        if (answers.empty()) return {};
        auto next = std::move(answers.front());
        answers.pop_front();
        return next();
    }
};

std::function<std::vector<InferenceCandidate>()> returns(std::vector<InferenceCandidate> list) {
    return [list] { return list; };
}

struct QuietEnvironment {
    PinnedEnvironment force{"JV_FORCE_KIND", std::nullopt};
    PinnedEnvironment variant{"JV_BASE_PROMPT_VARIANT", std::nullopt};
    PinnedEnvironment templateValue{"JV_BASE_PROMPT_TEMPLATE", std::nullopt};
    PinnedEnvironment phrase{"JV_PHRASE_BRANCHES", std::nullopt};
    PinnedEnvironment word{"JV_WORD_BRANCHES", std::nullopt};
    PinnedEnvironment debug{"JV_DEBUG", std::nullopt};
    PinnedEnvironment heal{"JV_TOKEN_HEAL", std::nullopt};
};

struct Search {
    Text prefix;
    Text context;
    int64_t maxTokens = 32;
    Kind kind = Kind::base;
    std::optional<Text> language = u"en"_t;
    Text partial;
    std::vector<Text> suffixes;
    CandidateProgress progress;

    std::vector<InferenceCandidate> run(ScriptedBackend& backend, std::stop_token stop = {}) const {
        return CompletionEngine::completionCandidates(backend, prefix, context, maxTokens, 4, kind, language, partial,
                                                      suffixes, Text(), Text(), progress, stop);
    }
};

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
        EXPECT_EQ(CompletionEngine::primaryCandidateLimit(u"x"_t, Text(), u"en"_t, {u"ing"_t}), c.expected) << c.value;
    }
}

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
        ASSERT_EQ(backend.requests.size(), 1u);  // instruct kinds never recover
        EXPECT_EQ(backend.requests[0].maxTokens, std::min<int64_t>(asked, 32));
        EXPECT_TRUE(backend.requests[0].progressive);
        EXPECT_EQ(backend.requests[0].stops, CompletionEngine::stopTokens(Kind::qwenInstruct));
        EXPECT_EQ(backend.requests[0].limit, 3);
    }
}

TEST(CandidateSearch, RecoveryPassForBaseModelsWhenNothingSurvives) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary({{u"en"_t, std::set<Text>{u"want"_t}}});
    ScriptedBackend backend;
    backend.answers = {returns({}), returns({candidate(u"")})};
    Search search{u"I want"_t};
    search.progress = [](const std::vector<InferenceCandidate>&) {};
    const auto result = search.run(backend);
    ASSERT_EQ(backend.requests.size(), 2u);
    EXPECT_TRUE(backend.requests[0].progressive);
    EXPECT_FALSE(backend.requests[1].progressive);
    EXPECT_EQ(backend.requests[1].limit, 4);
    EXPECT_GE(backend.requests[1].prompt.indexOf(u"\n\n---\n\nMy writing:\n\nI want"_t), 0);
    ASSERT_EQ(result.size(), 1u);  // the recovery list is returned even though it ranks empty
    EXPECT_EQ(result[0].text, Text());

    for (const std::optional<Text>& language : {std::optional<Text>(u"en-US"_t), std::optional<Text>()}) {
        ScriptedBackend other;
        Search again{u"I want"_t};
        again.language = language;
        again.run(other);
        EXPECT_EQ(other.requests.size(), 1u);
    }
}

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
        {u"I want", u"", u"EN"_t, false},
        {u"Tomorrow I will call", u"", u"en"_t, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompletionEngine::usesDirectGroundedPrefix(Text(c.prefix), Text(c.context), c.language), c.expected)
            << text::toUtf8(Text(c.prefix));
    }
}

TEST(SuffixCandidates, KeepsTheRestOfTheTypedWord) {
    const auto kept = CompletionEngine::suffixCandidates(
        {candidate(u" Call you later"), candidate(u" callback"), candidate(u" cal"), candidate(u" call")}, u"call"_t);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, u" you later"_t);
    EXPECT_EQ(kept[1].text, u"back"_t);
    EXPECT_EQ(kept[0].poolTopProbability, 0.6);
    const auto all = CompletionEngine::suffixCandidates({candidate(u"  x"), candidate(u" \n")}, Text());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, u"x"_t);
}

TEST(CandidateSearch, FailuresAndCancellationEndTheSearch) {
    QuietEnvironment quiet;
    testing::ScopedFakeDictionary dictionary({{u"en"_t, std::set<Text>{u"want"_t}}});
    {
        ScriptedBackend backend;
        backend.answers = {returns({}), [] () -> std::vector<InferenceCandidate> { throw BackendError("model gone"); }};
        Search search{u"I want"_t};
        EXPECT_THROW(search.run(backend), BackendError);
        EXPECT_EQ(backend.requests.size(), 2u);
    }
    std::stop_source source;
    ScriptedBackend backend;
    backend.whileDecoding = [&source] { source.request_stop(); };
    Search search{u"I want"_t};
    EXPECT_THROW(search.run(backend, source.get_token()), BackendCancelled);
    EXPECT_EQ(backend.requests.size(), 1u);
}

TEST(EngineLog, OnlyWithDebugAndOneLineEach) {
    QuietEnvironment quiet;
    platform::CapturedSystemLog log;
    CompletionEngine::logCandidates({}, u"x"_t);
    EXPECT_TRUE(log.lines().empty());
    PinnedEnvironment debug("JV_DEBUG", "");
    CompletionEngine::logCandidates({}, u"x"_t);
    InferenceCandidate c = candidate(u"ok\nthen");
    c.totalLogProbability = -0.5234 * 2;
    c.tokenCount = 2;
    c.branchProbability = 0.431;
    InferenceCandidate empty = candidate(u"", InferenceCandidate::FinishReason::tokenLimit);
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

}  // namespace
}  // namespace jorvalen
