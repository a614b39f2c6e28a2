// The host side of the search road on the tokenizers of real model families: their vocabulary-only
// files (no weights) dumped by the vocabulary helper, registered with the ranker program as the
// host registers them, and asked for what a host asks before and while it decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostChannels.h"
#include "support/ThreadChecker.h"
#include "testing/DirectLlama.h"

namespace {

using json = nlohmann::json;
using jorvalen::host::RankerClient;
using jorvalen::host::Vocabulary;
using jorvalen::native::testing::DirectLlama;

const std::string binFolder = JORVALEN_BIN_DIR;
const std::string llamaLibrary = JORVALEN_LLAMA_LIBRARY;

// Test names cannot hold "-": families are named with "_" there.
std::string fileFamily(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string modelFile(const std::string& family) {
    return std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-" + family + ".gguf";
}

// Dumps are read once per family for the whole test program: the largest takes a second.
const Vocabulary& vocabularyOf(const std::string& family) {
    static std::map<std::string, Vocabulary> dumps;
    auto found = dumps.find(family);
    if (found == dumps.end())
        found = dumps
                    .emplace(family, jorvalen::host::readVocabulary(binFolder + "/jorvalen-vocabulary",
                                                                    llamaLibrary, modelFile(family)))
                    .first;
    return found->second;
}

// The ids whose piece (as the host sees it) satisfies `matches`.
template <typename Match>
std::vector<int64_t> idsWhere(const Vocabulary& vocabulary, Match matches) {
    std::vector<int64_t> ids;
    for (std::size_t id = 0; id < vocabulary.tokens.size(); ++id)
        if (matches(vocabulary.tokens[id])) ids.push_back(static_cast<int64_t>(id));
    return ids;
}

std::optional<int64_t> idOfPiece(const Vocabulary& vocabulary, const std::string& piece) {
    const auto ids = idsWhere(vocabulary, [&](const auto& token) { return token.piece == piece; });
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

// The ranker program with the family's vocabulary registered.
class RegisteredRanker {
  public:
    explicit RegisteredRanker(const std::string& family)
        : family_(family), vocabulary_(vocabularyOf(family)), ranker_(binFolder + "/JorvalenRankerCLI", "") {
        registered_ =
            ranker_.ask(jorvalen::host::vocabularyRequest(vocabulary_)) == json{{"registered", true}};
    }

    bool registered() const { return registered_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    RankerClient& ranker() { return ranker_; }

    // The first event of a search for `prefix`, sent as a host sends it.
    json beginSearch(const std::string& prefix) {
        ranker_.send({{"operation", "beginSearch"},
                      {"prefix", prefix},
                      {"context", ""},
                      {"maxWords", 4},
                      {"language", "en"},
                      {"modelIdentifier", family_},
                      {"chatTemplate", vocabulary_.chatTemplate},
                      {"writingInstructions", ""},
                      {"instructionText", ""}});
        return ranker_.receive();
    }

    // Answers the search's first decode request with `candidates`, any later one with none, and
    // reads its result.
    json finishSearch(json event, const json& candidates) {
        json offered = candidates;
        while (event.value("event", "") == "decodeCandidates") {
            ranker_.send({{"operation", "searchReply"},
                          {"requestId", event.at("requestId")},
                          {"candidates", std::exchange(offered, json::array())},
                          {"failed", false}});
            event = ranker_.receive();
        }
        return event;
    }

  private:
    std::string family_;
    const Vocabulary& vocabulary_;
    RankerClient ranker_;
    bool registered_ = false;
};

// A decode event's biases by id, in the event's order: a ban is "false", a bias its value.
std::map<int64_t, std::vector<json>> biasesById(const json& event) {
    std::map<int64_t, std::vector<json>> biases;
    for (const json& entry : event.at("logitBias")) biases[entry.at(0).get<int64_t>()].push_back(entry.at(1));
    return biases;
}

bool holds(const std::map<int64_t, std::vector<json>>& biases, int64_t id, const json& value) {
    const auto found = biases.find(id);
    return found != biases.end() &&
           std::find(found->second.begin(), found->second.end(), value) != found->second.end();
}

json candidate(const std::string& text) {
    return {{"text", text},
            {"totalLogProbability", -1.0},
            {"tokenCount", 3},
            {"branchProbability", 0.6},
            {"finishReason", "endOfGeneration"},
            {"poolTopProbability", 0.6}};
}

// The markup the prompt forbids is banned by its pieces in every family, the writing's header words
// are pushed down, and control tokens get their own bias. This needs the host to send only the
// special pieces that exist: one for every token would hide every piece behind "".
struct EventFamily {
    std::string name;
    std::string controlToken;         // a control token that does not end generation, or ""
    std::vector<std::string> banned;  // pieces the family has that open markup
    std::size_t banCount;             // every ban of the event, as the family's pieces decide
};

void PrintTo(const EventFamily& family, std::ostream* out) {
    *out << family.name;
}

class DecodeEvents : public ::testing::TestWithParam<EventFamily> {};

std::string eventFamilyName(const ::testing::TestParamInfo<EventFamily>& family) {
    return family.param.name;
}

TEST_P(DecodeEvents, BanMarkupAndPushHeaderWordsDown) {
    {
        const EventFamily& family = GetParam();
        if (jorvalen::testing::largeVocabularyUnderThreadChecker(family.name))
            GTEST_SKIP() << jorvalen::testing::kLargeVocabularySkip;
        RegisteredRanker ranker(fileFamily(family.name));
        ASSERT_TRUE(ranker.registered());
        const Vocabulary& vocabulary = ranker.vocabulary();
        const json event = ranker.beginSearch("I will see you tom");
        ASSERT_EQ(event.value("event", ""), "decodeCandidates") << event.dump().substr(0, 300);
        const auto biases = biasesById(event);
        const auto isBanned = [&](int64_t id) { return holds(biases, id, json(false)); };

        // Markup: an HTML tag's opening, bold runs, a code fence. A lone "*" or "``" is prose.
        for (const std::string& piece : family.banned) {
            const auto id = idOfPiece(vocabulary, piece);
            ASSERT_TRUE(id) << piece;
            EXPECT_TRUE(isBanned(*id)) << piece;
        }
        for (const std::string piece : {" *", "*", "``"}) {
            const auto id = idOfPiece(vocabulary, piece);
            if (id) {
                EXPECT_FALSE(isBanned(*id)) << piece;
            }
        }

        std::size_t bans = 0;
        for (const auto& entry : biases)
            bans +=
                static_cast<std::size_t>(std::count(entry.second.begin(), entry.second.end(), json(false)));
        EXPECT_EQ(bans, family.banCount);

        // Prose stays untouched; a header word is pushed down by the header bias.
        const auto prose = idOfPiece(vocabulary, " the");
        ASSERT_TRUE(prose);
        EXPECT_EQ(biases.count(*prose), 0u);
        const auto writing = idOfPiece(vocabulary, " writing");
        ASSERT_TRUE(writing);
        EXPECT_EQ(biases.count(*writing) == 1 ? biases.at(*writing) : std::vector<json>{},
                  std::vector<json>{json(-3.0)});

        // A control token that does not end generation is pushed far down, not banned as markup.
        if (!family.controlToken.empty()) {
            const auto controls = idsWhere(vocabulary, [&](const auto& t) {
                return t.control && !t.endOfGeneration && t.specialPiece == family.controlToken;
            });
            ASSERT_EQ(controls.size(), 1u);
            EXPECT_TRUE(holds(biases, controls.front(), json(-100.0)));
        }

        // The search answers once its decode request is answered.
        const json result = ranker.finishSearch(event, json::array({candidate("orrow at noon")}));
        EXPECT_EQ(result.value("event", ""), "searchResult") << result.dump();
        EXPECT_EQ(result.value("failed", true), false);
        EXPECT_EQ(ranker.ranker().finish(), 0);
    }
}

const std::vector<std::string> kAllMarkup = {"<div", "<br", "<p", "</", "**", " **", "***", "```", " ```"};
const std::vector<std::string> kMarkupWithoutTags = {"</", "**", " **", "***", "```", " ```"};

INSTANTIATE_TEST_SUITE_P(Families, DecodeEvents,
                         ::testing::Values(EventFamily{"qwen2", "<|im_start|>", kAllMarkup, 371},
                                           EventFamily{"llama_bpe", "<|start_header_id|>", kAllMarkup, 369},
                                           EventFamily{"gemma_4", "<|turn>", kMarkupWithoutTags, 6359},
                                           EventFamily{"gpt_2", "", {"</", "**", " **", "***"}, 17},
                                           EventFamily{"command_r", "<BOS_TOKEN>", kMarkupWithoutTags, 68},
                                           EventFamily{"phi_3", "<|user|>", kMarkupWithoutTags, 16}),
                         eventFamilyName);

// The largest vocabulary (262,144 pieces, thousands of them banned as markup) registers and answers
// like the rest, and its event bans every "<unusedN>" piece.
TEST(RealVocabularies, TheLargestVocabularyRegistersAndAnswers) {
    if (jorvalen::testing::largeVocabularyUnderThreadChecker("gemma-4"))
        GTEST_SKIP() << jorvalen::testing::kLargeVocabularySkip;
    RegisteredRanker ranker("gemma-4");
    ASSERT_TRUE(ranker.registered());
    ASSERT_EQ(ranker.vocabulary().tokens.size(), 262'144u);
    const json event = ranker.beginSearch("We can walk to the");
    ASSERT_EQ(event.value("event", ""), "decodeCandidates");
    const auto biases = biasesById(event);
    const auto unused =
        idsWhere(ranker.vocabulary(), [](const auto& t) { return t.piece.starts_with("<unused"); });
    EXPECT_GT(unused.size(), 6000u);
    for (int64_t id : unused) {
        ASSERT_TRUE(holds(biases, id, json(false))) << ranker.vocabulary().tokens[id].piece;
    }
    const json result = ranker.finishSearch(event, json::array({candidate(" park"), candidate(" station")}));
    ASSERT_EQ(result.value("event", ""), "searchResult");
    EXPECT_FALSE(result.at("ranked").empty()) << result.dump();
}

// "I will see you tom": the real tokenizer leaves " tom" at the end, the ranker heals it, and the
// whole word " tomorrow" is among the healed branches of each byte-level BPE family.
class Healing : public ::testing::TestWithParam<std::string> {};

std::string healingFamilyName(const ::testing::TestParamInfo<std::string>& family) {
    return family.param;
}

TEST_P(Healing, APartialWordReachesTheWholeWord) {
    {
        const std::string family = fileFamily(GetParam());
        if (jorvalen::testing::largeVocabularyUnderThreadChecker(family))
            GTEST_SKIP() << jorvalen::testing::kLargeVocabularySkip;
        RegisteredRanker ranker(family);
        ASSERT_TRUE(ranker.registered());
        const Vocabulary& vocabulary = ranker.vocabulary();
        DirectLlama tokenizer(llamaLibrary, modelFile(family), DirectLlama::Load::vocabularyOnly);
        ASSERT_TRUE(tokenizer.ready());
        const std::vector<int32_t> ids = tokenizer.tokenize("I will see you tom", false);
        ASSERT_GT(ids.size(), 1u);
        const std::string typed = vocabulary.tokens[static_cast<std::size_t>(ids.back())].piece;

        const json plan =
            ranker.ranker().ask({{"operation", "healingPlan"}, {"piece", typed}, {"partial", "tom"}});
        ASSERT_TRUE(plan.at("piece").is_string()) << typed;
        const std::string healed = plan.at("piece").get<std::string>();
        EXPECT_EQ(healed, " tom");

        // Without weights every token that re-spells the piece is offered at the same probability,
        // as a host offers its pool.
        json tokens = json::array();
        const auto respelling =
            idsWhere(vocabulary, [&](const auto& t) { return t.piece.starts_with(healed); });
        for (int64_t id : respelling)
            tokens.push_back({{"id", id}, {"token", vocabulary.tokens[id].piece}, {"logprob", -2.0}});
        const json selection = ranker.ranker().ask({{"operation", "selectHealBranches"},
                                                    {"tokens", tokens},
                                                    {"typed", ids.back()},
                                                    {"limit", static_cast<int64_t>(respelling.size())}});
        std::vector<std::string> branches;
        for (const json& branch : selection.at("branches"))
            branches.push_back(branch.at("token").get<std::string>());
        EXPECT_NE(std::find(branches.begin(), branches.end(), " tomorrow"), branches.end())
            << selection.dump().substr(0, 400);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteLevelBpeFamilies, Healing,
                         ::testing::Values("llama_bpe", "qwen2", "qwen35", "gpt_2", "gpt_neox", "mpt",
                                           "falcon", "deepseek_llm", "starcoder", "refact", "command_r"),
                         healingFamilyName);

// command-r's turn opener is not a control token to the library, so decoding runs into its text;
// the suggestion keeps no part of it, its opening "<|" included.
TEST(RealVocabularies, AnUnflaggedTurnMarkerLeavesNothingBehind) {
    RegisteredRanker ranker("command-r");
    ASSERT_TRUE(ranker.registered());
    const auto opener = idOfPiece(ranker.vocabulary(), "<|START_OF_TURN_TOKEN|>");
    ASSERT_TRUE(opener);
    EXPECT_FALSE(ranker.vocabulary().tokens[*opener].control);

    const json event = ranker.beginSearch("I will see you ");
    ASSERT_EQ(event.value("event", ""), "decodeCandidates");
    std::string text;
    for (const std::string piece : {" tomorrow", "<|START_OF_TURN_TOKEN|>", "<|CHATBOT_TOKEN|>"}) {
        const json step = ranker.ranker().ask({{"operation", "decodePiece"},
                                               {"text", text},
                                               {"piece", piece},
                                               {"stops", event.at("stopTokens")},
                                               {"maxWords", 4}});
        text = step.at("text").get<std::string>();
        if (step.contains("finishReason")) break;
    }
    const json result = ranker.finishSearch(event, json::array({candidate(text)}));
    ASSERT_EQ(result.value("event", ""), "searchResult");
    std::vector<std::string> shown;
    for (const json& ranked : result.at("ranked")) shown.push_back(ranked.get<std::string>());
    for (const json& dropped : result.at("dropped")) shown.push_back(dropped.at("text").get<std::string>());
    ASSERT_FALSE(shown.empty()) << result.dump();
    for (const std::string& suggestion : shown) {
        EXPECT_EQ(suggestion.find('<'), std::string::npos) << suggestion;
        EXPECT_EQ(suggestion.find('|'), std::string::npos) << suggestion;
    }
    EXPECT_EQ(result.at("ranked"), json::array({"tomorrow"})) << result.dump();
}

}  // namespace
