// A host-driver run on the test model (its five sample texts) with the real dictionary helper beside
// the ranker, and the same run with a helper that hangs at start (it lists no language until its
// input ends): the time of the whole run per repetition, and the p50 and p99 of each search in it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../CallTimes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string binFolder = JORVALEN_BIN_DIR;

// A folder of programs for the driver's --bin: the ranker copied in (it looks for its helper beside
// its own file), the model helpers linked, and the dictionary helper given.
class ProgramFolder {
  public:
    explicit ProgramFolder(bool hangingHelper) {
        std::string pattern = (fs::temp_directory_path() / "jorvalen-dictionary-start-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        std::error_code failed;
        fs::copy_file(binFolder + "/JorvalenRankerCLI", folder_ / "JorvalenRankerCLI", failed);
        for (const char* program : {"jorvalen-engine", "jorvalen-vocabulary"})
            if (!failed) fs::create_symlink(binFolder + "/" + program, folder_ / program, failed);
        const fs::path helper = folder_ / "jorvalen-dictionary";
        if (failed) return;
        if (hangingHelper) {
            // Says nothing, and ends when the ranker's end closes its input.
            std::ofstream(helper) << "#!/bin/sh\nread line\n";
            fs::permissions(helper, fs::perms::owner_all, failed);
        } else {
            fs::create_symlink(binFolder + "/jorvalen-dictionary", helper, failed);
        }
        ready_ = !failed;
    }
    ~ProgramFolder() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    bool ready() const { return ready_; }
    std::string operator/(const char* name) const { return (folder_ / name).string(); }
    std::string path() const { return folder_.string(); }

  private:
    fs::path folder_;
    bool ready_ = false;
};

// Runs the driver over the folder and waits for its end: its exit code.
int runDriver(const ProgramFolder& folder) {
    const std::string driver = binFolder + "/jorvalen-host-driver";
    std::vector<std::string> arguments = {driver,       "--bin",     folder.path(), "--transcript",
                                          folder / "transcript.txt", "--summary", folder / "summary.json"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_HostDriverRunDictionary(benchmark::State& state) {
    const bool hanging = state.range(0) != 0;
    state.SetLabel(hanging ? "a helper that hangs at start" : "the real helper");
    ProgramFolder folder(hanging);
    if (!folder.ready()) {
        state.SkipWithError("cannot make the programs' folder");
        return;
    }
    std::vector<double> searches;
    {
        jorvalen::bench::CallTimes runs(state);
        for (auto _ : state) {
            int code = -1;
            runs.time([&] { code = runDriver(folder); });
            std::ifstream in(folder / "summary.json");
            const json summary = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
            if (code != 0 || !summary.is_array()) {
                state.SkipWithError("the driver failed");
                return;
            }
            for (const json& search : summary) searches.push_back(search["milliseconds"]["total"].get<double>());
        }
    }
    state.counters["search_p50_ms"] = jorvalen::bench::percentile(searches, 0.50);
    state.counters["search_p99_ms"] = jorvalen::bench::percentile(searches, 0.99);
}
BENCHMARK(BM_HostDriverRunDictionary)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
