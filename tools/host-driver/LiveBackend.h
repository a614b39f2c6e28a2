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

    /// Decodes run so far.
    int64_t decodes() const;

    /// Why the first decode that failed did (the engine helper's end names its exit code or
    /// signal); none while every decode has worked.
    std::optional<std::string> failure() const;
    /// Called once, from the decoding thread, when the first decode fails. Set before decoding.
    void setFailureListener(std::function<void()> listener);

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
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> transcript_;  // guarded by lock_; null: none
    std::unique_ptr<CapturedReplies> replies_;      // guarded by lock_
    std::unique_ptr<ranker::RequestLoop> policies_;  // guarded by lock_
    SearchHost host_;                                // guarded by lock_
    int64_t decodes_ = 0;                            // guarded by lock_
    // Apart from lock_, which a decode holds throughout: the run asks while it waits.
    mutable std::mutex failureLock_;
    std::optional<std::string> failure_;  // guarded by failureLock_
    std::function<void()> failureListener_;
};

}  // namespace jorvalen::host
