// Child processes with pipes: started without a shell, standard input and output on pipes of
// the parent, standard error on /dev/null; and the folder of the running executable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jorvalen::platform {

/// The folder holding the running executable (from /proc/self/exe), or none when it cannot be read.
std::optional<std::string> executableFolder();

/// Ignores SIGPIPE for the whole process, so a write to a closed pipe fails with EPIPE instead of
/// killing it. Safe to call any number of times.
void ignoreBrokenPipes();

/// Keeps freed heap memory in the process for the next request instead of handing it back to the
/// system at once: a request that copies texts of tens of kilobytes would otherwise fault in fresh
/// pages for every copy. Blocks up to 4 MiB come from the heap, and up to 32 MiB of free heap is kept.
/// Call once at start-up, before threads start.
void keepFreedHeapForReuse();
inline constexpr int kKeptHeapBlockBytes = 4 << 20;
inline constexpr int kKeptFreeHeapBytes = 32 << 20;

/// What a bounded read ended with.
enum class ReadStatus {
    complete,  ///< every byte asked for arrived
    closed,    ///< the child's output ended first
    timedOut,  ///< the deadline passed first
    failed,    ///< the pipe reported an error
};

/// One child process and the two pipes to it. Every descriptor is close-on-exec, so no other
/// child inherits them. Destruction closes the child's input, kills it if it still runs, and
/// reaps it. Operations may be called from several threads.
class ChildProcess {
  public:
    /// Starts `path` (an absolute file path, never searched in PATH) with `arguments` after
    /// the program name; environment and working folder are inherited. Ignores SIGPIPE in this
    /// process first. Null when it cannot start (the reason is in errno).
    static std::unique_ptr<ChildProcess> start(const std::string& path,
                                               const std::vector<std::string>& arguments);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The child's process id (still valid for tests after it has been reaped).
    pid_t id() const { return pid_; }

    /// Writes every byte to the child's input; false when the pipe is closed or fails.
    bool writeAll(const void* data, std::size_t size);

    /// Reads exactly `size` bytes of the child's output, waiting at most until `deadline`.
    ReadStatus readExactly(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

    /// Closes the child's input (it sees end of input). Idempotent.
    void closeInput();

    /// True while the child has not ended; an ended child is reaped here.
    bool running();

    /// Kills the child if it still runs and reaps it.
    void terminate();

    /// Waits for the child to end and reaps it: its exit code, or 128 + the signal that ended it.
    int wait();

  private:
    ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
    // Called with lock_ held: records how a reaped child ended.
    void noteEnded(int status);
    // Waits for the child to end and records how (lock held).
    void reapBlocking();

    pid_t pid_;
    int input_;        // write end of the child's standard input; -1 once closed
    int output_;       // read end of the child's standard output
    std::mutex lock_;  // guards the reaping state below and input_
    bool reaped_ = false;
    int exitCode_ = -1;
};

}  // namespace jorvalen::platform
