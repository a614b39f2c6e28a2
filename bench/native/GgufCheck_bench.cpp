// The host driver's check of a model file against ggml's own parse of it (what the helpers'
// llama.cpp runs first): sound files of 100 to 8,192 tensors and of 256 to 4,096 metadata entries
// (the most the check takes; ggml compares every name with every earlier one), then hostile files
// the check refuses by their counts: 60,000 tensors, 100,000 entries, and 1 GB and 4 GB files
// (sparse) whose tensor count is damaged. Quiet rows, and busy rows with one busy loop per
// processor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../CallTimes.h"
#include "BusyLoops.h"
#include "DynamicLibrary.h"
#include "LlamaTypes.h"
#include "StartChecks.h"
#include "support/GgufBytes.h"
#include "support/ScratchFolder.h"

namespace {

using namespace jorvalen;
namespace fs = std::filesystem;

// A row's file: `tensors` tensors, or `entries` metadata entries; with `gigabytes`, a file of 100
// tensors whose count is damaged to what that many bytes would hold, filled to that size with a
// hole.
struct RowFile {
    int64_t tensors = 0;
    int64_t entries = 0;
    int64_t gigabytes = 0;

    std::string name() const {
        return std::to_string(tensors) + "-" + std::to_string(entries) + "-" + std::to_string(gigabytes) +
               ".gguf";
    }
    void write(const std::string& path) const {
        namespace gguf = testing::gguf;
        gguf::File file = entries > 0
                              ? gguf::manyEntries(static_cast<uint64_t>(entries))
                              : gguf::manyTensors(static_cast<uint64_t>(gigabytes > 0 ? 100 : tensors));
        const uint64_t size = static_cast<uint64_t>(gigabytes) << 30;
        // The shortest tensor description is 24 bytes.
        if (gigabytes > 0) file.announcedTensors = size / 24;
        std::ofstream(path, std::ios::binary) << gguf::bytes(file);
        if (gigabytes > 0) fs::resize_file(path, size);
    }
};

// The files, written once per row into a scratch folder removed at exit.
class Files {
  public:
    /// The row's file, written on first use.
    const std::string& of(const RowFile& row) {
        auto [at, added] = paths_.emplace(row.name(), (folder_ / row.name()).string());
        if (added) row.write(at->second);
        return at->second;
    }

  private:
    jorvalen::testing::ScratchFolder folder_{"jorvalen-gguf-bench"};
    std::map<std::string, std::string> paths_;
};

Files& files() {
    static Files made;
    return made;
}

const host::GgufReading* driverReading() {
    static const std::unique_ptr<host::GgufReading> reading = [] {
        std::string why;
        return host::GgufReading::open(JORVALEN_GGML_BASE_LIBRARY, why);
    }();
    return reading.get();
}

// ggml's parse of a file, as llama.cpp's loader starts it.
struct GgmlParse {
    std::unique_ptr<native::DynamicLibrary> library = native::DynamicLibrary::open(JORVALEN_GGML_BASE_LIBRARY);
    decltype(&::gguf_init_from_file) init = nullptr;
    decltype(&::gguf_free) free = nullptr;
    bool ready = library && library->bind(init, "gguf_init_from_file") && library->bind(free, "gguf_free");
};

const GgmlParse& ggmlParse() {
    static const GgmlParse parse;
    return parse;
}

// Times `check` on the row's file, beside a busy loop per processor on busy rows.
template <typename Check>
void timeChecks(benchmark::State& state, Check check) {
    const std::string& path = files().of({state.range(0), state.range(1), state.range(2)});
    std::optional<bench::BusyLoops> busy;
    if (state.range(3) != 0) busy.emplace(1);
    bench::CallTimes times(state);
    for (auto _ : state) times.time([&] { check(path); });
}

// The sound rows pass the check; the hostile ones are refused.
void BM_GgufDriverCheck(benchmark::State& state) {
    const host::GgufReading* reading = driverReading();
    if (reading == nullptr) return state.SkipWithError("no ggml base library");
    const bool hostile = state.range(0) > 8192 || state.range(1) > 4096 || state.range(2) > 0;
    timeChecks(state, [&](const std::string& path) {
        if (host::modelFileProblem(path, *reading).has_value() != hostile)
            state.SkipWithError(hostile ? "the file is taken" : "the file is refused");
    });
}

void BM_GgufGgmlParse(benchmark::State& state) {
    const GgmlParse& ggml = ggmlParse();
    if (!ggml.ready) return state.SkipWithError("no ggml base library");
    const bool damaged = state.range(2) > 0;
    timeChecks(state, [&](const std::string& path) {
        gguf_context* context = ggml.init(path.c_str(), gguf_init_params{true, nullptr});
        if ((context == nullptr) != damaged) return state.SkipWithError("ggml's answer is not the row's");
        if (context != nullptr) ggml.free(context);
    });
}

void soundFiles(benchmark::internal::Benchmark* b, int64_t busy) {
    for (int64_t tensors : {100, 1000, 3000, 8192}) b->Args({tensors, 0, 0, busy});
    for (int64_t entries : {256, 1024, 4096}) b->Args({0, entries, 0, busy});
}

void damagedCounts(benchmark::internal::Benchmark* b, int64_t busy) {
    for (int64_t gigabytes : {1, 4}) b->Args({0, 0, gigabytes, busy});
}

void rowNames(benchmark::internal::Benchmark* b) {
    b->ArgNames({"tensors", "entries", "damaged_gb", "busy"});
    b->UseManualTime();
    b->Unit(benchmark::kMillisecond);
}

void driverRows(benchmark::internal::Benchmark* b) {
    for (int64_t busy : {0, 1}) {
        soundFiles(b, busy);
        damagedCounts(b, busy);
        b->Args({60000, 0, 0, busy});
        b->Args({0, 100000, 0, busy});
    }
    rowNames(b);
}

// ggml's own parse of the files more than the check takes runs for minutes: not timed.
void peerRows(benchmark::internal::Benchmark* b) {
    for (int64_t busy : {0, 1}) {
        soundFiles(b, busy);
        damagedCounts(b, busy);
    }
    rowNames(b);
}

BENCHMARK(BM_GgufDriverCheck)->Apply(driverRows);
BENCHMARK(BM_GgufGgmlParse)->Apply(peerRows)->Iterations(10);

}  // namespace
