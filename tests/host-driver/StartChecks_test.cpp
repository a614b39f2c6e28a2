// What the host driver checks before any helper starts: a model file's whole GGUF structure (a
// partial download is named as one wherever it was cut) and whether a library is llama.cpp at all.
#include "StartChecks.h"

#include <dlfcn.h>
#include <elf.h>
#include <ggml.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/GgufBytes.h"
#include "support/HangGuard.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using jorvalen::host::libraryFileProblem;
using jorvalen::testing::ScratchFolder;

const std::string kCutShort = "a GGUF file cut short";

// The check as the driver makes it, with the ggml that comes with the test's llama.cpp.
std::optional<std::string> modelFileProblem(const std::string& path) {
    static const std::unique_ptr<jorvalen::host::GgufReading> gguf = [] {
        std::string why;
        auto reading = jorvalen::host::GgufReading::open(JORVALEN_GGML_BASE_LIBRARY, why);
        EXPECT_NE(reading, nullptr) << why;
        return reading;
    }();
    if (!gguf) return "no ggml";
    return jorvalen::host::modelFileProblem(path, *gguf);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using jorvalen::testing::gguf::kArray;
using jorvalen::testing::gguf::kString;
using jorvalen::testing::gguf::kUint32;
using jorvalen::testing::gguf::le;
using jorvalen::testing::gguf::Tensor;
using jorvalen::testing::gguf::text;
using jorvalen::testing::gguf::textEntry;

// A GGUF file's bytes, by position: the rows below vary the last fields only.
std::string ggufBytes(const std::vector<std::string>& entries, const std::vector<Tensor>& tensors,
                      uint64_t dataBytes, uint32_t version = 3, uint64_t alignment = 32,
                      std::optional<uint64_t> announced = std::nullopt) {
    return jorvalen::testing::gguf::bytes({entries, tensors, dataBytes, version, alignment, announced});
}

// Every length of the file from its full size down: one descriptor, shortened step by step.
class Shortened {
  public:
    Shortened(const ScratchFolder& scratch, const std::string& name, const std::string& bytes)
        : path_(scratch.write(name, bytes)), size_(bytes.size()) {}
    std::optional<std::string> problemAt(uint64_t length) {
        EXPECT_LE(length, size_) << "lengths go down only";
        size_ = length;
        EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(length)), 0);
        return modelFileProblem(path_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    uint64_t size_;
};

TEST(StartChecks, ModelCutShortAnywhereIsNamed) {
    if (jorvalen::testing::underThreadChecker) {
        GTEST_SKIP() << "one thread over a model cut at thousands of places takes minutes under the thread "
                        "checker; the other builds run it";
    }
    ScratchFolder scratch;
    for (const char* model : {"jorvalen-test.gguf", "jorvalen-test-no-template.gguf"}) {
        SCOPED_TRACE(model);
        const std::string bytes = fileBytes(std::string(JORVALEN_BUILD_DIR) + "/models/" + model);
        ASSERT_GT(bytes.size(), 100000u);
        EXPECT_EQ(modelFileProblem(scratch.write("whole.gguf", bytes)), std::nullopt);
        EXPECT_EQ(modelFileProblem(scratch.write("longer.gguf", bytes + "trailing")), std::nullopt);

        // Down from the last byte of the weights, through the tensor descriptions and the
        // vocabulary, to the end of the fixed header: every byte of the first entries, every 23rd
        // through the vocabulary (a stride prime to every field's size), and a spread over the rest.
        std::set<uint64_t, std::greater<>> lengths;
        for (uint64_t cut = 1; cut <= 16; ++cut) lengths.insert(bytes.size() - cut);
        for (uint64_t length = bytes.size() - 1; length > 24; length -= std::min<uint64_t>(length - 24, 997))
            lengths.insert(length);
        for (uint64_t length = 24; length < 400; ++length) lengths.insert(length);
        for (uint64_t length = 400; length < 20000; length += 23) lengths.insert(length);
        Shortened cut(scratch, "cut.gguf", bytes);
        for (uint64_t length : lengths) EXPECT_EQ(cut.problemAt(length), kCutShort) << "cut at " << length;
    }
}

TEST(StartChecks, RealModelFilesPass) {
    // The families' vocabulary files carry no weights, and are said to; nothing else is wrong with them.
    int vocabularies = 0;
    for (const auto& entry : fs::directory_iterator(JORVALEN_VOCABULARY_MODELS_DIR)) {
        if (entry.path().extension() != ".gguf") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modelFileProblem(entry.path().string()), "holds a vocabulary but no weights");
        ++vocabularies;
    }
    EXPECT_GT(vocabularies, 0);
    const std::string timing = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-timing-150k.gguf";
    EXPECT_EQ(modelFileProblem(timing), std::nullopt);

    // A vocabulary file cut inside its token list is cut short before it is anything else.
    ScratchFolder scratch;
    const std::string llama =
        fileBytes(std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-llama-bpe.gguf");
    ASSERT_GT(llama.size(), 1000u);
    EXPECT_EQ(modelFileProblem(scratch.write("vocab.gguf", llama.substr(0, llama.size() / 2))), kCutShort);
}

// What ggml refuses is named with ggml's reason; a structure that runs past the end of the file
// is cut short, wherever it ends.
TEST(StartChecks, BrokenStructuresAreNamed) {
    ScratchFolder scratch;
    const std::string name = textEntry("general.name", "mod\xC3\xABl \xF0\x9F\x98\x80");
    const Tensor fourFloats{{4}, 0, 0};
    // ggml places each tensor's data at the previous one's end, padded to the alignment.
    const Tensor fourMore{{4}, 0, 32};
    const std::string invalid = "not a valid GGUF file: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"sound", ggufBytes({name}, {fourFloats}, 16), std::nullopt},
        {"data one byte short", ggufBytes({name}, {fourFloats}, 15), kCutShort},
        {"version 2 reads", ggufBytes({name}, {fourFloats}, 16, 2), std::nullopt},
        {"version 1", ggufBytes({name}, {fourFloats}, 16, 1),
         "GGUF version 1, which llama.cpp does not read"},
        {"version 4", ggufBytes({name}, {fourFloats}, 16, 4),
         "GGUF version 4, which llama.cpp does not read"},
        {"alignment 64 moves the data",
         ggufBytes({text("general.alignment") + le(kUint32) + le<uint32_t>(64)}, {fourFloats}, 16, 3, 64),
         std::nullopt},
        {"alignment 64, data placed at 32",
         ggufBytes({text("general.alignment") + le(kUint32) + le<uint32_t>(64)}, {fourFloats}, 16, 3, 32),
         kCutShort},
        {"alignment 3",
         ggufBytes({text("general.alignment") + le(kUint32) + le<uint32_t>(3)}, {fourFloats}, 16),
         invalid + "alignment 3 is not a power of 2"},
        {"a value of unknown type",
         ggufBytes({text("k") + le<uint32_t>(13) + le<uint32_t>(0)}, {fourFloats}, 16),
         invalid + "key 'k' has invalid GGUF type 13"},
        {"an array of arrays",
         ggufBytes({text("k") + le(kArray) + le(kArray) + le<uint64_t>(0)}, {fourFloats}, 16),
         invalid + "key 'k' has invalid GGUF type 9"},
        {"an array announcing more strings than the file holds",
         ggufBytes({text("k") + le(kArray) + le(kString) + le<uint64_t>(uint64_t{1} << 62)}, {fourFloats},
                   16),
         kCutShort},
        {"a key longer than the file, within ggml's bound",
         ggufBytes({le<uint64_t>(uint64_t{1} << 20)}, {fourFloats}, 16), kCutShort},
        {"a key beyond ggml's bound", ggufBytes({le<uint64_t>(uint64_t{1} << 40)}, {fourFloats}, 16),
         invalid + "string length 1099511627776 exceeds maximum 1073741824"},
        {"five dimensions", ggufBytes({name}, {{{1, 1, 1, 1, 1}, 0, 0}}, 4),
         invalid + "tensor 't0' has invalid number of dimensions: 5 > 4"},
        {"a negative size", ggufBytes({name}, {{{-4}, 0, 0}}, 16),
         invalid + "tensor 't0' dimension 0 has invalid number of elements: -4 < 0"},
        {"a second tensor past the end", ggufBytes({name}, {fourFloats, fourMore}, 32 + 15), kCutShort},
        {"two tensors in place", ggufBytes({name}, {fourFloats, fourMore}, 32 + 16), std::nullopt},
        {"a second tensor where the first one's data is", ggufBytes({name}, {fourFloats, {{4}, 0, 16}}, 32),
         invalid + "tensor 't1' has offset 16, expected 32"},
        {"an offset at the end of the range", ggufBytes({name}, {{{4}, 0, UINT64_MAX - 8}}, 16),
         invalid + "tensor 't0' has offset 18446744073709551607, expected 0"},
        {"a type newer than ggml's list", ggufBytes({name}, {{{4}, 200, 0}}, 16),
         invalid + "tensor 't0' has invalid ggml type 200. should be in [0, " +
             std::to_string(GGML_TYPE_COUNT) + ")"},
        // Each name once, as ggml reads it: up to its first NUL, shorter than 64 bytes.
        {"two tensors of one name",
         ggufBytes({name}, {{{4}, 0, 0, "blk.0.ë"}, {{4}, 0, 32, "blk.0.ë"}}, 32 + 16),
         invalid + "duplicate tensor name 'blk.0.ë' for tensors 0 and 1"},
        {"names alike up to a NUL",
         ggufBytes({name}, {{{4}, 0, 0, std::string("a\0b", 3)}, {{4}, 0, 32, std::string("a\0c", 3)}}, 48),
         invalid + "duplicate tensor name 'a' for tensors 0 and 1"},
        {"names in any script", ggufBytes({name}, {{{4}, 0, 0, "ëмя模型😀"}, {{4}, 0, 32, "e\xCC\x88"}}, 48),
         std::nullopt},
        {"a name of 63 bytes", ggufBytes({name}, {{{4}, 0, 0, std::string(63, 'n')}}, 16), std::nullopt},
        {"a name of 64 bytes", ggufBytes({name}, {{{4}, 0, 0, std::string(64, 'n')}}, 16),
         invalid + "tensor name 0 is too long: 64 >= 64"},
        {"a line break in a name stays off the line",
         ggufBytes({name}, {{{4}, 0, 0, "x\ny"}, {{-1}, 0, 0}}, 16),
         invalid + "tensor 't1' dimension 0 has invalid number of elements: -1 < 0"},
        {"a line break in a name that is named", ggufBytes({name}, {{{-1}, 0, 0, "x\ny\t"}}, 16),
         invalid + "tensor 'x?y?' dimension 0 has invalid number of elements: -1 < 0"},
        {"a row of a block type not whole", ggufBytes({name}, {{{16}, 2, 0}}, 18),
         invalid + "tensor 't0' of type 2 (q4_0) has 16 elements per row, not a multiple of block size (32)"},
        {"more elements than 64 bits count", ggufBytes({name}, {{{int64_t{1} << 62, 2}, 0, 0}}, 16),
         invalid + "tensor 't0' with shape (4611686018427387904, 2, 1, 1) has a size in bytes > " +
             std::to_string(SIZE_MAX)},
        {"no elements", ggufBytes({name}, {{{0, 4}, 0, 0}, fourFloats}, 16), std::nullopt},
        // A count of descriptions the file does not hold: one more, or one the file never could.
        {"one description fewer than announced",
         ggufBytes({name}, {fourFloats}, 0, 3, 32, 2).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 4 + 8),
         kCutShort},
        // Counts past the driver's limits are refused before ggml reads a description; up to
        // them, a count the file does not hold is cut short where its descriptions end.
        {"the most tensors announced",
         ggufBytes({name}, {fourFloats}, 0, 3, 32, 8192).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 4 + 8),
         kCutShort},
        {"one tensor more than the most", ggufBytes({name}, {fourFloats}, 16, 3, 32, 8193),
         "holds 8,193 tensors; the driver takes at most 8,192 (real models have a few thousand)"},
        {"a count no file holds", ggufBytes({name}, {fourFloats}, 16, 3, 32, uint64_t{1} << 60),
         "holds 1,152,921,504,606,846,976 tensors; the driver takes at most 8,192 (real models have a few "
         "thousand)"},
        {"a count past 63 bits", ggufBytes({name}, {fourFloats}, 16, 3, 32, UINT64_MAX),
         "holds 18,446,744,073,709,551,615 tensors; the driver takes at most 8,192 (real models have a few "
         "thousand)"},
        {"the most metadata entries announced",
         jorvalen::testing::gguf::bytes({{name}, {}, 0, 3, 32, std::nullopt, 4096})
             .substr(0, 24 + name.size()),
         kCutShort},
        {"one metadata entry more than the most",
         jorvalen::testing::gguf::bytes({{name}, {fourFloats}, 16, 3, 32, std::nullopt, 4097}),
         "holds 4,097 metadata entries; the driver takes at most 4,096 (real models have some tens)"},
        {"a metadata count past 63 bits",
         jorvalen::testing::gguf::bytes({{name}, {fourFloats}, 16, 3, 32, std::nullopt, UINT64_MAX}),
         "holds 18,446,744,073,709,551,615 metadata entries; the driver takes at most 4,096 (real models "
         "have "
         "some tens)"},
        {"the descriptions end the file",
         ggufBytes({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 4 + 8), kCutShort},
        // ggml refuses a value longer than what is left without reading it: still cut short.
        {"a text value longer than the file",
         ggufBytes({text("k") + le(kString) + le<uint64_t>(1 << 20)}, {fourFloats}, 16), kCutShort},
        {"an array of numbers longer than the file",
         ggufBytes({text("k") + le(kArray) + le(kUint32) + le<uint64_t>(1 << 20)}, {fourFloats}, 16),
         kCutShort},
        {"an array of numbers that fits",
         ggufBytes(
             {text("k") + le(kArray) + le(kUint32) + le<uint64_t>(2) + le<uint32_t>(1) + le<uint32_t>(2)},
             {fourFloats}, 16),
         std::nullopt},
        {"a key twice", ggufBytes({name, name}, {fourFloats}, 16),
         invalid + "duplicate key 'general.name' for tensors 0 and 1"},
        // The file ends a byte before its data would begin, inside the padding.
        {"cut inside the padding", [&] {
             const std::string whole = ggufBytes({name}, {fourFloats}, 0);
             return whole.substr(0, whole.size() - 1);
         }(),
         kCutShort},
        // The file ends inside a tensor's description: inside its type, or right before it.
        {"cut inside a tensor's type",
         ggufBytes({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 2), kCutShort},
        {"cut before a tensor's type",
         ggufBytes({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8), kCutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modelFileProblem(scratch.write("model.gguf", c.bytes)), c.problem);
    }
}

// As many tensors and metadata entries as the driver takes: each name is kept once, and a name
// repeated far from its first use is still found; one more is refused by its count.
TEST(StartChecks, MostTensorsAndEntriesAreRead) {
    namespace gguf = jorvalen::testing::gguf;
    ScratchFolder scratch;
    gguf::File most = gguf::manyTensors(8192);
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf::bytes(most))), std::nullopt);
    most.dataBytes -= 1;
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf::bytes(most))), kCutShort);
    most.dataBytes += 1;
    most.tensors.back().name = "blk.0.ffn_0.weight";
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf::bytes(most))),
              "not a valid GGUF file: duplicate tensor name 'blk.0.ffn_0.weight' for tensors 0 and 8191");
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf::bytes(gguf::manyTensors(8193)))),
              "holds 8,193 tensors; the driver takes at most 8,192 (real models have a few thousand)");

    EXPECT_EQ(modelFileProblem(scratch.write("keys.gguf", gguf::bytes(gguf::manyEntries(4096)))),
              std::nullopt);
    EXPECT_EQ(modelFileProblem(scratch.write("keys.gguf", gguf::bytes(gguf::manyEntries(4097)))),
              "holds 4,097 metadata entries; the driver takes at most 4,096 (real models have some tens)");
}

// A large download whose tensor count is damaged: refused by its count before anything is made
// for the tensors it claims, or, within the count, where ggml's reading of the descriptions stops.
// The files are sparse: the bytes after the descriptions are a hole.
TEST(StartChecks, DamagedCountsInLargeFilesAreRefused) {
    namespace gguf = jorvalen::testing::gguf;
    ScratchFolder scratch;
    struct Case {
        const char* what;
        uint64_t size;
        uint64_t announced;
        std::string problem;
    };
    const Case cases[] = {
        {"4 GB claiming a tensor per 24 bytes", uint64_t{4} << 30, (uint64_t{4} << 30) / 24,
         "holds 178,956,970 tensors; the driver takes at most 8,192 (real models have a few thousand)"},
        {"1 GB claiming the most tensors", uint64_t{1} << 30, 8192,
         "not a valid GGUF file: duplicate tensor name '' for tensors 100 and 101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gguf::File file = gguf::manyTensors(100);
        file.dataBytes = 0;
        file.announcedTensors = c.announced;
        const std::string path = scratch.write("large.gguf", gguf::bytes(file));
        fs::resize_file(path, c.size);
        EXPECT_EQ(modelFileProblem(path), c.problem);
    }
}

// Where a tensor's data end is ggml's to say: for every type ggml still reads, one block of it is
// complete with its last byte and cut short without.
TEST(StartChecks, TensorSizesAreGgmlsOwn) {
    void* ggml = ::dlopen(JORVALEN_GGML_BASE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ggml, nullptr) << ::dlerror();
    using BlockSize = int64_t (*)(int);
    using TypeSize = size_t (*)(int);
    const auto blockSize = reinterpret_cast<BlockSize>(::dlsym(ggml, "ggml_blck_size"));
    const auto typeSize = reinterpret_cast<TypeSize>(::dlsym(ggml, "ggml_type_size"));
    ASSERT_TRUE(blockSize && typeSize);
    ScratchFolder scratch;
    int checked = 0;
    for (int type = 0; type < GGML_TYPE_COUNT; ++type) {
        const int64_t elements = blockSize(type);
        if (elements <= 0) continue;  // removed from ggml
        SCOPED_TRACE(type);
        // Two rows of two blocks each.
        const uint64_t bytes = 4 * typeSize(type);
        const Tensor tensor{{2 * elements, 2}, static_cast<uint32_t>(type), 0};
        EXPECT_EQ(modelFileProblem(scratch.write("t.gguf", ggufBytes({}, {tensor}, bytes))), std::nullopt);
        EXPECT_EQ(modelFileProblem(scratch.write("t.gguf", ggufBytes({}, {tensor}, bytes - 1))), kCutShort);
        ++checked;
    }
    EXPECT_GT(checked, 30);
    ::dlclose(ggml);
}

// A 64-bit little-endian ELF header for `machine` whose section table of `sections` entries
// starts at `sectionsAt`.
std::string elfHeader(uint16_t machine, uint64_t sectionsAt = 0, uint16_t sections = 0) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shoff = sectionsAt;
    header.e_shnum = sections;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

TEST(StartChecks, LibraryThatIsNotLlamaIsNamed) {
    ScratchFolder scratch;
    const std::string llama = fileBytes(JORVALEN_LLAMA_LIBRARY);
    ASSERT_FALSE(llama.empty());
    // Another version of llama.cpp: one function it binds renamed.
    std::string renamed = llama;
    const std::string decode = std::string("\0llama_decode\0", 14);
    const std::size_t at = renamed.find(decode);
    ASSERT_NE(at, std::string::npos);
    renamed[at + decode.size() - 2] = 'x';
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"llama.cpp", JORVALEN_LLAMA_LIBRARY, std::nullopt},
        {"ggml beside it", JORVALEN_GGML_BASE_LIBRARY,
         "not llama.cpp (it exports none of llama.cpp's functions)"},
        {"another version", scratch.write("libllama-other.so", renamed),
         "lacks llama.cpp functions the helpers call (llama_decode): another llama.cpp version?"},
        {"a 32-bit library is left to the loader",
         scratch.write("lib32.so", "\177ELF\x01\x01" + std::string(58, '\0')), std::nullopt},
        {"no section table is left to the loader", scratch.write("stripped.so", elfHeader(EM_X86_64)),
         std::nullopt},
        {"a library for another processor is left to the loader",
         scratch.write("libother.so", elfHeader(EM_AARCH64, 1 << 20, 3)), std::nullopt},
        {"a section table past the end", scratch.write("libtable.so", elfHeader(EM_X86_64, 64, 2)),
         "a shared library cut short"},
        {"cut inside its ELF header", scratch.write("libheader.so", llama.substr(0, 40)),
         "a shared library cut short"},
        {"cut inside its program headers", scratch.write("libsegments.so", llama.substr(0, 200)),
         "a shared library cut short"},
        {"cut in the middle", scratch.write("libhalf.so", llama.substr(0, llama.size() / 2)),
         "a shared library cut short"},
        {"one byte short", scratch.write("libshort.so", llama.substr(0, llama.size() - 1)),
         "a shared library cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(libraryFileProblem(c.path), c.problem);
    }
}

}  // namespace
