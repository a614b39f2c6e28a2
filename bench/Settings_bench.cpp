// The settings store: a property read from a loaded file store beside a plain map read, a write
// with its atomic save beside a bare write+fsync+rename of the same bytes, and loading 1,000 keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "CallTimes.h"
#include "settings/AppSettings.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "support/ScratchFolder.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;

// A store's values as a front end leaves them: a few dozen keys of every type.
SettingsFileFormat::Values typicalValues(int keys) {
    SettingsFileFormat::Values values;
    for (int i = 0; i < keys; ++i) {
        const std::string key = "jv.key" + std::to_string(i);
        switch (i % 4) {
            case 0:
                values.emplace(key, i % 8 == 0);
                break;
            case 1:
                values.emplace(key, std::int64_t{i});
                break;
            case 2:
                values.emplace(key, text::fromUtf8("value of key " + std::to_string(i)));
                break;
            default:
                values.emplace(key, SettingsBytes{R"({"keyCode":48,"modifiers":524288})"});
                break;
        }
    }
    values.emplace("jv.trainingRetentionDays", std::int64_t{30});
    return values;
}

void writeText(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::close(fd);
}

void perCall(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void BM_SettingsPropertyReadFromFileStore(benchmark::State& state) {
    testing::ScratchFolder folder;
    const fs::path file = folder.path() / "settings.json";
    writeText(file, SettingsFileFormat::encode(typicalValues(60), {}));
    AppSettings settings(std::make_shared<FileSettingsStore>(file));
    bench::CallTimes times(state);
    for (auto _ : state) times.time([&] { benchmark::DoNotOptimize(settings.trainingRetentionDays()); });
}
BENCHMARK(BM_SettingsPropertyReadFromFileStore)->Apply(perCall);

// The floor: the same lookup in a plain map, no store, no lock, no change check.
void BM_SettingsPropertyReadFromPlainMap(benchmark::State& state) {
    const SettingsFileFormat::Values values = typicalValues(60);
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            const auto found = values.find(std::string_view("jv.trainingRetentionDays"));
            std::int64_t days = 90;
            if (found != values.end() && std::holds_alternative<std::int64_t>(found->second))
                days = std::get<std::int64_t>(found->second);
            benchmark::DoNotOptimize(days);
        });
    }
}
BENCHMARK(BM_SettingsPropertyReadFromPlainMap)->Apply(perCall);

void BM_SettingsWriteWithAtomicSave(benchmark::State& state) {
    testing::ScratchFolder folder;
    const fs::path file = folder.path() / "settings.json";
    writeText(file, SettingsFileFormat::encode(typicalValues(60), {}));
    AppSettings settings(std::make_shared<FileSettingsStore>(file));
    bench::CallTimes times(state);
    std::int64_t days = 0;
    for (auto _ : state) times.time([&] { settings.setTrainingRetentionDays(++days % 365); });
}
BENCHMARK(BM_SettingsWriteWithAtomicSave)->Apply(perCall);

// The floor: the same file's bytes written to a temporary file, fsynced, renamed over it, the
// folder fsynced; no lock, no reading back, no encoding.
void BM_SettingsBareWriteFsyncRename(benchmark::State& state) {
    testing::ScratchFolder folder;
    const fs::path file = folder.path() / "settings.json";
    const fs::path temporary = folder.path() / ".settings.json.tmp";
    const std::string text = SettingsFileFormat::encode(typicalValues(60), {});
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(temporary.c_str(), file.c_str());
            const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::fsync(dir);
            ::close(dir);
        });
    }
}
BENCHMARK(BM_SettingsBareWriteFsyncRename)->Apply(perCall);

void BM_SettingsLoad1000Keys(benchmark::State& state) {
    testing::ScratchFolder folder;
    const fs::path file = folder.path() / "settings.json";
    writeText(file, SettingsFileFormat::encode(typicalValues(1000), {}));
    bench::CallTimes times(state);
    for (auto _ : state) {
        times.time([&] {
            FileSettingsStore store(file);
            benchmark::DoNotOptimize(store.value("jv.key999"));
        });
    }
}
BENCHMARK(BM_SettingsLoad1000Keys)->Apply(perCall);

}  // namespace
}  // namespace jorvalen
