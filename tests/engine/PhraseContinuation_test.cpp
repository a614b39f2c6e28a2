/*
 * Checks how the engine grows a short completion head into a phrase. It covers the ranker that
 * filters, joins and ranks model continuations, and expandCompletionHead, which decodes either one
 * recovery pass or up to two continuation passes. Most tests build a fresh fake backend, manual
 * clock and Shown recorder, queue answers in order, and run the expansion. They then compare the
 * returned text, what the callback showed, and what the backend recorded (prompt, limit, word
 * count, progressive). The race tests run the expansion on another thread against a decode that
 * ignores cancellation, and check that the deadline or a stop request frees the caller and that
 * late progress is never shown.
 */
#include "engine/PhraseContinuation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "support/FakeBackends.h"
#include "support/FakeDictionary.h"
#include "support/HangGuard.h"
#include "support/ManualClock.h"
#include "support/QuietEngineEnvironment.h"
#include "support/TextPrinting.h"

namespace jorvalen {
// A namespace of this file's own in a unity batch, so its names may be another file's too.
namespace JORVALEN_UNITY_ID {

using Kind = CompletionEngine::ModelKind;
using platform::PinnedEnvironment;
using testing::FakeCandidateBackend;
using testing::ManualClock;
using namespace std::chrono_literals;

// Fixes token count, branch and pool probability and the finish reason, so a case varies only text
// and log probability. The default of -1.0 is the value the ranking test expects to survive
// unchanged.
InferenceCandidate phraseCandidate(const Text& text, double logProbability = -1.0) {
    InferenceCandidate c;
    c.text = text;
    c.totalLogProbability = logProbability;
    c.tokenCount = 3;
    c.branchProbability = 0.5;
    c.finishReason = InferenceCandidate::FinishReason::stopSequence;
    c.poolTopProbability = 0.6;
    return c;
}

// Holds a quiet engine environment and removes any dictionary for as long as a test keeps it.
// Tests declare it first so it outlives everything else they build.
struct QuietEnvironment {
    testing::QuietEngineEnvironment environment;
    testing::ScopedNoDictionary noDictionary;
};

// Every text a call reported, in order; safe from any thread.
struct Shown {
    // Guards texts and sawFinal because callbacks may arrive from decoding threads; it is mutable
    // so the const all() can lock it.
    mutable std::mutex mutex;
    std::vector<Text> texts;
    bool sawFinal = false;

    // The lambda captures this, so the recorder must outlive any decode that could still call it.
    // The race tests wait for the decode to end before reading it.
    TokenCallback callback() {
        return [this](const Text& text, bool isFinal) {
            std::lock_guard guard(mutex);
            texts.push_back(text);
            // Once any report is final, sawFinal stays true.
            sawFinal = sawFinal || isFinal;
        };
    }
    // Returns a copy taken under the lock, so a comparison never races a late append.
    std::vector<Text> all() const {
        std::lock_guard guard(mutex);
        return texts;
    }
};

// A maxWords of 0 leaves the limit to the engine: PhraseLengthRecovery then sees 5 words passed to
// the backend, against 2 under a limit of 2.
PhraseContinuation::ExpansionRequest request(const Text& prefix, std::optional<Text> language = std::nullopt,
                                             int64_t maxWords = 0, bool isWordCompletion = false) {
    PhraseContinuation::ExpansionRequest r;
    r.prefix = prefix;
    r.language = std::move(language);
    r.maxWords = maxWords;
    r.isWordCompletion = isWordCompletion;
    return r;
}

// ---- Ranking continuations ----

TEST(RankContinuationCandidates, FiltersJoinsAndRanks) {
    QuietEnvironment quiet;
    struct Case {
        const char* name;
        Text prefix;
        Text head;
        Text continuation;
        std::optional<Text> phrase;  // none: dropped
    };
    const Case cases[] = {
        {"runs on into the head's last word", u"Thanks for the"_t, u" update"_t, u"update soon"_t,
         std::nullopt},
        {"repeats the last word", u"Thanks for the"_t, u" update"_t, u" update on this"_t, std::nullopt},
        {"repeats it behind connector words", u"Thanks for the"_t, u" update"_t, u" on the update"_t,
         std::nullopt},
        // The connector words are compared lowercased, as the words after them are.
        {"repeats it behind a capitalised connector", u"Thanks for the"_t, u" update"_t, u" And the update"_t,
         std::nullopt},
        {"repeats it behind connectors in capitals", u"Thanks for the"_t, u" update"_t, u" ON THE Update"_t,
         std::nullopt},
        {"several words pass the language check", u"Thanks for the"_t, u" update"_t, u" and the staff"_t,
         u" update and the staff"_t},
        {"one word skips the language check", u"Thanks for the"_t, u" update"_t, u" ok"_t, u" update ok"_t},
        {"starts with punctuation", u"Thanks for the"_t, u" update"_t, u", thanks"_t, u" update, thanks"_t},
        {"a short last word may repeat", u"I fed the"_t, u" cat"_t, u" cat food"_t, u" cat cat food"_t},
        {"empty continuation", u"Thanks for the"_t, u" update"_t, u""_t, std::nullopt},
        {"another script fails the language check", u"Thanks for the"_t, u" update"_t,
         u" \u0434\u043b\u044f \u0432\u0430\u0441"_t, std::nullopt},
    };
    // Each case ranks one candidate for an English prefix and head. Continuations that run into or
    // repeat the head's last word, even behind connector words in any case, are dropped. A kept
    // one comes back as head plus continuation with its log probability unchanged. "cat cat food"
    // shows that a short last word may repeat, and a single word skips the language check that
    // Cyrillic text fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ranked = PhraseContinuation::rankContinuationCandidates(
            {phraseCandidate(c.continuation)}, c.head, c.prefix, Text(), u"en"_t, 5, Text(), std::nullopt);
        if (c.phrase) {
            ASSERT_EQ(ranked.size(), 1u);
            EXPECT_EQ(ranked[0].text, *c.phrase);
            EXPECT_EQ(ranked[0].source.totalLogProbability, -1.0);
        } else {
            // Prints the wrongly kept text, so a failure names it.
            EXPECT_TRUE(ranked.empty()) << text::toUtf8(ranked.empty() ? Text() : ranked[0].text);
        }
    }
}

TEST(RankContinuationCandidates, ConnectorWords) {
    // The size check and the count of each listed word together pin the set to exactly these 13.
    const TextSet& words = PhraseContinuation::connectorWords();
    EXPECT_EQ(words.size(), 13u);
    for (const char16_t* w :
         {u"a", u"the", u"to", u"and", u"in", u"at", u"on", u"with", u"me", u"te", u"e", u"qe", u"ne"}) {
        EXPECT_EQ(words.count(Text(w)), 1u) << text::toUtf8(Text(w));
    }
}

// ---- Expansion ----

struct Expansion {
    // Answers queued with answer() are replayed one per decode in order. With none queued, a
    // decode yields no candidates.
    std::shared_ptr<FakeCandidateBackend> backend = std::make_shared<FakeCandidateBackend>();
    ManualClock clock;
    Shown shown;

    // Passes the recorder's callback and the manual clock; the default stop token can never be
    // stopped.
    Text run(const Text& head, const PhraseContinuation::ExpansionRequest& r, std::stop_token stop = {}) {
        return PhraseContinuation::expandCompletionHead(head, r, backend, shown.callback(), stop, clock);
    }
};

TEST(ExpandCompletionHead, ReturnsTheHeadBeforeAnyDecode) {
    QuietEnvironment quiet;
    struct Case {
        const char* name;
        Text head;
        PhraseContinuation::ExpansionRequest request;
        Text context;
        std::vector<Text> shown;
    };
    // Each case is turned away before any decode: nothing to grow, already three words or at the
    // caller's limit, a context holding an after-cursor block in either prompt style, or a head
    // ending a sentence. A word-completion head is still shown once before the after-cursor test
    // stops it.
    const Case cases[] = {
        {"empty head", u""_t, request(u"Thanks"_t), Text(), {}},
        {"punctuation only", u" ..."_t, request(u"Thanks"_t), Text(), {}},
        {"three words already", u" for the update"_t, request(u"Thanks"_t), Text(), {}},
        {"three words under a limit of five",
         u" for the update"_t,
         request(u"Thanks"_t, std::nullopt, 5),
         Text(),
         {}},
        {"one word under a limit of one", u" for"_t, request(u"Thanks"_t, std::nullopt, 1), Text(), {}},
        {"after-caret block of a base prompt",
         u" for"_t,
         request(u"Thanks"_t),
         u"x\nAfter the cursor: more"_t,
         {}},
        {"after-caret block of an instruct prompt",
         u" for"_t,
         request(u"Thanks"_t),
         u"AFTER CURSOR:\nmore"_t,
         {}},
        {"word completion is shown before the after-caret test",
         u"date"_t,
         request(u"Thanks for the up"_t, std::nullopt, 0, true),
         u"After the cursor: more"_t,
         {u"date"_t}},
        {"phrase head ending a sentence", u" Sure."_t, request(u"Thanks"_t), Text(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expansion e;
        PhraseContinuation::ExpansionRequest r = c.request;
        r.context = c.context;
        // The head comes back unchanged and the backend records no call.
        EXPECT_EQ(e.run(c.head, r), c.head);
        EXPECT_EQ(e.shown.all(), c.shown);
        EXPECT_TRUE(e.backend->calls().empty());
    }
}

TEST(ExpandCompletionHead, AfterCaretMarkersAreCaseSensitive) {
    QuietEnvironment quiet;
    Expansion e;
    PhraseContinuation::ExpansionRequest r = request(u"Thanks for the"_t);
    r.context = u"after the cursor: more"_t;
    // Lowercase "after the cursor:" is not a marker, so expansion proceeds. The fake returns
    // nothing, so both continuation passes decode.
    e.run(u" update"_t, r);
    EXPECT_EQ(e.backend->calls().size(), 2u);  // both passes ran
}

TEST(ExpandCompletionHead, PhraseLengthRecovery) {
    QuietEnvironment quiet;
    struct Case {
        const char* name;
        int64_t maxWords;
        std::vector<InferenceCandidate> answer;
        std::optional<std::string> error;
        Text result;
        const char* promptAsks;
    };
    // Recovery is the one decode that English without context gets. In the first case " so" has
    // the better log probability (-1 against -2) but one word is too short, so " for the update"
    // is adopted. Under a limit of two, " so much" is enough.
    const Case cases[] = {
        {"three words wanted",
         0,
         {phraseCandidate(u" so"_t), phraseCandidate(u" for the update"_t, -2)},
         {},
         u" for the update"_t,
         "3 to 5 words"},
        {"two words are enough under a limit of two",
         2,
         {phraseCandidate(u" so much"_t)},
         {},
         u" so much"_t,
         "3 to 2 words"},
        {"every phrase too short", 0, {phraseCandidate(u" so"_t)}, {}, u" a lot"_t, "3 to 5 words"},
        {"nothing decoded", 0, {}, {}, u" a lot"_t, "3 to 5 words"},
        {"decode failed", 0, {}, "no model", u" a lot"_t, "3 to 5 words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expansion e;
        if (c.error) {
            e.backend->answer(*c.error);
        } else {
            e.backend->answer(c.answer);
        }
        const Text head = c.maxWords == 2 ? u" thanks"_t : u" a lot"_t;
        // A case whose result is " a lot" expects the head itself back, whichever head it used.
        const Text expected = c.result == u" a lot"_t ? head : c.result;
        EXPECT_EQ(e.run(head, request(u"Thanks"_t, u"en"_t, c.maxWords)), expected);
        // An adopted phrase is shown exactly once; a returned head is not shown at all.
        EXPECT_EQ(e.shown.all(), expected == head ? std::vector<Text>{} : std::vector<Text>{expected});
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 1u);  // no pass follows a recovery
        EXPECT_NE(text::toUtf8(calls[0].prompt).find(c.promptAsks), std::string::npos);
        // The recovery decode passes a limit of 4, the caller's word limit or else 5, no partial
        // word, and the base model's stop tokens.
        EXPECT_EQ(calls[0].limit, 4);
        EXPECT_EQ(calls[0].maxWords, c.maxWords == 2 ? 2 : 5);
        EXPECT_EQ(calls[0].partial, u""_t);
        EXPECT_EQ(calls[0].stopTokens, CompletionEngine::stopTokens(Kind::base));
    }
}

// Recovery depends on the language code being "en", in any case, with an optional region after "-"
// or "_". "eng", another language or no language goes through the two continuation passes instead,
// and so does English given any context.
TEST(ExpandCompletionHead, OnlyEnglishWithoutContextRecovers) {
    QuietEnvironment quiet;
    // English with any region and in any case recovers in one pass.
    for (const Text& language : {u"en-US"_t, u"EN"_t, u"en_GB"_t}) {
        SCOPED_TRACE(text::toUtf8(language));
        Expansion e;
        e.run(u" a lot"_t, request(u"Thanks"_t, language));
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 1u);
        // indexOf gives -1 when the text is absent, so 0 or more means the prompt carries the "3
        // to" word request.
        EXPECT_GE(calls[0].prompt.indexOf(u"3 to"_t), 0);
    }
    const std::optional<Text> languages[] = {u"eng"_t, u"sq-XK"_t, std::nullopt};
    for (const auto& language : languages) {
        Expansion e;
        e.run(u" a lot"_t, request(u"Thanks"_t, language));
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].prompt.indexOf(u"3 to"_t), -1);
    }
    Expansion withContext;
    PhraseContinuation::ExpansionRequest r = request(u"Thanks"_t, u"en"_t);
    r.context = u"Them: how was it?"_t;
    withContext.run(u" a lot"_t, r);
    EXPECT_EQ(withContext.backend->calls().size(), 2u);
}

TEST(ExpandCompletionHead, ContinuationPasses) {
    QuietEnvironment quiet;
    // JV_DEBUG=1 makes each pass log one line, which the captured logs count and check.
    PinnedEnvironment debug("JV_DEBUG", "1");
    const Text prefix = u"Thanks for the"_t;
    // Rebuilds the prompt a pass should send: the prefix plus the text completed so far, a word
    // count, the base model kind and a prompt variant.
    auto prompt = [&](const Text& completed, int64_t words, std::optional<Text> variant) {
        return CompletionEngine::buildPrompt(prefix + completed, Text(), words, Kind::base, std::nullopt,
                                             Text(), variant);
    };

    {
        SCOPED_TRACE("pass 1 reaches the target");
        platform::CapturedSystemLog log;
        Expansion e;
        e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t)});
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update and the staff"_t);
        EXPECT_EQ(e.shown.all(), std::vector<Text>{u" update and the staff"_t});
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 1u);
        // The head " update" is one word, so pass 1 asks for 4 with the "single-sep" variant and a
        // limit of 3.
        EXPECT_EQ(calls[0].prompt, prompt(u" update"_t, 4, u"single-sep"_t));
        EXPECT_EQ(calls[0].maxWords, 4);
        EXPECT_EQ(calls[0].limit, 3);
        EXPECT_FALSE(calls[0].progressive);  // a phrase head never streams
        ASSERT_EQ(log.lines().size(), 1u);
        // rfind from position 0 matches only at the start, so this checks the line's prefix.
        EXPECT_EQ(log.lines()[0].rfind("[JV][Candidates] continuation-1 ", 0), 0u);
    }
    {
        SCOPED_TRACE("nothing in either pass");
        platform::CapturedSystemLog log;
        Expansion e;
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update"_t);
        EXPECT_TRUE(e.shown.all().empty());
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 2u);
        // When pass 1 finds nothing, pass 2 asks again for 4 words with the "raw" variant and a
        // limit of 4. Nothing is shown and the head is returned.
        EXPECT_EQ(calls[1].prompt, prompt(u" update"_t, 4, u"raw"_t));
        EXPECT_EQ(calls[1].limit, 4);
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[1].rfind("[JV][Candidates] continuation-2 ", 0), 0u);
    }
    {
        SCOPED_TRACE("a short phrase grows in pass 2");
        Expansion e;
        e.backend->answer(std::vector{phraseCandidate(u" ok"_t)});
        e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t)});
        // Pass 1 adds one word, so pass 2 continues from " update ok" and asks for 3. Only the
        // joined phrase is shown.
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update ok and the staff"_t);
        const auto calls = e.backend->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].prompt, prompt(u" update ok"_t, 3, u"raw"_t));
        EXPECT_EQ(e.shown.all(), std::vector<Text>{u" update ok and the staff"_t});
    }
    {
        SCOPED_TRACE("a phrase still short after pass 2 is returned without a call");
        Expansion e;
        e.backend->answer(std::vector{phraseCandidate(u" ok"_t)});
        e.backend->answer(std::vector{phraseCandidate(u"!"_t)});
        // "!" adds no word, so the phrase is still short: it is returned but never shown.
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update ok!"_t);
        EXPECT_TRUE(e.shown.all().empty());
        EXPECT_EQ(e.backend->calls().size(), 2u);
    }
    {
        SCOPED_TRACE("no variant for a short prefix without a partial word");
        Expansion e;
        e.run(u" update"_t, request(u"Hi "_t));
        const auto calls = e.backend->calls();
        ASSERT_FALSE(calls.empty());
        // The prefix "Hi " and the head " update" are joined with both spaces kept, and the prompt
        // carries no variant.
        EXPECT_EQ(calls[0].prompt, CompletionEngine::buildPrompt(u"Hi  update"_t, Text(), 4, Kind::base,
                                                                 std::nullopt, Text(), std::nullopt));
    }
    {
        SCOPED_TRACE("a failed pass 2 keeps the phrase of pass 1");
        Expansion e;
        e.backend->answer(std::vector{phraseCandidate(u" ok"_t)});
        e.backend->answer(std::string("decode failed"));
        // Pass 1's phrase survives an error in pass 2.
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update ok"_t);
    }
    {
        SCOPED_TRACE("a failed pass 1 ends the passes");
        Expansion e;
        e.backend->answer(std::string("decode failed"));
        EXPECT_EQ(e.run(u" update"_t, request(prefix)), u" update"_t);
        // An error in pass 1 stops further decoding.
        EXPECT_EQ(e.backend->calls().size(), 1u);
    }
}

TEST(ExpandCompletionHead, ADeadlinePassedBeforePassTwoEndsThePasses) {
    QuietEnvironment quiet;
    PinnedEnvironment debug("JV_DEBUG", "1");
    platform::CapturedSystemLog log;
    Expansion e;
    // Reads of the clock: the deadline is set, pass 1 is tested, its race starts, pass 2 is tested.
    e.clock.advanceOnRead(4, 2000ms);
    e.backend->answer(std::vector{phraseCandidate(u" ok"_t)});
    e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t)});
    // Reaching exactly 2000 ms already counts as past the deadline, so pass 2 never decodes. Pass
    // 1's phrase is returned and only its log line is written.
    EXPECT_EQ(e.run(u" update"_t, request(u"Thanks for the"_t)), u" update ok"_t);
    EXPECT_EQ(e.backend->calls().size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find("continuation-2"), std::string::npos);
}

// The deadline is 2000 ms of the caller's clock: pass 2 still decodes 1999 ms after it is set, not
// 2001 ms after.
TEST(ExpandCompletionHead, PassTwoDecodesOnlyBeforeTheDeadline) {
    QuietEnvironment quiet;
    struct Case {
        std::chrono::milliseconds elapsed;
        Text phrase;
        size_t decodes;
    };
    // At 1999 ms pass 2 still runs and adds its words; at 2001 ms only pass 1's phrase comes back.
    const Case cases[] = {
        {1999ms, u" update ok and the staff"_t, 2},
        {2001ms, u" update ok"_t, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        Expansion e;
        // Reads of the clock: the deadline is set, pass 1 is tested, its race starts, pass 2 is tested.
        e.clock.advanceOnRead(4, c.elapsed);
        e.backend->answer(std::vector{phraseCandidate(u" ok"_t)});
        e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t)});
        EXPECT_EQ(e.run(u" update"_t, request(u"Thanks for the"_t)), c.phrase);
        EXPECT_EQ(e.backend->calls().size(), c.decodes);
    }
}

TEST(ExpandCompletionHead, WordCompletionStreamsPassOneProgress) {
    QuietEnvironment quiet;
    Expansion e;
    // The fake reports the growing list: [first], then [first, second].
    e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t, -0.5), phraseCandidate(u" ok"_t, -9)});
    const Text result = e.run(u"date"_t, request(u"Thanks for the up"_t, std::nullopt, 0, true));
    EXPECT_EQ(result, u"date and the staff"_t);
    const auto calls = e.backend->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Pass 1 of a word completion is progressive, unlike a phrase head.
    EXPECT_TRUE(calls[0].progressive);
    // The head, each progress report (the same best phrase twice), then the adopted phrase.
    EXPECT_EQ(e.shown.all(), (std::vector<Text>{u"date"_t, u"date and the staff"_t, u"date and the staff"_t,
                                                u"date and the staff"_t}));
    // No report is ever marked final.
    EXPECT_FALSE(e.shown.sawFinal);
}

// ---- The deadline race ----

// A decode that ignores its stop token: it waits for the test to let it go, then reports progress
// and answers.
class StubbornBackend : public ProgressiveCandidateInferenceBackend {
  public:
    // Each latch counts 1, allowing one decode per backend. started falls when the decode begins,
    // release is counted down by the test to let it continue, and ended falls once it has reported
    // and is about to return.
    std::latch started{1};
    std::latch release{1};
    std::latch ended{1};
    // Runs on the decoding thread before started is counted down.
    std::function<void()> onStart;

    // Both overloads ignore their arguments and stop token; only the progressive one hands its
    // callback on.
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               std::stop_token) override {
        return decode(nullptr);
    }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&,
                                               const std::vector<Text>&, const std::vector<Text>&, int64_t,
                                               const CandidateProgress& onProgress,
                                               std::stop_token) override {
        return decode(&onProgress);
    }
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }

  private:
    std::vector<InferenceCandidate> decode(const CandidateProgress* onProgress) {
        if (onStart) onStart();
        started.count_down();
        // Blocks whatever the stop token says, until the test counts release down.
        release.wait();
        const std::vector<InferenceCandidate> answer{phraseCandidate(u" and the staff"_t)};
        // Progress comes after release, which in the race tests is after the caller has returned,
        // so any text it produced would show up in Shown.
        if (onProgress) (*onProgress)(answer);
        ended.count_down();
        return answer;
    }
};

// Spins until `ready` (a hang guard of many seconds, never a verdict).
template <typename Ready>
void waitFor(Ready ready) {
    // The give-up time uses the steady clock, not the manual one. ASSERT_TRUE in a void helper
    // returns only from waitFor, so the calling test goes on.
    const auto giveUp = std::chrono::steady_clock::now() + testing::hangGuard(60s);
    while (!ready() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_TRUE(ready());
}

// For both recovery and pass 1 of a word completion, the caller waits on the manual clock.
// Advancing it by kDeadline must return the head while the decode is still blocked.
TEST(ExpandCompletionHead, TheDeadlineBoundsTheCallerWhenTheBackendIgnoresCancellation) {
    QuietEnvironment quiet;
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery" : "pass 1 of a word completion");
        auto backend = std::make_shared<StubbornBackend>();
        ManualClock clock;
        Shown shown;
        const Text head = recovery ? u" a lot"_t : u"date"_t;
        const auto r =
            recovery ? request(u"Thanks"_t, u"en"_t) : request(u"Thanks for the up"_t, std::nullopt, 0, true);
        auto result = std::async(std::launch::async, [&] {
            return PhraseContinuation::expandCompletionHead(head, r, backend, shown.callback(), {}, clock);
        });
        backend->started.wait();
        // The clock advances only once the expansion waits on it, so that wait sees the jump.
        waitFor([&] { return clock.waitsStarted() >= 1; });
        clock.advance(PhraseContinuation::kDeadline);
        // Returns while the decode still runs (the wait is only a hang guard).
        const bool returned = result.wait_for(testing::hangGuard(60s)) == std::future_status::ready;
        // Releasing comes before the assertion because the future from std::async blocks in its
        // destructor until the task ends. A failed assertion with the decode still held would
        // otherwise hang.
        backend->release.count_down();
        ASSERT_TRUE(returned) << "the caller waited for a decode that ignores cancellation";
        EXPECT_EQ(result.get(), head);

        // The abandoned decode ends later; its progress and its answer reach no one.
        backend->ended.wait();
        // After the decode ends, only the word-completion head has been shown, and nothing for
        // recovery.
        EXPECT_EQ(shown.all(), recovery ? std::vector<Text>{} : std::vector<Text>{head});
    }
}

TEST(ExpandCompletionHead, CancellingTheRequestEndsTheWaitAndShowsNothingMore) {
    QuietEnvironment quiet;
    auto backend = std::make_shared<StubbornBackend>();
    ManualClock clock;
    Shown shown;
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        return PhraseContinuation::expandCompletionHead(
            u"date"_t, request(u"Thanks for the up"_t, std::nullopt, 0, true), backend, shown.callback(),
            stop.get_token(), clock);
    });
    backend->started.wait();
    // A stop request alone, with the clock never advanced, lets the caller return.
    stop.request_stop();
    const bool returned = result.wait_for(testing::hangGuard(60s)) ==
                          std::future_status::ready;  // a hang guard; no deadline needed
    backend->release.count_down();
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.get(), u"date"_t);
    backend->ended.wait();
    EXPECT_EQ(shown.all(), std::vector<Text>{u"date"_t});
}

TEST(ExpandCompletionHead, ProgressAfterTheRequestWasCancelledIsNotShown) {
    QuietEnvironment quiet;
    auto backend = std::make_shared<StubbornBackend>();
    ManualClock clock;
    Shown shown;
    std::stop_source stop;
    // The request is cancelled inside the decode, which then reports progress and answers at once.
    backend->onStart = [&] {
        // Cancels and then releases from inside the decode, so progress and the answer follow at
        // once; neither is shown.
        stop.request_stop();
        backend->release.count_down();
    };
    EXPECT_EQ(PhraseContinuation::expandCompletionHead(u"date"_t,
                                                       request(u"Thanks for the up"_t, std::nullopt, 0, true),
                                                       backend, shown.callback(), stop.get_token(), clock),
              u"date"_t);
    backend->ended.wait();
    EXPECT_EQ(shown.all(), std::vector<Text>{u"date"_t});
}

TEST(ExpandCompletionHead, ACancelledRequestShowsNoHead) {
    QuietEnvironment quiet;
    Expansion e;
    std::stop_source stop;
    // With stop already requested, nothing is decoded and not even the head is shown.
    stop.request_stop();
    EXPECT_EQ(e.run(u"date"_t, request(u"Thanks for the up"_t, std::nullopt, 0, true), stop.get_token()),
              u"date"_t);
    EXPECT_TRUE(e.shown.all().empty());
    EXPECT_TRUE(e.backend->calls().empty());
}

TEST(ExpandCompletionHead, ABackendThatThrowsSomethingElse) {
    QuietEnvironment quiet;
    Expansion e;
    // An exception that is not a decode error still leaves the head as the result.
    e.backend->whileDecoding = [] { throw std::runtime_error("boom"); };
    EXPECT_EQ(e.run(u" update"_t, request(u"Thanks for the"_t)), u" update"_t);
}

TEST(ExpandCompletionHead, HugeAndBlankPrefixes) {
    QuietEnvironment quiet;
    Text huge;
    while (huge.length() < 64 * 1024) huge.append(u"we went over the plan again and "_t);
    huge.append(u"thanks for the"_t);
    const Text prefixes[] = {huge, u"   \n "_t, u""_t};
    for (const Text& prefix : prefixes) {
        SCOPED_TRACE(prefix.length());
        Expansion e;
        e.backend->answer(std::vector{phraseCandidate(u" and the staff"_t)});
        const Text result = e.run(u" update"_t, request(prefix));
        // A blank or empty prefix can make the result start a sentence, hence "Update and the
        // staff".
        EXPECT_TRUE(text::lowercased(result).startsWith(u" update"_t) || result == u"Update and the staff"_t)
            << text::toUtf8(result);  // the ranker capitalises a sentence start
        EXPECT_FALSE(e.backend->calls().empty());
        EXPECT_FALSE(e.shown.sawFinal);
    }
}

}  // namespace JORVALEN_UNITY_ID
}  // namespace jorvalen
