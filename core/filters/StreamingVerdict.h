// The streaming twin of the filter chain: judges a continuation while the model is still producing
// it, as show now, wait for more, or drop for good. For a front end that streams suggestions; the
// ranker itself judges finished candidates with `clean`.
#pragma once

#include <cstdint>
#include <utility>

#include "filters/SuggestionFilters.h"
#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// The answer for a continuation received so far.
class StreamingVerdict {
  public:
    enum class Kind {
        show,         ///< may be shown now, as `text()`
        waitForMore,  ///< cannot be judged yet
        drop,         ///< rejected for good: nothing the model adds can save it
    };

    /// Show `text` (the shaped text to insert after the caret; may start with a space or be empty).
    static StreamingVerdict show(Text text) { return StreamingVerdict(Kind::show, std::move(text)); }
    static StreamingVerdict waitForMore() { return StreamingVerdict(Kind::waitForMore, Text()); }
    static StreamingVerdict drop() { return StreamingVerdict(Kind::drop, Text()); }

    Kind kind() const { return kind_; }
    /// The text to show; "" for the other two kinds.
    const Text& text() const { return text_; }

    /// Same kind and, for `show`, canonically equivalent texts.
    friend bool operator==(const StreamingVerdict& a, const StreamingVerdict& b);

  private:
    StreamingVerdict(Kind kind, Text text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    Text text_;
};

/// Judges `raw`, the continuation received so far, against the caret: the shorter chain of the
/// filters `clean` runs, in the same order, without a language. A text that is empty, only re-types
/// the start of `partial`, or fails a shape test while fewer than two of its words are complete
/// waits; a text that can no longer be saved drops. `maxWords` 0 or less: no word limit. A stream
/// cut between the halves of a surrogate pair is judged without the first half, which waits.
StreamingVerdict cleanForStreamingVerdict(const Text& raw, const Text& partial, const Text& prefixTail,
                                          int64_t maxWords);

/// The same verdict against a context made once for the stream's caret (the way a stream asks
/// again for each longer text). The context should be made without a language: one made with a
/// language gets the same answer, but through the long form.
StreamingVerdict cleanForStreamingVerdict(const Text& raw, const CaretContext& caret);

/// The text of a `show` verdict, or "" both for waiting and for dropping.
Text cleanForStreaming(const Text& raw, const Text& partial, const Text& prefixTail, int64_t maxWords);

// ---- Steps of the verdict (not for callers outside the filters) ----

/// Words of `text` (runs between whitespace) that are complete: all of them when the text ends in
/// whitespace or punctuation, else all but the last, which may still grow. 0 for "".
int64_t completedStreamWordCount(const Text& text);

}  // namespace jorvalen::SuggestionFilters
