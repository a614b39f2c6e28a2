// A model helper started over real pipes, with its standard error kept in a file so a test can
// read the helper's one line after it ends, and with extra environment variables of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/HangGuard.h"

namespace jorvalen::testing {

class HelperProcess {
  public:
    enum class OutputState { open, closedBeforeStart };

    HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment = {},
                  OutputState output = OutputState::open);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t id() const { return pid_; }

    /// Writes every byte to the helper's input; false when the pipe is closed.
    bool send(const std::string& bytes);
    /// Reads exactly `size` bytes of the helper's output; false when it ends (or, with a limited
    /// wait, stalls) first. By default it waits for the bytes or the end however long it takes.
    bool receive(void* data, std::size_t size, std::chrono::milliseconds wait = untilAnswerOrEnd);
    /// True when the output ends without another byte.
    bool outputEnds(std::chrono::milliseconds wait = untilAnswerOrEnd);
    /// Everything left on the output until it ends.
    std::string receiveAll();

    void closeInput();
    /// Closes the read end of the helper's output, so its writes fail.
    void closeOutput();
    /// Waits for the end: the exit code, or 128 + the signal.
    int wait();
    /// Standard error as written so far (complete once `wait` has returned).
    std::string errorText() const;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string errorPath_;
    std::optional<int> exitCode_;
};

/// A program run to its end: its exit code (or 128 + the signal), and what it wrote on standard
/// output and standard error.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs `program` with `arguments`, `input` on its standard input, which is then closed, and
/// waits for its end however long that takes.
ProgramRun runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input = {});

/// Little-endian request building.
inline void appendInt32(std::string& out, int32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}
inline void appendUInt32(std::string& out, uint32_t value) {
    appendInt32(out, static_cast<int32_t>(value));
}
inline void appendFloat(std::string& out, float value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace jorvalen::testing
