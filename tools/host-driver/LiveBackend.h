// A candidate backend over the engine helper and the generated model, for the live-typing engine:
// each decode is the host's own decode loop, its policy requests answered by the ranker's request
// handling in this process, and its logit biases computed from the model's vocabulary as the
// ranker's candidate bridge computes them.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HostChannels.h"
#include "SearchHost.h"
#include "engine/CompletionEngine.h"
#include "generation/CandidateLogitPolicy.h"
#include "generation/InferenceBackend.h"

namespace jorvalen::ranker {
class RequestLoop;
}

namespace jorvalen::host {

class LiveModelBackend : public ProgressiveCandidateInferenceBackend {
  public:
    /// Decodes with `engine` (which must outlive the backend) for the model whose vocabulary is
    /// `vocabulary`, under the identifier `modelId`. With a `transcriptPath`, each decode's event,
    /// policy requests, replies and answer go there as the ranker's JSON lines would ("> " before
    /// what the host sends, "< " before what it gets); throws HostError when it cannot be written.
    LiveModelBackend(ModelEngine& engine, const Vocabulary& vocabulary, std::string modelId,
                     const std::string& transcriptPath = {});
    ~LiveModelBackend() override;

    /// One candidate decoded greedily, handed over as a single piece.
    TextStream stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) override;
    Text modelIdentifier() override;
    Text detectedChatTemplate() override;

    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& preferredWordSuffixes,
                                               const std::vector<Text>& stopTokens, int64_t limit,
                                               std::stop_token stop) override;
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial, const std::vector<Text>& preferredWordSuffixes,
                                               const std::vector<Text>& stopTokens, int64_t limit,
                                               const CandidateProgress& onProgress, std::stop_token stop) override;

    /// Readies everything a keystroke's decode needs before the first one: the policy requests'
    /// rules and tables (as the ranker program readies its own at start), and the engine's state
    /// after `prompt`, a prompt as the live engine builds it, so that the first keystroke's decode
    /// evaluates only what follows its fixed part. Returns the prompt tokens the engine decoded.
    int64_t warmUp(const Text& prompt, const std::vector<Text>& stopTokens);
    /// The same with the prompt `engine` builds for a text typed with `prompts`, `maxWords` and
    /// `language` and no context.
    int64_t warmUpFor(const CompletionEngine& engine, const CompletionEngine::ConfiguredPrompts& prompts,
                      int64_t maxWords, const std::optional<Text>& language);

    /// Decodes run so far.
    int64_t decodes() const;
    /// Where the time of the decodes since the last `resetTiming` went, all added up.
    SearchTiming timing() const;
    void resetTiming();

    /// Why the first decode that failed did (the engine helper's end names its exit code or
    /// signal); none while every decode has worked.
    std::optional<std::string> failure() const;
    /// Called once, from the decoding thread, when the first decode fails. Set before decoding.
    void setFailureListener(std::function<void()> listener);
    /// Closes the transcript once decoding is over: why it was not written whole, none when it was.
    std::optional<std::string> closeTranscript();

  private:
    class CapturedReplies;

    // Appends one line to the transcript, when there is one. Under lock_.
    void record(const char* direction, const std::string& line);

    const Vocabulary& vocabulary_;
    const std::string modelId_;
    CandidateVocabularyIndex index_;
    // The engine helper holds one conversation: one decode at a time (an abandoned request's
    // decode may still be running when the next one starts).
    mutable std::mutex lock_;
    TranscriptFile transcript_;                     // guarded by lock_
    std::unique_ptr<CapturedReplies> replies_;      // guarded by lock_
    std::unique_ptr<ranker::RequestLoop> policies_;  // guarded by lock_
    SearchHost host_;                                // guarded by lock_
    int64_t decodes_ = 0;                            // guarded by lock_
    SearchTiming timing_;                            // guarded by lock_
    // Apart from lock_, which a decode holds throughout: the run asks while it waits.
    mutable std::mutex failureLock_;
    std::optional<std::string> failure_;  // guarded by failureLock_
    std::function<void()> failureListener_;
};

}  // namespace jorvalen::host
