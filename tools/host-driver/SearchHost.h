// What the host application does for one candidate search: start it in the ranker program and
// answer each of its decode requests with the engine, asking the ranker for the decoding policy
// (first-token branches, token healing, each piece) on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostChannels.h"

namespace jorvalen::host {

/// Where the time of one search went.
struct SearchTiming {
    double totalMilliseconds = 0;
    /// The ranker's search itself: from "beginSearch" or a "searchReply" to its next event.
    double rankerSearchMilliseconds = 0;
    /// The ranker's synchronous policy requests while decoding.
    double rankerPolicyMilliseconds = 0;
    /// Engine round trips (tokenize and evaluate).
    double engineMilliseconds = 0;
    /// The engine's own account of its evaluations.
    double engineEvaluateMilliseconds = 0;
    /// Of that, the first evaluation of each decode: the prompt's tokens not already decoded.
    double promptEvaluateMilliseconds = 0;
    int64_t policyRequests = 0;
    int64_t engineRequests = 0;
    int64_t decodes = 0;
    /// Prompt tokens the engine decoded (less when it reuses the cached prefix).
    int64_t tokensEvaluated = 0;
    /// Evaluations answered from the decode before, which had the same prompt and biases.
    int64_t evaluationsReused = 0;
    /// Tokens generated for candidates.
    int64_t tokensGenerated = 0;
};

struct SearchOutcome {
    std::vector<std::string> ranked;
    std::vector<std::pair<std::string, std::string>> dropped;
    bool failed = true;
    /// Every candidate the host decoded, in decode order, as sent back.
    std::vector<nlohmann::json> decoded;
    bool healed = false;
    SearchTiming timing;
};

/// Answers one decoding-policy request ("selectBranches", "healingPlan", "decodePiece" ...).
using PolicyAsk = std::function<nlohmann::json(const nlohmann::json& request)>;

/// What a caller of `decode` may add: a stop between tokens and the candidates so far.
struct DecodeHooks {
    /// Ends the decode early: the candidates finished so far come back.
    std::stop_token stop;
    /// Called after each candidate with every candidate so far.
    std::function<void(const nlohmann::json& candidates)> progress;
};

class SearchHost {
  public:
    /// Searches through the ranker program, which also answers the policy requests.
    SearchHost(RankerClient& ranker, ModelEngine& engine, const Vocabulary& vocabulary)
        : ranker_(&ranker),
          policies_([&ranker](const nlohmann::json& request) { return ranker.ask(request); }),
          engine_(engine),
          vocabulary_(vocabulary) {}
    /// Decodes only (no `search`), with the policy requests answered by `policies`.
    SearchHost(PolicyAsk policies, ModelEngine& engine, const Vocabulary& vocabulary)
        : policies_(std::move(policies)), engine_(engine), vocabulary_(vocabulary) {}

    /// Runs one search from its "beginSearch" request to its "searchResult".
    SearchOutcome search(const nlohmann::json& beginSearch);

    /// The candidates of one "decodeCandidates" event, as the "searchReply" carries them.
    nlohmann::json decode(const nlohmann::json& event, SearchOutcome& outcome, const DecodeHooks& hooks = {});

    /// From now on a decode whose prompt and biases equal the decode before it takes the engine's
    /// answers that decode already had (a second pass over the same prompt, with more branches)
    /// instead of asking the engine again. The engine's answers are the same for the same tokens.
    void reuseEvaluationsOfEqualDecodes() { memo_.emplace(); }

  private:
    struct Branch {
        int32_t id = 0;
        double logProbability = 0;
        /// The text this branch adds to the typed text (less than its piece when it heals).
        std::string firstText;
    };

    nlohmann::json askPolicy(const nlohmann::json& request, SearchTiming& timing);
    Evaluation evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases,
                        uint32_t topCount, SearchTiming& timing, const std::vector<int32_t>& required = {});
    const std::string& piece(int32_t id) const;
    bool endsGeneration(int32_t id) const;

    // The evaluations of the last decode, by their arguments; kept while the decodes that follow
    // have its prompt and biases.
    struct EvaluationMemo {
        std::string prompt;
        std::vector<Bias> biases;
        std::optional<std::vector<int32_t>> tokens;  // the prompt's, once tokenized
        std::map<std::tuple<std::vector<int32_t>, uint32_t, std::vector<int32_t>>, Evaluation> known;
    };

    RankerClient* ranker_ = nullptr;
    std::optional<EvaluationMemo> memo_;
    bool firstEvaluation_ = false;  // the next evaluation is a decode's first
    PolicyAsk policies_;
    ModelEngine& engine_;
    const Vocabulary& vocabulary_;
};

}  // namespace jorvalen::host
