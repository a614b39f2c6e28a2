/*
 * Runs one candidate search and answers the ranker's decode requests with the engine. `search`
 * sends "beginSearch" and loops on the ranker's events. Each "decodeCandidates" event is turned by
 * `decode` into candidates that go back in a "searchReply", until a "searchResult" ends the loop.
 * `decode` tokenizes the prompt, keeps its end within the engine's limit, and may heal the last
 * typed piece. It then has the policy choose first-token branches and extends each branch
 * greedily, sending every piece to the policy. `memo_` (tokens and evaluations for one prompt and
 * bias set) and `firstEvaluation_` carry state across calls, and all timing adds into the
 * outcome's `SearchTiming`.
 */
#include "SearchHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <unicode/utf8.h>

#include "platform/Text.h"

namespace jorvalen::host {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// First tokens the host offers for branch selection: enough for every branch the policy keeps
// above its relative floor.
constexpr uint32_t kBranchPool = 40;
// First tokens scanned for healed branches: they must re-spell the piece taken back, and such
// tokens can rank low.
constexpr uint32_t kHealPool = 256;
// The engine's limit on prompt ids per evaluation.
constexpr std::size_t kMaxPromptTokens = 2016;

// A character is at most this many bytes, so at most this many byte pieces spell one.
constexpr std::size_t kMaxCharacterBytes = 4;
// Evaluations kept for the next equal decode: more than two passes of a phrase decode need.
constexpr std::size_t kMaxRememberedEvaluations = 1024;

bool sameBiases(const std::vector<Bias>& a, const std::vector<Bias>& b) {
    // The four-iterator form makes lists of different lengths unequal, and entries are compared in
    // order, so the same biases listed in another order count as different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Bias& x, const Bias& y) {
        // Bitwise: a ban (minus infinity) equals itself, and no NaN reaches the engine.
        return x.id == y.id && std::memcmp(&x.value, &y.value, sizeof x.value) == 0;
    });
}

bool beginsInsideCharacter(const std::string& piece) {
    // U8_IS_TRAIL is true for a continuation byte, so a piece that starts mid-character is
    // detected; an empty piece counts as not starting inside one.
    return !piece.empty() && U8_IS_TRAIL(piece.front());
}

// The event's biases for the engine, which ends on an id outside its vocabulary or a NaN bias:
// such entries are left out rather than passed on.
std::vector<Bias> engineBiases(const json& logitBias, int32_t vocabularySize) {
    // Each entry is an [id, value] pair; `at` throws when either element is absent.
    std::vector<Bias> biases;
    biases.reserve(logitBias.size());
    for (const json& entry : logitBias) {
        const auto id = entry.at(0).get<int64_t>();
        const float value =
            entry.at(1).is_boolean() ? -std::numeric_limits<float>::infinity() : entry.at(1).get<float>();
        // With a vocabulary of 32,000, an entry for id 32,000 or -1 is dropped, and so is a NaN
        // value.
        if (id < 0 || id >= vocabularySize || std::isnan(value)) continue;
        biases.push_back({static_cast<int32_t>(id), value});
    }
    return biases;
}

// A first token as the policy sees it: a piece holding part of a character is whole text too, with
// U+FFFD for what it cannot spell on its own.
json firstToken(int32_t id, const std::string& piece, double logProbability) {
    // Only the token text is made well formed; the id and log probability pass through unchanged.
    return {{"id", id}, {"token", text::wellFormedUtf8(piece)}, {"logprob", logProbability}};
}

}  // namespace

const std::string& SearchHost::piece(int32_t id) const {
    // A static empty string, so the returned reference stays valid for an out-of-range id.
    static const std::string none;
    return id >= 0 && static_cast<std::size_t>(id) < vocabulary_.tokens.size()
               ? vocabulary_.tokens[static_cast<std::size_t>(id)].piece
               : none;
}

bool SearchHost::endsGeneration(int32_t id) const {
    // Out-of-range ids never end generation.
    return id >= 0 && static_cast<std::size_t>(id) < vocabulary_.tokens.size() &&
           vocabulary_.tokens[static_cast<std::size_t>(id)].endOfGeneration;
}

json SearchHost::askPolicy(const json& request, SearchTiming& timing) {
    // Only the policy call's wall time is counted, so the ranker's policy time stays apart from
    // engine time.
    const Clock::time_point start = Clock::now();
    json reply = policies_(request);
    timing.rankerPolicyMilliseconds += millisecondsBetween(start, Clock::now());
    ++timing.policyRequests;
    return reply;
}

Evaluation SearchHost::evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases,
                                uint32_t topCount, SearchTiming& timing,
                                const std::vector<int32_t>& required) {
    // The count is clamped to the vocabulary size before it becomes part of the memo key: with 256
    // tokens, asks for 300 and for 500 share one entry.
    const uint32_t asked = std::min<uint32_t>(topCount, static_cast<uint32_t>(engine_.vocabularySize()));
    // The flag is read and cleared whether or not the memo answers, so a reused first evaluation
    // adds nothing to promptEvaluateMilliseconds.
    const bool first = std::exchange(firstEvaluation_, false);
    if (memo_) {
        // Biases are not in the key because `decode` clears the memo whenever they change.
        auto known = memo_->known.find(std::make_tuple(prompt, asked, required));
        if (known != memo_->known.end()) {
            ++timing.evaluationsReused;
            return known->second;
        }
    }
    const Clock::time_point start = Clock::now();
    Evaluation evaluation = engine_.evaluate(prompt, biases, asked, required);
    // Once 1,024 evaluations are stored, new ones are no longer kept, but lookups still answer
    // from the stored ones.
    if (memo_ && memo_->known.size() < kMaxRememberedEvaluations)
        memo_->known.emplace(std::make_tuple(prompt, asked, required), evaluation);
    // Wall time around the engine call, which differs from the engine's own elapsedMilliseconds
    // added below.
    timing.engineMilliseconds += millisecondsBetween(start, Clock::now());
    ++timing.engineRequests;
    timing.tokensEvaluated += evaluation.evaluatedCount;
    timing.engineEvaluateMilliseconds += evaluation.elapsedMilliseconds;
    if (first) timing.promptEvaluateMilliseconds += evaluation.elapsedMilliseconds;
    return evaluation;
}

SearchOutcome SearchHost::search(const json& beginSearch) {
    // Only the constructor that takes a RankerClient sets ranker_.
    if (!ranker_) throw HostError("this host decodes only; it has no ranker to search with");
    RankerClient& ranker = *ranker_;
    SearchOutcome outcome;
    SearchTiming& timing = outcome.timing;
    const Clock::time_point start = Clock::now();
    Clock::time_point sent = start;
    ranker.send(beginSearch);
    for (;;) {
        json event = ranker.receive();
        // `sent` is reset only after a decode finishes, so the host's decoding time stays out of
        // the ranker's search time.
        timing.rankerSearchMilliseconds += millisecondsBetween(sent, Clock::now());
        // An event without an "event" field gives an empty kind and ends in the throw below.
        const std::string kind = event.value("event", "");
        if (kind == "decodeCandidates") {
            json candidates = decode(event, outcome);
            // The candidates are copied into the outcome before they are moved into the reply.
            for (const json& candidate : candidates) outcome.decoded.push_back(candidate);
            sent = Clock::now();
            ranker.send({{"operation", "searchReply"},
                          {"requestId", event.at("requestId")},
                          {"candidates", std::move(candidates)},
                          {"failed", false}});
            continue;
        }
        if (kind != "searchResult") throw HostError("the search wrote an unexpected line: " + event.dump());
        for (const json& text : event.at("ranked")) outcome.ranked.push_back(text.get<std::string>());
        for (const json& drop : event.at("dropped"))
            outcome.dropped.emplace_back(drop.at("text").get<std::string>(),
                                         drop.at("reason").get<std::string>());
        // `failed` is set only by a searchResult; a throw leaves the outcome's default of true.
        outcome.failed = event.at("failed").get<bool>();
        break;
    }
    timing.totalMilliseconds = millisecondsBetween(start, Clock::now());
    return outcome;
}

json SearchHost::decode(const json& event, SearchOutcome& outcome, const DecodeHooks& hooks) {
    SearchTiming& timing = outcome.timing;
    ++timing.decodes;
    // Marks this decode's first evaluation for promptEvaluateMilliseconds.
    firstEvaluation_ = true;
    const std::string prompt = event.at("prompt").get<std::string>();
    const int64_t maxTokens = event.at("maxTokens").get<int64_t>();
    const int64_t maxWords = event.at("maxWords").get<int64_t>();
    const std::string partial = event.at("partial").get<std::string>();
    const json& stops = event.at("stopTokens");
    const int64_t limit = event.at("limit").get<int64_t>();
    const std::vector<Bias> biases = engineBiases(event.at("logitBias"), engine_.vocabularySize());
    // A new prompt or bias set drops the stored tokens and evaluations, because they no longer
    // match the engine's answers.
    if (memo_ && (memo_->prompt != prompt || !sameBiases(memo_->biases, biases))) {
        memo_->prompt = prompt;
        memo_->biases = biases;
        memo_->tokens.reset();
        memo_->known.clear();
    }

    std::vector<int32_t> context;
    if (memo_ && memo_->tokens) {
        context = *memo_->tokens;
    } else {
        Clock::time_point engineStart = Clock::now();
        context = engine_.tokenize(prompt, true);
        timing.engineMilliseconds += millisecondsBetween(engineStart, Clock::now());
        ++timing.engineRequests;
        if (memo_) memo_->tokens = context;
    }
    // A prompt that tokenizes to nothing yields no candidates.
    if (context.empty()) return json::array();
    // A long text keeps its end, which is what the continuation depends on, with room for the
    // candidate's own tokens.
    const std::size_t room =
        kMaxPromptTokens - static_cast<std::size_t>(std::clamp<int64_t>(maxTokens, 1, 1000)) - 1;
    if (context.size() > room)
        context.erase(context.begin(), context.end() - static_cast<std::ptrdiff_t>(room));

    // Token healing: when the prompt ends inside the typed word, take its last piece back and
    // branch on tokens that re-spell it, unless the typed piece keeps most of the probability.
    std::vector<Branch> branches;
    double poolTopProbability = 0;
    // At least two tokens are needed so that the base left after taking pieces back is not empty.
    if (!partial.empty() && context.size() > 1) {
        // The typed piece is the prompt's last whole characters: a letter a byte-fallback model spells
        // in byte pieces is taken back with all of them.
        std::size_t takenBack = 1;
        std::string typedPiece = piece(context.back());
        // A character split into three byte pieces starts its last two pieces with continuation
        // bytes. The loop takes back the second and then the first, stopping at the lead byte with
        // takenBack 3. It never takes back more than 4 tokens, and it leaves at least one.
        while (beginsInsideCharacter(typedPiece) && takenBack < kMaxCharacterBytes &&
               takenBack + 1 < context.size()) {
            ++takenBack;
            typedPiece.insert(0, piece(context[context.size() - takenBack]));
        }
        // The first taken-back token is passed as `required`, so the engine scores it even when it
        // ranks outside the pool.
        const int32_t typed = context[context.size() - takenBack];
        const json plan = askPolicy(
            {{"operation", "healingPlan"}, {"piece", text::wellFormedUtf8(typedPiece)}, {"partial", partial}},
            timing);
        // A plan without a string piece means no healing, and the decode falls through to ordinary
        // branching.
        if (plan.contains("piece") && plan.at("piece").is_string()) {
            const std::string healed = plan.at("piece").get<std::string>();
            std::vector<int32_t> base(context.begin(),
                                      context.end() - static_cast<std::ptrdiff_t>(takenBack));
            const Evaluation pool = evaluate(base, biases, kHealPool, timing, {typed});
            json tokens = json::array();
            for (const ScoredToken& entry : pool.entries) {
                const std::string& text = piece(entry.id);
                // Only finite-scored tokens whose piece begins with the healed text can re-spell
                // it.
                if (std::isfinite(entry.logProbability) && text.size() >= healed.size() &&
                    text.compare(0, healed.size(), healed) == 0)
                    tokens.push_back(firstToken(entry.id, text, entry.logProbability));
            }
            const json selection = askPolicy(
                {{"operation", "selectHealBranches"}, {"tokens", tokens}, {"typed", typed}, {"limit", limit}},
                timing);
            const double keptShare = selection.at("keptWordShare").get<double>();
            const double keepShare = plan.at("keepWordShare").get<double>();
            // Healing applies only when the policy offers branches and those kept hold less of the
            // word's probability than the plan's threshold.
            if (!selection.at("branches").empty() && keptShare < keepShare) {
                for (const json& branch : selection.at("branches")) {
                    const int32_t id = branch.at("id").get<int32_t>();
                    branches.push_back(
                        {id, branch.at("logprob").get<double>(), piece(id).substr(healed.size())});
                }
                // Taken from the first branch the policy returned.
                poolTopProbability = std::exp(branches.front().logProbability);
                // The taken-back tokens are dropped; each branch's own id re-spells them.
                context = std::move(base);
                outcome.healed = true;
            }
        }
    }

    // Reached when there is no partial, healing was declined or the policy chose no branches.
    if (branches.empty()) {
        const Evaluation pool = evaluate(context, biases, kBranchPool, timing);
        json tokens = json::array();
        for (const ScoredToken& entry : pool.entries)
            if (std::isfinite(entry.logProbability))
                tokens.push_back(firstToken(entry.id, piece(entry.id), entry.logProbability));
        // When every pooled token is banned, no candidates come back.
        if (tokens.empty()) return json::array();
        const ScoredToken& top = pool.entries.front();
        poolTopProbability = std::exp(top.logProbability);
        bool topIsStop = endsGeneration(top.id);
        // The top token counts as a stop when it ends generation or its piece equals any stop
        // string.
        for (const json& stop : stops) topIsStop = topIsStop || stop.get<std::string>() == piece(top.id);
        const json selection = askPolicy({{"operation", "selectBranches"},
                                          {"tokens", tokens},
                                          {"partial", partial},
                                          {"preferredWordSuffixes", event.at("preferredWordSuffixes")},
                                          {"limit", limit},
                                          {"poolTopProbability", poolTopProbability},
                                          {"poolTopIsStop", topIsStop}},
                                         timing);
        for (const json& branch : selection.at("tokens")) {
            const int32_t id = branch.at("id").get<int32_t>();
            branches.push_back({id, branch.at("logprob").get<double>(), piece(id)});
        }
    }

    // Each branch decodes greedily, the ranker judging every piece.
    json candidates = json::array();
    for (const Branch& branch : branches) {
        // Checked before each branch, so a stop leaves out branches not yet begun.
        if (hooks.stop.stop_requested()) break;
        std::vector<int32_t> tokens = context;
        tokens.push_back(branch.id);
        std::string text;
        // Pieces reach the policy as whole characters; an unfinished one at the end is left out.
        text::Utf8Accumulator characters;
        // A candidate's score and token count include its branch token.
        double total = branch.logProbability;
        int64_t count = 1;
        std::string finish;
        auto append = [&](const std::string& next) {
            // The policy returns the full updated text, which replaces `text`, and a finishReason
            // when it stops the candidate.
            const json step = askPolicy({{"operation", "decodePiece"},
                                         {"text", text},
                                         {"piece", characters.push(next)},
                                         {"stops", stops},
                                         {"maxWords", maxWords}},
                                        timing);
            text = step.at("text").get<std::string>();
            if (step.contains("finishReason")) finish = step.at("finishReason").get<std::string>();
        };
        // A branch whose token ends generation keeps empty text.
        if (endsGeneration(branch.id))
            finish = "endOfGeneration";
        else
            append(branch.firstText);
        while (finish.empty()) {
            // A stop mid-branch drops that unfinished candidate and skips the progress call.
            if (hooks.stop.stop_requested()) return candidates;
            // With maxTokens 1, a candidate holds only its branch token.
            if (count >= maxTokens || tokens.size() >= kMaxPromptTokens) {
                finish = "tokenLimit";
                break;
            }
            // Greedy: only the single best next token is asked for.
            const Evaluation next = evaluate(tokens, biases, 1, timing);
            // An empty answer or a banned (non-finite) best token ends the candidate as a decode
            // failure.
            if (next.entries.empty() || !std::isfinite(next.entries.front().logProbability)) {
                finish = "decodeFailure";
                break;
            }
            const ScoredToken& token = next.entries.front();
            // The ending token adds nothing to the score, the count or the text.
            if (endsGeneration(token.id)) {
                finish = "endOfGeneration";
                break;
            }
            total += token.logProbability;
            ++count;
            ++timing.tokensGenerated;
            tokens.push_back(token.id);
            append(piece(token.id));
        }
        // Counted even when the branch token itself ended generation.
        ++timing.tokensGenerated;  // the branch's own first token
        candidates.push_back({{"text", text},
                              {"totalLogProbability", total},
                              {"tokenCount", count},
                              {"branchProbability", std::exp(branch.logProbability)},
                              {"finishReason", finish},
                              {"poolTopProbability", poolTopProbability}});
        // Receives every candidate finished so far, this one included.
        if (hooks.progress) hooks.progress(candidates);
    }
    return candidates;
}

}  // namespace jorvalen::host
