// The search bridge: the model backend of a candidate search in the ranker program. Each decode the
// engine asks for becomes one "decodeCandidates" event to the host, and the host's "searchReply"
// brings the candidates back; the end of the search is one "searchResult" event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "RequestRecords.h"
#include "SearchEvents.h"
#include "generation/CandidateLogitPolicy.h"
#include "generation/InferenceBackend.h"
#include "platform/OutputChannel.h"
#include "platform/Text.h"

namespace jorvalen::ranker {

/// A serial object: `candidates`, `receive` and `supersede` run one at a time under its lock,
/// with at most one decode pending. Safe to share between the search task and reply tasks.
class CandidateBridge final : public CandidateInferenceBackend {
  public:
    enum class BridgeError { unsupportedStream, overlappingRequest, decodeFailed };

    /// A decode or stream the bridge refused or the host failed; never shown to the host.
    class Failure : public BackendError {
      public:
        explicit Failure(BridgeError error);
        BridgeError error() const { return error_; }

      private:
        BridgeError error_;
    };

    /// The search's bridge was replaced by a newer search's: it ends without writing anything.
    class Superseded : public BackendError {
      public:
        Superseded() : BackendError("superseded") {}
    };

    /// `vocabulary` is the index registered when the search began (none: no biases); events go
    /// to `output`, which must outlive the bridge.
    CandidateBridge(std::shared_ptr<const CandidateVocabularyIndex> vocabulary, platform::LineOutput& output);

    /// The bridge cannot stream: the stream ends at once with `unsupportedStream`.
    TextStream stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) override;

    /// Writes one "decodeCandidates" event under a fresh request id and waits for its reply.
    /// Throws `Failure(overlappingRequest)` while a decode is pending (which stays pending),
    /// `Failure(decodeFailed)` for a failed reply or one with another id, `Superseded` once a
    /// newer search took over, `BackendCancelled` when `stop` is requested, and the encoding or
    /// output error when the event cannot be written (the decode is then no longer pending).
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial,
                                               const std::vector<Text>& preferredWordSuffixes,
                                               const std::vector<Text>& stopTokens, int64_t limit,
                                               std::stop_token stop) override;

    /// Hands the host's answer to the pending decode: its candidates when `id` is the pending one
    /// and `failed` is false, else a `decodeFailed`. Dropped when no decode is pending.
    void receive(const Text& id, std::vector<InferenceCandidate> candidates, bool failed);

    /// Runs the search of `request` on this bridge and writes its "searchResult" (the failed form
    /// on any failure). A superseded search, or one stopped because the program ends, writes
    /// nothing further. Never throws.
    void run(const SearchRequest& request, const std::vector<Text>& preferredWordSuffixes,
             const Text& defaultInstructions, const Text& defaultInstructionText, std::stop_token stop = {});

    /// Marks the bridge replaced by a newer search's: a pending decode ends with `Superseded`, and
    /// so does every later one, before anything is written.
    void supersede();

    /// Whether a decode waits for its reply.
    bool isWaiting() const;

  private:
    // What a pending decode is resumed with.
    struct Outcome {
        std::vector<InferenceCandidate> candidates;
        std::optional<BridgeError> error;
        bool superseded = false;
    };

    void writeResult(const SearchResponse& response);

    const std::shared_ptr<const CandidateVocabularyIndex> vocabulary_;
    platform::LineOutput& output_;

    mutable std::mutex lock_;
    std::condition_variable_any resumed_;
    std::optional<Text> pendingId_;   // the outstanding decode (guarded by lock_)
    std::optional<Outcome> outcome_;  // set when the pending decode is resumed (guarded by lock_)
    bool superseded_ = false;         // guarded by lock_
};

}  // namespace jorvalen::ranker
