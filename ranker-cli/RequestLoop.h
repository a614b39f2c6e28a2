// The ranker program's request loop: one JSON request per input line, one reply line per request
// (or none, for the operations that answer with events), every failure answered with the empty
// ranking and the loop going on.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string_view>

#include "platform/OutputChannel.h"

namespace jorvalen::ranker {

/// The process-wide state of the loop and the handling of one line. Not thread-safe: one loop
/// thread calls it.
class RequestLoop {
  public:
    /// Replies go to `output`, which must outlive the loop.
    explicit RequestLoop(platform::LineOutput& output);
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    /// Handles one line (without its line feed; any bytes). False once the output has failed.
    bool handleLine(std::string_view line);
    /// Answers a line that was too long to read with the empty ranking. False once the output has
    /// failed.
    bool refuseLine();
    /// Does what the first request would otherwise wait for: builds the text services under the
    /// rules here and now (a few milliseconds), and has one of the loop's workers start the
    /// dictionary helper, load English and the user's own language and build the rules of those
    /// languages. Requests are served meanwhile; one that needs what is still being built waits for
    /// it as it would have built it itself.
    void warmUp();

    /// The loop's process-wide state (private to its source file).
    struct State;

  private:
    std::unique_ptr<State> state_;
};

/// The longest line the loop reads, in bytes without its line feed: far above the largest real
/// request (a 262,144-piece vocabulary is about 6 MB), far below what would exhaust memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

/// From now on each change of the spelling dictionary's state (unavailable, with its cause, or
/// available again) is told once, on standard error after "JorvalenRankerCLI: " and in the system
/// log; standard output stays the protocol's. The program calls it before the dictionary starts.
void tellDictionaryChanges();

/// Reads lines from `input` until its end (a carriage return before the line feed is dropped) and
/// has `loop` handle each one. A line longer than `maxLineBytes` is read through without being held
/// and answered with the empty ranking. Returns the exit status: 0 at the end of the input, 1 when
/// the output fails. Searches still running are left to the caller.
int runRequestLoop(std::istream& input, RequestLoop& loop, std::size_t maxLineBytes = kMaxLineBytes);

}  // namespace jorvalen::ranker
