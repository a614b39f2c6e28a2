// The evaluate command: decode the prompt (reusing the cached prefix), then score the next token
// over the whole vocabulary after the host's biases and repetition penalty.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "EngineProtocol.h"
#include "EngineServer.h"
#include "LlamaRuntime.h"

namespace jorvalen::EngineServer {
namespace {

namespace wire = EngineProtocol;
using native::NativeFailure;

constexpr float infinity = std::numeric_limits<float>::infinity();
// Where finite arithmetic on a logit saturates instead of overflowing to an infinity, which only
// a host's infinite bias may give.
constexpr float largestLogit = std::numeric_limits<float>::max();
// The smallest penalty that can be applied: below it the divisor's reciprocal is not a float, so
// even a logit of 1 would leave the range.
constexpr float smallestPenalty = std::numeric_limits<float>::min();

// `result` of finite operands, held at the largest finite logit of its sign when it overflowed.
float saturated(float result) {
    return std::isinf(result) ? std::copysign(largestLogit, result) : result;
}

// Higher logit first, the lower id on ties. Logits are never NaN here.
struct RanksBefore {
    const float* logits;
    bool operator()(int32_t a, int32_t b) const {
        const float la = logits[a];
        const float lb = logits[b];
        return la > lb || (la == lb && a < b);
    }
};

// Puts the `topCount` best ids first, in order, and drops the rest.
void selectTopTokens(std::vector<int32_t>& candidates, uint32_t topCount, const float* logits) {
    auto middle = candidates.begin() + topCount;
    std::partial_sort(candidates.begin(), middle, candidates.end(), RanksBefore{logits});
    candidates.erase(middle, candidates.end());
}

}  // namespace

int32_t Engine::decodePrompt() {
    std::vector<int32_t>& prompt = prompt_;
    const int32_t promptCount = static_cast<int32_t>(prompt.size());
    if (profile_.noReuse) {
        api_.memoryClear(api_.getMemory(context_), true);
        cachedPrompt_.clear();
    }
    const std::size_t shorter = std::min(prompt.size(), cachedPrompt_.size());
    int32_t keep = static_cast<int32_t>(std::mismatch(prompt.begin(),
                                                      prompt.begin() + static_cast<std::ptrdiff_t>(shorter),
                                                      cachedPrompt_.begin())
                                            .first -
                                        prompt.begin());
    // The final token is always decoded again: its logits are the answer.
    if (keep == promptCount) keep = promptCount - 1;
    if (!api_.memorySeqRm(api_.getMemory(context_), 0, keep, -1)) {
        api_.memoryClear(api_.getMemory(context_), true);
        keep = 0;
    }
    const int32_t evaluatedCount = promptCount - keep;

    llama_batch& batch = batch_;
    while (keep < promptCount) {
        int32_t chunk = std::min(promptCount - keep, physicalBatchTokens);
        if (profile_.splitLastToken && chunk > 1 && keep + chunk == promptCount) --chunk;
        batch.n_tokens = chunk;
        for (int32_t i = 0; i < chunk; ++i) {
            batch.token[i] = prompt[static_cast<std::size_t>(keep + i)];
            batch.pos[i] = keep + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = keep + i == promptCount - 1;
        }
        if (decodeBatch(batch) != 0) throw NativeFailure("prompt decode failed");
        keep += chunk;
    }
    cachedPrompt_.swap(prompt);
    return evaluatedCount;
}

void Engine::evaluatePrompt() {
    // Stage 1: the prompt.
    uint32_t promptCount = readCount();
    if (promptCount > wire::maxPromptTokens) throw NativeFailure("request exceeds native limit");
    if (promptCount == 0) throw NativeFailure("empty prompt");
    prompt_.resize(promptCount);
    for (int32_t& id : prompt_) id = readTokenId("invalid prompt token");

    const auto start = std::chrono::steady_clock::now();
    const int32_t evaluatedCount = decodePrompt();
    const float* modelLogits = api_.getLogitsIth(context_, -1);
    if (modelLogits == nullptr) throw NativeFailure("model logits are unavailable");
    const std::size_t vocabularySize = static_cast<std::size_t>(vocabularySize_);
    logits_.assign(modelLogits, modelLogits + vocabularySize);
    float* logits = logits_.data();

    // Stage 2: biases, in request order; entries for one id add up.
    uint32_t biasCount = readCount();
    if (biasCount > wire::maxBiasEntries) throw NativeFailure("request exceeds native limit");
    for (uint32_t i = 0; i < biasCount; ++i) {
        int32_t id = 0;
        float bias = 0;
        if (!input_.readValue(id) || !input_.readValue(bias)) throw NativeFailure("input closed");
        if (id < 0 || id >= vocabularySize_ || std::isnan(bias)) throw NativeFailure("invalid bias");
        const float logit = logits[id];
        const float sum = logit + bias;
        // Opposite infinities give NaN, which the scoring below leaves out like a ban.
        logits[id] = std::isfinite(logit) && std::isfinite(bias) ? saturated(sum) : sum;
    }

    // Repetition penalty on the biased logits, once per distinct id.
    uint32_t repeatCount = readCount();
    if (repeatCount > wire::maxRepeatedTokens) throw NativeFailure("request exceeds native limit");
    float penalty = 0;
    if (!input_.readValue(penalty)) throw NativeFailure("input closed");
    if (!std::isfinite(penalty) || !(penalty >= smallestPenalty))
        throw NativeFailure("invalid repetition penalty");
    int32_t penalised[wire::maxRepeatedTokens];
    uint32_t penalisedCount = 0;
    for (uint32_t i = 0; i < repeatCount; ++i) {
        const int32_t id = readTokenId("invalid repeated token");
        if (std::find(penalised, penalised + penalisedCount, id) != penalised + penalisedCount) continue;
        penalised[penalisedCount++] = id;
        const float value = logits[id];
        const float scaled = value > 0 ? value / penalty : value * penalty;
        logits[id] = std::isfinite(value) ? saturated(scaled) : scaled;
    }

    uint32_t topCount = readCount();
    if (topCount > vocabularySize) throw NativeFailure("request exceeds native limit");
    if (topCount == 0) throw NativeFailure("empty probability request");
    uint32_t requiredCount = readCount();
    if (requiredCount > vocabularySize) throw NativeFailure("request exceeds native limit");
    required_.resize(requiredCount);
    for (int32_t& id : required_) id = readTokenId("invalid required token");

    // Scoring: one pass for the maximum, one for the sum of exponentials. A token whose logit is
    // NaN (opposite infinite biases, or a broken model) is left out as a banned one is, so no
    // reply carries a NaN.
    float maximum = -infinity;
    for (std::size_t id = 0; id < vocabularySize; ++id) {
        if (std::isnan(logits[id])) logits[id] = -infinity;
        if (logits[id] > maximum) maximum = logits[id];
    }
    if (!std::isfinite(maximum)) throw NativeFailure("all model tokens are excluded");
    candidates_.resize(vocabularySize);
    double sum = 0;
    for (std::size_t id = 0; id < vocabularySize; ++id) {
        candidates_[id] = static_cast<int32_t>(id);
        const float e = std::exp(logits[id] - maximum);
        sum += static_cast<double>(e);
    }
    // The maximum is taken off before the logarithm of the sum is: next to a logit near the float
    // range, ln(sum) + maximum would round back to the maximum, and two equal top tokens would
    // each get probability 1.
    const double logSum = std::log(sum);

    selectTopTokens(candidates_, topCount, logits);
    listed_.assign(vocabularySize, 0);
    for (int32_t id : candidates_) listed_[static_cast<std::size_t>(id)] = 1;
    for (int32_t id : required_) {
        unsigned char& listed = listed_[static_cast<std::size_t>(id)];
        if (!listed && std::isfinite(logits[id])) candidates_.push_back(id);
        listed = 1;
    }
    const auto end = std::chrono::steady_clock::now();
    const double elapsedMilliseconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e6;

    writeInt32(evaluatedCount);
    writeDouble(elapsedMilliseconds);
    writeInt32(static_cast<int32_t>(candidates_.size()));
    for (int32_t id : candidates_) {
        writeInt32(id);
        writeDouble((static_cast<double>(logits[id]) - static_cast<double>(maximum)) - logSum);
    }
}

}  // namespace jorvalen::EngineServer
