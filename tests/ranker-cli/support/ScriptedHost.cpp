#include "ranker-cli/support/ScriptedHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/ScopedEnvironment.h"

extern char** environ;

namespace jorvalen::testing {

ScriptedHost::ScriptedHost(Dictionaries dictionaries) {
    const std::string program = std::string(JORVALEN_BIN_DIR) + "/JorvalenRankerCLI";
    ScopedEnvironment folder(
        "JORVALEN_DICTIONARY_DIR",
        dictionaries == Dictionaries::fixtures
            ? std::optional<std::string>(std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary")
            : std::nullopt);
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int started = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (started != 0) throw std::runtime_error("cannot start " + program);
    input_ = toChild[1];
    output_ = fromChild[0];
}

ScriptedHost::~ScriptedHost() {
    if (input_ >= 0) ::close(input_);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
}

void ScriptedHost::send(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (written < 0) throw std::runtime_error("the program's input is closed");
        done += static_cast<std::size_t>(written);
    }
}

void ScriptedHost::send(const nlohmann::json& request) {
    send(request.dump());
}

std::optional<nlohmann::json> ScriptedHost::next(std::chrono::milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    while (true) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            const std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            auto value = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
            if (value.is_discarded()) return std::nullopt;
            return value;
        }
        const int left = pollTimeout(deadline);
        if (left == 0) return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, left) <= 0) continue;
        char chunk[65536];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

void ScriptedHost::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<int> ScriptedHost::wait(std::chrono::milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

long ScriptedHost::statusField(const char* name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == std::string(name) + ":") {
            long value = 0;
            status >> value;
            return value;
        }
        std::getline(status, key);
    }
    return -1;
}

long ScriptedHost::threads() const {
    return statusField("Threads");
}

long ScriptedHost::residentKilobytes() const {
    return statusField("VmRSS");
}

nlohmann::json hostCandidate(const std::string& text, double totalLogProbability, int tokenCount) {
    return {{"text", text},
            {"totalLogProbability", totalLogProbability},
            {"tokenCount", tokenCount},
            {"branchProbability", 0.5},
            {"finishReason", "stopSequence"}};
}

}  // namespace jorvalen::testing
