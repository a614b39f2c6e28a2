// One writer of whole lines to a descriptor shared by several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace jorvalen::platform {

/// Where a program's reply and event lines go.
class LineOutput {
  public:
    virtual ~LineOutput() = default;
    /// Writes `line` followed by one line feed, whole; false when the output has failed.
    virtual bool writeLine(std::string_view line) = 0;
};

/// Writes each line with a write-all loop under one lock, so a line longer than the pipe's atomic
/// size (4 KB) never interleaves with a line of another thread. Once a write fails, every later
/// call fails without writing.
class OutputChannel final : public LineOutput {
  public:
    /// Writes to `fd`, which the channel does not own.
    explicit OutputChannel(int fd) : fd_(fd) {}
    bool writeLine(std::string_view line) override;
    /// Refuses every later line, after any line being written has gone out whole.
    void close();

  private:
    // Lines up to this size keep their buffer for the next call.
    static constexpr std::size_t kKeptBufferBytes = 1 << 20;

    int fd_;
    std::mutex lock_;
    std::string buffer_;  // the line and its line feed, reused between calls (guarded by lock_)
    bool failed_ = false;
};

}  // namespace jorvalen::platform
