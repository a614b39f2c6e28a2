// The wait on the settings per live keystroke, while another writer rewrites the settings file one
// byte at a time and with the file still: the prompts taken from the reader that reads them in the
// background, beside the settings read on the keystroke's own thread (the road before it). Each
// keystroke, at a typing pace, is a real `complete` whose prompts are read through `readPrompts`,
// timed alone; p50, p99 and the longest wait are reported in microseconds, and the keystrokes that
// waited more than 10 ms counted. The writer is a thread writing through its own descriptor: to
// the store it is another program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CallTimes.h"
#include "engine/CompletionEngine.h"
#include "platform/Environment.h"
#include "settings/AppSettings.h"
#include "settings/BackgroundPromptReader.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "support/ScratchFolder.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// As many keystrokes as the slow-writer report counted.
constexpr int kKeystrokes = 120;
// The writer's pause between two bytes: the file stays cut short most of the time.
constexpr auto kBytePause = 100us;
// A brisk typist's pace between two keystrokes (untimed).
constexpr auto kTypingPace = 40ms;

// A front end's settings: the user's prompt in Albanian with an emoji, and a few dozen other keys.
std::string settingsFile() {
    SettingsFileFormat::Values values;
    for (int i = 0; i < 60; ++i) values.emplace("jv.key" + std::to_string(i), text::fromUtf8("value " + std::to_string(i)));
    values.emplace("jv.userPrompt", u"Shkruaj shkurt e me ngroht\u00EBsi, si n\u00EB bised\u00EB \U0001F600"_t);
    return SettingsFileFormat::encode(values, {});
}

// Rewrites the file in place, one byte per write, over and over until it goes.
class SlowWriter {
  public:
    SlowWriter(fs::path file, std::string bytes)
        : thread_([file = std::move(file), bytes = std::move(bytes)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                  if (fd < 0) return;
                  for (size_t at = 0; at < bytes.size() && !stop.stop_requested(); ++at) {
                      benchmark::DoNotOptimize(::write(fd, bytes.data() + at, 1));
                      std::this_thread::sleep_for(kBytePause);
                  }
                  ::close(fd);
              }
          }) {}

  private:
    std::jthread thread_;
};

class Answering : public CandidateInferenceBackend {
  public:
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }
    std::vector<InferenceCandidate> candidates(const Text&, int64_t, int64_t, const Text&, const std::vector<Text>&,
                                               const std::vector<Text>&, int64_t, std::stop_token) override {
        return {};
    }
};

enum class Road { background, onTheKeystroke };

void keystrokeSettingsWait(benchmark::State& state, Road road, bool writing) {
    platform::PinnedEnvironment debounce("JV_DEBOUNCE_MS", std::nullopt);
    testing::ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string bytes = settingsFile();
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    std::shared_ptr<BackgroundPromptReader> reader;
    std::shared_ptr<AppSettings> direct;
    if (road == Road::background) {
        reader = std::make_shared<BackgroundPromptReader>([file](std::stop_token) {
            return std::make_shared<AppSettings>(std::make_shared<FileSettingsStore>(file));
        });
        reader->refresh();
    } else {
        direct = std::make_shared<AppSettings>(std::make_shared<FileSettingsStore>(file));
    }
    std::vector<double> waits;
    // Keystrokes whose settings step slept (waited on a lock or the file), and those the scheduler
    // took the processor from: under load the second makes long waits no lock causes.
    int slept = 0;
    int preempted = 0;
    CompletionEngine::Services services;
    services.readPrompts = [&] {
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto start = std::chrono::steady_clock::now();
        CompletionEngine::ConfiguredPrompts prompts;
        if (reader) {
            if (auto latest = reader->latest()) prompts = {latest->userPrompt, latest->defaultPrompt};
        } else {
            prompts = {direct->userPrompt(), AppSettings::defaultPrompt()};
        }
        waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        if (after.ru_nvcsw != before.ru_nvcsw) ++slept;
        if (after.ru_nivcsw != before.ru_nivcsw) ++preempted;
        return prompts;
    };
    CompletionEngine engine(std::make_shared<Answering>(), services);
    std::optional<SlowWriter> writer;
    if (writing) writer.emplace(file, bytes);

    const std::string trace = "Faleminderit p\xC3\xABr ndihm\xC3\xABn, do t\xC3\xAB shihemi nes\xC3\xABr \xF0\x9F\x98\x80";
    size_t at = 0;
    for (auto _ : state) {
        CompletionEngine::Request request;
        request.prefix = text::fromUtf8(trace.substr(0, 8 + at++ % (trace.size() - 8)));
        request.language = u"sq"_t;
        request.force = true;
        const auto start = std::chrono::steady_clock::now();
        engine.complete(std::move(request));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(kTypingPace);
    }
    engine.cancelAndWait();
    writer.reset();
    state.counters["wait_p50_us"] = bench::percentile(waits, 0.50) * 1e6;
    state.counters["wait_p99_us"] = bench::percentile(waits, 0.99) * 1e6;
    state.counters["wait_max_us"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end()) * 1e6;
    state.counters["slept"] = slept;
    state.counters["preempted"] = preempted;
    state.counters["over_10ms"] =
        static_cast<double>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 0.010; }));
}

void BM_LiveKeystrokeSettingsWait_Background_FileStill(benchmark::State& state) {
    keystrokeSettingsWait(state, Road::background, false);
}
void BM_LiveKeystrokeSettingsWait_Background_SlowWriter(benchmark::State& state) {
    keystrokeSettingsWait(state, Road::background, true);
}
void BM_LiveKeystrokeSettingsWait_OnTheKeystroke_FileStill(benchmark::State& state) {
    keystrokeSettingsWait(state, Road::onTheKeystroke, false);
}
void BM_LiveKeystrokeSettingsWait_OnTheKeystroke_SlowWriter(benchmark::State& state) {
    keystrokeSettingsWait(state, Road::onTheKeystroke, true);
}
BENCHMARK(BM_LiveKeystrokeSettingsWait_Background_FileStill)->Iterations(kKeystrokes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveKeystrokeSettingsWait_Background_SlowWriter)->Iterations(kKeystrokes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveKeystrokeSettingsWait_OnTheKeystroke_FileStill)->Iterations(kKeystrokes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveKeystrokeSettingsWait_OnTheKeystroke_SlowWriter)->Iterations(kKeystrokes)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace jorvalen
