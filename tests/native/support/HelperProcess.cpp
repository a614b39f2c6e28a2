/*
 * Starts a helper with posix_spawn, with its standard input and output on pipes and its standard
 * error in a temporary file, and gives it the parent's environment plus any overrides. A test
 * writes with send, reads with receive, outputEnds or receiveAll, and signals the end of input
 * with closeInput. wait reaps the child once and caches its code, after which errorText holds the
 * whole error stream. The destructor closes both pipes, kills a child not yet reaped and deletes
 * the error file; runToEnd chains these calls for a one-shot run.
 */
#include "HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace jorvalen::testing {

// SIGPIPE is ignored for the whole test process first, so writing to a helper that has gone away
// fails in write instead of killing the test. On any early return pid_ stays -1, so started() is
// false and wait returns -1.
HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             OutputState output) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "jorvalen-helper-err-XXXXXX").string();
    int errorFd = ::mkstemp(pattern.data());
    if (errorFd < 0) return;
    errorPath_ = pattern;
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps these pipe ends out of the child; the copies that adddup2 makes onto
    // descriptors 0 and 1 do not carry the flag.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return;
    if (output == OutputState::closedBeforeStart) {
        // No reader from the start, so the helper's very first write fails, however fast it is.
        ::close(fromChild[0]);
        fromChild[0] = -1;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);

    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view line(*entry);
        bool overridden = false;
        // Matching on the name plus '=' drops an inherited A=old for an override of A but keeps
        // AB=x.
        for (const auto& [name, value] : environment) overridden |= line.starts_with(name + "=");
        if (!overridden) environmentStrings.emplace_back(line);
    }
    for (const auto& [name, value] : environment) environmentStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errorFd);
    // The parent has just closed its copy of the write end; without that, receiveAll would never
    // see the output end after the child exits.
    input_ = toChild[1];
    output_ = fromChild[0];
}

HelperProcess::~HelperProcess() {
    closeInput();
    closeOutput();
    // A set exitCode_ means the child was already reaped, so its pid must not be signalled or
    // waited for again.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (!errorPath_.empty()) std::filesystem::remove(errorPath_);
}

// Loops over partial writes and retries on EINTR; a write of 0 or an error, such as a closed
// reader, gives false.
bool HelperProcess::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool HelperProcess::receive(void* data, std::size_t size, std::chrono::milliseconds wait) {
    // One deadline covers all the reads, so a trickle of bytes cannot stretch the wait beyond it.
    const auto deadline = deadlineAfter(wait);
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const int timeout = pollTimeout(deadline);
        if (timeout == 0) return false;
        pollfd ready{output_, POLLIN, 0};
        int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        ssize_t got = ::read(output_, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is the end of output; bytes already read stay in `data`.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool HelperProcess::outputEnds(std::chrono::milliseconds wait) {
    const auto deadline = deadlineAfter(wait);
    pollfd ready{output_, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, pollTimeout(deadline))) < 0 && errno == EINTR) {
    }
    if (polled <= 0) return false;
    // One readable byte is consumed here; only a read of 0, the end of output, gives true.
    unsigned char byte = 0;
    return ::read(output_, &byte, 1) == 0;
}

std::string HelperProcess::receiveAll() {
    std::string all;
    char buffer[1 << 16];
    for (;;) {
        // Blocks with no deadline until the helper closes its output.
        ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

void HelperProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void HelperProcess::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

int HelperProcess::wait() {
    if (exitCode_) return *exitCode_;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a helper killed by SIGKILL (9) reports 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exitCode_;
}

std::string HelperProcess::errorText() const {
    std::ifstream file(errorPath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

ProgramRun runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input) {
    HelperProcess process(program, arguments);
    if (!input.empty()) process.send(input);
    // Input is closed even when none was sent, so a helper reading standard input sees its end.
    process.closeInput();
    ProgramRun run;
    // Output is drained before waiting so the helper cannot stall on a full pipe, and standard
    // error is read after waiting so it is complete.
    run.out = process.receiveAll();
    run.exitCode = process.wait();
    run.err = process.errorText();
    return run;
}

}  // namespace jorvalen::testing
