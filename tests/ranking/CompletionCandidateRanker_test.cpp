#include "ranking/CompletionCandidateRanker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "ranking/CandidateScoring.h"
#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace CompletionCandidateRanker;
using testing::ScopedFakeDictionary;
using testing::ScopedNoDictionary;
using FinishReason = InferenceCandidate::FinishReason;

InferenceCandidate candidate(const Text& text, double branch, double total = -1.5, int64_t tokens = 3,
                             FinishReason finish = FinishReason::stopSequence) {
    return InferenceCandidate{text, total, tokens, branch, finish};
}

struct Drop {
    Text text;
    Text reason;
};

std::vector<Text> rankedTexts(const RankOutcome& outcome) {
    std::vector<Text> out;
    for (const auto& r : outcome.ranked) out.push_back(r.text);
    return out;
}

std::vector<std::string> drops(const RankOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& d : outcome.dropped)
        out.push_back(text::toUtf8(d.text) + " -> " + text::toUtf8(d.reason));
    return out;
}

std::vector<std::string> drops(const std::vector<Drop>& expected) {
    std::vector<std::string> out;
    for (const auto& d : expected) out.push_back(text::toUtf8(d.text) + " -> " + text::toUtf8(d.reason));
    return out;
}

// One request through the whole chain, without a dictionary (spelling checks stay out of the way).
struct BatchCase {
    const char* name;
    Text prefix;
    Text context;
    std::vector<InferenceCandidate> candidates;
    std::vector<Text> ranked;
    std::vector<Drop> dropped;
    Text instructionText = Text();
    std::optional<Text> appName = std::nullopt;
};

TEST(RankWithDiagnostics, WholeBatches) {
    ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment weights("JV_RANK_W", std::nullopt);
    const Text report = u"We met at the old station and I will send the report today"_t;
    const Text budgetTalk =
        u"Me: see you at the station\nThem: Please review budget numbers\nThem: can you send the budget?"_t;
    const BatchCase cases[] = {
        {"echoes of the field and the prefix, empty and contentless candidates, the branch floor",
         report,
         u""_t,
         {candidate(u" by Friday."_t, 0.6), candidate(u" and report today"_t, 0.5),
          candidate(u" ships by the old station"_t, 0.5), candidate(u""_t, 0.5), candidate(u" ."_t, 0.1),
          candidate(u" tomorrow"_t, 0.01)},
         {u" ships by the old station"_t, u" by Friday."_t},
         {{u" and report today"_t, u"prefix_echo"_t},
          {u""_t, u"clean"_t},
          {u" ."_t, u"contentless"_t},
          {u" tomorrow"_t, u"branch_floor"_t}}},
        {"text repeated from earlier in the field",
         u"We met at the old station. At the end of the day it was fine, and after that we all walked home "
         u"slowly through the quiet park while talking about plans for the coming summer holidays and then"_t,
         u""_t,
         {candidate(u" of the day"_t, 0.5), candidate(u" we went to sleep"_t, 0.4)},
         {u" we went to sleep"_t},
         {{u" of the day"_t, u"existing_text_echo"_t}}},
        {"specifics the user never wrote",
         u"I will send it"_t,
         u""_t,
         {candidate(u" to [Name] today"_t, 0.5), candidate(u" in English"_t, 0.5),
          candidate(u" on WhatsApp"_t, 0.5), candidate(u" to the team"_t, 0.5)},
         {u" to the team"_t},
         {{u" to [Name] today"_t, u"template_placeholder"_t},
          {u" in English"_t, u"language_name_echo"_t},
          {u" on WhatsApp"_t, u"app_name_echo"_t}},
         u""_t,
         u"WhatsApp"_t},
        {"instruction wording: topic, writing unit, a phrase carried on from the prefix, a cut",
         u"Please keep"_t,
         u""_t,
         {candidate(u" in a brief summary"_t, 0.5), candidate(u" for the next paragraph"_t, 0.5),
          candidate(u" it very well"_t, 0.5), candidate(u" today with brief summary notes"_t, 0.5)},
         {u" today with"_t},
         {{u" in a brief summary"_t, u"instruction_echo"_t},
          {u" for the next paragraph"_t, u"instruction_writing_unit"_t},
          {u" it very well"_t, u"voice_phrase_echo"_t}},
         u"Keep it very short. Write brief summary notes in one paragraph."_t},
        {"a committed reply: own echo and asking back drop, other speakers' wording is welcome",
         u"Sure, I will"_t,
         budgetTalk,
         {candidate(u" see you at the station"_t, 0.5), candidate(u" the budget numbers?"_t, 0.5),
          candidate(u" send the budget numbers"_t, 0.5), candidate(u" can you send the budget"_t, 0.5)},
         {u" can you send the budget"_t, u" send the budget numbers"_t},
         {{u" see you at the station"_t, u"own_context_echo"_t},
          {u" the budget numbers?"_t, u"reply_question"_t}}},
        {"a refusal: the requested action as the reason, and an echo without commitment",
         u"I can't because"_t,
         budgetTalk,
         {candidate(u" to review budget numbers"_t, 0.5), candidate(u" can you send the budget"_t, 0.5),
          candidate(u" it is late"_t, 0.5)},
         {u" it is late"_t},
         {{u" to review budget numbers"_t, u"negative_request_action"_t},
          {u" can you send the budget"_t, u"uncommitted_context_echo"_t}}},
        {"a question passes without a context",
         u"Sure, I will"_t,
         u""_t,
         {candidate(u" the budget numbers?"_t, 0.5)},
         {u" the budget numbers?"_t},
         {}},
        {"the branch floor compares with the batch's best branch",
         u"Thanks for the note"_t,
         u""_t,
         {candidate(u" and see you"_t, 0.9), candidate(u" and bye"_t, 0.017),
          candidate(u" and more"_t, 0.019)},
         {u" and see you"_t, u" and more"_t},
         {{u" and bye"_t, u"branch_floor"_t}}},
        {"a text shaped twice is shown once, the better-ranked copy; a candidate without tokens comes last",
         u"Thanks for the note"_t,
         u""_t,
         {candidate(u"  see you  "_t, 0.3, -1.0, 0), candidate(u" see you"_t, 0.3),
          candidate(u" bye now"_t, 0.3, -1.0, 0)},
         {u" see you"_t, u" bye now"_t},
         {{u"  see you  "_t, u"duplicate"_t}}},
        {"a NaN branch probability counts as none",
         u"Thanks for the note"_t,
         u""_t,
         {candidate(u" see you"_t, std::numeric_limits<double>::quiet_NaN()), candidate(u" bye now"_t, 0.3)},
         {u" bye now"_t},
         {{u" see you"_t, u"branch_floor"_t}}},
    };
    for (const auto& c : cases) {
        const RankOutcome outcome = rankWithDiagnostics(c.candidates, u""_t, c.prefix, c.context, Text(u"en"),
                                                        6, {}, c.instructionText, c.appName);
        EXPECT_EQ(rankedTexts(outcome), c.ranked) << c.name;
        EXPECT_EQ(drops(outcome), drops(c.dropped)) << c.name;
        for (const auto& r : outcome.ranked) EXPECT_FALSE(std::isnan(r.score)) << c.name;
    }
}

// Requests on several threads at once share what is kept per conversation and per instruction text:
// each answers as it does alone.
TEST(RankWithDiagnostics, ConcurrentRequestsAnswerAsAlone) {
    ScopedNoDictionary noDictionary;
    const Text contexts[] = {
        u"Me: see you at the station\nThem: Please review budget numbers\nThem: can you send the budget?"_t,
        u"Them: could you send the meeting notes?\nMe: sure"_t};
    const Text instructions[] = {u"Keep it very short. Write brief summary notes in one paragraph."_t,
                                 u"Mention the budget and the meeting"_t};
    const Text prefixes[] = {u"Sure, I will"_t, u"I can't because"_t};
    const std::vector<InferenceCandidate> batch{
        candidate(u" see you at the station"_t, 0.5), candidate(u" the budget numbers?"_t, 0.5),
        candidate(u" send the meeting notes"_t, 0.5), candidate(u" with brief summary notes"_t, 0.4),
        candidate(u" to review budget numbers"_t, 0.5)};
    const auto rankOne = [&](int i) {
        const RankOutcome outcome = rankWithDiagnostics(batch, u""_t, prefixes[i % 2], contexts[(i / 2) % 2],
                                                        Text(u"en"), 6, {}, instructions[(i / 4) % 2]);
        std::vector<Text> out = rankedTexts(outcome);
        for (const auto& d : outcome.dropped) out.push_back(d.text + u" / "_t + d.reason);
        return out;
    };
    constexpr int kKinds = 8;
    std::vector<std::vector<Text>> alone;
    for (int i = 0; i < kKinds; ++i) alone.push_back(rankOne(i));

    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::latch start(kThreads);
    std::vector<std::vector<std::vector<Text>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) seen[t].push_back(rankOne(t + r));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) EXPECT_EQ(seen[t][r], alone[(t + r) % kKinds]) << t << "/" << r;
    }
}

// One row per step of the chain: the first candidate of the batch meets that step alone and is
// dropped with its reason, or is kept where the step makes an exception. Any further candidates
// only set the batch's top branch probability.
struct StepCase {
    const char* step;
    Text prefix;
    std::vector<InferenceCandidate> batch;
    std::optional<Text> reason;  // none: ranked
    Text context = Text();
    Text instructionText = Text();
    std::optional<Text> appName = std::nullopt;
    Text partial = Text();
    std::vector<Text> suffixes = {};
    std::set<Text> dictionary = {};  // en-US words; none installs no dictionary at all
};

TEST(RankWithDiagnostics, EachDropStepAlone) {
    platform::PinnedEnvironment weights("JV_RANK_W", std::nullopt);
    const Text budgetRequest = u"Them: can you send the budget numbers"_t;
    const StepCase cases[] = {
        {.step = "a control token only",
         .prefix = u"Thanks for the note"_t,
         .batch = {candidate(u" <end_of_turn>"_t, 0.5)},
         .reason = u"clean"_t},
        {.step = "a non-word glued onto the partial word",
         .prefix = u"Say hel"_t,
         .batch = {candidate(u"pz."_t, 0.9)},
         .reason = u"invalid_joined_word"_t,
         .partial = u"hel"_t,
         .suffixes = {u"lo"_t, u"p"_t},
         .dictionary = {u"hello"_t, u"help"_t}},
        // Its "l" repeats the end of the word being typed, and neither "hellop" nor "helop" is a
        // word: the filters reject it before it is glued.
        {.step = "a non-word glued onto the partial word after a repeated letter",
         .prefix = u"Say hel"_t,
         .batch = {candidate(u"lop."_t, 0.9)},
         .reason = u"clean"_t,
         .partial = u"hel"_t,
         .suffixes = {u"lo"_t, u"p"_t},
         .dictionary = {u"hello"_t, u"help"_t}},
        {.step = "text repeated from earlier in the field",
         .prefix = u"We met at the old station. At the end of the day it was fine, and after that we all "
                   u"walked home slowly through the quiet park while talking about plans for the coming "
                   u"summer holidays and then"_t,
         .batch = {candidate(u" of the day"_t, 0.5)},
         .reason = u"existing_text_echo"_t},
        {.step = "the end of the prefix repeated",
         .prefix = u"I will send the report today"_t,
         .batch = {candidate(u" and report today"_t, 0.5)},
         .reason = u"prefix_echo"_t},
        {.step = "only connectors left once the field's echo is cut off",
         .prefix = u"At the end of the day we all walked home slowly. Later that evening the rain finally "
                   u"stopped and the streets grew quiet again under the old lamps near the river"_t,
         .batch = {candidate(u" and then we all walked home"_t, 0.5)},
         .reason = u"prefix_echo"_t},
        {.step = "a topic only the instructions bring",
         .prefix = u"Please keep"_t,
         .batch = {candidate(u" in a brief summary"_t, 0.5)},
         .reason = u"instruction_echo"_t,
         .instructionText = u"Write brief summary notes."_t},
        {.step = "a writing unit only the instructions name",
         .prefix = u"Please see"_t,
         .batch = {candidate(u" the next paragraph below"_t, 0.5)},
         .reason = u"instruction_writing_unit"_t,
         .instructionText = u"Keep each paragraph short."_t},
        {.step = "the user's own line",
         .prefix = u"Sure, I will"_t,
         .batch = {candidate(u" see you at the station"_t, 0.5)},
         .reason = u"own_context_echo"_t,
         .context = u"Me: see you at the station"_t},
        {.step = "declining with the requested action as the reason",
         .prefix = u"I can't because"_t,
         .batch = {candidate(u" to review budget numbers"_t, 0.5)},
         .reason = u"negative_request_action"_t,
         .context = u"Them: Please review budget numbers"_t},
        {.step = "the user's own request is none to decline",
         .prefix = u"I can't because"_t,
         .batch = {candidate(u" to review budget today"_t, 0.5)},
         .reason = std::nullopt,
         .context = u"Me: please review budget numbers"_t},
        {.step = "another speaker's words before any commitment",
         .prefix = u"Hmm"_t,
         .batch = {candidate(u" send the budget numbers"_t, 0.5)},
         .reason = u"uncommitted_context_echo"_t,
         .context = budgetRequest},
        {.step = "... welcome after a promise",
         .prefix = u"Sure, I will"_t,
         .batch = {candidate(u" send the budget numbers"_t, 0.5)},
         .reason = std::nullopt,
         .context = budgetRequest},
        {.step = "... welcome when the last sentence commits",
         .prefix = u"Thanks, I will check and"_t,
         .batch = {candidate(u" send the budget numbers"_t, 0.5)},
         .reason = std::nullopt,
         .context = budgetRequest},
        {.step = "... welcome as the action after an acknowledgement",
         .prefix = u"Sounds good!"_t,
         .batch = {candidate(u" I'll send the budget numbers"_t, 0.5)},
         .reason = std::nullopt,
         .context = budgetRequest},
        {.step = "... welcome in a decline",
         .prefix = u"Sorry, I"_t,
         .batch = {candidate(u" can't send the budget numbers"_t, 0.5)},
         .reason = std::nullopt,
         .context = budgetRequest},
        {.step = "asking back after promising a reply",
         .prefix = u"Sure, I will"_t,
         .batch = {candidate(u" the budget numbers?"_t, 0.5)},
         .reason = u"reply_question"_t,
         .context = u"Them: lunch at noon"_t},
        {.step = "... fine with no conversation",
         .prefix = u"Sure, I will"_t,
         .batch = {candidate(u" the budget numbers?"_t, 0.5)},
         .reason = std::nullopt},
        {.step = "a bracketed placeholder",
         .prefix = u"I will send it"_t,
         .batch = {candidate(u" to [Name] today"_t, 0.5)},
         .reason = u"template_placeholder"_t},
        {.step = "a language the user never named",
         .prefix = u"I also wrote it, and"_t,
         .batch = {candidate(u" in español too"_t, 0.5)},
         .reason = u"language_name_echo"_t},
        {.step = "... named with a decomposed accent",
         .prefix = u"My espan\u0303ol notes are ready, and"_t,
         .batch = {candidate(u" in español too"_t, 0.5)},
         .reason = std::nullopt},
        {.step = "the application the user never named",
         .prefix = u"I will send it"_t,
         .batch = {candidate(u" on WhatsApp"_t, 0.5)},
         .reason = u"app_name_echo"_t,
         .appName = u"WhatsApp"_t},
        {.step = "... named with a decomposed accent",
         .prefix = u"My Poke\u0301mon cards are here, and"_t,
         .batch = {candidate(u" on Pokémon today"_t, 0.5)},
         .reason = std::nullopt,
         .appName = u"Pokémon"_t},
        {.step = "... its name given decomposed",
         .prefix = u"I will post it"_t,
         .batch = {candidate(u" on Pokémon today"_t, 0.5)},
         .reason = u"app_name_echo"_t,
         .appName = u"Poke\u0301mon"_t},
        {.step = "the instructions' wording from its first word",
         .prefix = u"Please keep"_t,
         .batch = {candidate(u" it very well"_t, 0.5)},
         .reason = u"voice_phrase_echo"_t,
         .instructionText = u"Keep it very short."_t},
        {.step = "no letter and no confident sentence end",
         .prefix = u"Thanks"_t,
         .batch = {candidate(u" ."_t, 0.1)},
         .reason = u"contentless"_t},
        {.step = "... a confident sentence end stays",
         .prefix = u"Thanks"_t,
         .batch = {candidate(u" ."_t, 0.3)},
         .reason = std::nullopt},
        {.step = "a first token far below the batch's best",
         .prefix = u"Thanks for the note"_t,
         .batch = {candidate(u" and bye"_t, 0.017), candidate(u" and see you"_t, 0.9)},
         .reason = u"branch_floor"_t},
        {.step = "a first token below the floor, alone in its batch",
         .prefix = u"Thanks for the note"_t,
         .batch = {candidate(u" and bye"_t, 0.014)},
         .reason = u"branch_floor"_t},
        {.step = "... and one right at the floor",
         .prefix = u"Thanks for the note"_t,
         .batch = {candidate(u" and bye"_t, 0.015)},
         .reason = std::nullopt},
        {.step = "... a preferred word completion needs no branch",
         .prefix = u"Say hel"_t,
         .batch = {candidate(u"p me now"_t, 0.01)},
         .reason = std::nullopt,
         .partial = u"hel"_t,
         .suffixes = {u"p"_t}},
        {.step = "... an empty ending completes no word",
         .prefix = u"Say hel"_t,
         .batch = {candidate(u"xyz"_t, 0.01)},
         .reason = u"branch_floor"_t,
         .partial = u"hel"_t,
         .suffixes = {u""_t}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.step);
        std::optional<ScopedFakeDictionary> dictionary;
        std::optional<ScopedNoDictionary> noDictionary;
        if (c.dictionary.empty()) {
            noDictionary.emplace();
        } else {
            dictionary.emplace(std::map<Text, std::set<Text>>{{u"en-US"_t, c.dictionary}});
        }
        const RankOutcome outcome = rankWithDiagnostics(c.batch, c.partial, c.prefix, c.context, Text(u"en"),
                                                        6, c.suffixes, c.instructionText, c.appName);
        const InferenceCandidate& judged = c.batch.front();
        std::optional<Text> reason;
        for (const auto& d : outcome.dropped) {
            if (d.text == judged.text) reason = d.reason;
        }
        EXPECT_EQ(reason, c.reason) << ::testing::PrintToString(drops(outcome));
        const bool ranked =
            std::any_of(outcome.ranked.begin(), outcome.ranked.end(),
                        [&](const RankedInferenceCandidate& r) { return r.source == judged; });
        EXPECT_EQ(ranked, !c.reason.has_value());
    }
}

// One row per term of the score, each set up so that no other term applies: the survivor's score is
// the three weighted log-probability terms plus `adjustment`.
struct ScoreCase {
    const char* term;
    Text prefix;
    InferenceCandidate judged;
    double adjustment;
    Text context = Text();
    Text instructionText = Text();
    std::optional<Text> language = Text(u"en");
    std::vector<InferenceCandidate> others = {};
};

double weightedLogProbabilities(const InferenceCandidate& c, bool withContext) {
    const RankWeights w = withContext ? contextRankWeights : defaultRankWeights;
    const double tokens = static_cast<double>(c.tokenCount);
    return w.average * c.totalLogProbability / tokens +
           w.total * c.totalLogProbability / std::sqrt(std::max(1.0, tokens)) +
           w.branch * std::log(std::max(c.branchProbability, 1e-9));
}

TEST(RankWithDiagnostics, EachScoreTermAlone) {
    ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment weights("JV_RANK_W", std::nullopt);
    const Text budgetRequest = u"Them: can you send the budget numbers"_t;
    constexpr double natural = 0.08;
    const ScoreCase cases[] = {
        {"a natural finish", u"Thanks for the note"_t, candidate(u" see you soon"_t, 0.5), natural},
        {"a token limit", u"Thanks for the note"_t,
         candidate(u" see you soon"_t, 0.5, -1.5, 3, FinishReason::tokenLimit), 0.0},
        {"a word limit", u"Thanks for the note"_t,
         candidate(u" see you soon"_t, 0.5, -1.5, 3, FinishReason::wordLimit), -0.12},
        {"only a sentence end", u"Thanks"_t, candidate(u" ."_t, 0.3), natural - 3.0},
        {"one word beside a context", u"The report is"_t, candidate(u" ready"_t, 0.5), natural - 0.55,
         u"Them: lunch at noon"_t},
        {"a number the user never wrote", u"See you at 10:30"_t, candidate(u" on May 5"_t, 0.5),
         natural - 0.35},
        {"numbers the user never wrote count twice at most", u"See you at 10:30"_t,
         candidate(u" on May 5 or 6 or 7"_t, 0.5), natural - 0.7},
        {"a word of the instructions", u"Hello team, the plan is"_t,
         candidate(u" in a clear formal way"_t, 0.5), natural - 0.6, Text(), u"Keep a formal tone."_t},
        {"words of the instructions count twice at most", u"Hello team, the plan is"_t,
         candidate(u" clear, formal, polite and concise"_t, 0.5), natural - 1.2, Text(),
         u"Use formal words. Stay polite. Be concise."_t},
        {"cut before the instructions' wording", u"Hi team,"_t,
         candidate(u" great, keep the tone warm"_t, 0.5), natural - 0.6, Text(),
         u"Keep the tone warm and friendly."_t},
        {"another speaker's words, after a promise", u"Sure, I will"_t,
         candidate(u" send the budget numbers"_t, 0.5), natural + 0.25, budgetRequest},
        {"the topics of the request being answered", u"Sounds good,"_t,
         candidate(u" I'll check budget numbers tomorrow"_t, 0.5), natural + 0.3,
         u"Them: please review the budget numbers"_t},
        {"... not for a first token far below the best",
         u"Sounds good,"_t,
         candidate(u" I'll check budget numbers tomorrow"_t, 0.1),
         natural,
         u"Them: please review the budget numbers"_t,
         Text(),
         Text(u"en"),
         {candidate(u" thanks"_t, 0.9)}},
        {"a topic of the user's own text", u"We should finish the quarterly report before"_t,
         candidate(u" the report deadline"_t, 0.5), natural + 0.35},
        {"a Kosovo form", u"Ok"_t, candidate(u" tash po vij"_t, 0.5), natural + 0.1, Text(), Text(),
         Text(u"sq")},
        {"a formal head after Kosovo forms", u"Qysh je, une"_t, candidate(u" bëj punën"_t, 0.5),
         natural - 0.1, Text(), Text(), Text(u"sq")},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.term);
        std::vector<InferenceCandidate> batch{c.judged};
        batch.insert(batch.end(), c.others.begin(), c.others.end());
        const RankOutcome outcome =
            rankWithDiagnostics(batch, Text(), c.prefix, c.context, c.language, 6, {}, c.instructionText);
        const auto judged =
            std::find_if(outcome.ranked.begin(), outcome.ranked.end(),
                         [&](const RankedInferenceCandidate& r) { return r.source == c.judged; });
        ASSERT_NE(judged, outcome.ranked.end()) << ::testing::PrintToString(drops(outcome));
        EXPECT_NEAR(judged->score, weightedLogProbabilities(c.judged, !c.context.isEmpty()) + c.adjustment,
                    1e-9)
            << text::toUtf8(judged->text);
    }
}

TEST(RankWithDiagnostics, EmptyBatch) {
    const RankOutcome outcome = rankWithDiagnostics({}, u""_t, u"Hi"_t, u""_t, std::nullopt, 4);
    EXPECT_TRUE(outcome.ranked.empty());
    EXPECT_TRUE(outcome.dropped.empty());
}

TEST(RankWithDiagnostics, RankedCarriesScoreSourceAndKind) {
    ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment weights("JV_RANK_W", std::nullopt);
    const InferenceCandidate c = candidate(u" by Friday."_t, 0.5, -2.0, 4);
    const auto ranked = rank({c}, u""_t, u"I will send it"_t, u""_t, Text(u"en"), 4);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].source, c);
    EXPECT_FALSE(ranked[0].isWordCompletion);
    // Two numbers-free words, no context: the base terms and the natural-finish bonus only.
    EXPECT_NEAR(ranked[0].score, 0.4 * -0.5 + 0.1 * -1.0 + 0.5 * std::log(0.5) + 0.08, 1e-12);
}

TEST(RankWithDiagnostics, CandidateWithoutTokensSortsLast) {
    ScopedNoDictionary noDictionary;
    platform::PinnedEnvironment weights("JV_RANK_W", std::nullopt);
    const auto ranked =
        rank({candidate(u" see you"_t, 0.9, -1.0, 0), candidate(u" bye for now"_t, 0.2, -30.0, 3)}, u""_t,
             u"Thanks for the note"_t, u""_t, Text(u"en"), 4);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].text, u" bye for now"_t);
    EXPECT_EQ(ranked[1].score, -std::numeric_limits<double>::infinity());
}

TEST(RankWithDiagnostics, WordLimitWidensTheCapByOne) {
    ScopedNoDictionary noDictionary;
    const Text words = u" one two three four five six"_t;
    const struct {
        FinishReason finish;
        int64_t maxWords;
        Text ranked;
    } cases[] = {
        {FinishReason::wordLimit, 3, u" one two three four"_t},
        {FinishReason::stopSequence, 3, u" one two three"_t},
        {FinishReason::wordLimit, 0, words},
    };
    for (const auto& c : cases) {
        const auto ranked = rank({candidate(words, 0.5, -1.5, 6, c.finish)}, u""_t, u"Count with me:"_t,
                                 u""_t, Text(u"en"), c.maxWords);
        ASSERT_EQ(ranked.size(), 1u) << c.maxWords;
        EXPECT_EQ(ranked[0].text, c.ranked) << c.maxWords;
    }
}

TEST(RankWithDiagnostics, SalvagedSentenceEnd) {
    ScopedNoDictionary noDictionary;
    // The filters reject a stutter; its confident opening "!" is offered instead, with the cost of
    // having no content. A single rejected character is never salvaged.
    const RankOutcome outcome =
        rankWithDiagnostics({candidate(u"! ! !"_t, 0.5), candidate(u" by Friday"_t, 0.5)}, u""_t, u"Thanks"_t,
                            u""_t, Text(u"en"), 4);
    EXPECT_EQ(rankedTexts(outcome), (std::vector<Text>{u" by Friday"_t, u"!"_t}));
    EXPECT_LT(outcome.ranked[1].score, outcome.ranked[0].score - 2.9);
    const RankOutcome low =
        rankWithDiagnostics({candidate(u"! ! !"_t, 0.2)}, u""_t, u"Thanks"_t, u""_t, Text(u"en"), 4);
    EXPECT_EQ(drops(low), drops(std::vector<Drop>{{u"! ! !"_t, u"clean"_t}}));
}

// A sentence or clause end right after a typed word is offered in every script, as "." is after
// an English word; one the typed text already ends with, or one after a typed blank, is not.
TEST(RankWithDiagnostics, ClosingPunctuationRightAfterAWordInEveryScript) {
    ScopedNoDictionary noDictionary;
    const struct {
        const char16_t* prefix;
        const char16_t* candidate;
        std::optional<Text> language;
        const char16_t* shown;  // u"" when dropped as "clean"
    } cases[] = {
        {u"Thanks for the update", u".", u"en"_t, u"."},
        {u"Faleminderit p\u00EBr ndihm\u00EBn", u".", u"sq"_t, u"."},
        {u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E", u"!", u"ru-RU"_t, u"!"},
        {u"\u4F60\u597D", u"\u3002", std::nullopt, u"\u3002"},
        {u"\u4F60\u597D", u"\u3002", u"zh"_t, u"\u3002"},
        {u"\u4F60\u597D", u"\uFF01", u"zh-CN"_t, u"\uFF01"},

        {u"\u3042\u308A\u304C\u3068\u3046", u"\u3002", u"ja"_t, u"\u3002"},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"\u061F", std::nullopt, u"\u061F"},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"\u061F", u"ar"_t, u"\u061F"},
        {u"\u0645\u0631\u062D\u0628\u0627", u"\u06D4", std::nullopt, u"\u06D4"},
        {u"\u0928\u092E\u0938\u094D\u0924\u0947", u"\u0964", std::nullopt, u"\u0964"},
        // Typed already, or standing alone after a typed blank.
        {u"\u4F60\u597D\u3002", u"\u3002", std::nullopt, u""},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643\u061F", u"\u061F", u"ar"_t, u""},
        {u"\u4F60\u597D ", u"\u3002", std::nullopt, u""},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643 ", u"\u061F", u"ar"_t, u""},
        // A mark that ends nothing is no suggestion.
        {u"\u4F60\u597D", u"\u300C", std::nullopt, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.prefix)) + " | " + text::toUtf8(Text(c.candidate)));
        const RankOutcome outcome = rankWithDiagnostics({candidate(Text(c.candidate), 0.5)}, u""_t,
                                                        Text(c.prefix), u""_t, c.language, 4);
        if (*c.shown) {
            EXPECT_EQ(rankedTexts(outcome), std::vector<Text>{Text(c.shown)});
        } else {
            EXPECT_EQ(drops(outcome), drops(std::vector<Drop>{{Text(c.candidate), u"clean"_t}}));
        }
    }
    // The typed word as the partial word, as a search has it: the mark adds no letter to judge.
    const struct {
        const char16_t* prefix;
        const char16_t* partial;
        const char16_t* mark;
        std::optional<Text> language;
    } afterPartial[] = {
        {u"\u4F60\u597D", u"\u4F60\u597D", u"\u3002", u"zh"_t},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"\u062D\u0627\u0644\u0643", u"\u061F", u"ar"_t},
        {u"Faleminderit p\u00EBr ndihm\u00EBn", u"ndihm\u00EBn", u".", u"sq-XK"_t},
        {u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E", u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E", u"!",
         u"ru-RU"_t},
    };
    for (const auto& c : afterPartial) {
        SCOPED_TRACE(text::toUtf8(Text(c.prefix)) + " | " + text::toUtf8(Text(c.mark)));
        const RankOutcome outcome = rankWithDiagnostics({candidate(Text(c.mark), 0.5)}, Text(c.partial),
                                                        Text(c.prefix), u""_t, c.language, 4);
        EXPECT_EQ(rankedTexts(outcome), std::vector<Text>{Text(c.mark)});
    }
    // A clause mark alone says nothing, in any script; a sentence end needs a confident branch.
    const struct {
        const char16_t* prefix;
        const char16_t* candidate;
        double branch;
    } contentless[] = {
        {u"Thanks for the update", u",", 0.5},
        {u"\u4F60\u597D", u"\uFF0C", 0.5},
        {u"\u4F60\u597D", u"\u3001", 0.5},
        {u"\u0645\u0631\u062D\u0628\u0627", u"\u060C", 0.5},
        {u"\u4F60\u597D", u"\u3002", 0.249},
        {u"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643", u"\u061F", 0.2},
    };
    for (const auto& c : contentless) {
        SCOPED_TRACE(text::toUtf8(Text(c.prefix)) + " | " + text::toUtf8(Text(c.candidate)));
        const RankOutcome outcome = rankWithDiagnostics({candidate(Text(c.candidate), c.branch)}, u""_t,
                                                        Text(c.prefix), u""_t, std::nullopt, 4);
        EXPECT_EQ(drops(outcome), drops(std::vector<Drop>{{Text(c.candidate), u"contentless"_t}}));
    }
    // At the boundary the sentence end is confident.
    EXPECT_EQ(rankedTexts(rankWithDiagnostics({candidate(u"\u3002"_t, 0.25)}, u""_t, u"\u4F60\u597D"_t, u""_t,
                                              std::nullopt, 4)),
              std::vector<Text>{u"\u3002"_t});
}

// Texts that read the same, apart only in the kind or number of blanks between words, are shown
// once: the better-ranked copy stays.
TEST(RankWithDiagnostics, TextsAlikeToTheEyeAreShownOnce) {
    ScopedNoDictionary noDictionary;
    const struct {
        const char* name;
        const char16_t* prefix;
        std::optional<Text> language;
        std::vector<Text> candidates;  // best first
        std::vector<Text> ranked;
    } cases[] = {
        {"English",
         u"I will see you tomorrow",
         u"en"_t,
         {u" at noon today"_t, u" at  noon today"_t, u" at\u00A0noon today"_t, u" at\tnoon today"_t},
         {u" at noon today"_t}},
        {"Albanian, one decomposed",
         u"Shihemi",
         u"sq"_t,
         {u" nes\u00EBr n\u00EB mbr\u00EBmje"_t, u" nese\u0308r n\u00EB  mbre\u0308mje"_t},
         {u" nes\u00EBr n\u00EB mbr\u00EBmje"_t}},
        {"Cyrillic",
         u"\u0423\u0432\u0438\u0434\u0438\u043C\u0441\u044F",
         std::nullopt,
         {u" \u0437\u0430\u0432\u0442\u0440\u0430 \u0443\u0442\u0440\u043E\u043C"_t,
          u" \u0437\u0430\u0432\u0442\u0440\u0430\u2009\u0443\u0442\u0440\u043E\u043C"_t},
         {u" \u0437\u0430\u0432\u0442\u0440\u0430 \u0443\u0442\u0440\u043E\u043C"_t}},
        {"what shows apart stays",
         u"I will see you tomorrow",
         u"en"_t,
         {u" at noon today"_t, u" at noon, today"_t},
         {u" at noon today"_t, u" at noon, today"_t}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InferenceCandidate> batch;
        double branch = 0.5;
        for (const Text& t : c.candidates) {
            batch.push_back(candidate(t, branch));
            branch -= 0.05;
        }
        const RankOutcome outcome = rankWithDiagnostics(batch, u""_t, Text(c.prefix), u""_t, c.language, 4);
        EXPECT_EQ(rankedTexts(outcome), c.ranked);
        std::vector<Drop> expectedDrops;
        for (const Text& t : c.candidates) {
            if (std::find(c.ranked.begin(), c.ranked.end(), t) == c.ranked.end())
                expectedDrops.push_back({t, u"duplicate"_t});
        }
        EXPECT_EQ(drops(outcome), drops(expectedDrops));
    }
}

// A salvaged sentence end is shaped like any other text: after typed whitespace (an invisible
// mark after it too) it would stand alone, and is dropped; right after a word it is offered.
TEST(RankWithDiagnostics, SalvagedSentenceEndMeetsTheTypedText) {
    ScopedNoDictionary noDictionary;
    const struct {
        const char16_t* prefix;
        const char16_t* candidate;
        std::optional<Text> language;
        const char16_t* shown;  // u"" when dropped as "clean"
    } cases[] = {
        {u"Thanks", u"! ! !", u"en"_t, u"!"},
        {u"Thanks ", u"! ! !", u"en"_t, u""},
        {u"Thanks ", u" ! ! !", u"en"_t, u""},
        {u"Thanks\n", u"! ! !", u"en"_t, u""},
        {u"Thanks \u200E", u"! ! !", u"en"_t, u""},
        {u"Faleminderit p\u00EBr gjith\u00E7ka", u"! ! !", u"sq"_t, u"!"},
        {u"Faleminderit p\u00EBr gjith\u00E7ka\u00A0", u"! ! !", u"sq-XK"_t, u""},
        {u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E", u"? ? ?", std::nullopt, u"?"},
        {u"\u0421\u043F\u0430\u0441\u0438\u0431\u043E\t", u"? ? ?", std::nullopt, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(Text(c.prefix)) + " | " + text::toUtf8(Text(c.candidate)));
        const RankOutcome outcome = rankWithDiagnostics({candidate(Text(c.candidate), 0.5)}, u""_t,
                                                        Text(c.prefix), u""_t, c.language, 4);
        if (*c.shown) {
            EXPECT_EQ(rankedTexts(outcome), std::vector<Text>{Text(c.shown)});
        } else {
            EXPECT_EQ(drops(outcome), drops(std::vector<Drop>{{Text(c.candidate), u"clean"_t}}));
        }
    }
}

TEST(RankWithDiagnostics, PreferredWordCompletions) {
    ScopedFakeDictionary dictionary({{u"en-US"_t, {u"hello"_t, u"help"_t, u"there"_t, u"me"_t}}});
    const std::vector<Text> suffixes{u"lo"_t, u"p"_t};
    const RankOutcome outcome = rankWithDiagnostics(
        {candidate(u"lo there"_t, 0.5), candidate(u"pme"_t, 0.4), candidate(u"lop."_t, 0.9)}, u"hel"_t,
        u"Say hel"_t, u""_t, Text(u"en"), 4, suffixes);
    // "pme" gets its blank back; "lop." makes the non-word "hellop", and read as a repeat of the
    // typed "l" the non-word "helop": the filters reject it. A word completion needs no branch
    // share, and comes before other candidates.
    EXPECT_EQ(rankedTexts(outcome), (std::vector<Text>{u"lo there"_t, u"p me"_t}));
    EXPECT_TRUE(outcome.ranked[0].isWordCompletion);
    EXPECT_TRUE(outcome.ranked[1].isWordCompletion);
    EXPECT_EQ(drops(outcome), drops(std::vector<Drop>{{u"lop."_t, u"clean"_t}}));

    const RankOutcome unsnapped =
        rankWithDiagnostics({candidate(u"lo there"_t, 0.5)}, u"hel"_t, u"Say hel"_t, u""_t, Text(u"en"), 4);
    ASSERT_EQ(unsnapped.ranked.size(), 1u);
    EXPECT_FALSE(unsnapped.ranked[0].isWordCompletion);
}

TEST(PreferredWordCompletionText, Cases) {
    ScopedFakeDictionary dictionary({{u"en-US"_t, std::set<Text>{u"helping"_t}}});
    const std::vector<Text> suffixes{u"lo"_t, u"p"_t};
    const struct {
        Text suggestion;
        Text partial;
        std::vector<Text> suffixes;
        std::optional<Text> snapped;
    } cases[] = {
        {u"lo there"_t, u"hel"_t, suffixes, u"lo there"_t},
        {u"lop."_t, u"hel"_t, suffixes, u"lo."_t},
        {u"lops and more"_t, u"hel"_t, suffixes, u"lo"_t},
        {u"ping!"_t, u"hel"_t, suffixes, u"ping!"_t},
        {u"Ping!"_t, u"hel"_t, suffixes, u"p!"_t},
        {u"Lo there"_t, u"hel"_t, suffixes, u"lo"_t},
        {u"x there"_t, u"hel"_t, suffixes, std::nullopt},
        {u" lo there"_t, u"hel"_t, suffixes, std::nullopt},
        {u"lo there"_t, u""_t, suffixes, std::nullopt},
        {u"lo there"_t, u"hel"_t, {}, std::nullopt},
        {u"...lo"_t, u"hel"_t, suffixes, std::nullopt},
        // Longest ending first: "ped" is tried before "p".
        {u"pedal"_t, u"ship"_t, {u"p"_t, u"ped"_t}, u"ped"_t},
        // An empty ending is a prefix of every word but completes none.
        {u"xyz"_t, u"hel"_t, {u""_t}, std::nullopt},
        {u"lo there"_t, u"hel"_t, {u""_t, u"lo"_t}, u"lo there"_t},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferredWordCompletionText(c.suggestion, c.partial, c.suffixes, Text(u"en")), c.snapped)
            << text::toUtf8(c.suggestion);
    }
}

TEST(DistinctAlternatives, Cases) {
    const std::vector<Text> candidates{u"See you"_t, u"see  you soon!"_t, u""_t, u"later"_t};
    EXPECT_EQ(distinctAlternatives(u"see you soon"_t, candidates, 3),
              (std::vector<Text>{u"see  you soon!"_t, u"later"_t}));
    EXPECT_EQ(distinctAlternatives(u"see you soon"_t, candidates),
              distinctAlternatives(u"see you soon"_t, candidates, 3));
    EXPECT_TRUE(distinctAlternatives(u"see you soon"_t, candidates, 0).empty());
    EXPECT_EQ(distinctAlternatives(u"see you soon"_t, candidates, 1),
              (std::vector<Text>{u"see  you soon!"_t}));
    // A candidate that is the start of an earlier pick is skipped too.
    EXPECT_EQ(distinctAlternatives(u"hi"_t, {u"thanks a lot"_t, u"Thanks"_t, u"ok"_t}, 3),
              (std::vector<Text>{u"thanks a lot"_t, u"ok"_t}));
    EXPECT_EQ(normalizedAlternative(u"  See\tYOU \n soon "_t), u"see you soon"_t);
}

TEST(InstructionLeakTopics, OnlyWhatTheUserNeverWrote) {
    const TextSet topics = instructionLeakTopics(u"Mention the invoice, the budgets and the meeting notes"_t,
                                                 u"About the budget"_t, u"Them: meeting at 5"_t);
    EXPECT_EQ(topics, (TextSet{u"mention"_t, u"invoice"_t, u"notes"_t}));
    EXPECT_TRUE(instructionLeakTopics(u""_t, u"Hi"_t, u""_t).empty());
    // Folded words anchor; a singular in the prefix anchors a plural in the instructions.
    EXPECT_EQ(instructionLeakTopics(u"Përshkruaj PROJEKTIN dhe orët, describe the hours"_t, u"Projektin e ri"_t,
                                    u"Them: one hour, 2 oret"_t),
              (TextSet{u"pershkruaj"_t, u"describe"_t}));
    // Singular in the instructions, plural in the prefix; short words never count.
    EXPECT_TRUE(instructionLeakTopics(u"Add a note, ask Bob"_t, u"My notes"_t, u""_t).empty());
}

// The instruction forms and the conversation's share are kept between requests: every answer must be
// the same whichever request came before, and a character at the joining blank that binds to it
// (a prepended letter before it, a spacing mark after it) still reads prefix + " " + context as one.
TEST(InstructionLeakTopics, RepeatedRequestsAndTheJoiningBlank) {
    const Text instruction = u"Mention the meeting"_t;
    struct Case {
        const char* what;
        Text instruction;
        Text prefix;
        Text context;
        TextSet expected;
    };
    const Case cases[] = {
        {"context anchors", instruction, u"Hi"_t, u"Them: the meeting?"_t, TextSet{u"mention"_t}},
        {"same context, prefix anchors the rest", instruction, u"I mention"_t, u"Them: the meeting?"_t,
         TextSet{}},
        {"same context, other instructions", u"Describe the meeting and the budget"_t, u"Hi"_t,
         u"Them: the meeting?"_t, TextSet{u"describe"_t, u"budget"_t}},
        {"a context read for other instructions", instruction, u"Hi"_t, u"Them: the budget meeting?"_t,
         TextSet{u"mention"_t}},
        {"... holds words those never asked about", u"Describe the budget"_t, u"Hi"_t,
         u"Them: the budget meeting?"_t, TextSet{u"describe"_t}},
        {"other context", instruction, u"Hi"_t, u"Them: the budget?"_t, TextSet{u"mention"_t, u"meeting"_t}},
        {"no context", instruction, u"the meeting"_t, u""_t, TextSet{u"mention"_t}},
        {"no prefix", instruction, u""_t, u"meeting"_t, TextSet{u"mention"_t}},
        // U+0D4E joins the blank after it, so the context's first word is not a word of its own.
        {"prepended letter ends the prefix", instruction, u"xൎ"_t, u"meeting"_t,
         TextSet{u"mention"_t, u"meeting"_t}},
        // U+0903 joins the blank before it, so the context's first word is.
        {"spacing mark starts the context", instruction, u"meeting"_t, u"ःmention"_t, TextSet{}},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            EXPECT_EQ(instructionLeakTopics(c.instruction, c.prefix, c.context), c.expected)
                << c.what << ", pass " << pass;
        }
    }
}

}  // namespace
}  // namespace jorvalen
