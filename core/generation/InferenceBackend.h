// The interfaces through which the completion engine reaches a model: a stream of text pieces, and
// whole candidates. Backends block their calling thread, throw `BackendError` on failure and stop
// early when asked through a std::stop_token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen {

/// A failed backend operation; the message says what failed.
class BackendError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A decode abandoned because its caller asked it to stop.
class BackendCancelled : public BackendError {
  public:
    BackendCancelled() : BackendError("cancelled") {}
};

/// An ordered stream of text pieces with an unbounded buffer. The consumer pulls pieces with `next`;
/// the producer pushes them through a `TextStream::Writer`. Destroying or cancelling the stream
/// asks the producer to stop, and a producer thread owned by the stream is joined on destruction.
class TextStream {
    struct State;

  public:
    /// The producer's end. Move-only; a writer dropped without `finish` or `fail` finishes the stream.
    class Writer {
      public:
        Writer(Writer&&) noexcept = default;
        Writer& operator=(Writer&&) noexcept;
        ~Writer();

        /// Appends a piece; ignored once the stream has ended.
        void yield(Text piece);
        /// Ends the stream normally after the pieces already given.
        void finish();
        /// Ends the stream with an error after the pieces already given.
        void fail(std::string message);
        /// Requested when the consumer cancelled or dropped the stream.
        std::stop_token stopToken() const;

      private:
        friend class TextStream;
        explicit Writer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void end(std::optional<std::string> error);
        std::shared_ptr<State> state_;
    };

    /// A stream and its writer, for producers that run on a thread of their own choosing.
    static std::pair<TextStream, Writer> make();
    /// A stream fed by `produce`, run on a thread the stream owns.
    static TextStream start(std::function<void(Writer&)> produce);
    /// A stream that already holds `pieces` and then ends, with `error` when given.
    static TextStream of(std::vector<Text> pieces, std::optional<std::string> error = std::nullopt);

    TextStream(TextStream&&) noexcept = default;
    TextStream& operator=(TextStream&&) noexcept;
    ~TextStream();

    /// The next piece, waiting for it; none once the stream ended normally, was cancelled, or `stop`
    /// was requested (which cancels the stream). Throws `BackendError` when the producer failed,
    /// after every piece before the failure was taken.
    std::optional<Text> next(std::stop_token stop = {});

    /// Asks the producer to stop; `next` gives no further piece.
    void cancel();

  private:
    explicit TextStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release();

    std::shared_ptr<State> state_;
    std::jthread producer_;
};

/// The streaming model interface.
class InferenceBackend {
  public:
    virtual ~InferenceBackend() = default;

    /// Starts a decode of at most `maxTokens` pieces after `prompt`; returns at once. The pieces
    /// together form the continuation; the stream may end with an error.
    virtual TextStream stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) = 0;
    /// The model's identifier; "" when the backend does not know. May block.
    virtual Text modelIdentifier() { return Text(); }
    /// The model's chat template; "" when the backend does not know. May block.
    virtual Text detectedChatTemplate() { return Text(); }
};

/// A backend that decodes whole candidates.
class CandidateInferenceBackend : public InferenceBackend {
  public:
    /// Decodes up to `limit` candidates of at most `maxTokens` tokens and `maxWords` words each;
    /// `partial` is the part of the current word already typed ("" when none) and
    /// `preferredWordSuffixes` the endings that would complete it. Blocks until done and returns the
    /// candidates in the backend's order (an empty list is a valid answer). Throws `BackendError`
    /// on failure and `BackendCancelled` when `stop` ended the decode early.
    virtual std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens,
                                                       int64_t maxWords, const Text& partial,
                                                       const std::vector<Text>& preferredWordSuffixes,
                                                       const std::vector<Text>& stopTokens, int64_t limit,
                                                       std::stop_token stop) = 0;
};

/// Receives the candidates decoded so far; may be called on the backend's own thread.
using CandidateProgress = std::function<void(const std::vector<InferenceCandidate>&)>;

/// A candidate backend that also reports the candidates decoded so far while it decodes.
class ProgressiveCandidateInferenceBackend : public CandidateInferenceBackend {
  public:
    using CandidateInferenceBackend::candidates;

    /// As the plain form, calling `onProgress` with the candidates decoded so far while it runs.
    virtual std::vector<InferenceCandidate> candidates(const Text& prompt, int64_t maxTokens,
                                                       int64_t maxWords, const Text& partial,
                                                       const std::vector<Text>& preferredWordSuffixes,
                                                       const std::vector<Text>& stopTokens, int64_t limit,
                                                       const CandidateProgress& onProgress,
                                                       std::stop_token stop) = 0;
};

}  // namespace jorvalen
