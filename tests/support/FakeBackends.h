// A recording candidate backend for tests: answers each decode with the next scripted result
// (candidates or an error) and records the arguments it was called with.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "generation/InferenceBackend.h"
#include "platform/Text.h"

namespace jorvalen::testing {

class FakeCandidateBackend : public ProgressiveCandidateInferenceBackend {
  public:
    /// One recorded `candidates` call.
    struct Call {
        Text prompt;
        int64_t maxTokens = 0;
        int64_t maxWords = 0;
        Text partial;
        std::vector<Text> preferredWordSuffixes;
        std::vector<Text> stopTokens;
        int64_t limit = 0;
        bool progressive = false;
    };
    /// A scripted answer: candidates, or the message of a `BackendError`.
    using Answer = std::variant<std::vector<InferenceCandidate>, std::string>;

    Text identifier;                 ///< what `modelIdentifier` gives
    Text chatTemplate;               ///< what `detectedChatTemplate` gives
    std::vector<Text> streamPieces;  ///< what `stream` delivers
    /// Runs inside every decode once it is recorded, as if during the model's work (e.g. a caller
    /// cancelling); the decode then answers as queued.
    std::function<void()> whileDecoding;

    /// Queues the answer to the next decode; with none queued a decode answers no candidates.
    void answer(Answer next) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(next));
    }
    /// The calls so far, their texts with buffers of their own: an engine's thread may free the
    /// backend, and with it the recorded texts, after the caller let go of it.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        std::vector<Call> copies = calls_;
        for (Call& call : copies) {
            call.prompt = text::unsharedCopy(call.prompt);
            call.partial = text::unsharedCopy(call.partial);
            for (Text& suffix : call.preferredWordSuffixes) suffix = text::unsharedCopy(suffix);
            for (Text& stop : call.stopTokens) stop = text::unsharedCopy(stop);
        }
        return copies;
    }
    std::vector<Text> streamPrompts() const {
        std::lock_guard lock(mutex_);
        std::vector<Text> copies;
        for (const Text& prompt : streamPrompts_) copies.push_back(text::unsharedCopy(prompt));
        return copies;
    }

    TextStream stream(const Text& prompt, int64_t, const std::vector<Text>&) override {
        std::lock_guard lock(mutex_);
        streamPrompts_.push_back(prompt);
        return TextStream::of(streamPieces);
    }
    Text modelIdentifier() override { return identifier; }
    Text detectedChatTemplate() override { return chatTemplate; }

    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial,
                                               const std::vector<Text>& preferredWordSuffixes,
                                               const std::vector<Text>& stopTokens, int64_t limit,
                                               std::stop_token stop) override {
        return decode({prompt, maxTokens, maxWords, partial, preferredWordSuffixes, stopTokens, limit, false},
                      nullptr, stop);
    }
    std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                               const Text& partial,
                                               const std::vector<Text>& preferredWordSuffixes,
                                               const std::vector<Text>& stopTokens, int64_t limit,
                                               const CandidateProgress& onProgress,
                                               std::stop_token stop) override {
        return decode({prompt, maxTokens, maxWords, partial, preferredWordSuffixes, stopTokens, limit, true},
                      &onProgress, stop);
    }

  private:
    std::vector<InferenceCandidate> decode(Call call, const CandidateProgress* onProgress,
                                           std::stop_token stop) {
        Answer next = std::vector<InferenceCandidate>{};
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            if (!answers_.empty()) {
                next = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        if (stop.stop_requested()) throw BackendCancelled();
        if (whileDecoding) whileDecoding();
        if (auto* message = std::get_if<std::string>(&next)) throw BackendError(*message);
        auto& result = std::get<std::vector<InferenceCandidate>>(next);
        if (onProgress && *onProgress) {
            // Reports the growing list, one candidate at a time, as a real decode would.
            std::vector<InferenceCandidate> soFar;
            for (const auto& candidate : result) {
                soFar.push_back(candidate);
                (*onProgress)(soFar);
            }
        }
        return result;
    }

    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<Call> calls_;
    std::vector<Text> streamPrompts_;
};

}  // namespace jorvalen::testing
