// What happens after each decoded token: whether the candidate goes on or ends, and why; sentence
// ends told apart from decimal points; whether a short completion head deserves another decode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen {

/// The outcome of appending one piece: {"text"} while decoding goes on, {"text", "finishReason"}
/// when it ends (stopSequence, phraseBoundary, wordLimit or decodeFailure).
struct CandidateDecodeStep {
    Text text;
    std::optional<InferenceCandidate::FinishReason> finishReason;

    bool operator==(const CandidateDecodeStep&) const = default;
};

namespace CandidateDecodePolicy {

/// `text` (the candidate so far) after the token `piece`, in this order: cut before the earliest
/// stop string found in the piece in any case (never across the seam); cut before a line feed in
/// the piece (a CR LF pair is not one); end before a piece that does not continue a number followed
/// by a full stop; decodeFailure with "" for a run of more than 30 combining marks (no real
/// continuation holds one); cut before a generated link (decodeFailure with "" when nothing may stay); cut at
/// a punctuation stutter; decodeFailure on leaked prompt text; end at a line break (CR LF too) or a
/// sentence end; end at `maxWords` completed words (0 or less: no limit); otherwise go on.
CandidateDecodeStep append(const Text& text, const Text& piece, const std::vector<Text>& stops,
                           int64_t maxWords = 0);

}  // namespace CandidateDecodePolicy

namespace CandidateSentenceBoundary {

/// Whether `text` ends a sentence now: it ends in ".", "!" or "?", has a completed word, and is not
/// a number followed by a full stop (the next piece decides that one).
bool endsImmediately(const Text& text);

/// Whether `text`, trimmed, ends in a number and a full stop and `piece` begins with a character
/// that is not a number: the full stop was a sentence end, not a decimal point.
bool endsBeforeNextPiece(const Text& text, const Text& piece);

}  // namespace CandidateSentenceBoundary

namespace InitialPhraseLength {

/// Whether a completion head deserves another decode: it holds a letter or number and has fewer
/// than min(3, `maxWords`) words (3 for `maxWords` below 1); a word completion that already ends
/// in ".", "!" or "?" does not.
bool shouldExtend(const Text& text, int64_t maxWords, bool isWordCompletion = false);

}  // namespace InitialPhraseLength
}  // namespace jorvalen
