// The host driver's check of a model file against ggml's own parse of it (what the helpers'
// llama.cpp runs first), over files of 100 to 20,000 tensors: the check reads the tensor
// descriptions itself and should grow with the count, where ggml compares every name with every
// earlier one. Then files whose metadata entries fill 8 to 64 KB, which ggml reads for the check
// too. Quiet rows, and busy rows with one busy loop per processor.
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
#include "support/ScratchFolder.h"

namespace {

using namespace jorvalen;
namespace fs = std::filesystem;

template <typename Number>
void appendLittleEndian(std::string& out, Number value) {
    auto bits = static_cast<uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Number); ++i, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
}

// A sound GGUF file of `count` tensors of four floats each, named as a model's layers are.
std::string manyTensors(int64_t count) {
    std::string out = "GGUF";
    appendLittleEndian<uint32_t>(out, 3);
    appendLittleEndian<uint64_t>(out, static_cast<uint64_t>(count));
    appendLittleEndian<uint64_t>(out, 0);
    for (int64_t i = 0; i < count; ++i) {
        const std::string name = "blk." + std::to_string(i / 10) + ".ffn_" + std::to_string(i % 10) + ".weight";
        appendLittleEndian<uint64_t>(out, name.size());
        out += name;
        appendLittleEndian<uint32_t>(out, 1);
        appendLittleEndian<int64_t>(out, 4);
        appendLittleEndian<uint32_t>(out, GGML_TYPE_F32);
        appendLittleEndian<uint64_t>(out, static_cast<uint64_t>(i) * GGUF_DEFAULT_ALIGNMENT);
    }
    out.append((GGUF_DEFAULT_ALIGNMENT - out.size() % GGUF_DEFAULT_ALIGNMENT) % GGUF_DEFAULT_ALIGNMENT, '\0');
    out.append(static_cast<std::size_t>(count) * GGUF_DEFAULT_ALIGNMENT, '\1');
    return out;
}

// A sound GGUF file of one tensor after `bytes` of small metadata entries (a hostile file: ggml
// compares every key with every earlier one).
std::string manyEntries(int64_t bytes) {
    std::string entries;
    uint64_t count = 0;
    for (; entries.size() < static_cast<std::size_t>(bytes); ++count) {
        const std::string key = "k" + std::to_string(count);
        appendLittleEndian<uint64_t>(entries, key.size());
        entries += key;
        appendLittleEndian<uint32_t>(entries, GGUF_TYPE_UINT32);
        appendLittleEndian<uint32_t>(entries, static_cast<uint32_t>(count));
    }
    std::string out = "GGUF";
    appendLittleEndian<uint32_t>(out, 3);
    appendLittleEndian<uint64_t>(out, 1);
    appendLittleEndian<uint64_t>(out, count);
    out += entries;
    appendLittleEndian<uint64_t>(out, 1);
    out += "t";
    appendLittleEndian<uint32_t>(out, 1);
    appendLittleEndian<int64_t>(out, 4);
    appendLittleEndian<uint32_t>(out, GGML_TYPE_F32);
    appendLittleEndian<uint64_t>(out, 0);
    out.append((GGUF_DEFAULT_ALIGNMENT - out.size() % GGUF_DEFAULT_ALIGNMENT) % GGUF_DEFAULT_ALIGNMENT, '\0');
    out.append(16, '\1');
    return out;
}

// The files, written once per count into a scratch folder removed at exit.
class Files {
  public:
    /// A file of `count` tensors, or of `-count` bytes of metadata entries.
    const std::string& of(int64_t count) {
        auto [at, added] = paths_.emplace(count, (folder_ / (std::to_string(count) + ".gguf")).string());
        if (added) std::ofstream(at->second, std::ios::binary) << (count > 0 ? manyTensors(count) : manyEntries(-count));
        return at->second;
    }

  private:
    jorvalen::testing::ScratchFolder folder_{"jorvalen-gguf-bench"};
    std::map<int64_t, std::string> paths_;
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

// Times `check` on the row's file: of `tensors` tensors, or of `metadata_kb` of metadata entries,
// beside a busy loop per processor on busy rows.
template <typename Check>
void timeChecks(benchmark::State& state, Check check) {
    const std::string& path = files().of(state.range(0) > 0 ? state.range(0) : -1024 * state.range(2));
    std::optional<bench::BusyLoops> busy;
    if (state.range(1) != 0) busy.emplace(1);
    bench::CallTimes times(state);
    for (auto _ : state) times.time([&] { check(path); });
}

void BM_GgufDriverCheck(benchmark::State& state) {
    const host::GgufReading* reading = driverReading();
    if (reading == nullptr) return state.SkipWithError("no ggml base library");
    timeChecks(state, [&](const std::string& path) {
        if (host::modelFileProblem(path, *reading)) state.SkipWithError("the file is refused");
    });
}

void BM_GgufGgmlParse(benchmark::State& state) {
    const GgmlParse& ggml = ggmlParse();
    if (!ggml.ready) return state.SkipWithError("no ggml base library");
    timeChecks(state, [&](const std::string& path) {
        gguf_context* context = ggml.init(path.c_str(), gguf_init_params{true, nullptr});
        if (context == nullptr) return state.SkipWithError("ggml refuses the file");
        ggml.free(context);
    });
}

// Files of 100 to 20,000 tensors, then files of one tensor after 8 to 64 KB of metadata entries.
void fileSizes(benchmark::internal::Benchmark* b) {
    for (int64_t busy : {0, 1}) {
        for (int64_t count : {100, 300, 1000, 3000, 10000, 20000}) b->Args({count, busy, 0});
        for (int64_t kilobytes : {8, 16, 32, 64}) b->Args({0, busy, kilobytes});
    }
    b->ArgNames({"tensors", "busy", "metadata_kb"});
    b->UseManualTime();
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_GgufDriverCheck)->Apply(fileSizes);
// The peer's largest files take seconds a call: a few calls each.
BENCHMARK(BM_GgufGgmlParse)->Apply(fileSizes)->Iterations(10);

}  // namespace
