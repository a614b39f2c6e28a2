// The stop-text filter of streamed suggestions, and the streaming path that runs a backend's stream
// through it under a word limit and a character budget.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "generation/InferenceBackend.h"
#include "platform/Text.h"

namespace jorvalen {

/// The suggestion callback of a live request: the whole suggestion so far and whether it is final.
/// May be called from any thread.
using TokenCallback = std::function<void(const Text& text, bool isFinal)>;

/// Releases streamed text only once it cannot be the start of a stop string: ends the text at the
/// first stop string (found in any letter case, even when spelled over several pieces) and holds
/// back a tail that may still become one. Lengths count user-perceived characters. One per stream.
class StopTextFilter {
  public:
    /// What one `push` gives.
    struct Push {
        Text visible;          ///< text that may now be shown, scrubbed of control tokens
        bool didStop = false;  ///< a stop string has been met, now or earlier
    };

    /// `stops` followed by the literal control markers, lowercased, empty ones dropped.
    explicit StopTextFilter(const std::vector<Text>& stops);

    /// Adds one piece. After a stop every push gives ("", true) and drops its piece.
    Push push(const Text& piece);

    /// Length of the longest tail of `lower` that is a proper beginning of some stop string; 0 when
    /// none is.
    int64_t pendingSuffixLength(const Text& lower) const;

    /// What is left to show when the stream ends: the held tail, scrubbed, unless the filter has
    /// stopped or the tail is the unfinished start of a control marker. Empties the filter.
    Text finish();

    /// The lowercased stop strings in the order they are tested (the given ones, then the markers).
    const std::vector<Text>& stops() const { return stops_; }
    /// True once a stop string has been met.
    bool stopped() const { return stopped_; }

  private:
    std::vector<Text> stops_;
    std::vector<int64_t> stopCharacters_;    // length of each stop in characters
    std::vector<text::Searcher> searchers_;  // caseless, one per stop
    int64_t longestPending_ = 0;             // the longest tail any stop can leave pending
    mutable std::vector<int32_t> starts_;    // scratch: character starts near the end of a text
    Text buffer_;
    bool stopped_ = false;
};

/// The inputs of one streamed suggestion.
struct StreamingRequest {
    Text prompt;
    std::vector<Text> stops;  ///< the model kind's stop strings; the backend gets only these
    int64_t maxTokens = 32;
    int64_t maxWords = 0;       ///< 0 or less: no word limit
    int64_t maxCharBudget = 0;  ///< 0 or less: no character budget
};

/// Streams a suggestion from `backend` through a `StopTextFilter`: `onToken(text so far, false)` for
/// each piece that shows more text, then one `onToken(final text, true)`. Ends without a final call
/// when `stop` is requested or the stream fails. The word limit and the budget are kept in time
/// linear in the stream.
void streamSuggestion(InferenceBackend& backend, const StreamingRequest& request,
                      const TokenCallback& onToken, std::stop_token stop = {});

}  // namespace jorvalen
