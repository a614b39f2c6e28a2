/*
 * Runs the built JorvalenRankerCLI once as a child process and collects what it wrote. The input
 * is written to a temporary file that becomes the child's stdin, while stdout and stderr go to two
 * more temporary files. JORVALEN_DICTIONARY_DIR and any extra variables are set through
 * ScopedEnvironment for the duration of the call and reach the child through environ. After the
 * child ends, its exit code, stderr text and stdout split into lines are returned in a ProgramRun.
 */
#include "ranker-cli/support/RankerProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "support/ScopedEnvironment.h"

// Passed to posix_spawn so the variables set by the ScopedEnvironment objects reach the child.
extern char** environ;

namespace jorvalen::testing {
namespace {

// A file in the temporary folder, removed at the end of the scope.
struct TemporaryFile {
    std::string path;
    TemporaryFile() {
        char name[] = "/tmp/jorvalen-ranker-XXXXXX";
        // mkstemp fills in the XXXXXX and creates the file; the descriptor is closed because the
        // file is later reopened by path.
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        path = name;
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
};

}  // namespace

ProgramRun runRanker(const std::string& input, Dictionaries dictionaries,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
    const std::string program = std::string(JORVALEN_BIN_DIR) + "/JorvalenRankerCLI";
    // For system dictionaries the variable is given no value; all these scoped objects stay alive
    // until return, covering the spawn.
    ScopedEnvironment folder(
        "JORVALEN_DICTIONARY_DIR",
        dictionaries == Dictionaries::fixtures
            ? std::optional<std::string>(std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary")
            : std::nullopt);
    std::vector<std::unique_ptr<ScopedEnvironment>> variables;
    for (const auto& [name, value] : environment) {
        variables.push_back(std::make_unique<ScopedEnvironment>(name.c_str(), value));
    }
    TemporaryFile in;
    TemporaryFile out;
    TemporaryFile errors;
    {
        // The inner scope closes the stream so the input is flushed to disk before the child opens
        // it.
        std::ofstream file(in.path, std::ios::binary);
        file << input;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path.c_str(), O_RDONLY, 0);
    // No O_CREAT is needed because mkstemp already created the files.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.path.c_str(), O_WRONLY | O_TRUNC, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    // Retries until waitpid succeeds, so a failing call such as an interrupted wait does not leave
    // the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
    }

    ProgramRun run;
    // A child killed by a signal reports 128 plus its number, e.g. signal 9 gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
        std::ifstream file(errors.path, std::ios::binary);
        run.errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // A sanitizer's report stays in the test's log.
        std::cerr << run.errors;
    }
    std::ifstream file(out.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // Splits on '\n'; for "ab\nc" the lines are "ab" and "c" and endsWithLineFeed becomes false,
    // while empty output gives no lines.
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            run.lines.push_back(bytes.substr(start));
            run.endsWithLineFeed = false;
            break;
        }
        run.lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return run;
}

}  // namespace jorvalen::testing
