// jorvalen-engine over real pipes with the generated model, checked against llama.cpp in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <thread>

#include "EngineProtocol.h"
#include "TrainingText.h"
#include "support/NativeFixture.h"
#include "testing/DirectLlama.h"

namespace jorvalen {
namespace {

using native::testing::DirectLlama;
using namespace jorvalen::testing;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float largestFloat = std::numeric_limits<float>::max();

// Finite arithmetic on a logit that overflows stays at the largest float of its sign.
float saturating(float operand, float other, float result) {
    if (std::isfinite(operand) && std::isfinite(other) && std::isinf(result))
        return std::copysign(largestFloat, result);
    return result;
}

// The reply the engine owes for `request`, computed from the library's own logits.
std::vector<ScoredToken> expectedEntries(std::vector<float> logits, const EvaluateRequest& request) {
    // Biases are applied in list order, so several entries for one id add up: 1.5 then 0.25 raise
    // `at` by 1.75. An infinite bias stays infinite because saturating leaves infinite operands
    // alone, and +inf plus -inf gives NaN.
    for (auto [id, bias] : request.biases) logits[id] = saturating(logits[id], bias, logits[id] + bias);
    // Records ids already penalised, so an id listed several times in `repeated` is penalised
    // once; `market` given three times is divided or multiplied only once.
    std::vector<int32_t> penalised;
    for (int32_t id : request.repeated) {
        if (std::find(penalised.begin(), penalised.end(), id) != penalised.end()) continue;
        penalised.push_back(id);
        const float value = logits[id];
        // Positive logits shrink by division and negative ones by multiplication. With penalty
        // 1.7, a logit of 3.4 becomes 2.0 and -1.0 becomes -1.7. With the smallest normal float as
        // penalty, a positive logit divided by it overflows and saturates to the largest float.
        logits[id] =
            saturating(value, request.penalty, value > 0 ? value / request.penalty : value * request.penalty);
    }
    // A NaN logit leaves its token out, as a ban does.
    for (float& logit : logits) {
        // Turning NaN into -inf keeps it out of the maximum and the sum below, so it gets
        // probability zero.
        if (std::isnan(logit)) logit = -infinity;
    }
    // Subtracting the maximum before exp keeps every term at most 1. Two tokens tied at the
    // largest float both give exp(0) = 1, so the sum is 2 and each gets ln(1/2) rather than an
    // overflow.
    float maximum = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    // The sum is kept in double so that many tiny terms from a large vocabulary are not lost to
    // float rounding.
    for (float logit : logits) sum += static_cast<double>(std::exp(logit - maximum));
    const double logSum = std::log(sum);
    std::vector<int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort on descending logit keeps equal logits in ascending id order, which is the tie
    // order the engine's reply must reproduce.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return logits[a] > logits[b]; });
    // Truncates to the top count. When fewer tokens are unbanned than that count, banned tokens at
    // -inf fill the remaining slots in id order.
    order.resize(request.topCount);
    // Required ids are appended after the top entries in request order. They are skipped when
    // already present, which covers an id given twice since the first copy was pushed. Banned
    // ones, whose logit is -inf, are skipped too.
    for (int32_t id : request.required) {
        if (std::find(order.begin(), order.end(), id) == order.end() && std::isfinite(logits[id]))
            order.push_back(id);
    }
    std::vector<ScoredToken> entries;
    for (int32_t id : order) {
        // Log-softmax is computed in double: logit minus maximum minus log of the sum. A banned
        // logit gives exactly -inf here.
        entries.push_back({id, (static_cast<double>(logits[id]) - static_cast<double>(maximum)) - logSum});
    }
    return entries;
}

// Ids must match exactly and in order; finite log-probabilities may differ by 1e-5.
void expectSameEntries(const std::vector<ScoredToken>& actual, const std::vector<ScoredToken>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id) << "entry " << i;
        // Infinite values are compared for equality, since the difference of two -inf values is
        // NaN and EXPECT_NEAR would fail on it.
        if (std::isinf(expected[i].logProbability)) {
            EXPECT_EQ(actual[i].logProbability, expected[i].logProbability) << "entry " << i;
        } else {
            EXPECT_NEAR(actual[i].logProbability, expected[i].logProbability, 1e-5) << "entry " << i;
        }
    }
}

// Fixture that gives each test access to the library loaded in-process, to compute the answers the
// engine must give.
class EngineTest : public ::testing::Test {
  protected:
    DirectLlama& direct() {
        // The function-local static loads the library and model once per test process and shares
        // them across every test. The readiness check runs on each call so that each test using it
        // reports a failed load.
        static DirectLlama llama(llamaLibrary, testModel);
        EXPECT_TRUE(llama.ready());
        return llama;
    }
    // Tokenizes with special tokens allowed, so prompts start with the beginning marker.
    std::vector<int32_t> prompt(const std::string& text) { return direct().tokenize(text, true); }
};

// --- Handshake and tokenize ---

TEST_F(EngineTest, HandshakeGivesTheVocabularySize) {
    // Compares the vocabulary size the engine reports with the library's own.
    EngineClient engine;
    EXPECT_EQ(engine.vocabularySize(), direct().vocabularySize());
}

TEST_F(EngineTest, TokenizeMatchesTheLibrary) {
    EngineClient engine;
    struct Case {
        std::string text;
        unsigned char addSpecial;
    };
    // The engine takes the special-token flag as a byte and the library as a bool. Values 2 and
    // 255 are checked against true, so any nonzero byte must behave like 1. Empty text is checked
    // with the flag both off and on.
    for (const Case& c :
         {Case{"I will see you", 1}, Case{"I will see you", 0}, Case{"I will see you", 2},
          Case{"I will see you", 255}, Case{"", 0}, Case{"", 1}, Case{"caf\xC3\xA9 \xF0\x9F\x99\x82", 0}}) {
        EXPECT_EQ(engine.tokenize(c.text, c.addSpecial), direct().tokenize(c.text, c.addSpecial != 0))
            << c.text << " " << int(c.addSpecial);
    }
    // The beginning marker comes only with special tokens allowed.
    std::vector<int32_t> plain = engine.tokenize("I will see you", 0);
    std::vector<int32_t> special = engine.tokenize("I will see you", 1);
    // Exactly one extra token, the beginning marker, appears at the front.
    ASSERT_EQ(special.size(), plain.size() + 1);
    EXPECT_EQ(direct().piece(special.front(), true), "<s>");
}

TEST_F(EngineTest, PastedControlMarkerBecomesTheControlToken) {
    EngineClient engine;
    // Special tokens are off, yet the marker typed into the text must still come out as the single
    // control token at the end.
    std::vector<int32_t> ids = engine.tokenize("see you</s>", 0);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(direct().piece(ids.back(), true), "</s>");
    EXPECT_TRUE(direct().isEndOfGeneration(ids.back()));
}

TEST_F(EngineTest, TokenizeAcceptsTheLargestText) {
    // Tokenizing 1 MiB twice is the heaviest case of the suite; once, in the normal build, is enough.
    if (underSanitizer) GTEST_SKIP() << "runs in the normal build only";
    EngineClient engine;
    std::string text;
    while (text.size() < EngineProtocol::maxTokenizeBytes) text += "see you ";
    text.resize(EngineProtocol::maxTokenizeBytes);
    EXPECT_EQ(engine.tokenize(text, 0), direct().tokenize(text, false));
}

// --- Evaluate ---

TEST_F(EngineTest, EvaluateMatchesADirectComputation) {
    EngineClient engine;
    const std::vector<int32_t> ids = prompt("I will see you");
    // Every request below uses the same prompt, so the library's logits are computed once and
    // reused for each expected reply.
    const std::vector<float> logits = direct().logitsAfter(ids);
    // The last token of each word tokenized with a leading space is the id the model would produce
    // after a space.
    const int32_t tomorrow = direct().tokenize(" tomorrow", false).back();
    const int32_t at = direct().tokenize(" at", false).back();
    const int32_t market = direct().tokenize(" market", false).back();

    // Each brace list gives, in order, the prompt, bias pairs, repeated ids, penalty, top count
    // and required ids, matching the fields expectedEntries reads.
    std::vector<EvaluateRequest> requests = {
        {ids, {}, {}, 1.0f, 10, {}},
        // Two biases for one id add up; a ban; a penalty on a positive and a negative logit, one
        // id given three times; required ids already listed, banned, new and given twice.
        {ids,
         {{at, 1.5f}, {at, 0.25f}, {tomorrow, -infinity}, {7, -2.0f}},
         {market, 100, market, market},
         1.7f,
         5,
         {at, tomorrow, 100, 300, 300}},
        // More top entries than tokens left unbanned: banned ones fill the rest at minus infinity.
        {ids, {}, {}, 1.0f, static_cast<uint32_t>(engine.vocabularySize()), {5}},
        // Opposite infinite biases on one id leave it out like a ban, in any order.
        {ids,
         {{tomorrow, infinity}, {tomorrow, -infinity}, {at, -infinity}, {at, infinity}},
         {},
         1.0f,
         4,
         {tomorrow, at, market}},
        {ids,
         {{tomorrow, infinity}, {tomorrow, -infinity}},
         {},
         1.0f,
         static_cast<uint32_t>(engine.vocabularySize()),
         {}},
        // Two of the largest finite biases on one id saturate instead of overflowing.
        {ids, {{market, 3.4e38f}, {market, 3.4e38f}, {at, -3.4e38f}, {at, -3.4e38f}}, {}, 1.0f, 3, {at}},
        // Two tokens tied at the largest float share the probability: ln(1/2) each, not 0.
        {ids, {{market, 3.4e38f}, {market, 3.4e38f}, {at, 3.4e38f}, {at, 3.4e38f}}, {}, 1.0f, 3, {}},
        // The smallest penalty that can be applied lifts a positive logit to the largest float;
        // the largest sends a negative one to the lowest, which still counts as a token.
        {ids, {}, {tomorrow}, std::numeric_limits<float>::min(), 2, {}},
        {ids, {{market, -1.0f}}, {market}, largestFloat, 2, {market}},
    };
    // Besides matching the direct computation, each reply must have no NaN and no positive
    // log-probability. Because the entries are a subset of the distribution, their probabilities
    // must sum to at most one.
    for (const EvaluateRequest& request : requests) {
        std::optional<EvaluateReply> reply = engine.evaluate(request);
        ASSERT_TRUE(reply);
        expectSameEntries(reply->entries, expectedEntries(logits, request));
        EXPECT_GE(reply->elapsedMilliseconds, 0.0);
        double probability = 0;
        for (const ScoredToken& entry : reply->entries) {
            EXPECT_FALSE(std::isnan(entry.logProbability)) << "id " << entry.id;
            EXPECT_LE(entry.logProbability, 0.0) << "id " << entry.id;
            probability += std::exp(entry.logProbability);
        }
        EXPECT_LE(probability, 1.0 + 1e-6);
    }

    // Bans all but two tokens and asks for four entries, so entries 2 and 3 are banned tokens.
    EvaluateRequest mostlyBanned{ids, {}, {}, 1.0f, 4, {}};
    for (int32_t id = 0; id < engine.vocabularySize(); ++id) {
        if (id != at && id != market) mostlyBanned.biases.push_back({id, -infinity});
    }
    std::optional<EvaluateReply> reply = engine.evaluate(mostlyBanned);
    ASSERT_TRUE(reply);
    expectSameEntries(reply->entries, expectedEntries(logits, mostlyBanned));
    // Checks that a banned entry carries exactly minus infinity, not a large negative number.
    EXPECT_EQ(reply->entries[2].logProbability, -std::numeric_limits<double>::infinity());
}

TEST_F(EngineTest, ModelContinuesASentenceOfItsText) {
    // The most frequent follower of a word in the text, which the model must rank first.
    std::vector<std::string> pieces = TestModel::textPieces();
    // Counts the pieces that follow `word` in the training text. max_element keeps the first of
    // equal counts, and the map is ordered by piece, so a tie goes to the smallest piece.
    auto follower = [&](const std::string& word) {
        std::map<std::string, int> counts;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            if (pieces[i] == word) ++counts[pieces[i + 1]];
        }
        return std::max_element(counts.begin(), counts.end(),
                                [](auto& a, auto& b) { return a.second < b.second; })
            ->first;
    };
    // The text pieces carry the word marker where the rendered piece has a space, so the marker is
    // swapped for a space before comparing.
    auto spaced = [](std::string piece) {
        if (piece.starts_with(TestModel::wordMarker)) piece.replace(0, TestModel::wordMarker.size(), " ");
        return piece;
    };

    EngineClient engine;
    std::vector<int32_t> ids = prompt("I will see you");
    // The search starts from the piece for the prompt's last word, as it appears in the training
    // text.
    std::string expectedWord = "\xE2\x96\x81you";
    std::string continuation;
    // Each step asks for the single top token, checks that it is the text's most frequent
    // follower, and appends it so the next request's prompt is one token longer.
    for (int step = 0; step < 2; ++step) {
        expectedWord = follower(expectedWord);
        std::optional<EvaluateReply> reply = engine.evaluate({ids, {}, {}, 1.0f, 1, {}});
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->entries.size(), 1u);
        EXPECT_EQ(direct().piece(reply->entries[0].id, false), spaced(expectedWord));
        continuation += direct().piece(reply->entries[0].id, false);
        ids.push_back(reply->entries[0].id);
    }
    // Pins the two words that the model, trained on this text, must produce.
    EXPECT_EQ(continuation, " tomorrow at");
}

// --- Prefix reuse and reset ---

TEST_F(EngineTest, OnlyTheNewSuffixIsDecoded) {
    EngineClient engine;
    const std::vector<int32_t> base =
        prompt("I will see you tomorrow at the station. We can walk to the market");
    const int32_t n = static_cast<int32_t>(base.size());
    std::vector<int32_t> edited = base;
    // Changes token 5 to a value that always differs from the original: 301 if it was 300,
    // otherwise 300.
    edited[5] = edited[5] == 300 ? 301 : 300;
    std::vector<int32_t> otherStart = base;
    // A different first id leaves no shared prefix, so the whole prompt must be decoded.
    otherStart[0] = 7;
    struct Step {
        const char* what;
        std::vector<int32_t> prompt;
        int32_t evaluated;
    };
    // Each step states how many tokens must be decoded given the previous step's cache. The same
    // prompt again, or a strict prefix of it, still decodes one token to obtain fresh logits. An
    // edit at index 5 redecodes from there on, n - 5 tokens.
    std::vector<Step> steps = {
        {"first prompt", {base.begin(), base.begin() + 4}, 4},
        {"grown by one", {base.begin(), base.begin() + 5}, 1},
        {"grown by three", {base.begin(), base.begin() + 8}, 3},
        {"whole", base, n - 8},
        {"the same again", base, 1},
        {"a strict prefix", {base.begin(), base.begin() + 6}, 1},
        {"whole after the prefix", base, n - 6},
        {"edited in the middle", edited, n - 5},
        {"first id differs", otherStart, n},
    };
    for (const Step& step : steps) {
        const EvaluateRequest request{step.prompt, {}, {}, 1.0f, 5, {}};
        std::optional<EvaluateReply> reply = engine.evaluate(request);
        ASSERT_TRUE(reply) << step.what;
        EXPECT_EQ(reply->evaluatedCount, step.evaluated) << step.what;
        // The expected answer is computed from scratch for each prompt, so reused state must give
        // the same top entries as a fresh decode.
        expectSameEntries(reply->entries, expectedEntries(direct().logitsAfter(step.prompt), request));
    }
}

TEST_F(EngineTest, ReusedStateAnswersLikeAFreshDecode) {
    // With real attention the answer depends on every earlier token, so a cache that kept a wrong
    // tail, or shifted positions, would change it.
    DirectLlama fresh(llamaLibrary, timingModel);
    ASSERT_TRUE(fresh.ready());
    // The engine runs on the same timing model with no extra environment, so both sides use the
    // same weights.
    EngineClient engine({}, timingModel);
    std::vector<int32_t> base(40);
    // Deterministic spread of ids. For i up to 39, i * 977 stays below 140000, so ids run from 300
    // to 38403; i = 1 gives 1277.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = 300 + static_cast<int32_t>(i * 977 % 140000);
    std::vector<int32_t> edited = base;
    edited[20] = 12345;
    // Grows from 30 to 31 and then 40 tokens, shrinks back to a 25-token prefix, then changes
    // token 20. This exercises reuse after growth, after truncation and after an edit in the
    // cached part.
    const std::vector<std::vector<int32_t>> prompts = {
        {base.begin(), base.begin() + 30},
        {base.begin(), base.begin() + 31},
        base,
        {base.begin(), base.begin() + 25},
        edited,
    };
    for (const std::vector<int32_t>& ids : prompts) {
        const EvaluateRequest request{ids, {}, {}, 1.0f, 5, {}};
        std::optional<EvaluateReply> reply = engine.evaluate(request);
        ASSERT_TRUE(reply);
        std::vector<ScoredToken> expected = expectedEntries(fresh.logitsAfter(ids), request);
        ASSERT_EQ(reply->entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(reply->entries[i].id, expected[i].id) << ids.size() << " tokens, entry " << i;
            // Log-probabilities get a looser tolerance of 1e-4 than elsewhere, since this model's
            // real attention computation may round differently between the two decodes.
            EXPECT_NEAR(reply->entries[i].logProbability, expected[i].logProbability, 1e-4);
        }
    }
}

TEST_F(EngineTest, NoReuseSwitchDecodesEveryTokenOnlyWhenExactlyOne) {
    const std::vector<int32_t> ids = prompt("I will see you tomorrow");
    const int32_t n = static_cast<int32_t>(ids.size());
    // Only the exact value "1" turns reuse off, so the second identical request decodes all n
    // tokens. Leading zeros, trailing spaces, "true" and the empty string keep reuse, and the
    // repeat decodes one token.
    for (auto [value, evaluated] : std::vector<std::pair<std::string, int32_t>>{
             {"1", n}, {"0", 1}, {"01", 1}, {"1 ", 1}, {"true", 1}, {"", 1}}) {
        // A fresh engine per value, since the switch is read from the engine's environment.
        EngineClient engine(EngineClient::Environment{{"JORVALEN_NATIVE_NO_REUSE", value}});
        ASSERT_TRUE(engine.evaluate({ids, {}, {}, 1.0f, 1, {}}));
        std::optional<EvaluateReply> again = engine.evaluate({ids, {}, {}, 1.0f, 1, {}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->evaluatedCount, evaluated) << "'" << value << "'";
    }
}

TEST_F(EngineTest, EverySwitchKeepsTheAnswer) {
    const std::vector<int32_t> ids = prompt("Please call me when you arrive");
    // The expected entries are computed once, without any switch, and every switch must reproduce
    // them.
    const std::vector<ScoredToken> expected = expectedEntries(direct().logitsAfter(ids), {ids});
    for (const char* name : {"JORVALEN_NATIVE_OFFLOAD_PROFILE", "JORVALEN_NATIVE_SERVER_BATCH_PROFILE",
                             "JORVALEN_NATIVE_SINGLE_OUTPUT_PROFILE", "JORVALEN_NATIVE_COMPACT_SWA_PROFILE",
                             "JORVALEN_NATIVE_NO_REUSE", "JORVALEN_NATIVE_SPLIT_LAST_TOKEN_PROFILE",
                             "JORVALEN_NATIVE_NO_THREAD_POOL"}) {
        EngineClient engine(EngineClient::Environment{{name, "1"}});
        // The second round sends the same prompt again, so each switch is also checked on the
        // reuse path.
        for (int round = 0; round < 2; ++round) {
            std::optional<EvaluateReply> reply = engine.evaluate({ids, {}, {}, 1.0f, 10, {}});
            ASSERT_TRUE(reply) << name;
            expectSameEntries(reply->entries, expected);
        }
    }
}

TEST_F(EngineTest, ResetForgetsTheCachedPrompt) {
    EngineClient engine;
    // Reset answers 1 whether or not anything was cached.
    EXPECT_EQ(engine.reset(), 1);  // nothing cached yet
    const std::vector<int32_t> ids = prompt("I will see you");
    ASSERT_TRUE(engine.evaluate({ids, {}, {}, 1.0f, 1, {}}));
    EXPECT_EQ(engine.reset(), 1);
    std::optional<EvaluateReply> reply = engine.evaluate({ids, {}, {}, 1.0f, 1, {}});
    ASSERT_TRUE(reply);
    // After reset, nothing is reused, and every prompt token is decoded again.
    EXPECT_EQ(reply->evaluatedCount, static_cast<int32_t>(ids.size()));
}

TEST_F(EngineTest, LargestCountsAreAccepted) {
    EngineClient engine;
    const int32_t vocabulary = engine.vocabularySize();
    // A prompt of the maximum length made of one repeated id. Bias ids cycle through the
    // vocabulary with zero bias, so duplicates are present. The repeated list is one id at its
    // maximum count.
    EvaluateRequest request{std::vector<int32_t>(EngineProtocol::maxPromptTokens, 300), {}, {}, 1.0f, 3, {}};
    request.biases.reserve(EngineProtocol::maxBiasEntries);
    for (uint32_t i = 0; i < EngineProtocol::maxBiasEntries; ++i) {
        request.biases.push_back({static_cast<int32_t>(i % static_cast<uint32_t>(vocabulary)), 0.0f});
    }
    request.repeated.assign(EngineProtocol::maxRepeatedTokens, 301);
    request.penalty = 2.0f;
    std::optional<EvaluateReply> reply = engine.evaluate(request);
    ASSERT_TRUE(reply);
    // All prompt tokens are decoded, showing that the maximum-length prompt is processed whole,
    // not cut.
    EXPECT_EQ(reply->evaluatedCount, static_cast<int32_t>(EngineProtocol::maxPromptTokens));
    EXPECT_EQ(reply->entries.size(), 3u);
}

// --- Decode threads ---

// The engine's decode pool: the process's own thread and three workers.
constexpr std::size_t decodeThreads = 4;

// Nanoseconds each thread of `pid` has run on a processor so far, by thread id.
std::map<std::string, uint64_t> threadRunTimes(pid_t pid) {
    // Each entry under /proc/<pid>/task is one thread. The first field of its schedstat is the
    // time it has run, in nanoseconds. A read that fails leaves the value at 0.
    std::map<std::string, uint64_t> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t ran = 0;
        schedstat >> ran;
        times[task.path().filename().string()] = ran;
    }
    return times;
}

// How many threads ran more than `least` nanoseconds between the two readings; -1 when a thread
// came or went between them.
int threadsThatRan(const std::map<std::string, uint64_t>& before,
                   const std::map<std::string, uint64_t>& after, uint64_t least = 0) {
    int ran = 0;
    for (const auto& [id, time] : after) {
        auto earlier = before.find(id);
        // A thread present now but not before means one was created.
        if (earlier == before.end()) return -1;
        // A thread counts only if its run time grew by more than `least` nanoseconds.
        ran += time > earlier->second + least ? 1 : 0;
    }
    // Differing sizes with every later id found means a thread ended between the readings.
    return after.size() == before.size() ? ran : -1;
}

TEST_F(EngineTest, DecodesRunOnThreadsMadeAtStart) {
    // The pool's threads live from the start; a decode wakes them or runs on the engine's own
    // thread alone, as the engine measured at start and as the machine's load allows, but no
    // decode, a whole prompt or one token, makes or ends a thread. Without a pool the engine
    // has no thread to decode on but its own.
    const std::vector<int32_t> text = prompt(
        "Shihemi nes\u00ebr, \u0434\u043e \u0437\u0430\u0432\u0442\u0440\u0430, \u660e\u5929\u89c1 "
        "\U0001F44B cafe\u0301. We can walk to the");
    // One token longer than `text`, so the second phase's middle step decodes exactly one new
    // token.
    std::vector<int32_t> grown = text;
    grown.push_back(text[3]);
    const int32_t n = static_cast<int32_t>(text.size());
    // An empty prompt stands for a reset.
    struct Phase {
        const char* what;
        std::vector<std::pair<std::vector<int32_t>, int32_t>> steps;  // prompt, tokens decoded
    };
    // In the first phase, a reset between two whole prompts forces both to decode all n tokens. In
    // the second phase, `text` is already cached from the first. Repeating it, growing by one
    // token and shrinking back to it each decode one token.
    const std::vector<Phase> phases = {
        {"whole prompts", {{text, n}, {{}, 0}, {text, n}}},
        {"one token each", {{text, 1}, {grown, 1}, {text, 1}}},
    };
    struct Case {
        const char* what;
        EngineClient::Environment environment;
        bool pooled;
    };
    // The value "0" must not disable the pool; only the switch set to "1" does.
    const std::vector<Case> cases = {
        {"default", {}, true},
        {"no-pool switch on", {{"JORVALEN_NATIVE_NO_THREAD_POOL", "1"}}, false},
        {"no-pool switch \"0\"", {{"JORVALEN_NATIVE_NO_THREAD_POOL", "0"}}, true},
    };
    // Makes sure a whole-prompt decode spans several tokens, so the two phases test different
    // batch sizes.
    ASSERT_GT(n, 8);
    for (const Case& c : cases) {
        EngineClient engine(c.environment);
        const pid_t pid = engine.process().id();
        const std::map<std::string, uint64_t> atStart = threadRunTimes(pid);
        // With the pool, all four decode threads exist before any request. Without it, fewer
        // threads than that exist.
        if (c.pooled) {
            EXPECT_GE(atStart.size(), decodeThreads) << c.what;
        } else {
            EXPECT_LT(atStart.size(), decodeThreads) << c.what;
        }
        for (const Phase& phase : phases) {
            const std::map<std::string, uint64_t> before = threadRunTimes(pid);
            for (const auto& [ids, evaluated] : phase.steps) {
                if (ids.empty()) {
                    ASSERT_EQ(engine.reset(), 1);
                    continue;
                }
                std::optional<EvaluateReply> reply = engine.evaluate({ids, {}, {}, 1.0f, 3, {}});
                ASSERT_TRUE(reply) << c.what << ", " << phase.what;
                EXPECT_EQ(reply->evaluatedCount, evaluated) << c.what << ", " << phase.what;
            }
            // The engine's own thread ran; none came or went.
            EXPECT_GE(threadsThatRan(before, threadRunTimes(pid)), 1) << c.what << ", " << phase.what;
        }
        // Between requests every thread sleeps. One still on its way to sleep after the last
        // decode needs microseconds of processor time; one that spins waiting for the next decode
        // burns tens of milliseconds of it in this pause, however busy the machine.
        const std::map<std::string, uint64_t> idle = threadRunTimes(pid);
        // Waits 300 ms with no request pending. Any thread that ran more than 10 ms of processor
        // time in that pause is counted as spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint64_t spinning = 10'000'000;
        EXPECT_EQ(threadsThatRan(idle, threadRunTimes(pid), spinning), 0) << c.what << ", between requests";
    }
}

// --- Ends and failures ---

std::string u32(uint32_t value) {
    // u32, i32 and f32 encode values with the protocol's own append functions, so the raw frames
    // below match what the engine reads.
    std::string bytes;
    appendUInt32(bytes, value);
    return bytes;
}
std::string i32(int32_t value) {
    std::string bytes;
    appendInt32(bytes, value);
    return bytes;
}
std::string f32(float value) {
    std::string bytes;
    appendFloat(bytes, value);
    return bytes;
}

TEST_F(EngineTest, QuitAndEndOfInputEndCleanly) {
    // The engine must exit cleanly both when sent the quit byte before input closes and when input
    // simply closes.
    for (bool quitByte : {true, false}) {
        EngineClient engine;
        if (quitByte) {
            // A zero command byte is the quit command.
            ASSERT_TRUE(engine.process().send(std::string(1, '\0')));
        }
        engine.process().closeInput();
        EXPECT_TRUE(engine.process().outputEnds());
        EXPECT_EQ(engine.process().wait(), 0);
        // Clean means exit status 0 and nothing written to the error stream.
        EXPECT_EQ(engine.process().errorText(), "");
    }
}

TEST_F(EngineTest, MalformedRequestsEndWithTheirMessage) {
    const int32_t vocabulary = direct().vocabularySize();
    // stage1 is a complete prompt of one token, id 1. noBias is an empty bias list. noRepeat is an
    // empty repeated list followed by a penalty of 1.0. Cases append fields after these to fail at
    // later points of the frame.
    const std::string stage1 = std::string("\x02", 1) + u32(1) + i32(1);
    const std::string noBias = u32(0);
    const std::string noRepeat = u32(0) + f32(1.0f);
    std::string everyTokenBanned = stage1 + u32(static_cast<uint32_t>(vocabulary));
    // A bias of -inf on every id of the vocabulary bans them all.
    for (int32_t id = 0; id < vocabulary; ++id) everyTokenBanned += i32(id) + f32(-infinity);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // An evaluate frame is command 2, then the prompt count and ids, the bias count and pairs, the
    // repeated count and ids, the penalty, the top count, and the required count and ids. Counts
    // are checked before their items are read, so an oversized count fails at once. Fields
    // validated upfront fail before the stream is cut off. The penalty is validated even when no
    // ids are repeated.
    const std::vector<Case> cases = {
        {"unknown command", std::string(1, '\x04'), "unsupported native command"},
        {"command 255", std::string(1, '\xFF'), "unsupported native command"},
        {"tokenize flag only", std::string("\x01\x01", 2), "input closed"},
        {"tokenize length cut", std::string("\x01\x01", 2) + "\x05\x00", "input closed"},
        {"tokenize too long", std::string("\x01\x00", 2) + u32(EngineProtocol::maxTokenizeBytes + 1),
         "request exceeds native limit"},
        {"tokenize text cut", std::string("\x01\x00", 2) + u32(10) + "abc", "tokenizer input closed"},
        {"prompt count cut", std::string("\x02\x01", 2), "input closed"},
        {"prompt too long", std::string("\x02", 1) + u32(EngineProtocol::maxPromptTokens + 1),
         "request exceeds native limit"},
        {"empty prompt", std::string("\x02", 1) + u32(0), "empty prompt"},
        {"prompt ids cut", std::string("\x02", 1) + u32(3) + i32(1), "input closed"},
        {"prompt id too large", std::string("\x02", 1) + u32(2) + i32(1) + i32(vocabulary),
         "invalid prompt token"},
        {"prompt id negative", std::string("\x02", 1) + u32(1) + i32(-1), "invalid prompt token"},
        {"stage two missing", stage1, "input closed"},
        {"too many biases", stage1 + u32(EngineProtocol::maxBiasEntries + 1), "request exceeds native limit"},
        {"bias cut", stage1 + u32(2) + i32(3) + f32(1.0f) + i32(4), "input closed"},
        {"bias id out of range", stage1 + u32(1) + i32(vocabulary) + f32(1.0f), "invalid bias"},
        {"bias not a number", stage1 + u32(1) + i32(3) + f32(std::nanf("")), "invalid bias"},
        {"too many repeats", stage1 + noBias + u32(EngineProtocol::maxRepeatedTokens + 1),
         "request exceeds native limit"},
        {"penalty cut", stage1 + noBias + u32(0), "input closed"},
        {"penalty zero without repeats", stage1 + noBias + u32(0) + f32(0.0f), "invalid repetition penalty"},
        {"penalty negative", stage1 + noBias + u32(1) + f32(-1.0f), "invalid repetition penalty"},
        {"penalty infinite", stage1 + noBias + u32(1) + f32(infinity), "invalid repetition penalty"},
        {"penalty not a number", stage1 + noBias + u32(1) + f32(std::nanf("")), "invalid repetition penalty"},
        // Below the smallest normal float a penalty's reciprocal leaves the range: it cannot be applied.
        {"penalty the smallest subnormal",
         stage1 + noBias + u32(1) + f32(std::numeric_limits<float>::denorm_min()),
         "invalid repetition penalty"},
        {"penalty the largest subnormal",
         stage1 + noBias + u32(0) + f32(std::nextafter(std::numeric_limits<float>::min(), 0.0f)),
         "invalid repetition penalty"},
        {"repeated id out of range", stage1 + noBias + u32(1) + f32(1.1f) + i32(-3),
         "invalid repeated token"},
        {"top count cut", stage1 + noBias + noRepeat, "input closed"},
        {"top count zero", stage1 + noBias + noRepeat + u32(0), "empty probability request"},
        {"top count above vocabulary",
         stage1 + noBias + noRepeat + u32(static_cast<uint32_t>(vocabulary) + 1),
         "request exceeds native limit"},
        {"required count above vocabulary",
         stage1 + noBias + noRepeat + u32(1) + u32(static_cast<uint32_t>(vocabulary) + 1),
         "request exceeds native limit"},
        {"required id cut", stage1 + noBias + noRepeat + u32(1) + u32(2) + i32(3), "input closed"},
        {"required id out of range", stage1 + noBias + noRepeat + u32(1) + u32(1) + i32(vocabulary),
         "invalid required token"},
        {"every token banned", everyTokenBanned + noRepeat + u32(1) + u32(0),
         "all model tokens are excluded"},
        {"infinite bias", stage1 + u32(1) + i32(3) + f32(infinity) + noRepeat + u32(1) + u32(0),
         "all model tokens are excluded"},
    };
    for (const Case& c : cases) {
        EngineClient engine;
        // The whole frame is sent and input then closes, so cut frames end in an input-closed
        // error rather than waiting.
        engine.process().send(c.bytes);
        // The parent goes away in the middle of the frame, as a host that crashed would.
        engine.process().closeInput();
        EXPECT_TRUE(engine.process().outputEnds()) << c.what;
        // Every malformed request ends with status 1 and a single prefixed line on the error
        // stream.
        EXPECT_EQ(engine.process().wait(), 1) << c.what;
        EXPECT_EQ(engine.process().errorText(), std::string("Jorvalen native engine: ") + c.message + "\n")
            << c.what;
    }
}

TEST_F(EngineTest, AClosedOutputEndsTheEngine) {
    EngineClient engine;
    // The host stops reading replies before sending a complete tokenize request for "hi". The
    // engine fails when writing the reply and must exit with status 1.
    engine.process().closeOutput();
    std::string bytes("\x01\x00", 2);
    appendUInt32(bytes, 2);
    engine.process().send(bytes + "hi");
    EXPECT_EQ(engine.process().wait(), 1);
    EXPECT_EQ(engine.process().errorText(), "Jorvalen native engine: output closed\n");
}

TEST_F(EngineTest, TheLibraryCannotWriteIntoTheProtocol) {
    // Descriptor 1 leads nowhere while the replies still reach the host on a private copy of it.
    EngineClient engine;
    const std::string fd1 = "/proc/" + std::to_string(engine.process().id()) + "/fd/1";
    // The engine's descriptor 1 points at /dev/null, so library prints cannot corrupt replies. The
    // reset answer still arrives, showing replies travel on another descriptor.
    EXPECT_EQ(std::filesystem::read_symlink(fd1), "/dev/null");
    EXPECT_EQ(engine.reset(), 1);
}

}  // namespace
}  // namespace jorvalen
