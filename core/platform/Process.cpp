/*
 * A child is started with posix_spawn and joined to this process by two close-on-exec pipes whose
 * far ends are duplicated onto its standard input and output. The parent keeps the write end of
 * the child's input and the read end of its output. lock_ guards input_ and the reaping state, so
 * closeInput, running, terminate and wait may be called from different threads. noteEnded records
 * the exit code once the child is reaped.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

extern char** environ;

namespace jorvalen::platform {
namespace {

// Closes a descriptor, keeping errno as the caller left it.
void closeQuietly(int fd) {
    if (fd < 0) return;
    // Saving errno means the reason from a failed pipe2 still reaches the caller after this
    // cleanup.
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// Owns the spawn attributes and file actions so every exit path releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;
    SpawnSetup() {
        if (posix_spawn_file_actions_init(&actions) != 0) return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
    }
    ~SpawnSetup() {
        if (!ready) return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::optional<std::string> executableFolder() {
    // readlink adds no terminator and truncates without saying so, so a result that fills the
    // whole buffer is treated as possibly cut short.
    std::string path(PATH_MAX, '\0');
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // For example, "/opt/app/bin/tool" gives "/opt/app/bin", and a file directly in the root gives
    // "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

void keepFreedHeapForReuse() {
    // Fixed values also stop the allocator from moving its own thresholds.
    ::mallopt(M_MMAP_THRESHOLD, kKeptHeapBlockBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& arguments) {
    // posix_spawn, unlike posix_spawnp, never searches PATH, and a relative path would depend on
    // the working folder.
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return nullptr;
    }
    // SIGPIPE is ignored before any write to the child, so writing to a child that has ended fails
    // with EPIPE.
    ignoreBrokenPipes();

    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        closeQuietly(toChild[0]);
        closeQuietly(toChild[1]);
        return nullptr;
    }
    // This closes all four ends on the failure paths before the spawn. After the spawn, the
    // child's two ends are closed on their own.
    auto closeAll = [&] {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) closeQuietly(fd);
    };

    SpawnSetup setup;
    if (!setup.ready) {
        closeAll();
        return nullptr;
    }
    // dup2 onto 0 and 1 clears close-on-exec on the copies only.
    bool ok = posix_spawn_file_actions_adddup2(&setup.actions, toChild[0], STDIN_FILENO) == 0 &&
              posix_spawn_file_actions_adddup2(&setup.actions, fromChild[1], STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    // The child starts with default signal handling and nothing blocked, whatever this process set.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so SIGPIPE, which this process ignores, is reset
    // to its default in the child.
    sigaddset(&defaults, SIGPIPE);
    ok = ok && posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0 &&
         posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok) {
        closeAll();
        return nullptr;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // The parent closes the child's ends whether or not the spawn worked, so its read end sees end
    // of output once the child's copy closes.
    closeQuietly(toChild[0]);
    closeQuietly(fromChild[1]);
    if (error != 0) {
        closeQuietly(toChild[1]);
        closeQuietly(fromChild[0]);
        // posix_spawn returns its error instead of setting errno, so the error is copied there for
        // the caller.
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, toChild[1], fromChild[0]));
}

ChildProcess::~ChildProcess() {
    // Input is closed first so the child sees end of input. terminate then kills and reaps the
    // child unless it was already reaped, and the output pipe is closed last.
    closeInput();
    terminate();
    closeQuietly(output_);
}

bool ChildProcess::writeAll(const void* data, std::size_t size) {
    std::lock_guard guard(lock_);
    if (input_ < 0) return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(input_, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ReadStatus ChildProcess::readExactly(void* data, std::size_t size,
                                     std::chrono::steady_clock::time_point deadline) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        // The time left is rounded up to whole milliseconds, so a deadline 0.4 ms away still waits
        // 1 ms instead of spinning at 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReadStatus::timedOut;
        pollfd watch{output_, POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::failed;
        }
        if (ready == 0) continue;  // the next turn sees the deadline has passed
        ssize_t got = ::read(output_, at, size);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return ReadStatus::failed;
        }
        // Zero bytes means the child's end is closed, even if part of the request had already
        // arrived.
        if (got == 0) return ReadStatus::closed;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return ReadStatus::complete;
}

void ChildProcess::closeInput() {
    std::lock_guard guard(lock_);
    closeQuietly(input_);
    input_ = -1;
}

void ChildProcess::noteEnded(int status) {
    reaped_ = true;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exitCode_ = 128 + WTERMSIG(status);
    }
}

bool ChildProcess::running() {
    std::lock_guard guard(lock_);
    if (reaped_) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    if (done == pid_) {
        noteEnded(status);
    } else {
        reaped_ = true;  // not our child any more (reaped elsewhere): treat as ended
    }
    return false;
}

void ChildProcess::reapBlocking() {
    int status = 0;
    pid_t done;
    do {
        // The wait is retried when a signal interrupts it. Any other failure leaves exitCode_ at
        // -1 but marks the child reaped, so no later call waits again.
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        noteEnded(status);
    } else {
        reaped_ = true;
    }
}

void ChildProcess::terminate() {
    std::lock_guard guard(lock_);
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    reapBlocking();
}

int ChildProcess::wait() {
    std::lock_guard guard(lock_);
    // This blocks while holding lock_, so other calls wait until the child ends. A second call
    // returns the recorded code at once.
    if (!reaped_) reapBlocking();
    return exitCode_;
}

}  // namespace jorvalen::platform
